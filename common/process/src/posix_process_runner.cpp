// posix_spawn with pipes from pipe2(O_CLOEXEC), the end seen through a pidfd
// on Asio and taken with waitid(P_PIDFD): no worker blocks on the child.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/process/process.hpp"
#include "common/text/os_error.hpp"

extern char** environ;

namespace common::process {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Far less than a line may hold, so a long line reaches the splitter over several reads.
constexpr std::size_t kReadBytes = 8 * 1024;

// The program receives C strings, which end at the first NUL; text after one would be lost
// silently.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The agent's environment with every entry of an added name left out, then
// the added variables (the last of a name given twice wins).
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
    // The views point into `added`, which outlives this map. A repeated name overwrites its value,
    // leaving the last one.
    std::unordered_map<std::string_view, std::string_view> last;
    for (const auto& [name, value] : added) last[name] = value;
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::size_t eq = entry.find('=');
        // An entry without "=" counts as a name in full.
        const std::string_view name = entry.substr(0, eq == std::string_view::npos ? entry.size() : eq);
        if (!last.contains(name)) out.emplace_back(entry);
    }
    for (const auto& [name, value] : added) {
        const auto it = last.find(name);
        // Compares addresses, not text: for A=1 and A=2 the map holds the second value's address,
        // so the first is skipped. Comparing text would let both through when their values are
        // equal.
        if (it == last.end() || it->second.data() != value.data()) continue;  // an earlier duplicate
        std::string entry;
        entry.reserve(name.size() + 1 + value.size());
        entry.append(name).append(1, '=').append(value);
        out.push_back(std::move(entry));
    }
    return out;
}

// Frees the spawn objects on every way out of the coroutine. The flags matter because an object
// whose init failed must not be destroyed.
struct SpawnResources {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool actions_ready = false;
    bool attr_ready = false;
    ~SpawnResources() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attr_ready) posix_spawnattr_destroy(&attr);
    }
};

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// Signalling through the pidfd cannot hit another process that has been given the same pid since.
int pidfd_kill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

// si_status holds the exit code after a normal exit and the signal number otherwise. The time
// limit is not known here; wait_exit adds it.
ExitStatus status_of(const siginfo_t& info) {
    ExitStatus status;
    if (info.si_code == CLD_EXITED) {
        status.code = info.si_status;
    } else {
        status.signal = info.si_status;
    }
    return status;
}

// One started child: its pipes, its pidfd and the outcome, all used on one strand.
class Run : public std::enable_shared_from_this<Run> {
public:
    using Strand = asio::strand<asio::any_io_executor>;
    // The waiter runs on the caller's executor, not on the strand: the channel
    // must lock. The first result sent is the run's.
    using Done = asio::experimental::concurrent_channel<void(error_code, common::Result<ExitStatus>)>;

    // Kept behind a unique_ptr, because read() holds a reference to its stream while suspended.
    // The descriptor owns the fd it is given.
    struct Stream {
        explicit Stream(const Strand& s, int fd, LineSink sink, common::text::SecretMask mask)
            : pipe(s, fd), splitter(std::move(sink), std::move(mask)) {}
        asio::posix::stream_descriptor pipe;
        LineSplitter splitter;
    };

    // Takes over the pidfd. The channel has room for one result, so report() can leave it there
    // whether or not the caller is already waiting.
    Run(Strand strand, int pidfd, std::optional<std::chrono::steady_clock::duration> limit, std::shared_ptr<void> hold)
        : strand_(strand), pidfd_(strand, pidfd), timer_(strand), limit_(limit), hold_(std::move(hold)), done_(strand, 1) {}

    // To be called before start(): the readers look streams up by index. The index is the order of
    // adding, so a lone relayed stderr is stream 0.
    void add_stream(int fd, LineSink sink, common::text::SecretMask mask) {
        streams_.push_back(std::make_unique<Stream>(strand_, fd, std::move(sink), std::move(mask)));
    }

