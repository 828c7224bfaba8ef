/*
 * Turns the scanner's settings into a logger and hands it to the common logging code, which keeps
 * it until shutdown() removes it. A record is judged by target and level in enabled(), rendered in
 * log() with the clock's time, and passed as one line to the LineWriter. That writes it to the
 * console descriptor and, when the log file could be opened, to the rolling file.
 */
#include "qnlscnr/logging/logging.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/logging/render.hpp"
#include "qnlscnr/logging/appenders.hpp"

namespace qnlscnr::logging {

namespace {

using common::logging::Level;

// The key-management client's records: its own logger, errors only, not
// passed on to the root.
bool is_korbo(std::string_view target) noexcept {
    constexpr std::string_view name = "korbo";
    // Matches "korbo" and "korbo::http" but not "korbox".
    return target.starts_with(name) && (target.size() == name.size() || target.substr(name.size()).starts_with("::"));
}

class ScannerLogger final : public common::logging::Logger {
public:
    ScannerLogger(unsigned root, std::shared_ptr<const common::utils::Clock> clock, int console_fd,
                  std::unique_ptr<RollingFileAppender> file)
        : root_(static_cast<std::uint8_t>(std::min(root, 5u))),
          clock_(std::move(clock)),
          writer_(console_fd, std::move(file)) {}

    Level max_level() const noexcept override {
        // The floor at error covers what enabled() accepts for korbo targets even when the root is
        // 0.
        return static_cast<Level>(std::max<std::uint8_t>(root_, static_cast<std::uint8_t>(Level::error)));
    }

    bool enabled(Level level, std::string_view target) const noexcept override {
        if (is_korbo(target)) return level <= Level::error;
        return static_cast<std::uint8_t>(level) <= root_;
    }

    void log(const common::logging::Record& record) noexcept override {
        try {
            std::string line;
            line.reserve(256);
            common::logging::render(line, record, clock_->now());
            line.push_back('\n');
            // The writer keeps only a view of the line; write() returns once the line has been
            // handed to the appenders, so the local string outlives its use.
            writer_.write(line);
        } catch (...) {
            // Out of memory while rendering: the record is lost, the caller goes on.
        }
    }

private:
    std::uint8_t root_;
    std::shared_ptr<const common::utils::Clock> clock_;
    LineWriter writer_;
};

}  // namespace

std::uint64_t size_limit_bytes(std::uint64_t file_size_mb) noexcept {
    // Largest count that survives the shift by 20 bits; 10 gives 10485760 bytes, anything above
    // the maximum saturates instead of wrapping.
    constexpr std::uint64_t max_mb = std::numeric_limits<std::uint64_t>::max() >> 20;
    return file_size_mb > max_mb ? std::numeric_limits<std::uint64_t>::max() : file_size_mb << 20;
}

std::unique_ptr<common::logging::Logger> make_logger(const Settings& settings) {
    auto clock = settings.clock ? settings.clock : std::make_shared<const common::utils::SystemClock>();
    // Null when the folder or file cannot be opened: logging then goes to the console alone. The
    // console descriptor also receives the file's own failure reports.
    auto file = RollingFileAppender::open(settings.folder, size_limit_bytes(settings.file_size_mb), settings.max_files,
                                          settings.console_fd);
    return std::make_unique<ScannerLogger>(settings.level, std::move(clock), settings.console_fd, std::move(file));
}

void init(const Settings& settings) { common::logging::set_logger(make_logger(settings)); }

void init(std::string_view folder, std::uint64_t file_size_mb, std::uint32_t max_files, unsigned level) {
    Settings settings;
    settings.folder = std::string(folder);
    settings.file_size_mb = file_size_mb;
    settings.max_files = max_files;
    settings.level = level;
    init(settings);
}

void shutdown() noexcept { common::logging::remove_logger(); }

}  // namespace qnlscnr::logging
