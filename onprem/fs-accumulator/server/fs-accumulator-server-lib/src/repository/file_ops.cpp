/*
 * Does the blocking file work of a scan datastore and keeps the per-path locks that coordinate it.
 * Locks live in a process-wide registry whose entries appear on first use and go when their last
 * user leaves. File operations run through a FileSystem that reports errno values, 0 meaning
 * success, and most failures become an Error naming the path. Buffered writing needs a final
 * flush_and_sync, while line reading alternates between taking buffered lines and feeding in the
 * next chunk. Apart from the cancelling of leftover scans, the file operations take no lock
 * themselves.
 */
#include "fs_accumulator_server_lib/repository/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "common/text/debug.hpp"
#include "common/text/utf8.hpp"

namespace fs_accumulator_server_lib::repository::file_agent_scans_and_objects {

namespace {

using Kind = Error::Kind;

std::string quoted_path_message(std::string_view head, const std::string& path, std::string_view tail = "'") {
    std::string m(head);
    m += path;
    m += tail;
    return m;
}

// A bare name gives an empty string and an entry directly under the root gives "/"; otherwise
// "a/b/c" gives "a/b".
std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// ---- lock registry

struct FileLock::Share {
    // A raw pointer, so the registry must outlive its shares; the one behind FILE_LOCKS() does, as
    // it is never destroyed.
    FileLocks* registry;
    std::string path;
    std::shared_ptr<FileLocks::Entry> entry;
    // Gives back the count taken by share() exactly once, whichever way the holder goes away.
    ~Share() { registry->unshare(path, entry); }
};

// Lets go of the lock held so far before taking over the other one; the check keeps a self-move
// from releasing it.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        share_ = std::move(other.share_);
        guard_ = std::move(other.guard_);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

// The order matters: the guard came from the lock inside the entry, and dropping the last share
// may destroy that entry.
void FileLock::release() {
    guard_.unlock();
    share_.reset();
}

// Lookup and count happen under one hold of mutex_, so an entry cannot be erased between being
// found and being counted. Callers with the same path get the same Entry and so contend for one
// lock. Paths are compared as spelled: "d/x" and "d//x" would get separate locks.
std::shared_ptr<FileLock::Share> FileLocks::share(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto& entry = entries_[path];
    if (!entry) entry = std::make_shared<Entry>();
    ++entry->users;
    return std::shared_ptr<FileLock::Share>(new FileLock::Share{this, path, entry});
}

void FileLocks::unshare(const std::string& path, const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex_);
    if (--entry->users == 0) {
        auto it = entries_.find(path);
        // The identity check makes sure that only the entry this share counted on is erased, not
        // another one stored under the same path.
        if (it != entries_.end() && it->second == entry) entries_.erase(it);
    }
}

// The path is taken by value because the body of an awaitable starts only when it is awaited, when
// a caller's string could be gone.
boost::asio::awaitable<FileLock> FileLocks::read(std::string path) {
    FileLock held;
    // Shared before the wait: an acquire that is cancelled drops its share.
    auto share = this->share(path);
    // Waits without holding mutex_, so a busy path does not stop users of other paths.
    auto guard = co_await share->entry->lock.read();
    held.share_ = std::move(share);
    held.guard_ = std::move(guard);
    co_return held;
}

boost::asio::awaitable<FileLock> FileLocks::write(std::string path) {
    FileLock held;
    auto share = this->share(path);
    // Declared after share, so on an early exit the guard is destroyed first, while the entry is
    // still alive.
    auto guard = co_await share->entry->lock.write();
    held.share_ = std::move(share);
    held.guard_ = std::move(guard);
    co_return held;
}

FileLock FileLocks::try_write(const std::string& path) {
    FileLock held;
    auto share = this->share(path);
    auto guard = share->entry->lock.try_write();
    // Never waits: if the lock is taken, the caller gets an empty FileLock, and the local share
    // gives its count back on return.
    if (!guard) return held;
    held.share_ = std::move(share);
    held.guard_ = std::move(guard);
    return held;
}

std::size_t FileLocks::size_for_test() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

FileLocks& FILE_LOCKS() {
    static FileLocks* registry = new FileLocks();  // never destroyed: guards may outlive statics
    return *registry;
}

boost::asio::awaitable<FileLock> acquire_read_lock(std::string path) { return FILE_LOCKS().read(std::move(path)); }
boost::asio::awaitable<FileLock> acquire_write_lock(std::string path) { return FILE_LOCKS().write(std::move(path)); }

namespace {
std::atomic<std::uint64_t> g_summary_changes_started{0};
std::atomic<std::uint64_t> g_summary_changes_finished{0};
}  // namespace

// The object's lifetime brackets one change, so the finished counter also rises when the scope is
// left by an exception.
SummaryChange::SummaryChange() { g_summary_changes_started.fetch_add(1); }
SummaryChange::~SummaryChange() { g_summary_changes_finished.fetch_add(1); }
std::uint64_t summary_changes_started() { return g_summary_changes_started.load(); }
std::uint64_t summary_changes_finished() { return g_summary_changes_finished.load(); }

// ---- names

bool is_usable_host_id(std::string_view id) {
    if (id.empty() || id == "." || id == ".." || id.size() > kMaxHostIdBytes) return false;
    for (const char c : id) {
        if (c == '/' || c == '\0') return false;
    }
    return true;
}

// ---- blocking operations

Result<void> ensure_parent_dirs(FileSystem& fs, const std::string& path) {
    // The last component of path is taken as a file name and not created. A bare name, or an entry
    // directly under the root, needs no directory.
    const std::string dir = parent_of(path);
    if (dir.empty() || dir == "/") return {};
    // Each prefix ending before a "/" and the directory itself, shortest first.
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        // For "/a/b", position 2 gives "/a" and position 4 gives "/a/b"; positions 1 and 3 lie
        // inside a name and are skipped.
        if (pos != dir.size() && dir[pos] != '/') continue;
        // Skips doubled slashes: in "a//b", position 2 would give "a/", the directory already
        // handled at position 1.
        if (dir[pos - 1] == '/') continue;
        const std::string prefix = dir.substr(0, pos);
        const int err = fs.mkdir(prefix, 0777);
        // EEXIST counts as success, so callers creating the same directories at the same time do
        // not fail each other.
        if (err == 0 || err == EEXIST) continue;
        return common::make_unexpected(Error::io(
            Kind::CreatingDir, "Failed to create directory (or any of the parents) for " + common::text::debug_quote(dir), err));
    }
    return {};
}

