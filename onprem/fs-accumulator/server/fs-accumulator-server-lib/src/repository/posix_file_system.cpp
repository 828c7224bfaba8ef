/*
 * Carries out file operations with direct POSIX calls and gives their results one form: 0 for
 * success, otherwise the errno value, with data handed back through reference parameters. Reads
 * and writes retry interrupted calls, and writes also absorb short counts, so a caller sees a
 * write as complete or failed. Listing a directory hands out a PosixDir, which owns the stream and
 * closes it when destroyed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs_accumulator_server_lib/repository/file_system.hpp"

namespace fs_accumulator_server_lib::repository {

namespace {

// The kernel may take fewer bytes than asked: if 4096 of 10000 go through, the loop moves data
// forward and asks for the other 5904. After an error, bytes already written stay written and
// their count is not reported.
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

class PosixDir final : public FileSystem::Dir {
public:
    explicit PosixDir(DIR* dir) : dir_(dir) {}
    ~PosixDir() override { ::closedir(dir_); }
    int next(std::optional<std::string>& name) override {
        for (;;) {
            // readdir returns null both at the end and on an error, and leaves errno alone at the
            // end, so without this reset a stale value would pass for a failure. The end is
            // therefore 0 with an empty name.
            errno = 0;
            const dirent* entry = ::readdir(dir_);
            if (entry == nullptr) {
                name.reset();
                return errno;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            name.emplace(entry->d_name);
            return 0;
        }
    }

private:
    DIR* dir_;
};

}  // namespace

int PosixFileSystem::open(const std::string& path, int flags, unsigned mode, int& fd) {
    // O_CLOEXEC is added whatever the caller passes, so a program started by exec does not inherit
    // the descriptor.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    return fd < 0 ? errno : 0;
}

int PosixFileSystem::write(int fd, const char* data, std::size_t size) { return write_all(fd, data, size); }
int PosixFileSystem::flush(int fd, const char* data, std::size_t size) { return write_all(fd, data, size); }
int PosixFileSystem::fsync(int fd) { return ::fsync(fd) < 0 ? errno : 0; }
// Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit
// one another thread just opened.
int PosixFileSystem::close(int fd) { return ::close(fd) < 0 ? errno : 0; }

int PosixFileSystem::read(int fd, char* data, std::size_t size, std::size_t& got) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            got = 0;
            return errno;
        }
        // A count of zero with a zero return means end of file; short reads are passed on as they
        // are.
        got = static_cast<std::size_t>(n);
        return 0;
    }
}

int PosixFileSystem::rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) < 0 ? errno : 0;
}
int PosixFileSystem::mkdir(const std::string& path, unsigned mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) < 0 ? errno : 0;
}
int PosixFileSystem::lstat(const std::string& path, struct ::stat& st) {
    return ::lstat(path.c_str(), &st) < 0 ? errno : 0;
}
int PosixFileSystem::stat(const std::string& path, struct ::stat& st) {
    return ::stat(path.c_str(), &st) < 0 ? errno : 0;
}
int PosixFileSystem::seek(int fd, std::uint64_t offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}
int PosixFileSystem::unlink(const std::string& path) { return ::unlink(path.c_str()) < 0 ? errno : 0; }
int PosixFileSystem::rmdir(const std::string& path) { return ::rmdir(path.c_str()) < 0 ? errno : 0; }
int PosixFileSystem::open_dir(const std::string& path, std::unique_ptr<Dir>& dir) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return errno;
    dir = std::make_unique<PosixDir>(d);
    return 0;
}

std::shared_ptr<FileSystem> posix_file_system() {
    static const std::shared_ptr<FileSystem> fs = std::make_shared<PosixFileSystem>();
    return fs;
}

}  // namespace fs_accumulator_server_lib::repository
