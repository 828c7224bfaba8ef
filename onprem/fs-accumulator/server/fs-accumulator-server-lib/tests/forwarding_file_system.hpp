/*
 * Hands each file operation unchanged to a `PosixFileSystem` and returns its result. It adds no
 * lock, count or other state of its own, so a derived class that keeps some must guard it itself
 * if several threads use it. An override can still carry out the real operation through `real_`.
 */
#pragma once
// The real file system with every operation handed straight on: test file
// systems derive from it and override only what they watch or break.

#include "fs_accumulator_server_lib/repository/file_system.hpp"

namespace accumulator_test {

class ForwardingFileSystem : public fs_accumulator_server_lib::repository::FileSystem {
public:
    int open(const std::string& path, int flags, unsigned mode, int& fd) override { return real_.open(path, flags, mode, fd); }
    int write(int fd, const char* d, std::size_t n) override { return real_.write(fd, d, n); }
    int flush(int fd, const char* d, std::size_t n) override { return real_.flush(fd, d, n); }
    int fsync(int fd) override { return real_.fsync(fd); }
    int close(int fd) override { return real_.close(fd); }
    int read(int fd, char* d, std::size_t n, std::size_t& got) override { return real_.read(fd, d, n, got); }
    int rename(const std::string& from, const std::string& to) override { return real_.rename(from, to); }
    int mkdir(const std::string& path, unsigned mode) override { return real_.mkdir(path, mode); }
    int lstat(const std::string& path, struct ::stat& st) override { return real_.lstat(path, st); }
    int stat(const std::string& path, struct ::stat& st) override { return real_.stat(path, st); }
    int seek(int fd, std::uint64_t offset) override { return real_.seek(fd, offset); }
    int unlink(const std::string& path) override { return real_.unlink(path); }
    int rmdir(const std::string& path) override { return real_.rmdir(path); }
    // The caller gets the real directory object, so reading its entries no longer passes through
    // this class. A derived class that wants to see or fail those reads has to wrap the object
    // here.
    int open_dir(const std::string& path, std::unique_ptr<Dir>& dir) override { return real_.open_dir(path, dir); }

protected:
    fs_accumulator_server_lib::repository::PosixFileSystem real_;
};

}  // namespace accumulator_test
