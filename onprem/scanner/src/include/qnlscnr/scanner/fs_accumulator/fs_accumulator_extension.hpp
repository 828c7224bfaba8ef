#pragma once
// The filesystem-accumulator extension of an on-premises connection: with an
// `fs_accumulator` section it holds the running accumulator, counts its
// agents for the heartbeat, checks its health and posts every agent's last
// completed scan during a scan, one upload per agent.

#include <memory>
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
#include "qnlscnr/scanner/fs_accumulator/fs_accumulator_servers.hpp"

namespace qnlscnr::scanner::fs_accumulator {

inline constexpr std::string_view kTarget = "qnlscnr::scanner::fs_accumulator";

// The connection's `fs_accumulator` section as the configuration keeps it.
using AccumulatorSection =
    std::remove_cvref_t<decltype(*std::declval<config::OstraOnPremConnectionConfig&>().fs_accumulator)>;

class FsAccumulatorScannerExtension {
public:
    // Starts (or finds) the accumulator whenever the section is present.
    static boost::asio::awaitable<common::Result<FsAccumulatorScannerExtension>> create(
        common::text::Uuid connection_id, std::optional<AccumulatorSection> section);
    // With an accumulator already at hand (tests).
    explicit FsAccumulatorScannerExtension(std::shared_ptr<FsAccumulatorServer> server) : server_(std::move(server)) {}

    // Logs when the held accumulator is in trouble; never fails.
    boost::asio::awaitable<void> check_health() const;
    // fs_known_agents_count: the agents with a completed scan.
    boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>> fetch_resource_summary()
        const;
    boost::asio::awaitable<common::Result<std::vector<std::string>>> scan(
        const http::ostra::OstraClient& client, const tarvesta_api_model::generated::Scan& scan) const;

    const std::shared_ptr<FsAccumulatorServer>& server() const { return server_; }

private:
    std::shared_ptr<FsAccumulatorServer> server_;
};

static_assert(OnPremScannerExtension<FsAccumulatorScannerExtension>);

}  // namespace qnlscnr::scanner::fs_accumulator
