/*
 * Keeps each agent scan as a file of JSON lines and one JSON summary per host that names its last
 * completed scan. A store updates the summary, streams events into an ongoing file, files it as
 * the objects file, points the summary at it and only then sets the replaced objects file aside.
 * Reading runs from a pull-driven listing of summaries to the events file that a summary names.
 * The listing also retires hosts idle for longer than the cleanup period, moving their files to
 * vanished names. Locks taken per path and shared counts of summary changes keep concurrent stores
 * and listings from working on outdated summaries.
 */
#pragma once
// The datastore: one directory of agent summaries (host_{id}.info), their
// last completed scans (host_{id}_scan_{scan}.objects) and the ongoing,
// cancelled, past and vanished scans in subdirectories.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/json/json.hpp"
#include "common/runtime/blocking.hpp"
#include "common/runtime/stream.hpp"
#include "common/runtime/task_set.hpp"
#include "common/text/debug.hpp"
#include "common/text/utf8.hpp"
#include "common/text/uuid.hpp"
#include "common/utils/clock.hpp"
#include "fs_accumulator_data_models/records.hpp"
#include "fs_accumulator_server_lib/repository/agent_scans_and_objects.hpp"
#include "fs_accumulator_server_lib/repository/file_ops.hpp"
#include "fs_accumulator_server_lib/repository/file_system.hpp"
#include "fs_accumulator_server_lib/repository/types.hpp"

namespace fs_accumulator_server_lib::repository::file_agent_scans_and_objects {

namespace asio = boost::asio;
using common::text::Uuid;
using Duration = std::chrono::nanoseconds;

// The seven kinds of datastore file.
struct Entity {
    enum class Kind { HostInfoFile, ScanObjects, OngoingScan, CancelledScan, PastScan, VanishedHostInfoFile, VanishedScan };
    Kind kind;
    std::string id;
    Uuid scan;

    // A summary belongs to a host and not to one scan, so there is no scan id to give and the
    // field stays value-initialized.
    static Entity host_info(std::string id) { return {Kind::HostInfoFile, std::move(id), {}}; }
    static Entity objects(std::string id, Uuid scan) { return {Kind::ScanObjects, std::move(id), scan}; }
    static Entity ongoing(std::string id, Uuid scan) { return {Kind::OngoingScan, std::move(id), scan}; }
    static Entity cancelled(std::string id, Uuid scan) { return {Kind::CancelledScan, std::move(id), scan}; }
    static Entity past(std::string id, Uuid scan) { return {Kind::PastScan, std::move(id), scan}; }
    static Entity vanished_host_info(std::string id) { return {Kind::VanishedHostInfoFile, std::move(id), {}}; }
    static Entity vanished_scan(std::string id, Uuid scan) { return {Kind::VanishedScan, std::move(id), scan}; }

