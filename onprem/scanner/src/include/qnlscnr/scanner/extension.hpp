#pragma once
// What the on-premises service relies on from each of its four extensions.
// The service holds them as members of their own types and calls each by
// name; this concept is checked where they are declared.

#include <concepts>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/utils/result.hpp"
#include "qnlscnr/http/ostra/ostra_client.hpp"
#include "tarvesta_api_model/generated/scan.hpp"
#include "tarvesta_models/scan_inventory/resource_summary.hpp"

namespace qnlscnr::scanner {

// fetch_resource_summary: only the extension's own count, the other three 0.
// scan: posts its own result sets with the scan's id; the display texts of the
// items that failed, in the order they failed; an error fails the whole scan.
template <class E>
concept OnPremScannerExtension = requires(const E& extension, const http::ostra::OstraClient& client,
                                          const tarvesta_api_model::generated::Scan& scan) {
    {
        extension.fetch_resource_summary()
    } -> std::same_as<boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>>>;
    { extension.scan(client, scan) } -> std::same_as<boost::asio::awaitable<common::Result<std::vector<std::string>>>>;
};

}  // namespace qnlscnr::scanner
