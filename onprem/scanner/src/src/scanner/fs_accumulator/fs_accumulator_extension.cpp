/*
 * Runs an optional accumulator server and forwards what its agents recorded to the scan service,
 * one streamed upload per agent. scan lists the agents' last completed scans and wraps each in an
 * AgentDump, from which an UploadSource builds JSON piece by piece while the stored events are
 * read. The dump is shared between both, so after posting, scan can read the line errors gathered
 * during the upload. Without a configured section there is no server, and the public operations do
 * nothing or return empty values.
 */
#include "qnlscnr/scanner/fs_accumulator/fs_accumulator_extension.hpp"

#include "common/json/json.hpp"
#include "common/logging/log.hpp"
#include "model_types/json.hpp"

namespace qnlscnr::scanner::fs_accumulator {

namespace asio = boost::asio;
using AR = fs_accumulator_data_models::AgentRecords;
using tarvesta_models::scan_inventory::ResourceSummary;

namespace {

// Times before 1970 are clamped to 0, since the cast to unsigned would turn them into huge values.
// Division drops the remainder: 1,999,999 ns gives 1 ms.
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
        // An empty item is the end of the listing; an item holding an error ends the count, and
        // the partial number is discarded.
        if (!item) break;
        if (!*item) co_return common::make_unexpected(item->error().text());
        ++count;
    }
    co_return count;
}

// One agent's upload and what its sending learns of the stored file. The
// source runs only while the upload is being sent, never beside the scan
// that owns this, and each pass over the file starts the tallies afresh: a
// resend reads the file again.
struct AgentDump {
    AgentDump(std::shared_ptr<fs_accumulator_server_lib::AgentDatastore> store, AR::ScanInfo scan_info)
        : datastore(std::move(store)), info(std::move(scan_info)) {
        // The text is left open on purpose: two arrays and three objects remain unclosed after
        // "details":[ and are closed by the "]}}]}" that UploadSource::next writes at the end.
        // Change the two together.
        head = R"({"items":[{"details":{"$type":"on_prem","resource_host_details":{"uri":)";
        common::json::write(head, "fsagent://" + info.agent_host_info.hostname);
        head += R"(},"details":[)";
        const std::string host = common::json::to_json(info.agent_host_info);
        // An agent without a first-seen time is sent with 0, so the field is present in every
        // record.
        const std::uint64_t first = info.agent_first_seen_at ? unix_millis(*info.agent_first_seen_at) : 0;
        const std::string agent = "{\"first_seen_at_unix_millis\":" + std::to_string(first) +
                                  ",\"last_seen_at_unix_millis\":" + std::to_string(unix_millis(info.last_scan_started_at)) +
                                  "}";
        // Host and agent data are the same for each record of the agent, so they are rendered
        // once. Both prefixes stop right after the last key; add supplies the value and the
        // closing brace.
        filesystem_record = R"({"$type":"filesystem","host_info":)" + host + ",\"agent_info\":" + agent + ",\"fs_scanned_object\":";
        network_record = R"({"$type":"network","host_info":)" + host + ",\"agent_info\":" + agent + ",\"scanned_object\":";
    }

    // Once per agent: when the file's end is first reached, or after the
    // upload when it never was.
    void log_once() {
        if (logged) return;
        logged = true;
        QNL_LOG_INFO(kTarget, "Filesystem Accumulator: dumping agent events", {"hostname", info.agent_host_info.hostname},
                     {"os", info.agent_host_info.os_string}, {"scan_events_count", items});
    }

    std::shared_ptr<fs_accumulator_server_lib::AgentDatastore> datastore;
    AR::ScanInfo info;
    std::string head;  // up to the records
    std::string filesystem_record;
    std::string network_record;
    std::uint64_t items = 0;
    std::vector<std::string> line_errors;
    bool logged = false;
};

using StoredLine = common::Result<AR::ScanEvent, fs_accumulator_server_lib::repository::types::Error>;

// Writes {"items":[one on-premises item whose details are the agent's
// records]} a bounded piece at a time as the stored lines are read.
class UploadSource final : public http::BodySource {
public:
    explicit UploadSource(std::shared_ptr<AgentDump> dump) : dump_(std::move(dump)) {}

