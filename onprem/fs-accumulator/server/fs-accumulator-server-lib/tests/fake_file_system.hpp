/*
 * Runs file operations on a real POSIX file system, but first lets `check` decide whether to
 * return an errno instead, in which case the real call is not made. A test sets at most one rule
 * per operation name and may change the rules while other threads do file work, since a mutex
 * guards them. Opened directories are wrapped, so that reading their entries goes through the same
 * rules. Closing a descriptor is not subject to them.
 */
#pragma once
// The real file system, with the n-th call of a named operation made to fail
// with a chosen errno (tests run as root, where permission bits do nothing).

#include <map>
#include <mutex>
#include <string>

#include "fs_accumulator_server_lib/repository/file_system.hpp"

namespace accumulator_test {

class FakeFileSystem final : public fs_accumulator_server_lib::repository::FileSystem {
public:
    // Operation names: open, write, flush, fsync, rename, mkdir, readdir, lstat, read,
    // stat, seek, unlink, rmdir.
    // `nth` counts calls from now on, from 1; 0 fails every call.
    void fail(const std::string& op, int nth, int errnum) {
        std::lock_guard lock(mutex_);
        // Replaces an earlier rule for the same operation and starts its count again from zero.
        rules_[op] = Rule{nth, errnum, 0, {}};
    }
    // Fails only calls whose path contains `needle`.
    void fail_path(const std::string& op, const std::string& needle, int errnum) {
        std::lock_guard lock(mutex_);
        // The 0 is not looked at as long as `needle` has text; with an empty needle this becomes a
        // rule that fails every call.
        rules_[op] = Rule{0, errnum, 0, needle};
    }
    void clear() {
        std::lock_guard lock(mutex_);
        rules_.clear();
    }

    int open(const std::string& path, int flags, unsigned mode, int& fd) override {
        if (int e = check("open", path)) return e;
        return real_.open(path, flags, mode, fd);
    }
    int write(int fd, const char* d, std::size_t n) override {
        // Calls on a descriptor have no path to offer, so a rule set with `fail_path` and a
        // non-empty needle does not match them.
        if (int e = check("write", {})) return e;
        return real_.write(fd, d, n);
    }
    int flush(int fd, const char* d, std::size_t n) override {
        if (int e = check("flush", {})) return e;
        return real_.flush(fd, d, n);
    }
    int fsync(int fd) override {
        if (int e = check("fsync", {})) return e;
        return real_.fsync(fd);
    }
    int close(int fd) override { return real_.close(fd); }
    int read(int fd, char* d, std::size_t n, std::size_t& got) override {
        if (int e = check("read", {})) return e;
        return real_.read(fd, d, n, got);
    }
    int rename(const std::string& from, const std::string& to) override {
        // Both names are joined into one string, so a needle can match the source or the
        // destination.
        if (int e = check("rename", from + " " + to)) return e;
        return real_.rename(from, to);
    }
    int mkdir(const std::string& path, unsigned mode) override {
        if (int e = check("mkdir", path)) return e;
        return real_.mkdir(path, mode);
    }
    int lstat(const std::string& path, struct ::stat& st) override {
        if (int e = check("lstat", path)) return e;
        return real_.lstat(path, st);
    }
    int stat(const std::string& path, struct ::stat& st) override {
        if (int e = check("stat", path)) return e;
        return real_.stat(path, st);
    }
    int seek(int fd, std::uint64_t offset) override {
        if (int e = check("seek", {})) return e;
        return real_.seek(fd, offset);
    }
    int unlink(const std::string& path) override {
        if (int e = check("unlink", path)) return e;
        return real_.unlink(path);
    }
    int rmdir(const std::string& path) override {
        if (int e = check("rmdir", path)) return e;
        return real_.rmdir(path);
    }
    int open_dir(const std::string& path, std::unique_ptr<Dir>& dir) override {
        // Opening a directory has its own name, "opendir"; "readdir" applies to each entry read
        // afterwards.
        if (int e = check("opendir", path)) return e;
        std::unique_ptr<Dir> inner;
        if (int e = real_.open_dir(path, inner)) return e;
        // The wrapper keeps a plain pointer to this object, which must therefore outlive every
        // directory opened through it.
        dir = std::make_unique<FakeDir>(this, std::move(inner));
        return 0;
    }

private:
    struct Rule {
        int nth;
        int errnum;
        // Calls counted since the rule was set; it moves only for rules with a non-zero `nth` and
        // no needle.
        int seen;
        std::string needle;
    };
    class FakeDir final : public Dir {
    public:
        FakeDir(FakeFileSystem* fs, std::unique_ptr<Dir> inner) : fs_(fs), inner_(std::move(inner)) {}
        int next(std::optional<std::string>& name) override {
            if (int e = fs_->check("readdir", {})) return e;
            return inner_->next(name);
        }

    private:
        FakeFileSystem* fs_;
        std::unique_ptr<Dir> inner_;
    };

    // Returns 0 to let the call go on, or the errno to fail with. The lock is released on return,
    // so the real operation runs outside it.
    int check(const std::string& op, const std::string& path) {
        std::lock_guard lock(mutex_);
        auto it = rules_.find(op);
        if (it == rules_.end()) return 0;
        Rule& r = it->second;
        if (!r.needle.empty()) return path.find(r.needle) != std::string::npos ? r.errnum : 0;
        if (r.nth == 0) return r.errnum;
        // Fires once: with `nth` 2, the first call passes, the second fails, and the third and
        // later ones pass again.
        if (++r.seen == r.nth) return r.errnum;
        return 0;
    }

    fs_accumulator_server_lib::repository::PosixFileSystem real_;
    std::mutex mutex_;
    std::map<std::string, Rule> rules_;
};

}  // namespace accumulator_test