    // Runs without the caller's cancellation: the child is always waited for.
    void start() {
        // The coroutine holds its own reference, which keeps the Run alive after the caller has
        // let go of it.
        asio::co_spawn(strand_, drive(shared_from_this()), [](std::exception_ptr) {});
    }

    Done& done() { return done_; }

private:
    // The four parts run side by side on the strand and are all awaited, so a normal result is
    // reported only after both streams are delivered and the child is reaped.
    static asio::awaitable<void> drive(std::shared_ptr<Run> self) {
        using namespace asio::experimental::awaitable_operators;
        // Up to two streams; a missing one ends at once.
        co_await (self->read(0) && self->read(1) && self->wait_exit() && self->watch_limit());
        if (!self->outcome_) self->outcome_.emplace(common::fail("process ended without a status"));
        // Reaped: what the caller kept for the program's sake may go now.
        self->hold_.reset();
        // Comes after the hold is dropped, so a caller that continues on this result no longer
        // finds the run holding it. A read error reported earlier stands, and this outcome is then
        // discarded.
        if (!self->reported_) self->report(std::move(*self->outcome_));
    }

    // Does not suspend, so it can be called from the middle of a read. Callers check the flag
    // first, which keeps it to one result per run.
    void report(common::Result<ExitStatus> result) {
        reported_ = true;
        done_.try_send(error_code{}, std::move(result));
    }

    // A stream that cannot be read ends the run with the read error at once;
    // the child is still reaped (and what is held kept) in the background.
    void read_failed(const std::string& text) {
        if (!reported_) report(common::fail(text));
    }

    // Relays one stream until end of file, a read error or the child's exit. After the exit it
    // stops waiting, since another process may still hold the write end and end of file might not
    // come.
    asio::awaitable<void> read(std::size_t index) {
        if (index >= streams_.size()) co_return;
        Stream& s = *streams_[index];
        std::array<char, kReadBytes> buf;
        for (;;) {
            if (exited_) {
                drain_now(s, buf);
                break;
            }
            error_code ec;
            const std::size_t n =
                co_await s.pipe.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
            // Bytes are passed on before the error is looked at, so data arriving together with
            // one is not lost.
            if (n > 0) s.splitter.feed(std::string_view(buf.data(), n));
            // This abort is wait_exit() waking the reader, not a failure: the next round sees the
            // exit and drains the pipe.
            if (ec == asio::error::operation_aborted && exited_) continue;
            if (ec == asio::error::eof) break;
            if (ec) {
                read_failed(ec.category() == boost::system::system_category() ? common::text::os_error_text(ec.value())
                                                                              : ec.message());
                break;
            }
        }
        // Hands over a last line that has no line end, before this part finishes and the result
        // can be sent.
        s.splitter.finish();
        error_code ignored;
        s.pipe.close(ignored);
    }

