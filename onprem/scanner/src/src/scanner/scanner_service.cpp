/*
 * Small helpers for the scanner service: a shared clock, failure reporting to a stream and to the
 * log, and a count of elapsed seconds.
 */
#include "qnlscnr/scanner/scanner_service.hpp"

#include <string>

namespace qnlscnr::scanner::detail {

// The clock is a function-local static, so the reference stays valid after the call.
const common::utils::Clock& system_clock() {
    static const common::utils::SystemClock clock;
    return clock;
}

void report_client_failure(std::FILE* stream, const common::Error& error) {
    // One write, so that the line is not interleaved with log records.
    const std::string line = "Valid Ostra Client: " + error.display_chain() + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

void log_scan_execution_failed(const common::text::Uuid& connection, const common::Error& error) {
    const std::string id = connection.to_string();
    QNL_LOG_ERROR(kScannerTarget, "Scan execution failed", {"connection", id}, {"error", error});
}

// Rounds down: 10.0 s to 12.9 s gives 2. The early return keeps a negative span from wrapping to a
// huge unsigned number.
std::uint64_t whole_seconds(common::utils::Clock::SteadyTime from, common::utils::Clock::SteadyTime to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

}  // namespace qnlscnr::scanner::detail
