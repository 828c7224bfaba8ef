// The configuration file's watch: one inotify descriptor on the file's
// directory, read through the run time. The events of one read are handled
// one at a time before the next read, so the kernel's queue holds what waits
// and no thread of our own is needed.

#include "qnlscnr/notify/config_file_watcher.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logging/log.hpp"
#include "common/text/os_error.hpp"
#include "common/text/utf8.hpp"
#include "common/runtime/blocking.hpp"
#include "qnlscnr/config/path_equality.hpp"

namespace qnlscnr::notify {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = "qnlscnr::notify";
constexpr std::chrono::seconds kWindow{2};
constexpr std::string_view kDirectoryGone =
    "the configuration file's directory was moved or removed; changes are no longer watched";

// A path for a log record: as it is when it is UTF-8, else decoded lossily.
std::string shown_path(const std::string& path) {
    return common::text::is_valid_utf8(path) ? path : common::text::decode_utf8_lossy(path);
}

common::Result<std::string> resolve(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return common::fail(common::text::os_error_text(errno));
    return std::string(resolved.get());
}

std::string parent_dir(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void log_watcher_error(std::string_view error, const std::string& path) {
    QNL_LOG_ERROR(kTarget, "Config file watcher error", {"error", error}, {"path", path});
}

std::string error_text(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category()) return common::text::os_error_text(ec.value());
    return ec.message();
}

// The window opened by a handled data modification. A shell redirect
// truncates before it writes, so the handled read may find the file empty or
// cut: when more writes follow within the window, or that read failed, the
// file is read once more as the window closes.
struct DataWindow {
    bool open = false;
    bool further_writes = false;
    bool read_failed = false;
};

// The watched directory as the watch began: a directory moved away, or
// removed and made again, is another one under the same path.
struct DirectoryIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

std::optional<DirectoryIdentity> identity_of(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
    return DirectoryIdentity{st.st_dev, st.st_ino};
}

struct WatchState {
    const config::Config& config;
    const std::string& path;
    const std::string& dir;
    DirectoryIdentity identity;
    const common::utils::Clock& clock;
    DebounceMap map;
    DataWindow data;
    // Found at a read: the notification that says so may still be queued.
    bool directory_gone = false;
};

asio::awaitable<common::Result<config::Config>> read_configuration(const std::string& path) {
    // A named lambda, not a temporary in the co_await: g++ 12 destroys such
    // temporaries twice.
    auto read = [&path] { return config::Config::from_file(path); };
    auto now = co_await common::runtime::run_blocking(std::move(read));
    co_return now;
}

// The file read in the directory watched, or nothing once that directory
// has gone (state.directory_gone set).
asio::awaitable<std::optional<common::Result<config::Config>>> read_watched(WatchState& state) {
    auto read = [&state]() -> std::optional<common::Result<config::Config>> {
        if (identity_of(state.dir) != state.identity) return std::nullopt;
        return config::Config::from_file(state.path);
    };
    auto now = co_await common::runtime::run_blocking(std::move(read));
    if (!now) state.directory_gone = true;
    co_return now;
}

void log_comparison(const std::string& path, const config::Config& running, const common::Result<config::Config>& now) {
    const std::string shown = shown_path(path);
    if (!now) {
        const std::string error = now.error().message();
        QNL_LOG_WARN(kTarget, "Scanner configuration modified. Reading new configuration file failed",
                     {"path", shown}, {"error", error});
        return;
    }
    log_configuration_modifications(shown, running, *now);
}

bool data_window_closed(const WatchState& state) {
    return state.data.open && is_debounced(state.map, DebounceKind::DataModified, state.clock.steady_now());
}

asio::awaitable<void> close_data_window(WatchState& state) {
    const bool again = state.data.further_writes || state.data.read_failed;
    state.data = {};
    if (!again) co_return;
    auto read = co_await read_watched(state);
    if (read) log_comparison(state.path, state.config, *read);
}

asio::awaitable<void> handle_event(const FileEvent& event, WatchState& state) {
    const auto now = state.clock.steady_now();
    if (!event.kind) co_return;
    const DebounceKind kind = *event.kind;
    if (!is_debounced(state.map, kind, now)) {
        if (kind == DebounceKind::DataModified && state.data.open) state.data.further_writes = true;
        co_return;
    }
    switch (kind) {
        case DebounceKind::DataModified: {
            auto read = co_await read_watched(state);
            if (!read) co_return;
            // A failure is logged only once the window's second read fails too.
            if (*read) log_comparison(state.path, state.config, *read);
            state.data = DataWindow{true, false, !*read};
            break;
        }
        case DebounceKind::MetadataModified: {
            const std::string shown = shown_path(state.path);
            QNL_LOG_WARN(kTarget, "Scanner config file metadata modified", {"path", shown});
            break;
        }
        case DebounceKind::Deleted: {
            const std::string shown = shown_path(state.path);
            QNL_LOG_WARN(kTarget, "Scanner config file deleted", {"path", shown});
            break;
        }
    }
    // The time read before the handling, not after it.
    state.map[kind] = now;
}

// The records of one read, in order. Not in a coroutine: the record type
// ends in a flexible array.
void classify_records(const char* base, std::size_t n, EventClassifier& classifier, std::vector<FileEvent>& events) {
    for (std::size_t at = 0; at + sizeof(inotify_event) <= n;) {
        inotify_event header;
        std::memcpy(&header, base + at, sizeof header);
        const char* name = base + at + sizeof header;
        const std::size_t room = std::min<std::size_t>(header.len, n - at - sizeof header);
        const RawNotification raw{header.mask, header.cookie, std::string(name, ::strnlen(name, room))};
        classifier.classify(raw, events);
        at += sizeof header + header.len;
    }
}

bool concerns(const FileEvent& event, const std::string& path) {
    return std::any_of(event.paths.begin(), event.paths.end(),
                       [&](const std::string& p) { return config::same_path(p, path); });
}

}  // namespace