Result<void> move_file(FileSystem& fs, const std::string& source, const std::string& target) {
    // Done before the rename, which does not create directories itself, so that ENOENT below
    // normally means the source.
    if (auto made = ensure_parent_dirs(fs, target); !made) return made;
    const int err = fs.rename(source, target);
    // A missing source was moved already (or never written).
    if (err == 0 || err == ENOENT) return {};
    return common::make_unexpected(Error::io(
        Kind::FsWriting, "Error on the portable move/rename operation for '" + source + "' ==> '" + target + "'", err));
}

// Uses lstat, so a dangling symlink counts as existing. A failure of any kind gives false, not
// just ENOENT.
bool exists(FileSystem& fs, const std::string& path) {
    struct ::stat st {};
    return fs.lstat(path, st) == 0;
}

// A missing file is not an error: it gives an empty optional, while an existing empty file gives
// an empty string.
Result<std::optional<std::string>> read_text_file(FileSystem& fs, const std::string& path) {
    const std::string message = quoted_path_message("Error reading file '", path);
    int fd = -1;
    if (const int err = fs.open(path, O_RDONLY, 0, fd); err != 0) {
        if (err == ENOENT) return std::optional<std::string>();
        return common::make_unexpected(Error::io(Kind::FsReading, message, err));
    }
    std::string text;
    char chunk[65'536];
    for (;;) {
        std::size_t got = 0;
        if (const int err = fs.read(fd, chunk, sizeof chunk, got); err != 0) {
            fs.close(fd);
            return common::make_unexpected(Error::io(Kind::FsReading, message, err));
        }
        // No bytes and no error mean end of file; a short read just goes round again.
        if (got == 0) break;
        text.append(chunk, got);
    }
    fs.close(fd);
    // Checked on the whole text, because a multi-byte character may be split between two chunks.
    if (!common::text::is_valid_utf8(text))
        return common::make_unexpected(Error::io_kind(Kind::FsReading, message, "InvalidData", common::text::kStreamNotUtf8));
    return std::optional<std::string>(std::move(text));
}

// Writes a sibling temporary file and renames it over the target, so a reader opening the path
// sees the old content or the new, not a mix. The temporary name is fixed, so callers must not
// replace the same path concurrently.
Result<void> replace_file(FileSystem& fs, const std::string& path, std::string_view content) {
    const std::string message = quoted_path_message("Error writing (replacing) scalar file '", path);
    auto fail = [&](int err) -> Result<void> { return common::make_unexpected(Error::io(Kind::FsWriting, message, err)); };
    const std::string tmp = path + ".tmp";
    int fd = -1;
    if (const int err = fs.open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0666, fd); err != 0) return fail(err);
    int err = fs.write(fd, content.data(), content.size());
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (err == 0) err = fs.fsync(fd);
    // Closes even after a failed write, and the first error is the one reported.
    const int close_err = fs.close(fd);
    if (err == 0) err = close_err;
    if (err != 0) return fail(err);
    if (const int e = fs.rename(tmp, path); e != 0) return fail(e);
    // The rename itself must survive a power cut.
    const std::string dir = parent_of(path);
    int dfd = -1;
    // A bare file name lies in the current directory. The rename has already happened here, so a
    // failure from now on does not mean that the old content is still in place.
    if (const int e = fs.open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY, 0, dfd); e != 0) return fail(e);
    const int sync_err = fs.fsync(dfd);
    fs.close(dfd);
    if (sync_err != 0) return fail(sync_err);
    return {};
}

