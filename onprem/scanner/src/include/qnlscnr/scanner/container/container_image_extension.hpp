#pragma once
// The container-image extension of an on-premises connection: each artifact
// in turn is checked, scanned by the external program and its results posted,
// one request per result item. A failed artifact becomes an error text.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/onprem.hpp"
#include "qnlscnr/scanner/extension.hpp"
#include "qnlscnr/scanner/service_options.hpp"

namespace qnlscnr::scanner::container {

class ContainerImageScannerExtension {
public:
    ContainerImageScannerExtension(common::text::Uuid connection_id, config::ContainerImageConfig container_images,
                                   ExternalTools tools);

    // container_image_count: the number of `artifacts` entries; never fails.
    boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>> fetch_resource_summary()
        const;

    // Never fails.
    boost::asio::awaitable<common::Result<std::vector<std::string>>> scan(
        const http::ostra::OstraClient& client, const tarvesta_api_model::generated::Scan& scan) const;

private:
    common::text::Uuid connection_id_;
    config::ContainerImageConfig container_images_;
    ExternalTools tools_;
};

static_assert(OnPremScannerExtension<ContainerImageScannerExtension>);

}  // namespace qnlscnr::scanner::container