    // A summary file's name: "host_" ... ".info".
    static bool is_host_info_entity(std::string_view name) {
        // Prefix and suffix take five characters each, so ten is the shortest name that can hold
        // both: "host_.info" passes, with an empty id between them.
        return name.size() >= 10 && name.substr(0, 5) == "host_" && name.substr(name.size() - 5) == ".info";
    }
};

// The datastore path followed by the entity's name, by plain concatenation.
std::string get_file_path(std::string_view datastore_path, const Entity& entity);

// "/" appended when missing; an empty text becomes "/".
std::string datastore_dir(std::string path);

// The four subdirectories, created in order with their missing ancestors.
Result<void> ensure_db_dirs(FileSystem& fs, const std::string& dir);

// What the datastore takes from outside.
struct Dependencies {
    // Must not be null, since with_options dereferences it before the store exists.
    std::shared_ptr<FileSystem> fs = posix_file_system();
    // Both the recorded completion times and the idle time of hosts are computed from this clock,
    // so a substitute clock shifts them together.
    std::shared_ptr<const common::utils::Clock> clock = std::make_shared<common::utils::SystemClock>();
};

// R supplies the summary and event types. Instances have to be owned by a shared_ptr, because the
// coroutines call shared_from_this to keep the store alive while they are suspended.
template <class R>
class FileAgentScansAndObjects final
    : public agent_scans_and_objects::AgentScansAndObjects<R>,
      public std::enable_shared_from_this<FileAgentScansAndObjects<R>> {
public:
    using ScanInfo = typename R::ScanInfo;
    using ScanEvent = typename R::ScanEvent;
    using UtcTime = fs_accumulator_data_models::UtcTime;
    template <class T>
    using BoxStream = common::runtime::BoxStream<T>;

    // The one way to get an instance: it returns an error and no store when the subdirectories
    // cannot be made, so an existing store has had its directories prepared.
    static Result<std::shared_ptr<FileAgentScansAndObjects>> with_options(std::string datastore_path,
                                                                         Duration agent_timeout,
                                                                         Duration cleanup_period,
                                                                         Dependencies deps = {}) {
        // Names are built by plain concatenation, so the slash has to be settled first: "/data"
        // becomes "/data/", and a summary path then reads "/data/host_a.info".
        std::string dir = datastore_dir(std::move(datastore_path));
        if (auto made = ensure_db_dirs(*deps.fs, dir); !made) return common::make_unexpected(std::move(made).error());
        // The constructor is private, which std::make_shared could not reach, hence the plain new.
        return std::shared_ptr<FileAgentScansAndObjects>(
            new FileAgentScansAndObjects(std::move(dir), agent_timeout, cleanup_period, std::move(deps)));
    }

    const std::string& path() const { return path_; }
    Duration agent_timeout() const { return agent_timeout_; }
    Duration cleanup_period() const { return cleanup_period_; }
    std::string file_path(const Entity& e) const { return get_file_path(path_, e); }

    // ---- write side

    asio::awaitable<Result<void>> upsert_agent_scan_and_events(ScanInfo summary, BoxStream<ScanEvent> events) override {
        // Keeps the store alive until this coroutine ends, even if the caller drops its own
        // pointer while events are still arriving.
        auto self = this->shared_from_this();
        const std::string id = summary.agent_host_info.id;
        // The id becomes part of several file names, so it is checked before any file is touched;
        // a refused scan leaves the datastore as it was.
        if (!is_usable_host_id(id)) {
            co_return common::make_unexpected(Error::plain(
                Error::Kind::QueryFailed, "Error in `upsert_agent_scan_and_events()`: the host id " +
                                              common::text::debug_quote(id) + " cannot stand as a file name"));
        }
        const Uuid scan = summary.last_started_scan_id;
        const std::string info_path = file_path(Entity::host_info(id));

        // Merges the new scan with the host's history. For a known host with 4 started and 3
        // completed scans the result says 5 and 3 and still names the old completed scan, so
        // readers keep finding that one while the new events stream in. A host without a summary
        // gets a started count of 1 and the scan's start as its first-seen time.
        std::function<Result<ScanInfo>(std::optional<ScanInfo>)> start = [&summary](std::optional<ScanInfo> present) {
            ScanInfo next = summary;
            if (!present) {
                next.agent_first_seen_at = summary.last_scan_started_at;
                next.started_scans_count = 1;
            } else {
                next.agent_first_seen_at = present->agent_first_seen_at;
                next.last_completed_scan_id = present->last_completed_scan_id;
                next.last_scan_completed_at = present->last_scan_completed_at;
                next.completed_scans_count = present->completed_scans_count;
                // An absent count is taken as zero, so the scan being stored makes it 1.
                next.started_scans_count = present->started_scans_count.value_or(0) + 1;
            }
            return Result<ScanInfo>(std::move(next));
        };
        // Written before any event is consumed, so the started count includes scans that later
        // fail or get cancelled. The summary's lock is held only inside this call and not during
        // the streaming, which is why the second update below reads the file afresh.
        auto started = co_await replace_scalar(info_path, start);
        if (!started) co_return common::make_unexpected(std::move(started).error());

        const std::string ongoing = file_path(Entity::ongoing(id, scan));
        const std::string cancelled = file_path(Entity::cancelled(id, scan));
        // Filled in through a reference by WriteStage when the completion event passes. If it is
        // still empty after an error-free stream, the events ended too early.
        std::optional<UtcTime> completed_at;
        auto streamed = co_await save_as_stream(ongoing, std::move(events), completed_at);
        if (!streamed) {
            // What arrived is kept under the cancelled name. If this move fails, its error is
            // returned in place of the streaming error.
            auto moved = co_await move(ongoing, cancelled);
            if (!moved) co_return common::make_unexpected(std::move(moved).error());
            co_return common::make_unexpected(std::move(streamed).error());
        }
        // An orderly end of the stream is not enough: without a completion event the scan counts
        // as cancelled, and the summary goes on naming the earlier completed scan.
        if (!completed_at) {
            auto moved = co_await move(ongoing, cancelled);
            if (!moved) co_return common::make_unexpected(std::move(moved).error());
            co_return common::make_unexpected(Error::plain(
                Error::Kind::ScanDidNotComplete,
                "The 'Scan Completed' event did not arrive. Partial data moved to the 'canceled scans repo'"));
        }
        // The objects file gets its final name before the summary mentions it. With the order
        // reversed, a reader could follow the summary to a file that is not there yet.
        auto filed = co_await move(ongoing, file_path(Entity::objects(id, scan)));
        if (!filed) co_return common::make_unexpected(std::move(filed).error());

        // The previous completed scan is read here, under the summary's lock,
        // so that two scans of one host completing in any order leave the
        // summary naming the one objects file that remains.
        std::optional<Uuid> previous;
        // The summary records the store's own time of completion; the time inside the event serves
        // only as the sign that the scan ended.
        const UtcTime now = UtcTime::from_sys_time(deps_.clock->now());
        std::function<Result<ScanInfo>(std::optional<ScanInfo>)> complete = [&](std::optional<ScanInfo> present) {
            // The summary written at the start can be gone by now, since a listing may have
            // retired the host while its events streamed in. Returning an error here keeps
            // replace_scalar from writing a summary without history.
            if (!present) {
                return Result<ScanInfo>(common::make_unexpected(Error::plain(
                    Error::Kind::QueryFailed,
                    "Error in `upsert_agent_scan_and_events()`: the update metrics & last completed scan info failed: "
                    "HostInfo file went missing!")));
            }
            // Taken before the field is overwritten. If the summary names scan A and both B and C
            // finish, the first to get the lock sees A and the second sees the first, so each
            // replaced scan is picked up by exactly one store.
            previous = present->last_completed_scan_id;
            ScanInfo next = std::move(*present);
            next.completed_scans_count = next.completed_scans_count.value_or(0) + 1;
            next.last_scan_completed_at = now;
            next.last_completed_scan_id = scan;
            return Result<ScanInfo>(std::move(next));
        };
        auto recorded = co_await replace_scalar(info_path, complete);
        if (!recorded) co_return common::make_unexpected(std::move(recorded).error());

        // When the same scan id is stored again, the previous scan is the one just filed, and
        // moving it would take away the file the summary names. A host's first completed scan has
        // no previous one and skips this too.
        if (previous && *previous != scan) {
            // Done after the summary has switched to the new scan, so the summary on disk does not
            // point at a file that has already been set aside.
            auto retired = co_await move(file_path(Entity::objects(id, *previous)), file_path(Entity::past(id, *previous)));
            if (!retired) co_return common::make_unexpected(std::move(retired).error());
        }
        co_return Result<void>();
    }

    // Read-modify-write of a summary file under its write lock.
    asio::awaitable<Result<void>> replace_scalar(const std::string& path,
                                                 const std::function<Result<ScanInfo>(std::optional<ScanInfo>)>& update) {
        // Path and update are taken by reference and used after suspensions, so the caller has to
        // await this call while both are alive, as the two calls above do.
        auto self = this->shared_from_this();
        // Held from the read to the end of the write; otherwise two stores of one host could read
        // the same counts and one increment would be lost.
        auto lock = co_await acquire_write_lock(path);
        // Marks a summary change as under way, which makes summaries read ahead by a Selection
        // stale. It is declared after the lock and thus destroyed before it, so the change has
        // ended by the time the lock is given up.
        const SummaryChange change;
        // The lambda borrows from the coroutine frame, which lasts because the call is awaited
        // right here. The other blocking calls that capture by reference rely on the same thing.
        auto read = [this, &path] { return read_text_file(*deps_.fs, path); };
        auto text = co_await common::runtime::run_blocking(read);
        if (!text) co_return common::make_unexpected(std::move(text).error());
        std::optional<ScanInfo> present;
        // A file that does not exist is no error: it reads as an empty optional, and the update
        // then gets no present summary.
        if (*text) {
            auto parsed = parse_scan_info(path, **text);
            if (!parsed) co_return common::make_unexpected(std::move(parsed).error());
            present.emplace(std::move(*parsed));
        }
        auto next = update(std::move(present));
        // An update may refuse by returning an error; nothing has been written at this point, so
        // the file keeps its contents.
        if (!next) co_return common::make_unexpected(std::move(next).error());
        std::string content = fs_accumulator_data_models::datastore::to_pretty_json(*next);
        auto write = [this, &path, &content] { return replace_file(*deps_.fs, path, content); };
        auto written = co_await common::runtime::run_blocking(write);
        co_return written;
    }

    // Writes the events as JSON lines under the path's write lock; notes the
    // completion time when the completion event passes.
    asio::awaitable<Result<void>> save_as_stream(const std::string& path, BoxStream<ScanEvent> events,
                                                 std::optional<UtcTime>& completed_at) {
        auto self = this->shared_from_this();
        auto lock = co_await acquire_write_lock(path);
        auto create = [this, &path] { return BufferedFile::create(deps_.fs, path); };
        auto file = co_await common::runtime::run_blocking(create);
        if (!file) co_return common::make_unexpected(std::move(file).error());
        // Shared because both the write stage and the flush below hold it, and the stage is
        // destroyed before the flush runs.
        std::shared_ptr<BufferedFile> out(std::move(*file));

        // Starts as success and takes the first write or timeout error. The streaming has a scope
        // of its own, so the stage and the event source are gone before the file is flushed.
        Result<void> outcome;
        {
            const std::string limit = duration_text(agent_timeout_);
            std::function<Result<std::size_t>()> on_timeout = [path, limit] {
                return Result<std::size_t>(common::make_unexpected(Error::plain(
                    Error::Kind::StreamProducerTimedOut, "Stream producer timed out (" + limit +
                                                             " without producing items) when processing & writing "
                                                             "entries to the file '" + path + "'")));
            };
            // The limit applies to the time without an item and not to the whole scan, so a long
            // scan that keeps producing events is not cut off by it.
            auto results = common::runtime::with_timeout<Result<std::size_t>>(
                std::make_unique<WriteStage>(std::move(events), out, path, completed_at), agent_timeout_,
                std::move(on_timeout));
            // Pulling the results is what drives the writing: each item stands for one event
            // written. The sizes are ignored, and the first error ends the loop with the remaining
            // events unread.
            for (;;) {
                auto result = co_await results->next();
                if (!result) break;
                if (!*result) {
                    outcome = common::make_unexpected(std::move(*result).error());
                    break;
                }
            }
        }
        // Whatever ended the streaming, what was written reaches the disk
        // before the file is filed anywhere.
        auto flush = [out] { return out->flush_and_sync(); };
        const int err = co_await common::runtime::run_blocking(flush);
        // A failed flush replaces an earlier error or success, since the file's contents can then
        // no longer be vouched for.
        if (err != 0)
            outcome = common::make_unexpected(
                Error::io(Error::Kind::FsWriting, "Error flushing the outgoing Stream to file '" + path + "'", err));
        co_return outcome;
    }

    // Takes the names by value so that the frame owns them across the suspension. The method
    // itself takes no lock on either path; the write lock on an ongoing file has ended by then, as
    // save_as_stream has returned.
    asio::awaitable<Result<void>> move(std::string source, std::string target) {
        auto self = this->shared_from_this();
        auto op = [this, &source, &target] { return move_file(*deps_.fs, source, target); };
        auto moved = co_await common::runtime::run_blocking(op);
        co_return moved;
    }

    // ---- read side

    BoxStream<Result<ScanInfo>> select_last_completed_scans() override {
        // Nothing is read yet: the directory is listed on the first next(). The stream shares
        // ownership of the store.
        return std::make_unique<Selection>(this->shared_from_this());
    }

    asio::awaitable<BoxStream<Result<ScanEvent>>> select_completed_scan_events(const ScanInfo& info) override {
        const std::string& id = info.agent_host_info.id;
        // Callers only pass summaries with a completed scan.
        const Uuid scan = info.last_completed_scan_id.value_or(info.last_started_scan_id);
        // The summary is used only up to this call, so it has to live until this coroutine is done
        // but not as long as the returned stream.
        auto stream = co_await load_as_stream(file_path(Entity::objects(id, scan)));
        // A failure to open becomes a stream with a single error item, so the caller handles it in
        // the same place as a bad line.
        if (!stream) co_return common::runtime::once_stream<Result<ScanEvent>>(common::make_unexpected(std::move(stream).error()));
        co_return std::move(*stream);
    }

    // The events of a file, one item per line, under the path's read lock
    // until the end of the file (or until dropped).
    asio::awaitable<Result<BoxStream<Result<ScanEvent>>>> load_as_stream(std::string path) {
        auto self = this->shared_from_this();
        // Taken before the file is opened and later moved into the LineStream, so it outlasts this
        // coroutine. If the open fails, it ends with the frame.
        auto lock = co_await acquire_read_lock(path);
        auto open = [this, &path] { return LineReader::open(deps_.fs, path); };
        auto reader = co_await common::runtime::run_blocking(open);
        if (!reader) co_return common::make_unexpected(std::move(reader).error());
        const std::string limit = duration_text(agent_timeout_);
        // Path and limit are captured by value because the returned stream, and this callback with
        // it, outlives the coroutine.
        std::function<Result<ScanEvent>()> on_timeout = [path, limit] {
            return Result<ScanEvent>(common::make_unexpected(Error::plain(
                Error::Kind::StreamConsumerTimedOut, "Stream consumer timed out (" + limit +
                                                         " without consuming items) when reading & processing the "
                                                         "entries of the file '" + path + "'")));
        };
        BoxStream<Result<ScanEvent>> lines = std::make_unique<LineStream>(std::move(*reader), path, std::move(lock));
        co_return common::runtime::with_timeout<Result<ScanEvent>>(std::move(lines), agent_timeout_, std::move(on_timeout));
    }

    // The summary listing: full paths of the host info files, or errors.
    asio::awaitable<std::vector<Result<std::string>>> list_host_info_files() {
        auto self = this->shared_from_this();
        // The qualification is needed: a plain call would find this member of the same name, which
        // takes no arguments, instead of the free function.
        auto list = [this] { return file_agent_scans_and_objects::list_host_info_files(*deps_.fs, path_); };
        auto items = co_await common::runtime::run_blocking(list);
        co_return items;
    }

    // Splits the duration into whole seconds and the nanoseconds left over: 1500 ms gives 1 and
    // 500000000. The duration must not be negative, as both parts are cast to unsigned types.
    static std::string duration_text(Duration d) {
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
        return common::text::debug_duration(static_cast<std::uint64_t>(s.count()),
                                            static_cast<std::uint32_t>((d - s).count()));
    }

private:
    FileAgentScansAndObjects(std::string dir, Duration agent_timeout, Duration cleanup_period, Dependencies deps)
        : path_(std::move(dir)), agent_timeout_(agent_timeout), cleanup_period_(cleanup_period), deps_(std::move(deps)) {}

    // The path serves only for the error text. Broken JSON and an unusable host id both come back
    // as a Deserializing error, so callers have one case to handle.
    static Result<ScanInfo> parse_scan_info(const std::string& path, std::string_view text) {
        const std::string message = "Error deserializing the contents of file '" + path + "'";
        auto parsed = common::json::read_plain<ScanInfo>(text);
        if (!parsed) return common::make_unexpected(Error::json(Error::Kind::Deserializing, message, parsed.error()));
        // Retiring builds file names from the id inside the summary, so an id read from disk has
        // to meet the same condition as one that arrives with a new scan.
        if (!is_usable_host_id(parsed->agent_host_info.id)) {
            common::json::ReadError cause(common::json::msg::invalid_value(
                common::json::found::string(parsed->agent_host_info.id),
                "a host id usable as one file name (1 to 200 bytes, not . or .., no / or NUL)"));
            return common::make_unexpected(Error::json(Error::Kind::Deserializing, message, cause));
        }
        return std::move(*parsed);
    }

    // Idle time runs from the start of the last scan and not from its completion. The comparison
    // is strict: with a cleanup period of 24 hours, a scan started exactly 24 hours ago keeps its
    // host, and one started a second earlier does not.
    bool has_vanished(const ScanInfo& info) const {
        const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(deps_.clock->now());
        const auto started = info.last_scan_started_at.to_sys_time();
        auto idle = now - started;
        // A start time ahead of the clock counts as no idle time instead of a negative one.
        if (idle < Duration::zero()) idle = Duration::zero();
        return idle > cleanup_period_;
    }

    // Retired means that the listing has nothing to give for this entry: the files were moved, the
    // summary was already gone, or it names no completed scan.
    enum class Verdict { Keep, Retired };
    struct Judged {
        Verdict verdict = Verdict::Keep;
        std::optional<ScanInfo> info;  // Keep: the summary as read under the lock
    };

    // Decides and retires under the summary's write lock, on a fresh read, so
    // that concurrent passes and a store starting a new scan of the host never
    // lose or double-move a file.
    asio::awaitable<Result<Judged>> retire_if_vanished(std::string info_path) {
        // Does not take its own shared pointer to the store; the Selection that awaits this call
        // holds one.
        auto lock = co_await acquire_write_lock(info_path);
        // Counts as a summary change even when the verdict turns out to be Keep. A listing that
        // gets here therefore makes its own read-ahead stale and starts again with small batches.
        const SummaryChange change;
        auto read = [this, &info_path] { return read_text_file(*deps_.fs, info_path); };
        auto text = co_await common::runtime::run_blocking(read);
        if (!text) co_return common::make_unexpected(std::move(text).error());
        if (!*text) co_return Judged{Verdict::Retired, std::nullopt};  // another pass retired it
        auto parsed = parse_scan_info(info_path, **text);
        if (!parsed) co_return common::make_unexpected(std::move(parsed).error());
        ScanInfo info = std::move(*parsed);
        if (!info.last_completed_scan_id) co_return Judged{Verdict::Retired, std::nullopt};
        // The fresh read decides. If a new scan began after the listing read the summary, the
        // start time is now recent and the host stays.
        if (!has_vanished(info)) co_return Judged{Verdict::Keep, std::move(info)};

        const std::string& id = info.agent_host_info.id;
        const Uuid completed = *info.last_completed_scan_id;
        const Uuid started = info.last_started_scan_id;
        // The summary goes first and the moves stop at the first failure, so a failure further on
        // cannot leave a listed summary whose objects file has been moved away.
        std::vector<std::pair<std::string, std::string>> moves;
        moves.emplace_back(info_path, file_path(Entity::vanished_host_info(id)));
        moves.emplace_back(file_path(Entity::objects(id, completed)), file_path(Entity::vanished_scan(id, completed)));
        // Declared outside the branch so that it stays held until the moves below have run.
        FileLock ongoing_lock;
        // If the last started scan is also the completed one, its objects file is already in the
        // list. Otherwise the later scan may have left a cancelled or an ongoing file, and both
        // map to the same vanished name.
        if (started != completed) {
            moves.emplace_back(file_path(Entity::cancelled(id, started)), file_path(Entity::vanished_scan(id, started)));
            // A scan still being written is never moved under its writer.
            const std::string ongoing = file_path(Entity::ongoing(id, started));
            // Does not wait for a writer. Waiting would hold the summary's write lock for as long
            // as that scan streams; without the lock the ongoing file simply stays where it is.
            ongoing_lock = FILE_LOCKS().try_write(ongoing);
            if (ongoing_lock) moves.emplace_back(ongoing, file_path(Entity::vanished_scan(id, started)));
        }
        auto run = [this, &moves]() -> Result<void> {
            for (const auto& [from, to] : moves) {
                // The list names candidates, and some need not exist: a scan that was cancelled,
                // for instance, has had its ongoing file moved already.
                if (!exists(*deps_.fs, from)) continue;
                if (auto moved = move_file(*deps_.fs, from, to); !moved) return moved;
            }
            return {};
        };
        auto moved = co_await common::runtime::run_blocking(run);
        if (!moved) co_return common::make_unexpected(std::move(moved).error());
        co_return Judged{Verdict::Retired, std::nullopt};
    }

    // Pull-driven: each next() lists (once), reads and judges until it can
    // give one item. Summaries are read a batch per blocking-pool trip, ahead
    // of their turn; a summary read ahead is used only while no summary
    // change has started since the batch was read (so it is what a read at
    // its turn would give), otherwise it is read again at its turn, under its
    // lock. Batches start at one summary, double while they stay current and
    // fall back to one on a change, so a busy datastore costs no extra reads.
    class Selection final : public common::runtime::Stream<Result<ScanInfo>> {
    public:
        // Bounds how many summary texts are held in memory ahead of their turn.
        static constexpr std::size_t kMaxBatch = 64;

        explicit Selection(std::shared_ptr<FileAgentScansAndObjects> store) : store_(std::move(store)) {}

        asio::awaitable<std::optional<Result<ScanInfo>>> next() override {
            // The listing is taken once per stream, so a host whose summary first appears later is
            // not part of this pass.
            if (!listed_) {
                auto items = co_await store_->list_host_info_files();
                entries_ = std::move(items);
                listed_ = true;
            }
            while (pos_ < entries_.size()) {
                // A listing error is passed on as one item and the position moves past it, so the
                // entries behind it are still delivered.
                if (!entries_[pos_]) {
                    auto entry = std::move(entries_[pos_++]);
                    co_return std::optional<Result<ScanInfo>>(common::make_unexpected(std::move(entry).error()));
                }
                // The batch is used up and larger reads are allowed. With a batch size of 1 this
                // is skipped, and the summary is read singly under its lock below. The current
                // entry is known to be a path here, so the new batch holds at least one entry and
                // the loop advances.
                if (pos_ >= batch_end_ && batch_size_ > 1) {
                    co_await read_batch();
                    continue;
                }
                const std::size_t index = pos_++;
                // The reference stays valid across the suspensions below because the entries are
                // not changed after the listing.
                const std::string& path = *entries_[index];
                std::optional<std::string> ahead = take_read_ahead(index);
                Result<std::optional<std::string>> text = std::move(ahead);
                // Empty when the entry lies outside the batch, the batch went stale, or the read
                // ahead found no file or failed. Reading again under the lock tells a missing file
                // from an error.
                if (!text.value()) {
                    auto lock = co_await acquire_read_lock(path);
                    auto read = [this, &path] { return read_text_file(*store_->deps_.fs, path); };
                    auto fresh = co_await common::runtime::run_blocking(read);
                    // The read lock has to be gone before retire_if_vanished asks for the write
                    // lock on the same path, or the listing would wait for itself.
                    lock.release();
                    text = std::move(fresh);
                    // One single read is enough to try batches again, starting with two summaries.
                    if (batch_size_ == 1) batch_size_ = 2;
                }
                if (!text) co_return std::optional<Result<ScanInfo>>(common::make_unexpected(std::move(text).error()));
                if (!*text) continue;  // retired by a concurrent pass since the listing
                auto parsed = parse_scan_info(path, **text);
                if (!parsed) co_return std::optional<Result<ScanInfo>>(common::make_unexpected(std::move(parsed).error()));
                // A host that has only started or cancelled scans has nothing to offer a reader;
                // it is passed over without an error and its files stay.
                if (!parsed->last_completed_scan_id) continue;
                if (!store_->has_vanished(*parsed)) co_return std::optional<Result<ScanInfo>>(std::move(*parsed));
                // So far the host only appears to have vanished, judged from a text that may be
                // outdated. The binding decision is made on a new read under the write lock.
                auto judged = co_await store_->retire_if_vanished(path);
                if (!judged) co_return std::optional<Result<ScanInfo>>(common::make_unexpected(std::move(judged).error()));
                // Gives the summary read under the lock and not the older one parsed above, which
                // may name a scan that has since been replaced.
                if (judged->verdict == Verdict::Keep)
                    co_return std::optional<Result<ScanInfo>>(std::move(*judged->info));
            }
            // The position stays at the end, so further calls return the end as well.
            co_return std::nullopt;
        }

    private:
        // Reads the summaries from the current position up to the batch size
        // (or the next listing error) in one blocking-pool trip.
        asio::awaitable<void> read_batch() {
            std::vector<std::string> paths;
            // Stopping at a listing error keeps the batch contiguous, so an entry's index minus
            // batch_begin_ is its place in the batch.
            for (std::size_t i = pos_; i < entries_.size() && paths.size() < batch_size_ && entries_[i]; ++i)
                paths.push_back(*entries_[i]);
            // Taken before the reads: a change in progress now, or started
            // later, makes the whole batch stale.
            batch_mark_ = summary_changes_finished();
            // These reads take no path locks; the mark taken above is what tells later whether
            // their texts may still be used.
            auto read = [this, &paths] {
                std::vector<std::optional<std::string>> texts;
                texts.reserve(paths.size());
                for (const auto& path : paths) {
                    auto text = read_text_file(*store_->deps_.fs, path);
                    // A missing file or an error is read again at its turn.
                    if (text && *text) texts.push_back(std::move(**text));
                    else texts.emplace_back();
                }
                return texts;
            };
            auto texts = co_await common::runtime::run_blocking(read);
            batch_ = std::move(texts);
            batch_begin_ = pos_;
            batch_end_ = pos_ + batch_.size();
        }

        // The summary read ahead for this entry while it is still current.
        std::optional<std::string> take_read_ahead(std::size_t index) {
            if (index < batch_begin_ || index >= batch_end_) return std::nullopt;
            // The mark is the finished count from before the reads, compared with the started
            // count now. With 7 started and 7 finished, the texts hold until an eighth change
            // starts. With 8 started and 7 finished, a change was under way during the reads, the
            // mark is 7, and the batch is refused at once.
            if (summary_changes_started() != batch_mark_) {
                batch_.clear();
                // Empties the range, so the remaining entries of this batch fall outside it and
                // are not looked up in the cleared vector.
                batch_end_ = batch_begin_;
                batch_size_ = 1;
                return std::nullopt;
            }
            std::optional<std::string> text = std::move(batch_[index - batch_begin_]);
            // Growth comes only with the last entry of a batch that stayed current to its end: 2,
            // 4, 8 and so on up to 64, where it stays.
            if (index + 1 == batch_end_) batch_size_ = std::min(batch_size_ * 2, kMaxBatch);
            return text;
        }

        // Keeps the store alive for as long as the listing exists.
        std::shared_ptr<FileAgentScansAndObjects> store_;
        std::vector<Result<std::string>> entries_;
        std::size_t pos_ = 0;
        bool listed_ = false;
        std::vector<std::optional<std::string>> batch_;  // entries [batch_begin_, batch_end_)
        std::size_t batch_begin_ = 0;
        std::size_t batch_end_ = 0;
        std::size_t batch_size_ = 1;
        std::uint64_t batch_mark_ = 0;
    };

    // Events in, write results out: each event becomes one line in the file.
    class WriteStage final : public common::runtime::Stream<Result<std::size_t>> {
    public:
        WriteStage(BoxStream<ScanEvent> events, std::shared_ptr<BufferedFile> file, std::string path,
                   std::optional<UtcTime>& completed_at)
            : events_(std::move(events)), file_(std::move(file)), path_(std::move(path)), completed_at_(completed_at) {}

        asio::awaitable<std::optional<Result<std::size_t>>> next() override {
            std::optional<ScanEvent> event;
            // An event that try_next set aside comes before anything still in the source;
            // otherwise lines would be written out of order.
            if (pending_) {
                event = std::move(pending_);
                // Moving from an optional leaves it engaged, so without the reset the next call
                // would write an emptied event.
                pending_.reset();
            } else {
                event = co_await events_->next();
            }
            if (!event) co_return std::nullopt;
            std::string line = serialize(*event);
            auto write = [this, &line] { return file_->write_line(line); };
            int err = 0;
            // A line that fits the buffer needs no I/O and is added right here, which saves a trip
            // to the blocking pool for each small event.
            if (file_->fits(line.size())) {
                err = file_->write_line(line);
            } else {
                err = co_await common::runtime::run_blocking(write);
            }
            co_return std::optional<Result<std::size_t>>(result(err, line.size()));
        }

        // Events already queued are written here when that needs no I/O.
        std::optional<std::optional<Result<std::size_t>>> try_next() override {
            // The event set aside needs I/O, so only next() can deal with it, and nothing behind
            // it may overtake it.
            if (pending_) return std::nullopt;
            auto ready = events_->try_next();
            if (!ready) return std::nullopt;
            // The outer optional is filled and the inner one empty, which means the end of the
            // stream; an empty outer optional means only that nothing can be given without
            // waiting.
            if (!*ready) return std::optional<Result<std::size_t>>();
            std::string line = serialize(**ready);
            if (!file_->fits(line.size())) {
                pending_ = std::move(*ready);
                // next() serializes this event again and counts it again, so the count is taken
                // back: item 7 goes from 7 to 6 here and returns to 7 there.
                --count_;
                return std::nullopt;
            }
            const int err = file_->write_line(line);
            return std::optional<Result<std::size_t>>(result(err, line.size()));
        }

    private:
        std::string serialize(const ScanEvent& event) {
            // Counted before the write, so an error names the item that failed, starting from #1.
            ++count_;
            // Noted before the line is written. A write error still wins, since the store checks
            // the streaming result before it looks at the completion time.
            if (const auto* done = event.completion()) completed_at_ = done->completed_at;
            std::string line;
            line.reserve(128);
            common::json::write(line, event);
            return line;
        }
        Result<std::size_t> result(int err, std::size_t length) const {
            if (err == 0) return length;
            return common::make_unexpected(Error::io(Error::Kind::FsWriting,
                                                     "Error writing " + std::to_string(length) + " bytes to file '" +
                                                         path_ + "' at Stream item #" + std::to_string(count_),
                                                     err));
        }

        BoxStream<ScanEvent> events_;
        std::shared_ptr<BufferedFile> file_;
        std::string path_;
        // Refers to a variable of the storing coroutine, so the stage must not outlive it;
        // save_as_stream destroys the stage before it returns.
        std::optional<UtcTime>& completed_at_;
        // At most one event that was taken from the source but did not fit the buffer.
        std::optional<ScanEvent> pending_;
        std::uint64_t count_ = 0;
    };

    // One item per line of an events file. The next read of the file runs
    // on the blocking pool while the lines already read are parsed.
    class LineStream final : public common::runtime::Stream<Result<ScanEvent>> {
    public:
        LineStream(std::unique_ptr<LineReader> reader, std::string path, FileLock lock)
            : reader_(std::move(reader)), path_(std::move(path)), lock_(std::move(lock)) {}

        asio::awaitable<std::optional<Result<ScanEvent>>> next() override {
            if (done_) co_return std::nullopt;
            for (;;) {
                // Lines already in memory are given out first, so a new chunk is awaited only once
                // they run out.
                if (auto line = reader_->buffered_line()) {
                    std::optional<Result<ScanEvent>> item;
                    parse(*line, item);
                    co_return item;
                }
                // No buffered line and no further chunk means the end of the file. The lock is
                // released now and not when the stream is destroyed, which may be much later.
                if (!reader_->wants_chunk()) {
                    finish();
                    co_return std::nullopt;
                }
                auto chunk = co_await next_chunk();
                // A failed chunk comes back as a line carrying an error number, so parse gives it
                // a line number and turns it into an error item.
                if (auto failed = reader_->add_chunk(std::move(chunk))) {
                    std::optional<Result<ScanEvent>> item;
                    parse(*failed, item);
                    co_return item;
                }
                if (reader_->wants_chunk()) {
                    // Created on first need, because the executor can only be asked for from
                    // inside a running coroutine; a file that needs no further chunk does without
                    // the task set.
                    if (!ahead_) {
                        auto ex = co_await asio::this_coro::executor;
                        ahead_ = std::make_unique<common::runtime::TaskSet<LineReader::Chunk>>(std::move(ex));
                    }
                    // At most one read is ahead at a time: next_chunk has just consumed the
                    // earlier one and cleared the flag. The task runs while the caller works
                    // through the lines of the chunk just added.
                    ahead_->spawn(common::runtime::run_blocking(reader_->chunk_reader()));
                    reading_ahead_ = true;
                }
            }
        }

        std::optional<std::optional<Result<ScanEvent>>> try_next() override {
            if (done_) return std::optional<Result<ScanEvent>>();
            auto line = reader_->buffered_line();
            // No line in memory may mean the end of the file or a chunk still to come. Telling
            // them apart is left to next(), so this method starts no reads and does not release
            // the lock.
            if (!line) return std::nullopt;
            // Starts with the outer optional filled and the inner one empty, so that parse can
            // build the item directly in its final place.
            std::optional<std::optional<Result<ScanEvent>>> ready(std::in_place);
            parse(*line, *ready);
            return ready;
        }

    private:
        // The read started ahead, or a read now.
        asio::awaitable<LineReader::Chunk> next_chunk() {
            if (!reading_ahead_) {
                auto read = reader_->chunk_reader();
                auto chunk = co_await common::runtime::run_blocking(std::move(read));
                co_return chunk;
            }
            auto end = co_await ahead_->join_next();
            // Cleared before the checks below can throw, so the flag does not claim a read that
            // has already been joined.
            reading_ahead_ = false;
            // An exception thrown in the read task surfaces here, in the coroutine that pulls the
            // lines, and does not get lost with the task.
            if (end && end->failed()) std::rethrow_exception(end->error);
            if (!end || !end->value) throw std::logic_error("a read ahead of an events file did not end");
            co_return std::move(*end->value);
        }
        void finish() {
            done_ = true;
            lock_.release();
        }
        // Builds the item in place: an event is large, and each move of it costs.
        void parse(const LineReader::Line& line, std::optional<Result<ScanEvent>>& out) {
            // Failed lines count too, so the number in an error matches the position in the file,
            // starting at 1.
            ++number_;
            // The encoding is checked before the JSON parser sees the text, so bad bytes are
            // reported as a reading error and not as malformed JSON.
            if (line.errnum != 0 || !common::text::is_valid_utf8(line.text)) {
                std::string message =
                    "Error while reading file '" + path_ + "' as Stream @ line #" + std::to_string(number_);
                if (line.errnum != 0)
                    out.emplace(common::make_unexpected(Error::io(Error::Kind::FsReading, std::move(message), line.errnum)));
                else
                    out.emplace(common::make_unexpected(
                        Error::io_kind(Error::Kind::FsReading, std::move(message), "InvalidData", common::text::kStreamNotUtf8)));
                return;
            }
            auto event = common::json::read_plain<ScanEvent>(line.text);
            if (!event) {
                // A line that does not parse yields one error item and does not end the stream;
                // the next call goes on with the following line.
                out.emplace(common::make_unexpected(Error::json(
                    Error::Kind::Deserializing,
                    "Error when parsing (as JSON) the line #" + std::to_string(number_) + " of file '" + path_ + "'",
                    event.error())));
                return;
            }
            out.emplace(std::move(*event));
        }

        std::unique_ptr<LineReader> reader_;
        std::string path_;
        // Destroyed after the task set declared below it, so a stream dropped midway gives up the
        // read lock only once the task set is gone.
        FileLock lock_;
        // Dropped first: a read still running owns what it uses.
        std::unique_ptr<common::runtime::TaskSet<LineReader::Chunk>> ahead_;
        // True between spawning a read and joining it; it decides whether next_chunk waits for
        // that read or makes one itself.
        bool reading_ahead_ = false;
        std::uint64_t number_ = 0;
        bool done_ = false;
    };

    // Ends with a slash, as with_options passes it through datastore_dir; file names are appended
    // to it directly.
    std::string path_;
    // Limits the wait for one item in both directions, when storing a scan and when reading one
    // back.
    Duration agent_timeout_;
    // How long a host may go without starting a scan before a listing retires it.
    Duration cleanup_period_;
    Dependencies deps_;
};

}  // namespace fs_accumulator_server_lib::repository::file_agent_scans_and_objects
