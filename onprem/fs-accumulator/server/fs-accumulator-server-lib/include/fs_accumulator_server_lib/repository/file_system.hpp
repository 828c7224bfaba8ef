#pragma once
// The file-system operations the datastore makes, behind an interface so
// that tests can make any of them fail (they run as root, where permission
// bits make nothing fail). Every operation returns 0 or an errno value.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace fs_accumulator_server_lib::repository {

class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual int open(const std::string& path, int flags, unsigned mode, int& fd) = 0;
    // Writes all of it (short writes are continued).
    virtual int write(int fd, const char* data, std::size_t size) = 0;
    // Writes what a buffered writer still holds when it is flushed.
    virtual int flush(int fd, const char* data, std::size_t size) = 0;
    virtual int fsync(int fd) = 0;
    virtual int close(int fd) = 0;
    // Up to `size` bytes; 0 in `got` at the end of the file.
    virtual int read(int fd, char* data, std::size_t size, std::size_t& got) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int mkdir(const std::string& path, unsigned mode) = 0;
    virtual int lstat(const std::string& path, struct ::stat& st) = 0;
    // Follows symbolic links.
    virtual int stat(const std::string& path, struct ::stat& st) = 0;
    // Moves to `offset` bytes from the start.
    virtual int seek(int fd, std::uint64_t offset) = 0;
    virtual int unlink(const std::string& path) = 0;
    virtual int rmdir(const std::string& path) = 0;

    // Directory listing: open, then names one at a time (nullopt at the end;
    // "." and ".." are left out), then close.
    class Dir {
    public:
        virtual ~Dir() = default;
        virtual int next(std::optional<std::string>& name) = 0;
    };
    virtual int open_dir(const std::string& path, std::unique_ptr<Dir>& dir) = 0;
};

class PosixFileSystem final : public FileSystem {
public:
    int open(const std::string& path, int flags, unsigned mode, int& fd) override;
    int write(int fd, const char* data, std::size_t size) override;
    int flush(int fd, const char* data, std::size_t size) override;
    int fsync(int fd) override;
    int close(int fd) override;
    int read(int fd, char* data, std::size_t size, std::size_t& got) override;
    int rename(const std::string& from, const std::string& to) override;
    int mkdir(const std::string& path, unsigned mode) override;
    int lstat(const std::string& path, struct ::stat& st) override;
    int stat(const std::string& path, struct ::stat& st) override;
    int seek(int fd, std::uint64_t offset) override;
    int unlink(const std::string& path) override;
    int rmdir(const std::string& path) override;
    int open_dir(const std::string& path, std::unique_ptr<Dir>& dir) override;
};

// The one real file system, shared.
std::shared_ptr<FileSystem> posix_file_system();

}  // namespace fs_accumulator_server_lib::repository
