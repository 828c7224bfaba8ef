#pragma once
// The agent as the operator runs it: the launcher started from its own
// directory (so it finds the library builds in ../lib), a configuration in a
// scratch directory, and the test CA as the system trust store.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// A fresh directory under the system's temporary directory, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Directories of the test shown to the agent alone at the fixed paths the
// product uses (its scanning programs and their work directories): the agent
// runs in a mount namespace of its own, where each of `emptied` is covered by
// an empty tmpfs and each {test directory, path} of `binds` is bind-mounted
// at its path, missing directories made first.
struct PrivateMounts {
    std::vector<std::filesystem::path> emptied;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> binds;
};

// Whether this process may give a child a mount namespace of its own.
bool private_mounts_supported();

class Agent {
public:
    // Starts `launcher start -c <config>`; standard output and error go to
    // files in `dir`.
    // `extra_env` ("NAME=value") is added to its environment.
    Agent(const std::filesystem::path& launcher, const std::filesystem::path& config, const std::filesystem::path& dir,
          std::vector<std::string> extra_env = {}, std::optional<PrivateMounts> mounts = std::nullopt);
    // Stops the agent if it still runs.
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    bool running();
    // SIGTERM, then SIGKILL when it has not gone after a few seconds.
    void stop();
    std::string err() const;
    std::string out() const;

private:
    pid_t pid_ = -1;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

std::string read_file(const std::filesystem::path& path);

// Polls `done` until it holds or `limit` has passed; gives up early when the
// agent has ended.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit, Agent* agent = nullptr);
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit, Agent& agent) {
    return wait_until(done, limit, &agent);
}

}  // namespace e2e
