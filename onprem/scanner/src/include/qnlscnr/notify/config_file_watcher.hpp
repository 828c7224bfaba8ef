#pragma once
// Watches the configuration file and logs what changed in it. Nothing is
// reloaded: a changed file is compared with the running configuration and
// the operator is asked to restart.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/utils/clock.hpp"
#include "qnlscnr/config/config.hpp"

namespace qnlscnr::notify {

// The changes of the file that are handled; each has its own window.
enum class DebounceKind : std::uint8_t { DataModified, MetadataModified, Deleted };

// When the last handled event of each kind was taken up.
using DebounceMap = std::map<DebounceKind, common::utils::Clock::SteadyTime>;

// True when an event of `kind` taken up at `now` is handled: strictly more
// than 2 s after the kind's entry (a time before the entry counts as none
// elapsed), or when the kind has no entry.
bool is_debounced(const DebounceMap& map, DebounceKind kind, common::utils::Clock::SteadyTime now);

// One record read from the notification descriptor.
struct RawNotification {
    std::uint32_t mask = 0;
    std::uint32_t cookie = 0;
    std::string name;  // the entry's name in the watched directory; empty for the directory itself
};

// What the watch makes of a record: the kind it is handled as (none:
// ignored) and the paths it concerns.
struct FileEvent {
    std::optional<DebounceKind> kind;
    std::vector<std::string> paths;
    // The watched directory was moved or removed: the watch ends.
    bool directory_gone = false;
    friend bool operator==(const FileEvent&, const FileEvent&) = default;
};

// Turns the records of one watched directory into events. A rename within
// the directory gives, besides its two halves, one event with both paths;
// the pairing holds across reads.
class EventClassifier {
public:
    explicit EventClassifier(std::string dir) : dir_(std::move(dir)) {}
    void classify(const RawNotification& raw, std::vector<FileEvent>& out);

private:
    std::string entry_path(const std::string& name) const;

    std::string dir_;
    std::optional<std::pair<std::uint32_t, std::string>> moved_from_;  // cookie and old path of the last record
};

// The notifications the directory is watched for.
std::uint32_t watch_mask();

struct WatcherOptions {
    std::shared_ptr<const common::utils::Clock> clock = std::make_shared<common::utils::SystemClock>();
    // Called once each event of the directory has been handled (or dropped).
    std::function<void(const FileEvent&)> on_event_for_test;
};

// A task body for the start task's set. `config` is the running
// configuration (after the region rule); `path` is the configuration path as
// the entry received it, resolved here to the absolute path watched. Ends
// when the set shuts it down, or with one error record when the watch cannot
// be set up or its descriptor fails.
boost::asio::awaitable<void> config_file_watcher(config::Config config, std::string path);
boost::asio::awaitable<void> watch_config_file(config::Config config, std::string path, WatcherOptions options);

// Re-reads the file at `path` and logs how it differs from `running`, after
// the request to restart; a file that cannot be read or parsed gives one
// warning instead.
boost::asio::awaitable<void> log_scanner_config_modifications(const std::string& path, const config::Config& running);

// The records of a re-read that parsed: the restart request, the platform
// URL, connections added and deleted, then each connection in both.
void log_configuration_modifications(const std::string& path, const config::Config& running,
                                     const config::Config& now);

// One connection present in both configurations (same `connection_id`).
void log_connection_modifications(const config::OstraConnectionConfig& old, const config::OstraConnectionConfig& now);
void log_kvx_connection_modifications(const config::OstraKvxConnectionConfig& old,
                                      const config::OstraKvxConnectionConfig& now);
void log_clm_connection_modifications(const config::OstraClmConnectionConfig& old,
                                      const config::OstraClmConnectionConfig& now);
void log_onprem_connection_modifications(const config::OstraOnPremConnectionConfig& old,
                                         const config::OstraOnPremConnectionConfig& now);

}  // namespace qnlscnr::notify
