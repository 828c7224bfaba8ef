/*
 * Runs the launcher as a child process and gives the end-to-end tests what they need around it: a
 * scratch directory, polling and file reading. The parent builds every string and pointer array
 * first, then forks; the child redirects its output, applies the mounts, changes directory and
 * executes the launcher. The parent learns of a failed step in the child only by finding that the
 * agent no longer runs. `pid_` names the child until `running` or `stop` has reaped it and is -1
 * from then on, so a pid that the system may have reused is not signalled.
 */
#include "agent.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_support/pki.hpp"

extern char** environ;

namespace e2e {

ScratchDir::ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "qnl-e2e-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `templ` must be writable and holds the real name
    // afterwards.
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps the destructor from throwing when something can't be removed.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit, Agent* agent) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        // Asks once more after the agent has ended, since its last act may be what `done` waits
        // for. The same final check follows the deadline, so even a zero limit evaluates `done`
        // once.
        if (agent != nullptr && !agent->running()) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// A file that can't be opened reads as an empty string, so output can be asked for before the
// agent has created it.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

namespace {

// The mount steps of a PrivateMounts, all texts made before fork: the child
// of a threaded process may only make system calls.
struct MountPlan {
    std::vector<std::string> emptied;
    std::vector<std::string> directories;  // made in order, each after its parent
    std::vector<std::pair<std::string, std::string>> binds;

    explicit MountPlan(const PrivateMounts& m) {
        for (const auto& e : m.emptied) emptied.push_back(e.string());
        for (const auto& [from, to] : m.binds) {
            // For the target /a/b/c the loop skips the root and records /a, /a/b and /a/b/c, which
            // is the order mkdir needs.
            std::filesystem::path at;
            for (const auto& part : to) {
                at /= part;
                if (at != at.root_path()) directories.push_back(at.string());
            }
            binds.emplace_back(from.string(), to.string());
        }
    }

    // In the child only; false when a step failed.
    bool apply() const {
        if (::unshare(CLONE_NEWNS) != 0) return false;
        // Nothing done here may reach the machine's own mount table.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        // The tmpfs mounts come first, so directories and binds below an emptied path land on the
        // tmpfs; mounted later, it would cover them.
        for (const auto& e : emptied)
            if (::mount("tmpfs", e.c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
        // EEXIST is fine: binds may share parents, and some of these exist already.
        for (const auto& d : directories)
            if (::mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) return false;
        for (const auto& [from, to] : binds)
            if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        return true;
    }
};

}  // namespace

bool private_mounts_supported() {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    // Tried in a child so that the test process keeps its own namespace. `_exit` skips the exit
    // handlers and buffered output copied from the parent.
    if (pid == 0) ::_exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Agent::Agent(const std::filesystem::path& launcher, const std::filesystem::path& config,
             const std::filesystem::path& dir, std::vector<std::string> extra_env, std::optional<PrivateMounts> mounts)
    : out_(dir / "agent.out"), err_(dir / "agent.err") {
    const std::optional<MountPlan> plan = mounts ? std::optional<MountPlan>(MountPlan(*mounts)) : std::nullopt;
    // Everything the child needs is built before fork.
    std::vector<std::string> args{launcher.string(), "start", "-c", config.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // Inherited certificate settings would compete with the test CA set below, and an
        // inherited library path could change which libraries the launcher loads.
        if (std::strncmp(*e, "SSL_CERT_", 9) != 0 && std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env.emplace_back(*e);
    }
    env.push_back("SSL_CERT_FILE=" + test_support::TestPki::shared().ca_cert.string());
    for (auto& e : extra_env) env.push_back(std::move(e));
    // Filled only once `env` is complete: growing that vector moves its strings, and pointers
    // taken earlier could dangle.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string cwd = launcher.parent_path().string();
    const std::string out = (dir / "agent.out").string();
    const std::string err = err_.string();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Opened before the mounts and the chdir, while the paths still mean what they mean to the
        // test.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int n = ::open("/dev/null", O_RDONLY);
        // Exit code 126 marks failed setup, 125 failed mounts and 127 a failed exec.
        if (o < 0 || e < 0 || n < 0 || ::dup2(n, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
        if (plan && !plan->apply()) ::_exit(125);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        // The test's own sockets (a fake platform's listener among them) must
        // not live on in the agent.
        ::close_range(3, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

Agent::~Agent() { stop(); }

bool Agent::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // A nonzero result means the child was reaped just now or can't be waited for; either way it
    // is gone.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    pid_ = -1;
    return false;
}

void Agent::stop() {
    // Makes a second call harmless, as when the destructor follows an explicit stop. A child not
    // yet reaped keeps its pid, so the signal below can't hit another process.
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Blocks without a limit, as SIGKILL can't be caught or ignored; only an interrupted wait is
    // repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

std::string Agent::err() const { return read_file(err_); }
std::string Agent::out() const { return read_file(out_); }

}  // namespace e2e
