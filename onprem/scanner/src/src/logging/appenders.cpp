#include "qnlscnr/logging/appenders.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace qnlscnr::logging {

namespace {

// Writes the pieces in order; `complete` counts those written whole, also
// when a call fails (errno set) part of the way.
bool write_pieces(int fd, std::span<const std::string_view> pieces, std::size_t& complete) noexcept {
    constexpr std::size_t kMaxVectors = 64;
    std::size_t i = 0;
    std::size_t offset = 0;  // bytes of pieces[i] already written
    complete = 0;
    while (i < pieces.size()) {
        iovec vectors[kMaxVectors];
        int n = 0;
        for (std::size_t j = i; j < pieces.size() && n < static_cast<int>(kMaxVectors); ++j) {
            std::string_view p = pieces[j];
            if (j == i) p.remove_prefix(offset);
            if (p.empty()) continue;
            vectors[n++] = {const_cast<char*>(p.data()), p.size()};
        }
        if (n == 0) break;  // only empty pieces left
        const ssize_t written = n == 1 ? ::write(fd, vectors[0].iov_base, vectors[0].iov_len) : ::writev(fd, vectors, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            complete = i;
            return false;
        }
        auto left = static_cast<std::size_t>(written);
        while (i < pieces.size()) {
            const std::size_t rest = pieces[i].size() - offset;
            if (left < rest) {
                offset += left;
                break;
            }
            left -= rest;
            ++i;
            offset = 0;
        }
    }
    complete = pieces.size();
    return true;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool write_all(int fd, std::span<const std::string_view> pieces) noexcept {
    std::size_t complete = 0;
    return write_pieces(fd, pieces, complete);
}

void ConsoleAppender::append(std::string_view line) noexcept { append_all({&line, 1}); }

void ConsoleAppender::append_all(std::span<const std::string_view> lines) noexcept {
    std::lock_guard lock(mutex_);
    // Nowhere left to report a failed write to standard error.
    (void)write_all(fd_, lines);
}

std::unique_ptr<RollingFileAppender> RollingFileAppender::open(const std::string& folder, std::uint64_t limit_bytes,
                                                               std::uint32_t max_files, int report_fd) {
    std::unique_ptr<RollingFileAppender> appender(new RollingFileAppender(folder, limit_bytes, max_files, report_fd));
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(appender->path_).parent_path();
    std::filesystem::create_directories(dir, ec);
    if (ec) return nullptr;
    if (!appender->open_file()) return nullptr;
    return appender;
}

RollingFileAppender::RollingFileAppender(std::string folder, std::uint64_t limit_bytes, std::uint32_t max_files,
                                         int report_fd)
    : folder_(std::move(folder)),
      path_(folder_ + "/audit.log"),
      limit_(limit_bytes),
      max_files_(max_files),
      report_fd_(report_fd) {}

RollingFileAppender::~RollingFileAppender() {
    if (fd_ >= 0) ::close(fd_);
}

std::string RollingFileAppender::archive_path(std::uint64_t index) const {
    return folder_ + "/audit." + std::to_string(index) + ".log";
}

bool RollingFileAppender::open_file() noexcept {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void RollingFileAppender::append(std::string_view line) noexcept { append_all({&line, 1}); }

void RollingFileAppender::append_all(std::span<const std::string_view> lines) noexcept {
    std::lock_guard lock(mutex_);
    std::size_t from = 0;
    while (from < lines.size()) {
        if (fd_ < 0 && !open_file()) {
            report("cannot open", path_, errno);
            ++from;  // that record is lost for the file; the next one tries again
            continue;
        }
        // Up to the line that takes the file past the limit, which stays in it.
        std::uint64_t size = size_;
        std::size_t to = from;
        while (to < lines.size()) {
            size += lines[to].size();
            ++to;
            if (size > limit_) break;
        }
        std::size_t complete = 0;
        const bool written = write_pieces(fd_, lines.subspan(from, to - from), complete);
        const int err = errno;
        for (std::size_t k = 0; k < complete; ++k) size_ += lines[from + k].size();
        if (!written) {
            report("cannot write", path_, err);
            from += complete + 1;
            continue;
        }
        from = to;
        if (size_ > limit_) roll();
    }
}

void RollingFileAppender::roll() noexcept {
    ::close(fd_);
    fd_ = -1;
    size_ = 0;
    if (max_files_ == 0) {
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT) report("cannot delete", path_, errno);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(archive_path(0)).parent_path(), ec);
    // Each archive moves up one place, newest last, skipping missing ones; the
    // move onto the oldest place drops the archive there. Only the archives
    // that exist are visited (one listing), so a roll costs what they cost
    // whatever max_files says. A file about to be replaced is removed first:
    // ext4 flushes a file renamed over an existing one, which made each roll
    // cost milliseconds.
    const std::vector<std::uint32_t> present = existing_archives();
    auto exists = [&](std::uint64_t i) { return std::binary_search(present.begin(), present.end(), i); };
    for (auto it = present.rbegin(); it != present.rend(); ++it) {
        const std::uint64_t i = *it;
        if (i + 1 >= max_files_) continue;  // the oldest place: only ever replaced
        const std::string from = archive_path(i);
        const std::string to = archive_path(i + 1);
        if (i + 2 == max_files_ && exists(i + 1) && ::unlink(to.c_str()) != 0 && errno != ENOENT)
            report("cannot delete", to, errno);
        if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) report("cannot move", from, errno);
    }
    // With one archive kept, the one there is replaced by the file.
    if (max_files_ == 1 && exists(0)) {
        const std::string only = archive_path(0);
        if (::unlink(only.c_str()) != 0 && errno != ENOENT) report("cannot delete", only, errno);
    }
    if (::rename(path_.c_str(), archive_path(0).c_str()) != 0) report("cannot move", path_, errno);
}

std::vector<std::uint32_t> RollingFileAppender::existing_archives() const noexcept {
    std::vector<std::uint32_t> out;
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) return out;
    try {
        while (const dirent* e = ::readdir(dir)) {
            // "audit.{i}.log" with i as archive_path writes it: decimal, no leading zero.
            const std::string_view name(e->d_name);
            if (name.size() <= 10 || !name.starts_with("audit.") || !name.ends_with(".log")) continue;
            const std::string_view digits = name.substr(6, name.size() - 10);
            if (digits.size() > 1 && digits[0] == '0') continue;
            std::uint64_t index = 0;
            bool ok = digits.size() <= 10;
            for (char c : digits) {
                if (c < '0' || c > '9') ok = false;
                index = index * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (ok && index < max_files_) out.push_back(static_cast<std::uint32_t>(index));
        }
    } catch (...) {
        // Out of memory: the archives seen so far are moved.
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

void RollingFileAppender::report(std::string_view what, const std::string& path, int err) noexcept {
    try {
        std::string text = "log file ";
        text += what;
        text += " \"" + path + "\": ";
        text += std::strerror(err);
        text += " (os error " + std::to_string(err) + ")\n";
        (void)write_all(report_fd_, text);
    } catch (...) {
        // Out of memory while reporting: the record is lost either way.
    }
}

}  // namespace qnlscnr::logging

namespace qnlscnr::logging {

void LineWriter::write(std::string_view line) noexcept {
    Waiter self;
    self.line = line;
    Waiter* head = queued_.load(std::memory_order_relaxed);
    do {
        self.next = head;
    } while (!queued_.compare_exchange_weak(head, &self, std::memory_order_release, std::memory_order_relaxed));
    for (;;) {
        if (self.done.load(std::memory_order_acquire)) return;
        if (!writing_.exchange(true, std::memory_order_acquire)) {
            // Whoever writes takes every line queued so far, this one included
            // unless the writer before took it.
            write_batch(queued_.exchange(nullptr, std::memory_order_acquire));
            writing_.store(false, std::memory_order_release);
            batches_.fetch_add(1, std::memory_order_release);
            batches_.notify_all();
            continue;
        }
        const std::uint32_t seen = batches_.load(std::memory_order_acquire);
        if (self.done.load(std::memory_order_acquire)) return;
        if (!writing_.load(std::memory_order_acquire)) continue;
        batches_.wait(seen, std::memory_order_acquire);
    }
}

void LineWriter::write_batch(Waiter* newest_first) noexcept {
    Waiter* oldest = nullptr;
    while (newest_first != nullptr) {
        Waiter* next = newest_first->next;
        newest_first->next = oldest;
        oldest = newest_first;
        newest_first = next;
    }
    constexpr std::size_t kChunk = 64;
    std::string_view lines[kChunk];
    Waiter* waiters[kChunk];
    while (oldest != nullptr) {
        std::size_t n = 0;
        // Links are read before any waiter is released: a released waiter's
        // record is gone.
        for (; oldest != nullptr && n < kChunk; oldest = oldest->next) {
            lines[n] = oldest->line;
            waiters[n] = oldest;
            ++n;
        }
        console_.append_all({lines, n});
        if (file_) file_->append_all({lines, n});
        for (std::size_t i = 0; i < n; ++i) waiters[i]->done.store(true, std::memory_order_release);
    }
}

}  // namespace qnlscnr::logging