// ---- buffered writing

Result<std::unique_ptr<BufferedFile>> BufferedFile::create(std::shared_ptr<FileSystem> fs, std::string path) {
    int fd = -1;
    if (const int err = fs->open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, fd); err != 0)
        return common::make_unexpected(
            Error::io(Kind::FsWriting, quoted_path_message("Error opening file '", path, "' for writing as a Stream"), err));
    return std::unique_ptr<BufferedFile>(new BufferedFile(std::move(fs), std::move(path), fd));
}

BufferedFile::BufferedFile(std::shared_ptr<FileSystem> fs, std::string path, int fd)
    : fs_(std::move(fs)), path_(std::move(path)), fd_(fd) {
    buffer_.reserve(kCapacity);
}

// Only closes the descriptor; lines still in buffer_ are dropped unless flush_and_sync ran before.
BufferedFile::~BufferedFile() { fs_->close(fd_); }

int BufferedFile::write_line(std::string_view line) {
    const std::size_t need = line.size() + 1;
    // Makes room before adding, so the buffer is written out only between lines. With a capacity
    // of 100 and 90 bytes held, a 20-byte line needs 21: the 90 go out first, then the line is
    // buffered.
    if (buffer_.size() + need > kCapacity && !buffer_.empty()) {
        const int err = fs_->write(fd_, buffer_.data(), buffer_.size());
        // Cleared even when the write failed, so a later call does not send the same bytes again.
        buffer_.clear();
        if (err != 0) return err;
    }
    // For such a line the step above has already emptied the buffer, so the order of lines is
    // kept.
    if (need > kCapacity) {
        // Larger than the buffer: straight to the file, still one whole line.
        std::string whole;
        whole.reserve(need);
        whole.append(line);
        whole.push_back('\n');
        return fs_->write(fd_, whole.data(), whole.size());
    }
    buffer_.append(line);
    buffer_.push_back('\n');
    return 0;
}

