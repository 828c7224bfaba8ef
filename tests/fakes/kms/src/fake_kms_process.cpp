/*
 * Runs the fake as a child process and reads its results back through files in one directory. The
 * constructor starts it through a shell and polls until the URL file appears or the child has
 * ended; closing the child's stdin later tells it to stop. stop() then finds the counter line in
 * the captured output, which format_counters() wrote in the child and parse_counters() reads here.
 * Two running instances must not share a directory, since the file names are fixed.
 */
#include "fake_kms/fake_kms_process.hpp"

#include <sys/types.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_support/shell.hpp"

namespace fake_kms {

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened gives an empty string, which the polling loop relies
// on before the pid file exists.
std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::string format_counters(const Counters& counters) {
    return "session=" + std::to_string(counters.session) + " accounts=" + std::to_string(counters.accounts) +
           " keys=" + std::to_string(counters.keys) + " groups=" + std::to_string(counters.groups) +
           " distinct_groups=" + std::to_string(counters.group.size()) + " refused=" + std::to_string(counters.refused);
}

// Accepts a line only if each word is name=digits and both "session" and "keys" occur. That lets
// stop() pass over the URL line, which has no "=".
std::optional<std::map<std::string, std::size_t>> parse_counters(const std::string& line) {
    std::map<std::string, std::size_t> out;
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == word.size()) return std::nullopt;
        std::size_t value = 0;
        for (char c : word.substr(eq + 1)) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        out[word.substr(0, eq)] = value;
    }
    if (!out.contains("session") || !out.contains("keys")) return std::nullopt;
    return out;
}

FakeKmsProcess::FakeKmsProcess(const fs::path& program, const std::vector<std::string>& arguments,
                               const fs::path& dir, std::chrono::seconds wait)
    : dir_(dir) {
    const fs::path url_file = dir_ / "fake-kms.url";
    const fs::path pid_file = dir_ / "fake-kms.pid";
    std::error_code ec;
    // A URL file left by an earlier run would look like a program that is already listening.
    fs::remove(url_file, ec);
    fs::remove(pid_file, ec);
    // The shell's pid becomes the program's at exec, so its end can be seen
    // while waiting for the URL.
    std::string command = "echo $$ > " + test_support::shell_quote(pid_file.string()) + " && exec " + test_support::shell_quote(program.string());
    for (const auto& argument : arguments) command += " " + test_support::shell_quote(argument);
    command += " --url-file " + test_support::shell_quote(url_file.string()) + " > " + test_support::shell_quote((dir_ / "fake-kms.out").string()) +
               " 2> " + test_support::shell_quote((dir_ / "fake-kms.err").string());
    stdin_ = ::popen(command.c_str(), "w");
    if (stdin_ == nullptr) throw std::runtime_error("cannot start " + program.string());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (fs::exists(url_file)) {
            url_ = file_text(url_file);
            while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r')) url_.pop_back();
            return;
        }
        // Reaped here when it has ended; pclose then has nothing left to wait for.
        const std::string pid = file_text(pid_file);
        int status = 0;
        // The newline shows that the pid was written completely. waitpid() returns 0 only while
        // the child still runs, so the pid or an error both count as ended.
        const bool ended = !pid.empty() && pid.back() == '\n' &&
                           ::waitpid(static_cast<pid_t>(std::stol(pid)), &status, WNOHANG) != 0;
        if (ended || std::chrono::steady_clock::now() > deadline) {
            ::pclose(stdin_);
            // The destructor does not run when a constructor throws, so the pipe is closed here.
            // After a timeout, pclose() also waits for the child to exit.
            stdin_ = nullptr;
            throw std::runtime_error(program.filename().string() + (ended ? " ended: " : " did not listen in time: ") +
                                     file_text(dir_ / "fake-kms.err"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

FakeKmsProcess::~FakeKmsProcess() {
    if (stdin_ != nullptr) ::pclose(stdin_);
}

// pclose() returns only after the program has exited, so its output is complete when it is read. A
// second call just reads the file again.
std::map<std::string, std::size_t> FakeKmsProcess::stop() {
    if (stdin_ != nullptr) {
        ::pclose(stdin_);
        stdin_ = nullptr;
    }
    std::istringstream out(file_text(dir_ / "fake-kms.out"));
    std::string line;
    while (std::getline(out, line))
        if (auto counts = parse_counters(line)) return *counts;
    throw std::runtime_error("fake-kms printed no counters: " + file_text(dir_ / "fake-kms.err"));
}

}  // namespace fake_kms
