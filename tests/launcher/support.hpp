#pragma once
// Child processes and scratch directories for the launcher tests.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace launcher_test {

struct RunOptions {
    std::filesystem::path cwd;                                // empty: the test's own
    std::vector<std::pair<std::string, std::string>> env;    // added to the inherited environment
    bool as_nobody = false;                                   // drop to uid/gid 65534 before exec
    std::vector<int> closed;                                  // standard descriptors the child starts without
};

inline RunOptions in_dir(std::filesystem::path cwd) {
    RunOptions options;
    options.cwd = std::move(cwd);
    return options;
}

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs `program` with `args` and waits for it. LD_LIBRARY_PATH is never
// inherited: only `options.env` can set it.
RunResult run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh directory under the system's temporary directory, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace launcher_test
