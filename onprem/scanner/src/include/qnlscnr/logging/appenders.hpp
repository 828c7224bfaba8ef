#pragma once
// The two outputs. Each serialises its writes and writes a line with one
// write(2), so lines from many threads never interleave.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qnlscnr::logging {

class Appender {
public:
    virtual ~Appender() = default;
    // `line` includes its line ending.
    virtual void append(std::string_view line) noexcept = 0;
};

// Writes to a descriptor it does not own (standard error).
class ConsoleAppender final : public Appender {
public:
    explicit ConsoleAppender(int fd) : fd_(fd) {}
    void append(std::string_view line) noexcept override;

private:
    std::mutex mutex_;
    int fd_;
};

// "audit.log" in a folder, rolled after the write that takes it past the
// limit into "audit.{i}.log" archives, index 0 the newest, `max_files` kept
// (0: the full file is deleted). Write and roll failures are reported on
// `report_fd` and the record is lost for the file only.
class RollingFileAppender final : public Appender {
public:
    // Creates the folder (with parents) and opens the file for appending,
    // counting what it already holds; null when either fails.
    static std::unique_ptr<RollingFileAppender> open(const std::string& folder, std::uint64_t limit_bytes,
                                                     std::uint32_t max_files, int report_fd);
    ~RollingFileAppender() override;

    void append(std::string_view line) noexcept override;

    const std::string& path() const noexcept { return path_; }
    std::string archive_path(std::uint64_t index) const;

private:
    RollingFileAppender(std::string folder, std::uint64_t limit_bytes, std::uint32_t max_files, int report_fd);
    bool open_file() noexcept;
    void roll() noexcept;
    // Indices below max_files of the archives in the folder, ascending.
    std::vector<std::uint32_t> existing_archives() const noexcept;
    void report(std::string_view what, const std::string& path, int err) noexcept;

    std::mutex mutex_;
    std::string folder_;
    std::string path_;
    std::uint64_t limit_;
    std::uint32_t max_files_;
    int report_fd_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// One write(2) loop: retries interrupted and partial writes. False on error,
// with errno set.
bool write_all(int fd, std::string_view bytes) noexcept;

}  // namespace qnlscnr::logging