    // What the child left in the pipe, read without waiting; a helper that
    // still holds the pipe cannot hold up the run.
    void drain_now(Stream& s, std::array<char, kReadBytes>& buf) {
        const int fd = s.pipe.native_handle();
        for (;;) {
            // Relies on run() having made the read end non-blocking. EAGAIN then means the pipe is
            // empty for now, and 0 that all writers are gone; both end the drain.
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n > 0) {
                s.splitter.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) read_failed(common::text::os_error_text(errno));
            break;
        }
    }

    // A pidfd becomes readable when its process ends. The wait is only a hint: waitid decides, and
    // the loop goes round again while it has nothing to report.
    asio::awaitable<void> wait_exit() {
        for (;;) {
            error_code ec;
            co_await pidfd_.async_wait(asio::posix::stream_descriptor::wait_read,
                                       asio::redirect_error(asio::use_awaitable, ec));
            // Zeroed because WNOHANG also returns 0 when the child has not ended; a si_pid still
            // at 0 tells the two apart.
            siginfo_t info{};
            const int rc = ::waitid(static_cast<idtype_t>(P_PIDFD), pidfd_.native_handle(), &info, WEXITED | WNOHANG);
            if (rc == 0 && info.si_pid != 0) {
                ExitStatus status = status_of(info);
                // Set by watch_limit() once its kill was sent, and read here on the same strand.
                status.timed_out = killed_;
                outcome_.emplace(status);
                break;
            }
            if (rc != 0 && errno != EINTR) {
                outcome_.emplace(common::fail(common::text::os_error_text(errno)));
                break;
            }
            // An aborted or interrupted wait is simply repeated, so the child is not left unreaped
            // because of it.
            if (ec && ec != asio::error::operation_aborted && ec != asio::error::interrupted) {
                outcome_.emplace(common::fail(ec.message()));
                break;
            }
        }
        // Must be set before the readers resume: they take an abort for the signal to drain only
        // when this flag is true, and for a read error otherwise.
        exited_ = true;
        // Wakes watch_limit(); otherwise the run would stay open until the whole limit had passed.
        timer_.cancel();
        // A reader may have finished and closed its pipe already, so errors from the cancel do not
        // matter.
        for (auto& s : streams_) {
            error_code ignored;
            s->pipe.cancel(ignored);
        }
        error_code ignored;
        pidfd_.close(ignored);
    }

    asio::awaitable<void> watch_limit() {
        // If the exit has been seen already, its timer cancel is past too, and a timer started now
        // would delay the result by the full limit.
        if (!limit_ || exited_) co_return;
        timer_.expires_after(*limit_);
        error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The timer may have fired just before the exit was handled, leaving no error to see. The
        // flag covers that case, where the pidfd is already closed.
        if (ec || exited_) co_return;
        // Only sends the kill; wait_exit() still sees the end and reaps.
        if (pidfd_kill(pidfd_.native_handle()) == 0) killed_ = true;
    }

    Strand strand_;
    asio::posix::stream_descriptor pidfd_;
    asio::steady_timer timer_;
    std::optional<std::chrono::steady_clock::duration> limit_;
    std::vector<std::unique_ptr<Stream>> streams_;
    // Plain flags without locks, because the coroutines that use them all run on the strand.
    bool exited_ = false;
    bool killed_ = false;
    std::optional<common::Result<ExitStatus>> outcome_;
    std::shared_ptr<void> hold_;
    bool reported_ = false;
    Done done_;
};

// Does the checks, pipes and spawn in the caller's coroutine, then hands the child to a Run and
// waits for its one result. Up to the spawn an error just returns, and the local owners close what
// was opened.
class PosixProcessRunner final : public ProcessRunner {
public:
    explicit PosixProcessRunner(PosixRunnerOptions options) : options_(std::move(options)) {
        // pipe2 sets close-on-exec as it creates the pipe, so a program started by another thread
        // at that moment cannot inherit the ends.
        if (!options_.make_pipe) options_.make_pipe = [](int (&fds)[2]) { return ::pipe2(fds, O_CLOEXEC); };
    }

