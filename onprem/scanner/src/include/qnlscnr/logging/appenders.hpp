#pragma once
// The two outputs. Each serialises its writes and writes a line with one
// write(2), so lines from many threads never interleave.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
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
    // The lines in order, with as few write(2) calls as they allow.
    void append_all(std::span<const std::string_view> lines) noexcept;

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
    // The lines in order as append() would write them one by one (each roll
    // after the line that takes the file past the limit), with as few
    // write(2) calls as the rolls allow.
    void append_all(std::span<const std::string_view> lines) noexcept;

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

// Both outputs behind one door. A call returns once its line is written,
// as with a lock around the two appends, but lines that arrive while another
// thread writes wait together and go out in one write per output: threads
// no longer queue one by one for two system calls each. Lines of one thread
// keep their order, and lines never interleave.
class LineWriter {
public:
    LineWriter(int console_fd, std::unique_ptr<RollingFileAppender> file)
        : console_(console_fd), file_(std::move(file)) {}
    void write(std::string_view line) noexcept;

private:
    struct Waiter {
        std::string_view line;
        Waiter* next = nullptr;
        std::atomic<bool> done{false};
    };
    // Writes the lines of `first` and those linked after it, oldest first,
    // and releases their waiters.
    void write_batch(Waiter* newest_first) noexcept;

    ConsoleAppender console_;
    std::unique_ptr<RollingFileAppender> file_;
    std::atomic<Waiter*> queued_{nullptr};  // newest first
    std::atomic<bool> writing_{false};
    std::atomic<std::uint32_t> batches_{0};  // bumped after each batch; waiters sleep on it
};

// One write(2) loop: retries interrupted and partial writes. False on error,
// with errno set.
bool write_all(int fd, std::string_view bytes) noexcept;
// The same for several pieces, gathered into as few writev(2) calls as
// possible.
bool write_all(int fd, std::span<const std::string_view> pieces) noexcept;

}  // namespace qnlscnr::logging