bool is_debounced(const DebounceMap& map, DebounceKind kind, common::utils::Clock::SteadyTime now) {
    if (map.empty()) return true;
    const auto it = map.find(kind);
    if (it == map.end()) return true;
    const auto elapsed = std::max(now - it->second, common::utils::Clock::SteadyTime::duration::zero());
    return elapsed > kWindow;
}

std::uint32_t watch_mask() {
    return IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_MOVE_SELF | IN_DELETE_SELF;
}

std::string EventClassifier::entry_path(const std::string& name) const {
    if (name.empty()) return dir_;
    std::string out = dir_;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

void EventClassifier::classify(const RawNotification& raw, std::vector<FileEvent>& out) {
    // Only the record just before an IN_MOVED_TO can be its other half.
    auto moved_from = std::move(moved_from_);
    moved_from_.reset();
    const std::uint32_t m = raw.mask;
    if (m & IN_Q_OVERFLOW) {
        out.push_back(FileEvent{std::nullopt, {}});
        return;
    }
    const std::string path = entry_path(raw.name);
    if (m & IN_MODIFY) {
        out.push_back(FileEvent{DebounceKind::DataModified, {path}});
    } else if (m & IN_ATTRIB) {
        out.push_back(FileEvent{DebounceKind::MetadataModified, {path}});
    } else if (m & IN_MOVED_FROM) {
        out.push_back(FileEvent{DebounceKind::MetadataModified, {path}});
        moved_from_.emplace(raw.cookie, path);
    } else if (m & IN_MOVED_TO) {
        out.push_back(FileEvent{DebounceKind::MetadataModified, {path}});
        if (moved_from && moved_from->first == raw.cookie)
            out.push_back(FileEvent{DebounceKind::MetadataModified, {std::move(moved_from->second), path}});
    } else if (m & IN_MOVE_SELF) {
        out.push_back(FileEvent{DebounceKind::MetadataModified, {dir_}, true});
    } else if (m & IN_DELETE) {
        out.push_back(FileEvent{DebounceKind::Deleted, {path}});
    } else if (m & IN_DELETE_SELF) {
        out.push_back(FileEvent{DebounceKind::Deleted, {dir_}, true});
    } else {
        // Creation, access, close: nothing to handle. The watch's removal
        // (the directory is gone, or its file system unmounted) ends it.
        out.push_back(FileEvent{std::nullopt, {path}, (m & (IN_IGNORED | IN_UNMOUNT)) != 0});
    }
}

asio::awaitable<void> config_file_watcher(config::Config config, std::string path) {
    // A named local: g++ 12 destroys temporaries in a co_await expression twice.
    WatcherOptions options;
    co_await watch_config_file(std::move(config), std::move(path), std::move(options));
}

asio::awaitable<void> watch_config_file(config::Config config, std::string given, WatcherOptions options) {
    // A cancelled wait ends the task; nothing below throws for it.
    co_await asio::this_coro::throw_if_cancelled(false);
    // Watching the directory of a relative path or of a link would miss the
    // file's changes: the real directory is watched.
    auto resolved = resolve(given);
    if (!resolved) {
        log_watcher_error(resolved.error().message(), shown_path(given));
        co_return;
    }
    const std::string path = std::move(resolved).value();
    const std::string shown = shown_path(path);
    const std::string dir = parent_dir(path);

    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        log_watcher_error(common::text::os_error_text(errno), shown);
        co_return;
    }
    asio::posix::stream_descriptor notifications(co_await asio::this_coro::executor, fd);
    // Records are read only once the descriptor is ready; a read never blocks.
    boost::system::error_code unused;
    notifications.non_blocking(true, unused);
    if (::inotify_add_watch(fd, dir.c_str(), watch_mask()) < 0) {
        log_watcher_error(common::text::os_error_text(errno), shown);
        co_return;
    }
    QNL_LOG_INFO(kTarget, "Monitoring scanner config file", {"path", shown});

    const auto identity = identity_of(dir);
    if (!identity) {
        log_watcher_error(common::text::os_error_text(errno), shown);
        co_return;
    }
    WatchState state{config, path, dir, *identity, *options.clock, {}, {}, false};
    state.map[DebounceKind::DataModified] = options.clock->steady_now();
    state.map[DebounceKind::MetadataModified] = options.clock->steady_now();
    state.map[DebounceKind::Deleted] = options.clock->steady_now();

    EventClassifier classifier(dir);
    // Room for many records per read; aligned for the kernel's record layout.
    auto buffer = std::make_unique<std::array<std::uint64_t, 8192>>();
    char* const base = reinterpret_cast<char*>(buffer->data());
    const std::size_t capacity = buffer->size() * sizeof(std::uint64_t);
    std::vector<FileEvent> events;
    asio::steady_timer window_end(co_await asio::this_coro::executor);
    for (;;) {
        {
            auto cancel = co_await asio::this_coro::cancellation_state;
            if (cancel.cancelled() != asio::cancellation_type::none) co_return;
        }
        if (data_window_closed(state)) co_await close_data_window(state);
        if (state.directory_gone) {
            log_watcher_error(kDirectoryGone, shown);
            co_return;
        }
        // Waiting for readiness, not reading: a wait cut short by the window's
        // end loses no record.
        boost::system::error_code ec;
        bool readable = true;
        if (state.data.open) {
            const auto entry = state.map[DebounceKind::DataModified];
            const auto left = entry + kWindow + std::chrono::nanoseconds(1) - options.clock->steady_now();
            window_end.expires_after(std::max(left, common::utils::Clock::SteadyTime::duration::zero()));
            auto group = asio::experimental::make_parallel_group(
                notifications.async_wait(asio::posix::descriptor_base::wait_read, asio::deferred),
                window_end.async_wait(asio::deferred));
            auto done = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
            ec = std::get<1>(done);
            if (std::get<0>(done)[0] == 1 && !std::get<2>(done)) {
                // The window ended first; the next pass closes it.
                readable = false;
                ec = {};
            }
        } else {
            co_await notifications.async_wait(asio::posix::descriptor_base::wait_read,
                                              asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec == asio::error::operation_aborted) co_return;
        if (!readable) continue;
        std::size_t n = 0;
        if (!ec) n = notifications.read_some(asio::buffer(base, capacity), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
        if (ec) {
            // A broken descriptor would fail every read again: the watch ends.
            const std::string error = error_text(ec);
            QNL_LOG_ERROR(kTarget, "Config file monitor error", {"error", error});
            co_return;
        }
        events.clear();
        classify_records(base, n, classifier, events);
        for (const auto& event : events) {
            if (event.directory_gone) {
                // The watch follows the directory, not its path: whatever it
                // reports from here on is not the configuration path's.
                log_watcher_error(kDirectoryGone, shown);
                if (options.on_event_for_test) options.on_event_for_test(event);
                co_return;
            }
            // Time has passed since the last event: a window may have closed.
            if (data_window_closed(state)) co_await close_data_window(state);
            if (!state.directory_gone && concerns(event, path)) co_await handle_event(event, state);
            if (state.directory_gone) {
                log_watcher_error(kDirectoryGone, shown);
                co_return;
            }
            if (options.on_event_for_test) options.on_event_for_test(event);
        }
    }
}

asio::awaitable<void> log_scanner_config_modifications(const std::string& path, const config::Config& running) {
    auto now = co_await read_configuration(path);
    log_comparison(path, running, now);
}

}  // namespace qnlscnr::notify