    asio::awaitable<common::Result<ExitStatus>> run(Command command) override {
        if (has_nul(command.program)) co_return common::fail(std::string(kNulByteText));
        for (const auto& a : command.arguments)
            if (has_nul(a)) co_return common::fail(std::string(kNulByteText));
        for (const auto& [name, value] : command.environment)
            if (has_nul(name) || has_nul(value)) co_return common::fail(std::string(kNulByteText));

        // Holds pointers into the strings of `command`, which lives in the coroutine frame, so it
        // must not change before the spawn.
        std::vector<char*> argv;
        argv.push_back(command.program.data());
        for (auto& a : command.arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = child_environment(command.environment);
        // Filled once `env` is complete, as a growing vector could move its strings and leave
        // these pointers dangling.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        SpawnResources res;
        if (const int rc = posix_spawn_file_actions_init(&res.actions); rc != 0)
            co_return common::fail(common::text::os_error_text(rc));
        res.actions_ready = true;
        if (const int rc = posix_spawnattr_init(&res.attr); rc != 0)
            co_return common::fail(common::text::os_error_text(rc));
        res.attr_ready = true;

        // Read ends kept by the run, write ends handed to the child.
        struct PipeEnds {
            UniqueFd read;
            UniqueFd write;
        };
        // Index 0 is standard output and 1 standard error, so the child's descriptor is the index
        // plus one.
        std::array<std::optional<PipeEnds>, 2> pipes;
        std::array<UniqueFd, 2> files;
        std::array<Output*, 2> outputs{&command.standard_output, &command.standard_error};
        for (int i = 0; i < 2; ++i) {
            Output& out = *outputs[i];
            int child_fd = -1;
            if (out.kind() == Output::Kind::file) {
                files[i] = out.take_fd();
                child_fd = files[i].get();
            } else if (out.kind() == Output::Kind::lines) {
                int fds[2];
                if (options_.make_pipe(fds) != 0) co_return common::fail(common::text::os_error_text(errno));
                // Owned from here on, so that any early return closes both ends.
                pipes[i].emplace(PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])});
                ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
                child_fd = fds[1];
            }
            // An inherited stream leaves child_fd at -1 and gets no action, so the child keeps the
            // agent's own descriptor.
            if (child_fd >= 0) {
                // The duplicate does not carry close-on-exec, so the stream survives into the
                // program while the original is closed.
                if (const int rc = posix_spawn_file_actions_adddup2(&res.actions, child_fd, i + 1); rc != 0)
                    co_return common::fail(common::text::os_error_text(rc));
            }
        }
        // Not every descriptor of the process is close-on-exec (Asio's sockets are not).
        if (const int rc = posix_spawn_file_actions_addclosefrom_np(&res.actions, 3); rc != 0)
            co_return common::fail(common::text::os_error_text(rc));

        // Default dispositions and an empty mask: an ignored SIGPIPE must not reach the child.
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&res.attr, &all);
        posix_spawnattr_setsigmask(&res.attr, &none);
        // Without these flags the signal set and mask given above would be ignored.
        posix_spawnattr_setflags(&res.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        pid_t pid = 0;
        // Returns the error number itself, so errno is not consulted.
        if (const int rc = ::posix_spawn(&pid, command.program.c_str(), &res.actions, &res.attr, argv.data(),
                                         envp.data());
            rc != 0)
            co_return common::fail(common::text::os_error_text(rc));
        // The agent's copies of the write ends must go: while one is open, the reader would get no
        // end of file after the child closes its own.
        for (auto& p : pipes)
            if (p) p->write.reset();
        for (auto& f : files) f.reset();

        // The child has not been reaped yet, so its pid cannot have passed to another process.
        const int pidfd = pidfd_open(pid);
        if (pidfd < 0) {
            // Only a kernel without pidfds gets here; reap rather than leave a zombie.
            const int err = errno;
            int st = 0;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            co_return common::fail(common::text::os_error_text(err));
        }

        const asio::any_io_executor executor = co_await asio::this_coro::executor;
        // Each run has its own strand, so its handlers do not overlap even when several threads
        // serve the executor.
        auto strand = asio::make_strand(executor);
        auto run = std::make_shared<Run>(strand, pidfd, command.time_limit, std::move(command.hold));
        // release() passes the read end to the stream, leaving one owner to close it.
        for (int i = 0; i < 2; ++i)
            if (pipes[i])
                run->add_stream(pipes[i]->read.release(), std::move(outputs[i]->sink()), std::move(outputs[i]->mask()));
        run->start();

        error_code ec;
        // Cancelling the caller ends this receive but not the Run, whose coroutine holds its own
        // reference and goes on to reap the child.
        auto result = co_await run->done().async_receive(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return common::fail(std::string(kCancelledText));
        co_return result;
    }

private:
    PosixRunnerOptions options_;
};

}  // namespace

std::shared_ptr<ProcessRunner> make_posix_process_runner(PosixRunnerOptions options) {
    return std::make_shared<PosixProcessRunner>(std::move(options));
}

}  // namespace common::process
