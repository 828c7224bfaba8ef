#pragma once
// The datastore's file operations: the per-path lock registry, whole-file
// replacement, buffered JSON-lines writing, line reading, moves and the
// listing of summary files. Blocking functions are called on the run time's
// blocking pool by the datastore.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/runtime/rw_lock.hpp"
#include "common/utils/result.hpp"
#include "fs_accumulator_server_lib/repository/file_system.hpp"
#include "fs_accumulator_server_lib/repository/types.hpp"

namespace fs_accumulator_server_lib::repository::file_agent_scans_and_objects {

using Error = types::Error;
template <class T>
using Result = common::Result<T, Error>;

// ---- lock registry

class FileLocks;

// A held read or write lock of one path; released when dropped.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept;
    ~FileLock();
    explicit operator bool() const { return static_cast<bool>(guard_); }
    void release();

private:
    friend class FileLocks;
    struct Share;
    std::shared_ptr<Share> share_;
    common::runtime::RwLockGuard guard_;
};

// One read/write lock per path text. An entry lives while someone holds or
// awaits its lock; the registry's own mutex is held only to find, insert or
// erase an entry, never while a path's lock is awaited.
class FileLocks {
public:
    static constexpr std::size_t kMaxReaders = (std::size_t{1} << 29) - 1;

    boost::asio::awaitable<FileLock> read(std::string path);
    boost::asio::awaitable<FileLock> write(std::string path);
    // The write lock if nobody holds or awaits the path now.
    FileLock try_write(const std::string& path);

    std::size_t size_for_test() const;

private:
    friend class FileLock;
    struct Entry {
        common::runtime::RwLock lock{kMaxReaders};
        std::size_t users = 0;
    };
    std::shared_ptr<FileLock::Share> share(const std::string& path);
    void unshare(const std::string& path, const std::shared_ptr<Entry>& entry);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
};

// The process-wide registry.
FileLocks& FILE_LOCKS();

boost::asio::awaitable<FileLock> acquire_read_lock(std::string path);
boost::asio::awaitable<FileLock> acquire_write_lock(std::string path);

// Changes of summary files, counted process-wide. A reader that read
// summaries ahead of their use knows they are still what the files hold
// when no change has started since before it read them:
// summary_changes_started() equals its earlier summary_changes_finished().
class SummaryChange {
public:
    SummaryChange();  // under the summary's write lock, before the change
    ~SummaryChange();
    SummaryChange(const SummaryChange&) = delete;
    SummaryChange& operator=(const SummaryChange&) = delete;
};
std::uint64_t summary_changes_started();
std::uint64_t summary_changes_finished();

// ---- names

// A host id that can stand as one file-name component.
bool is_usable_host_id(std::string_view id);
inline constexpr std::size_t kMaxHostIdBytes = 200;

// ---- blocking operations

// Creates the path's parent directory and its missing ancestors.
Result<void> ensure_parent_dirs(FileSystem& fs, const std::string& path);
// One rename that replaces the target; a missing source counts as moved.
Result<void> move_file(FileSystem& fs, const std::string& source, const std::string& target);
// Whether a path exists (lstat succeeds).
bool exists(FileSystem& fs, const std::string& path);

// The whole file as UTF-8 text; nullopt when it does not exist.
Result<std::optional<std::string>> read_text_file(FileSystem& fs, const std::string& path);
// Replaces the file's content durably: "{path}.tmp", fsync, rename, fsync of
// the directory. The old content stays on every failure.
Result<void> replace_file(FileSystem& fs, const std::string& path, std::string_view content);

// A file written through a 32,768-byte buffer.
class BufferedFile {
public:
    static constexpr std::size_t kCapacity = 32'768;

    static Result<std::unique_ptr<BufferedFile>> create(std::shared_ptr<FileSystem> fs, std::string path);
    ~BufferedFile();

    // Appends the line and a line feed; 0 or the errno of a failed write.
    int write_line(std::string_view line);
    // The line and its line feed fit into the buffer: writing it makes no I/O.
    bool fits(std::size_t line_size) const { return buffer_.size() + line_size + 1 <= kCapacity; }
    // Writes out the buffer, then fsyncs the file; the errno of the first failure.
    int flush_and_sync();

private:
    BufferedFile(std::shared_ptr<FileSystem> fs, std::string path, int fd);
    std::shared_ptr<FileSystem> fs_;
    std::string path_;
    int fd_;
    std::string buffer_;
};

// Reads lines through 1 MiB reads: LF or CRLF ends a line, a last line
// without LF counts. The reads are separate from the line taking, so that
// the next read can run on another thread while the lines of the earlier
// ones are parsed.
class LineReader {
public:
    static constexpr std::size_t kCapacity = 1'048'576;

    static Result<std::unique_ptr<LineReader>> open(std::shared_ptr<FileSystem> fs, std::string path);

    // The text points into the reader's buffer: valid until the next call.
    struct Line {
        std::string_view text;
        int errnum = 0;  // a read failure instead of a line
    };
    // A complete line already read (or the last one, at the end).
    std::optional<Line> buffered_line();

    // The outcome of one read of the file.
    struct Chunk {
        std::string bytes;
        int errnum = 0;
    };
    // Whether more of the file may follow: no end or failure met yet.
    bool wants_chunk() const { return !eof_; }
    // The next read of the file, to run on any thread (blocking). It owns
    // what it uses, so it may outlive the reader; one at a time, in order.
    std::function<Chunk()> chunk_reader();
    // Adds a read's bytes; a failed read gives its failure line.
    std::optional<Line> add_chunk(Chunk chunk);

private:
    struct Source;
    explicit LineReader(std::shared_ptr<Source> source);
    std::optional<Line> take_line(bool at_eof);
    std::shared_ptr<Source> source_;
    std::string buffer_;
    std::string spare_;  // the previous read's storage, reused
    std::size_t start_ = 0;
    bool eof_ = false;
};

// Full paths of the regular files named host_*.info in `dir` (which ends
// in "/"), in directory order, with the listing's failures as error items;
// a failed directory read is the last item.
std::vector<Result<std::string>> list_host_info_files(FileSystem& fs, const std::string& dir);

// Moves every regular file of `dir`'s ongoing/ to cancelled/ under its own
// name, but those whose write lock is held: an earlier process's scans,
// whose permits died with it, end as the agent time limit ends them. Gives
// the new paths, with the failures as error items.
std::vector<Result<std::string>> cancel_scans_left_ongoing(FileSystem& fs, const std::string& dir);

}  // namespace fs_accumulator_server_lib::repository::file_agent_scans_and_objects
