#pragma once
// The filesystem-accumulator extension of an on-premises connection. Until
// the accumulator server runs inside the library, it holds no server: it
// counts no agents, and a scan of a connection that enables the accumulator
// reports that nothing was collected.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/onprem.hpp"
#include "qnlscnr/scanner/extension.hpp"

namespace qnlscnr::scanner::fs_accumulator {

// The connection's `fs_accumulator` section as the configuration keeps it.
using AccumulatorSection =
    std::remove_cvref_t<decltype(*std::declval<config::OstraOnPremConnectionConfig&>().fs_accumulator)>;

class FsAccumulatorScannerExtension {
public:
    static boost::asio::awaitable<common::Result<FsAccumulatorScannerExtension>> create(
        common::text::Uuid connection_id, std::optional<AccumulatorSection> section);

    // Logs when the held server is in trouble; never fails.
    boost::asio::awaitable<void> check_health() const;
    // fs_known_agents_count: 0 without a server.
    boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>> fetch_resource_summary()
        const;
    boost::asio::awaitable<common::Result<std::vector<std::string>>> scan(
        const http::ostra::OstraClient& client, const tarvesta_api_model::generated::Scan& scan) const;

private:
    FsAccumulatorScannerExtension(common::text::Uuid connection_id, bool enabled)
        : connection_id_(connection_id), enabled_(enabled) {}

    common::text::Uuid connection_id_;
    bool enabled_ = false;
};

static_assert(OnPremScannerExtension<FsAccumulatorScannerExtension>);

}  // namespace qnlscnr::scanner::fs_accumulator
