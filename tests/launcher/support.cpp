/*
 * Runs a program as a child process and returns its exit status and everything it wrote, and
 * provides scratch directories and files for the tests. Arguments and environment are laid out
 * before the fork; the child then redirects its streams into memory files, applies the options and
 * executes the program. The parent waits for it to end before reading those files back.
 */
#include "support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace launcher_test {
namespace {

// The child writes through duplicates of this descriptor, which share its file offset. That offset
// stands at the end of the output, so without the rewind nothing would be read.
std::string read_all(int fd) {
    std::string data;
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    // Everything the child needs is built before fork: after it only exec-safe calls.
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argv_text, which must not grow from here on, since that could move
    // the strings.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        // An inherited LD_LIBRARY_PATH is dropped so that only options.env decides where the
        // child's loader looks. The prefix is 16 characters long, including the equals sign.
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) env_text.emplace_back(*e);
    }
    for (const auto& [key, value] : options.env) env_text.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string cwd = options.cwd.string();
    // Files, unlike pipes, cannot fill up and block a child while the parent only waits. The
    // originals close on exec, but the dup2 copies on 1 and 2 stay open.
    const int out_fd = ::memfd_create("child-stdout", MFD_CLOEXEC);
    const int err_fd = ::memfd_create("child-stderr", MFD_CLOEXEC);
    if (out_fd < 0 || err_fd < 0) throw std::runtime_error("memfd_create failed");

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        for (const int fd : options.closed) ::close(fd);
        if (options.as_nobody) {
            // The user goes last: once root is given up, the groups can no longer be changed.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    RunResult result;
    // A child ended by a signal is reported the way shells do it, so signal 9 gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = read_all(out_fd);
    result.err = read_all(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return result;
}

ScratchDir::ScratchDir() {
    // mkdtemp replaces the X's in place, so tmpl then holds the real name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "launcher-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // Other users must be able to reach files inside (tests that drop privileges).
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
}

ScratchDir::~ScratchDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace launcher_test