// Syncs even with an empty buffer, since earlier write_line calls may have written data that is
// not on disk yet. A failed flush skips the sync.
int BufferedFile::flush_and_sync() {
    if (!buffer_.empty()) {
        const int err = fs_->flush(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
        if (err != 0) return err;
    }
    return fs_->fsync(fd_);
}

// ---- line reading

struct LineReader::Source {
    std::shared_ptr<FileSystem> fs;
    int fd;
    // Closures from chunk_reader share the Source, so the descriptor stays open until the reader
    // and its closures are gone.
    ~Source() { fs->close(fd); }
};

Result<std::unique_ptr<LineReader>> LineReader::open(std::shared_ptr<FileSystem> fs, std::string path) {
    int fd = -1;
    if (const int err = fs->open(path, O_RDONLY, 0, fd); err != 0)
        return common::make_unexpected(
            Error::io(Kind::FsReading, quoted_path_message("Error opening file '", path, "' for reading as a Stream"), err));
    return std::unique_ptr<LineReader>(new LineReader(std::shared_ptr<Source>(new Source{std::move(fs), fd})));
}

LineReader::LineReader(std::shared_ptr<Source> source) : source_(std::move(source)) {}

// start_ marks the first byte not yet handed out. Without a newline the rest is returned only at
// end of file; before that, nullopt asks the caller for another chunk. The line is cut as a view
// of buffer_, whose bytes add_chunk may move or replace.
std::optional<LineReader::Line> LineReader::take_line(bool at_eof) {
    const auto nl = buffer_.find('\n', start_);
    std::size_t end = nl;
    if (nl == std::string::npos) {
        if (!at_eof || start_ >= buffer_.size()) return std::nullopt;
        end = buffer_.size();
    }
    std::size_t stop = end;
    // "a\r\n" gives "a", while a last line without a newline keeps its '\r'. The comparison with
    // start_ keeps an empty line from looking at the byte before it.
    if (nl != std::string::npos && stop > start_ && buffer_[stop - 1] == '\r') --stop;
    Line line{std::string_view(buffer_).substr(start_, stop - start_), 0};
    start_ = nl == std::string::npos ? buffer_.size() : nl + 1;
    return line;
}

std::optional<LineReader::Line> LineReader::buffered_line() { return take_line(eof_); }

// Packs the blocking read into a closure that touches only the shared Source and a buffer moved
// out of the reader, so it does not use the reader's own state. Reads advance one descriptor, so
// chunks must be fed to add_chunk in the order they were read.
std::function<LineReader::Chunk()> LineReader::chunk_reader() {
    return [source = source_, into = std::move(spare_)]() mutable {
        into.resize(kCapacity);
        std::size_t got = 0;
        const int err = source->fs->read(source->fd, into.data(), into.size(), got);
        into.resize(err != 0 ? 0 : got);
        return Chunk{std::move(into), err};
    };
}

// Returns a line only for a failed read; otherwise the caller goes back to buffered_line.
std::optional<LineReader::Line> LineReader::add_chunk(Chunk chunk) {
    if (chunk.errnum != 0) {
        // The failure takes a line number. A descriptor that failed once
        // is not read again: a lasting fault (EIO) would otherwise give
        // error items without end.
        eof_ = true;
        return Line{{}, chunk.errnum};
    }
    // An empty chunk means end of file. A partial line stays in buffer_, and the next
    // buffered_line hands it out.
    if (chunk.bytes.empty()) {
        eof_ = true;
    } else if (start_ >= buffer_.size()) {
        // Everything was handed out, so swapping avoids a copy and leaves the old storage to
        // become the spare.
        buffer_.swap(chunk.bytes);
        start_ = 0;
    } else {
        // Keep the partial line in front of the new bytes.
        buffer_.erase(0, start_);
        start_ = 0;
        buffer_.append(chunk.bytes);
    }
    spare_ = std::move(chunk.bytes);
    spare_.clear();
    return std::nullopt;
}

// ---- listing

std::vector<Result<std::string>> list_host_info_files(FileSystem& fs, const std::string& dir) {
    // A failure of the directory itself ends the list, while a failure on one entry becomes an
    // item and the walk goes on. Names are appended directly to dir, so it must end in a slash.
    std::vector<Result<std::string>> out;
    std::unique_ptr<FileSystem::Dir> handle;
    if (const int err = fs.open_dir(dir, handle); err != 0) {
        out.push_back(common::make_unexpected(
            Error::io(Kind::FsReading, quoted_path_message("Error while traversing directory '", dir), err)));
        return out;
    }
    for (;;) {
        std::optional<std::string> name;
        if (const int err = handle->next(name); err != 0) {
            // A directory that failed once is not read again: a lasting
            // fault (EIO) would otherwise give error items without end.
            out.push_back(common::make_unexpected(
                Error::io(Kind::FsReading, quoted_path_message("Couldn't traverse datastore at `", dir, "`"), err)));
            break;
        }
        if (!name) break;
        const std::string full = dir + *name;
        struct ::stat st {};
        if (const int err = fs.lstat(full, st); err != 0) {
            // Retired by a concurrent pass since the directory was read.
            if (err == ENOENT) continue;
            out.push_back(common::make_unexpected(Error::io(
                Kind::FsReading,
                "Datastore '" + dir + "' directory traversal stopped at entry " + common::text::debug_dir_entry(full), err)));
            continue;
        }
        // lstat does not follow links, so a symlink to a regular file is skipped too.
        if (!S_ISREG(st.st_mode)) continue;
        const std::string text = common::text::decode_utf8_lossy(*name);
        // Ten is the length of "host_" plus ".info"; the check keeps the two from overlapping and
        // the subtraction from wrapping.
        if (text.size() < 10 || text.compare(0, 5, "host_") != 0 || text.compare(text.size() - 5, 5, ".info") != 0)
            continue;
        out.emplace_back(dir + text);
    }
    return out;
}

std::vector<Result<std::string>> cancel_scans_left_ongoing(FileSystem& fs, const std::string& dir) {
    // Holds the new path of each moved file together with the errors, in the order the directory
    // gave the entries.
    std::vector<Result<std::string>> out;
    const std::string ongoing = dir + "ongoing/";
    std::unique_ptr<FileSystem::Dir> handle;
    if (const int err = fs.open_dir(ongoing, handle); err != 0) {
        out.push_back(common::make_unexpected(
            Error::io(Kind::FsReading, quoted_path_message("Error while traversing directory '", ongoing), err)));
        return out;
    }
    for (;;) {
        std::optional<std::string> name;
        if (const int err = handle->next(name); err != 0) {
            out.push_back(common::make_unexpected(
                Error::io(Kind::FsReading, quoted_path_message("Couldn't traverse datastore at `", ongoing, "`"), err)));
            break;
        }
        if (!name) break;
        const std::string from = ongoing + *name;
        struct ::stat st {};
        if (const int err = fs.lstat(from, st); err != 0) {
            if (err == ENOENT) continue;
            out.push_back(common::make_unexpected(Error::io(
                Kind::FsReading,
                "Datastore '" + ongoing + "' directory traversal stopped at entry " + common::text::debug_dir_entry(from),
                err)));
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        // A scan this process writes (another datastore on the same
        // directory) holds its file's lock and keeps it.
        FileLock lock = FILE_LOCKS().try_write(from);
        if (!lock) continue;
        const std::string to = dir + "cancelled/" + *name;
        // The lock on the old path lasts until the end of this iteration, so it covers the whole
        // move.
        if (auto moved = move_file(fs, from, to); !moved) {
            out.push_back(common::make_unexpected(std::move(moved).error()));
            continue;
        }
        out.emplace_back(to);
    }
    return out;
}

}  // namespace fs_accumulator_server_lib::repository::file_agent_scans_and_objects
