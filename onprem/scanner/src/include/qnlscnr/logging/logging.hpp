#pragma once
// The process's log outputs: the console output "stderr" and the size-rolled
// file output "logfile" ("audit.log" in the log folder), with the root level
// from the configuration and the key-management client's targets ("korbo"
// and below) at error only. Every subsystem logs through common/logging.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/logging/log.hpp"
#include "common/utils/clock.hpp"

namespace qnlscnr::logging {

struct Settings {
    std::string folder = "/var/log/quintrel/scanner";
    std::uint64_t file_size_mb = 50;
    std::uint32_t max_files = 5;
    // 1 error, 2 warn, 3 info, 4 debug, 5 trace; 0 writes nothing at the root.
    unsigned level = 3;
    std::shared_ptr<const common::utils::Clock> clock;  // null: the system clock
    int console_fd = 2;                                 // where "stderr" writes
};

// file_size_mb in bytes; values that would overflow saturate.
std::uint64_t size_limit_bytes(std::uint64_t file_size_mb) noexcept;

// Builds the logger without installing it. Without a usable folder or file
// it writes to the console only, silently.
std::unique_ptr<common::logging::Logger> make_logger(const Settings& settings);

// Installs the outputs and routing for the whole process. Cannot fail.
void init(std::string_view folder, std::uint64_t file_size_mb, std::uint32_t max_files, unsigned level);
void init(const Settings& settings);

// Removes and closes what init installed, once no call is inside it. The
// entry calls it after the run time has shut down and before it returns.
void shutdown() noexcept;

}  // namespace qnlscnr::logging