    // Appends the next piece to out and returns true, or returns false once everything has been
    // handed over. The closing piece still returns true, and the call after it gives false.
    asio::awaitable<common::Result<bool>> next(std::string& out) override {
        if (done_) co_return false;
        // A null lines_ marks the first call. The stored events are opened here and not in the
        // constructor, so creating a source does not yet take the read lock.
        if (!lines_) {
            dump_->items = 0;
            dump_->line_errors.clear();
            // The read lock is held to the end of the file.
            auto lines = co_await dump_->datastore->select_completed_scan_events(dump_->info);
            lines_ = std::move(lines);
            out += dump_->head;
        }
        // kPiece is a threshold and not a hard limit: the size is tested before a line is read, so
        // a piece may exceed 64 KiB by the last record added.
        while (out.size() < kPiece) {
            // Lines already buffered are taken without a trip to the blocking pool.
            std::optional<StoredLine> line;
            if (auto ready = lines_->try_next()) {
                line = std::move(*ready);
            } else {
                auto read = co_await lines_->next();
                line = std::move(read);
            }
            if (!line) {
                // Dropping the stream lets go of the stored file as soon as its end is reached,
                // before the last piece has been sent.
                lines_.reset();
                done_ = true;
                out += "]}}]}";
                dump_->log_once();
                co_return true;
            }
            // Counts stored lines, including unreadable ones and events that are not sent, so the
            // logged number can be higher than the number of uploaded records.
            ++dump_->items;
            // An unreadable line does not stop the upload. Its text is kept for scan to report,
            // and reading goes on with the next line.
            if (!*line) {
                dump_->line_errors.push_back(line->error().text());
                continue;
            }
            const auto* event = std::get_if<AR::ScannedObjectEvent>(&**line);
            if (!event) continue;
            // An object holding a time without text form fails the upload.
            if (auto written = add(out, *event); !written) co_return common::make_unexpected(std::move(written).error());
        }
        co_return true;
    }

private:
    static constexpr std::size_t kPiece = 64 * 1024;

    common::Result<void> add(std::string& out, const AR::ScannedObjectEvent& event) {
        // Puts a comma before each record except the first. The counter belongs to the source and
        // not to the shared dump, so a new pass starts again without a leading comma.
        if (records_++) out += ',';
        common::Result<void> written;
        // An object without a filesystem part is taken to be a network one, and its pointer is
        // dereferenced unchecked. If writing fails, out holds a broken record, which is why next
        // then fails the upload.
        if (const auto* fs = event.object.filesystem()) {
            out += dump_->filesystem_record;
            written = model_types::time::write_checked(out, *fs);
        } else {
            out += dump_->network_record;
            written = model_types::time::write_checked(out, *event.object.network());
        }
        out += '}';
        return written;
    }

    std::shared_ptr<AgentDump> dump_;
    common::runtime::BoxStream<StoredLine> lines_;
    std::size_t records_ = 0;
    bool done_ = false;
};

}  // namespace

asio::awaitable<common::Result<FsAccumulatorScannerExtension>> FsAccumulatorScannerExtension::create(
    common::text::Uuid, std::optional<AccumulatorSection> section) {
    // No section is a valid setup. The extension then holds a null server, which the other methods
    // test before using it.
    if (!section) co_return FsAccumulatorScannerExtension(nullptr);
    // A local, not a temporary of the co_await expression (g++ 12 destroys those twice).
    fs_accumulator_server_lib::server::AccumulatorOptions options;
    auto starting = spawn_accumulator_server(std::move(*section), std::move(options));
    auto server = co_await std::move(starting);
    if (!server) co_return common::make_unexpected(std::move(server).error());
    co_return FsAccumulatorScannerExtension(std::move(*server));
}

// Trouble is only logged; the caller gets no result to act on.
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

// Returns the texts of lines that could not be read, while listing and posting failures end the
// call with an error. Agents are handled one after another, so those after a failed upload are not
// sent.
asio::awaitable<common::Result<std::vector<std::string>>> FsAccumulatorScannerExtension::scan(
    const http::ostra::OstraClient& client, const tarvesta_api_model::generated::Scan& pending) const {
    std::vector<std::string> errors;
    if (!server_) co_return errors;
    // This separate pass exists to log the total in advance. The loop below lists the agents anew,
    // so the two may differ if a scan completes in between.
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
        auto dump = std::make_shared<AgentDump>(server_->datastore(), std::move(**item));
        // The body is given as a factory so that each pass gets a new UploadSource starting at the
        // first line. Capturing the shared pointer keeps the dump alive as long as the body needs
        // it.
        http::StreamedBody body{[dump]() -> std::unique_ptr<http::BodySource> {
            return std::make_unique<UploadSource>(dump);
        }};
        auto posted = co_await client.post_scan_results_stream(pending.scan_id, std::move(body));
        dump->log_once();
        if (!posted) {
            co_return common::fail("Posting FS Accumulator scan results failed for " + debug_string(dump->info) +
                                   ". Reason: " + posted.error().message());
        }
        // These come from the last pass over the file, as a new pass clears the list first, so a
        // resend does not report the same line twice.
        for (auto& e : dump->line_errors)
            errors.push_back(
                "Filesystem Scanner Accumulator error while querying the accumulator datastore for 'scan events for an "
                "agent'. Reason: " + e);
    }
    co_return errors;
}

}  // namespace qnlscnr::scanner::fs_accumulator
