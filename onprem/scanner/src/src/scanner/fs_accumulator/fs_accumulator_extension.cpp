#include "qnlscnr/scanner/fs_accumulator/fs_accumulator_extension.hpp"

#include "common/json/json.hpp"
#include "common/logging/log.hpp"
#include "model_types/json.hpp"

namespace qnlscnr::scanner::fs_accumulator {

namespace asio = boost::asio;
using AR = fs_accumulator_data_models::AgentRecords;
using tarvesta_models::scan_inventory::ResourceSummary;

namespace {

std::uint64_t unix_millis(const fs_accumulator_data_models::UtcTime& t) {
    const auto ns = t.to_sys_time().time_since_epoch().count();
    if (ns < 0) return 0;
    return static_cast<std::uint64_t>(ns) / 1'000'000;
}

// The agents listed by one pass, or the first error item's text.
asio::awaitable<common::Result<std::uint64_t, std::string>> count_agents(FsAccumulatorServer& server) {
    auto listing = server.datastore()->select_last_completed_scans();
    std::uint64_t count = 0;
    for (;;) {
        auto item = co_await listing->next();
        if (!item) break;
        if (!*item) co_return common::make_unexpected(item->error().text());
        ++count;
    }
    co_return count;
}

// One agent's upload, written as its lines are read: {"items":[one
// on-premises item whose details are the agent's records]}.
class UploadBody {
public:
    explicit UploadBody(const AR::ScanInfo& info) {
        out_ = R"({"items":[{"details":{"$type":"on_prem","resource_host_details":{"uri":)";
        common::json::write(out_, "fsagent://" + info.agent_host_info.hostname);
        out_ += R"(},"details":[)";
        host_ = common::json::to_json(info.agent_host_info);
        const std::uint64_t first = info.agent_first_seen_at ? unix_millis(*info.agent_first_seen_at) : 0;
        agent_ = "{\"first_seen_at_unix_millis\":" + std::to_string(first) +
                 ",\"last_seen_at_unix_millis\":" + std::to_string(unix_millis(info.last_scan_started_at)) + "}";
    }
    // Fails for an object holding a time without text form.
    common::Result<void> add(const AR::ScannedObjectEvent& event) {
        if (records_++) out_ += ',';
        common::Result<void> written;
        if (const auto* fs = event.object.filesystem()) {
            out_ += R"({"$type":"filesystem","host_info":)" + host_ + ",\"agent_info\":" + agent_ + ",\"fs_scanned_object\":";
            written = model_types::time::write_checked(out_, *fs);
        } else {
            out_ += R"({"$type":"network","host_info":)" + host_ + ",\"agent_info\":" + agent_ + ",\"scanned_object\":";
            written = model_types::time::write_checked(out_, *event.object.network());
        }
        out_ += '}';
        return written;
    }
    std::string finish() && {
        out_ += "]}}]}";
        return std::move(out_);
    }

private:
    std::string out_;
    std::string host_;
    std::string agent_;
    std::size_t records_ = 0;
};

}  // namespace

asio::awaitable<common::Result<FsAccumulatorScannerExtension>> FsAccumulatorScannerExtension::create(
    common::text::Uuid, std::optional<AccumulatorSection> section) {
    if (!section) co_return FsAccumulatorScannerExtension(nullptr);
    // A local, not a temporary of the co_await expression (g++ 12 destroys those twice).
    fs_accumulator_server_lib::server::AccumulatorOptions options;
    auto starting = spawn_accumulator_server(std::move(*section), std::move(options));
    auto server = co_await std::move(starting);
    if (!server) co_return common::make_unexpected(std::move(server).error());
    co_return FsAccumulatorScannerExtension(std::move(*server));
}

asio::awaitable<void> FsAccumulatorScannerExtension::check_health() const {
    if (!server_) co_return;
    auto running = co_await server_->assert_running();
    if (!running) {
        const std::string text = running.error().text();
        QNL_LOG_ERROR(kTarget, "FS Accumulator service is troubled -- most probably degraded. Please restart as soon as possible",
                      {"error", text});
    }
}

asio::awaitable<common::Result<ResourceSummary>> FsAccumulatorScannerExtension::fetch_resource_summary() const {
    ResourceSummary summary{};
    if (!server_) co_return summary;
    auto count = co_await count_agents(*server_);
    if (!count) {
        co_return common::fail("Filesystem Scanner Accumulator error while counting the last completed scans: Reason: " +
                               count.error());
    }
    summary.fs_known_agents_count = *count;
    co_return summary;
}

asio::awaitable<common::Result<std::vector<std::string>>> FsAccumulatorScannerExtension::scan(
    const http::ostra::OstraClient& client, const tarvesta_api_model::generated::Scan& pending) const {
    std::vector<std::string> errors;
    if (!server_) co_return errors;
    auto count = co_await count_agents(*server_);
    if (!count) co_return common::fail(std::move(count).error());
    QNL_LOG_INFO(kTarget, "Filesystem Accumulator: Starting to dump Agent Scans", {"number_of_agents", *count});
    const std::string listing_failed =
        "Filesystem Scanner Accumulator error while querying the accumulator datastore for 'last completed scans'. Reason: ";
    auto listing = server_->datastore()->select_last_completed_scans();
    for (;;) {
        auto item = co_await listing->next();
        if (!item) break;
        if (!*item) co_return common::fail(listing_failed + item->error().text());
        const AR::ScanInfo info = std::move(**item);
        UploadBody body(info);
        std::vector<std::string> line_errors;
        std::uint64_t items = 0;
        common::Result<void> written;
        {
            // The read lock is held to the end of the file, released before the upload.
            auto lines = co_await server_->datastore()->select_completed_scan_events(info);
            for (;;) {
                auto line = co_await lines->next();
                if (!line) break;
                ++items;
                if (!*line) {
                    line_errors.push_back(line->error().text());
                    continue;
                }
                const auto* event = std::get_if<AR::ScannedObjectEvent>(&**line);
                if (event && written) written = body.add(*event);
            }
        }
        QNL_LOG_INFO(kTarget, "Filesystem Accumulator: dumping agent events", {"hostname", info.agent_host_info.hostname},
                     {"os", info.agent_host_info.os_string}, {"scan_events_count", items});
        common::Result<void> posted = written;
        if (posted) posted = co_await client.post_scan_results_body(pending.scan_id, std::move(body).finish());
        if (!posted) {
            co_return common::fail("Posting FS Accumulator scan results failed for " + debug_string(info) +
                                   ". Reason: " + posted.error().message());
        }
        for (auto& e : line_errors)
            errors.push_back(
                "Filesystem Scanner Accumulator error while querying the accumulator datastore for 'scan events for an "
                "agent'. Reason: " + e);
    }
    co_return errors;
}

}  // namespace qnlscnr::scanner::fs_accumulator
