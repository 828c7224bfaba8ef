#pragma once
// Running outside programs: one command, its output streams relayed line by
// line, its end awaited without blocking a worker.
//
//   common::process::Command cmd;
//   cmd.program = "/usr/bin/env";
//   cmd.standard_output = common::process::Output::lines([](std::string_view line) { ... });
//   auto status = co_await runner.run(std::move(cmd));   // Result<ExitStatus>
//
// The child is always reaped, also when the awaiting coroutine is cancelled:
// then the run goes on in the background, relaying and draining, until the
// program ends. Line sinks must therefore own what they use.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/text/mask.hpp"
#include "common/utils/result.hpp"

namespace common::process {

// An owned file descriptor, closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// Called with each line of a stream, on the run's strand, one at a time.
// The line is valid UTF-8 (invalid bytes replaced), without its line end.
using LineSink = std::function<void(std::string_view line)>;

// Where one output stream of the child goes.
class Output {
public:
    enum class Kind { inherit, file, lines };

    // The agent's own stream.
    static Output inherit() { return Output(Kind::inherit); }
    // An open file (opened with O_CLOEXEC by the caller); the run takes it over.
    static Output file(UniqueFd fd);
    // A pipe read by the run, each line handed to `sink`.
    static Output lines(LineSink sink);
    // The same with each of `secrets` replaced by "***" in every line before
    // the line is cut into pieces, so that no cut can split one.
    static Output lines(LineSink sink, std::vector<std::string> secrets);

    Kind kind() const noexcept { return kind_; }
    const UniqueFd& fd() const noexcept { return fd_; }
    UniqueFd take_fd() noexcept { return std::move(fd_); }
    LineSink& sink() noexcept { return sink_; }
    common::text::SecretMask& mask() noexcept { return mask_; }

private:
    explicit Output(Kind kind) : kind_(kind) {}
    Kind kind_;
    UniqueFd fd_;
    LineSink sink_;
    common::text::SecretMask mask_;
};

struct Command {
    // Path of the program; also its argv[0]. No search in PATH.
    std::string program;
    // argv[1...], passed unchanged (no shell).
    std::vector<std::string> arguments;
    // Added to the agent's environment, each replacing every entry of its name.
    std::vector<std::pair<std::string, std::string>> environment;
    Output standard_output = Output::inherit();
    Output standard_error = Output::inherit();
    // When set, the program is killed once this has passed since its start
    // (then reaped); the status says so.
    std::optional<std::chrono::steady_clock::duration> time_limit;
    // Kept by the run until the program has been reaped, also when the caller
    // stops waiting before: the lock of a file the program writes, say.
    std::shared_ptr<void> hold;
};

// How the program ended.
struct ExitStatus {
    std::optional<int> code;  // exit code, when it exited
    int signal = 0;           // the signal that ended it, otherwise
    bool timed_out = false;   // killed by the run at its time limit

    bool success() const noexcept { return code && *code == 0; }
    // "Some(3)" for an exit code, "None" for an end by a signal.
    std::string debug_code() const;
};

// Error text when an argument, name or value cannot reach the program intact.
inline constexpr std::string_view kNulByteText = "argument or environment value contains a NUL byte";
// Error text of a run whose awaiting coroutine was cancelled.
inline constexpr std::string_view kCancelledText = "process run cancelled";

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts the program and gives its exit status once it has ended and every
    // relayed line has been delivered. A start failure gives the system's
    // error text, e.g. "No such file or directory (os error 2)". A relayed
    // stream that cannot be read gives the read error's text at once; the
    // program is then reaped in the background.
    virtual boost::asio::awaitable<common::Result<ExitStatus>> run(Command command) = 0;
};

struct PosixRunnerOptions {
    // Makes the pipe of a relayed stream: fds[0] read by the run, fds[1] the
    // child's; both close-on-exec. Default: pipe2(O_CLOEXEC).
    std::function<int(int (&fds)[2])> make_pipe;
};

// The runner of this platform (posix_spawn, pidfd, pipes on Asio).
std::shared_ptr<ProcessRunner> make_posix_process_runner(PosixRunnerOptions options = {});

// Splits a byte stream into lines: at "\n", the "\n" and a "\r" just before it
// removed; a line longer than kMaxLineBytes delivered in pieces of at most that
// many bytes, cut at a character boundary, so endless output without line ends
// cannot grow memory. Invalid UTF-8 becomes U+FFFD. With a mask, secrets are
// replaced before a line is cut, and a cut never falls inside one that may
// still be arriving.
class LineSplitter {
public:
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    explicit LineSplitter(LineSink sink, common::text::SecretMask mask = {})
        : sink_(std::move(sink)), mask_(std::move(mask)) {}
    void feed(std::string_view bytes);
    // Delivers what is left after the last "\n" (nothing when empty).
    void finish();

private:
    void emit(std::string_view raw);
    void emit_pieces(std::string_view line);
    void emit_pending();
    LineSink sink_;
    common::text::SecretMask mask_;
    std::string pending_;
    std::size_t final_ = 0;  // pending_[0, final_) is masked and holds no begun secret
};

}  // namespace common::process
