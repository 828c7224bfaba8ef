/*
 * Runs real child processes through the runner and checks what the child was given, what its
 * streams delivered and how the run ended. The fixture owns a two-thread context; a test builds a
 * Command, starts it as a coroutine there and blocks on a future for the result. Lines gathers
 * relayed output under a mutex, because sinks run on context threads while the test thread reads.
 * Fakes follow a plan and leave records, and FIFOs let a test decide when a child may go on. The
 * LineSplitter tests need no process: they feed chunks and compare the lines that come out.
 */
#include "common/process/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_scanner/fake_scanner.hpp"

namespace {

namespace asio = boost::asio;
using common::process::Command;
using common::process::ExitStatus;
using common::process::LineSplitter;
using common::process::Output;
using fake_scanner::Install;
using fake_scanner::TempDir;
using fake_scanner::wait_until;

// Lines collected from a sink that may run after the test stopped awaiting.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> items;
    // The returned sink keeps a plain pointer to this object, so the object must outlive the last
    // call. The line is only a view, and emplace_back copies its bytes before the sink returns.
    common::process::LineSink sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex);
            items.emplace_back(line);
        };
    }
    // Returns a copy made under the lock, so a caller can inspect it while the sink goes on
    // appending.
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return items;
    }
};

// A context run by two threads, so runs resume on other threads than they started on.
class ProcessTest : public ::testing::Test {
protected:
    // The guard keeps run() from returning while no run is pending. The threads start in the body,
    // after all members are constructed, so they never see a half-built fixture.
    ProcessTest() : work_(asio::make_work_guard(ctx_)) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ctx_.run(); });
    }
    ~ProcessTest() override {
        // The guard must go first: with it in place run() would not return and the joins would
        // hang. Joining here also ends the threads before the context they use is destroyed.
        work_.reset();
        for (auto& t : threads_) t.join();
    }

    // Blocks the test thread until the coroutine has finished on a context thread. An exception
    // from the coroutine would be rethrown by get().
    common::Result<ExitStatus> run(Command cmd) {
        return asio::co_spawn(ctx_, runner_->run(std::move(cmd)), asio::use_future).get();
    }

    // Sets only the program; arguments, environment and outputs keep their defaults until the test
    // fills them in.
    Command fake(const Install& install) {
        Command cmd;
        cmd.program = install.path().string();
        return cmd;
    }

    TempDir dir_;
    // The order of these members matters: the guard is built from the context and the threads run
    // it, so the context comes before both and is destroyed after them.
    asio::io_context ctx_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::shared_ptr<common::process::ProcessRunner> runner_ = common::process::make_posix_process_runner();
};

TEST_F(ProcessTest, HandsOverArgumentsEnvironmentAndNothingElse) {
    Install prog(dir_.path() / "prog");
    ::setenv("QNL_RUNNER_TEST_PRESET", "preset", 1);
    // Held open while the run starts: not close-on-exec, as Asio's sockets are not.
    asio::ip::tcp::acceptor socket(ctx_, {asio::ip::make_address("127.0.0.1"), 0});
    // Checks the premise of the descriptor test: if the socket were close-on-exec, its absence in
    // the child would prove nothing about the runner.
    ASSERT_EQ(::fcntl(socket.native_handle(), F_GETFD) & FD_CLOEXEC, 0);
    // The test ignores SIGPIPE and blocks SIGUSR1; the child must get neither.
    struct sigaction ignore {};
    // An ignored signal stays ignored across exec, so the child starts with the default action
    // only if the runner resets it.
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_pipe {};
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

    // Another thread spawns at the same time: its pipes must not leak into ours.
    Install other(dir_.path() / "other");
    // Atomic because this thread sets it while the spawner polls it.
    std::atomic<bool> stop{false};
    std::thread spawner([&] {
        while (!stop) {
            Command cmd = fake(other);
            // Declared inside the loop, which is long enough: get() below waits for the run before
            // this goes out of scope.
            Lines l;
            cmd.standard_output = Output::lines(l.sink());
            cmd.standard_error = Output::lines(l.sink());
            (void)asio::co_spawn(ctx_, runner_->run(std::move(cmd)), asio::use_future).get();
        }
    });

    // Each entry must arrive as exactly one argument with its bytes unchanged. A shell on the way
    // would expand $HOME and *, strip the quotes and drop the empty string.
    const std::vector<std::string> args = {"with space", "'single'", "\"double\"", "$HOME", "*", "", "ünïcødé"};
    // Several rounds give the two spawning threads more chances to overlap. Each round leaves one
    // record, hence the five expected below.
    for (int i = 0; i < 5; ++i) {
        Command cmd = fake(prog);
        cmd.arguments = args;
        // The first entry overrides a variable already set in this process; the other two share a
        // name, and the later one must win. The child should therefore show two variables with the
        // test's prefix.
        cmd.environment = {{"QNL_RUNNER_TEST_PRESET", "replaced"}, {"QNL_RUNNER_TEST_ADDED", "a=b c"}, {"QNL_RUNNER_TEST_ADDED", "last wins"}};
        Lines out, err;
        cmd.standard_output = Output::lines(out.sink());
        cmd.standard_error = Output::lines(err.sink());
        auto status = run(std::move(cmd));
        ASSERT_TRUE(status) << status.error().message();
        EXPECT_TRUE(status->success());
    }
    // The spawner uses locals of this test by reference, so it has to be stopped and joined before
    // they go. Joining before the signal settings are restored also keeps them in force for its
    // last run.
    stop = true;
    spawner.join();
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    const auto records = prog.records();
    ASSERT_EQ(records.size(), 5u);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    for (const auto& r : records) {
        // The program's own path comes first as argv[0], followed by the arguments in order.
        std::vector<std::string> expected_argv = {prog.path().string()};
        expected_argv.insert(expected_argv.end(), args.begin(), args.end());
        EXPECT_EQ(r["argv"].get<std::vector<std::string>>(), expected_argv);
        // An exact list, so the listening socket or a pipe end of the concurrent run would show up
        // as an extra number.
        EXPECT_EQ(r["fds"].get<std::vector<int>>(), (std::vector<int>{0, 1, 2}));
        // Signals 1-31 only: glibc's spawn itself leaves its two internal
        // real-time signals ignored, and a glibc child sets them up anew.
        EXPECT_EQ(std::stoull(r["sig_ign"].get<std::string>(), nullptr, 16) & 0x7fffffffull, 0u);
        EXPECT_EQ(r["sig_blk"], "0000000000000000");
        EXPECT_EQ(r["cwd"], cwd);
        std::vector<std::pair<std::string, std::string>> ours;
        bool has_home = false;
        for (const auto& [name, value] : fake_scanner::environment_of(r)) {
            if (name.rfind("QNL_RUNNER_TEST_", 0) == 0) ours.emplace_back(name, value);
            has_home |= name == "HOME";
        }
        EXPECT_THAT(ours, ::testing::UnorderedElementsAre(std::pair<std::string, std::string>{"QNL_RUNNER_TEST_PRESET", "replaced"},
                                                          std::pair<std::string, std::string>{"QNL_RUNNER_TEST_ADDED", "last wins"}));
        // The command never mentions HOME, so the child has it exactly when this process does:
        // entries are laid over the inherited environment and do not replace it.
        EXPECT_EQ(has_home, std::getenv("HOME") != nullptr);
    }
}

TEST_F(ProcessTest, ExitStatusesAndStartFailures) {
    Install three(dir_.path() / "three");
    three.plan("exit 3\n");
    const auto not_executable = dir_.path() / "plain";
    // The temporary stream closes at the end of the statement, so the script is fully written
    // before its mode changes. Without an execute bit exec fails with EACCES, even for root.
    std::ofstream(not_executable) << "#!/bin/sh\n";
    ::chmod(not_executable.c_str(), 0644);

    // A child ends either with a code or by a signal. An exit gives a code and signal 0; kill -9
    // gives no code, signal 9 and the debug text "None".
    struct Case {
        std::string name;
        std::string program;
        std::vector<std::string> args;
        std::optional<int> code;
        int signal;
        std::string debug;
    };
    const std::vector<Case> cases = {
        {"true", "/bin/true", {}, 0, 0, "Some(0)"},
        {"false", "/bin/false", {}, 1, 0, "Some(1)"},
        {"exit 3", three.path().string(), {}, 3, 0, "Some(3)"},
        {"kill -9", "/bin/sh", {"-c", "kill -9 $$"}, std::nullopt, 9, "None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Command cmd;
        cmd.program = c.program;
        cmd.arguments = c.args;
        auto status = run(std::move(cmd));
        // A non-zero exit or a death by signal still counts as a completed run. The result holds
        // an error only when the run itself failed, as in the second table below.
        ASSERT_TRUE(status) << status.error().message();
        EXPECT_EQ(status->code, c.code);
        EXPECT_EQ(status->signal, c.signal);
        // Comparing an empty optional with 0 yields false, so the killed child is expected to be
        // unsuccessful without a case of its own.
        EXPECT_EQ(status->success(), c.code == 0);
        EXPECT_EQ(status->debug_code(), c.debug);
        EXPECT_FALSE(status->timed_out);
    }

    struct Failure {
        std::string name;
        Command cmd;
        std::string text;
    };
    std::vector<Failure> failures;
    failures.push_back({"missing", {}, "No such file or directory (os error 2)"});
    failures.back().cmd.program = (dir_.path() / "missing").string();
    failures.push_back({"not executable", {}, "Permission denied (os error 13)"});
    failures.back().cmd.program = not_executable.string();
    failures.push_back({"NUL in argument", {}, std::string(common::process::kNulByteText)});
    failures.back().cmd.program = "/bin/true";
    // The explicit length 3 is needed: built from the literal alone, the string would stop at the
    // NUL and hold just "a".
    failures.back().cmd.arguments = {std::string("a\0b", 3)};
    failures.push_back({"NUL in value", {}, std::string(common::process::kNulByteText)});
    failures.back().cmd.program = "/bin/true";
    failures.back().cmd.environment = {{"QNL_X", std::string("a\0b", 3)}};
    // Not const, because each command is moved into its run.
    for (auto& f : failures) {
        SCOPED_TRACE(f.name);
        auto status = run(std::move(f.cmd));
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), f.text);
    }
}

TEST_F(ProcessTest, StreamsAreDrainedIndependently) {
    // Over 1 MiB on stderr before anything on stdout: a serial drain deadlocks.
    Install prog(dir_.path() / "prog");
    // This is far more than a pipe holds (64 KiB by default on Linux), so the child blocks on
    // stderr until someone reads it and cannot reach the stdout step before then.
    prog.plan("err-repeat 20000 0123456789012345678901234567890123456789012345678901234567890123456789\\n\n"
              "out-repeat 3 line\\n\n");
    Command cmd = fake(prog);
    Lines out, err;
    cmd.standard_output = Output::lines(out.sink());
    cmd.standard_error = Output::lines(err.sink());
    auto status = run(std::move(cmd));
    ASSERT_TRUE(status) << status.error().message();
    // Checked as soon as the run returns, so output still in the pipe when the child exits must be
    // delivered before the result.
    EXPECT_EQ(err.get().size(), 20000u);
    EXPECT_EQ(out.get(), (std::vector<std::string>{"line", "line", "line"}));
}

TEST_F(ProcessTest, OutputToAFileAndInvalidBytesReplaced) {
    Install prog(dir_.path() / "prog");
    // The doubled backslashes leave escapes in the plan for the fake to expand, while the real
    // line feed separates two plan steps.
    prog.plan("out {\"a\":1}\n"
              "err one\\r\\ntwo\\rstill\\n\\n\\xff\\xfebad\\nlast");
    const auto file = dir_.path() / "out.json";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    Command cmd = fake(prog);
    // The descriptor is handed over here, and the test does not close it itself.
    cmd.standard_output = Output::file(common::process::UniqueFd(fd));
    Lines err;
    cmd.standard_error = Output::lines(err.sink());
    auto status = run(std::move(cmd));
    ASSERT_TRUE(status) << status.error().message();
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file holds the child's bytes as written: no line end is added to output that lacks one.
    EXPECT_EQ(text, "{\"a\":1}");
    // The CR before a line feed is dropped, but the lone one inside "two\rstill" stays. The second
    // of two line feeds gives an empty line, and \xff and \xfe each become one U+FFFD. The literal
    // is split before "bad" because those letters are hex digits and would extend the escape.
    EXPECT_EQ(err.get(), (std::vector<std::string>{"one", "two\rstill", "", "\xEF\xBF\xBD\xEF\xBF\xBD" "bad", "last"}));
}

TEST(LineSplitter, SplitsAtLineFeedsAndBoundsLongLines) {
    const std::string big(100 * 1024, 'x');
    // "é" (2 bytes) placed across the 64 KiB cut.
    std::string cut_inside(65535, 'a');
    // The a's fill bytes 0 to 65534, so a cut at 65536 would part C3 from A9. The piece must end
    // one byte early, at 65535, and the next line becomes "éb".
    cut_inside += "\xC3\xA9";
    cut_inside += "b\n";
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    // Chunks stand for separate reads. The long line has 102400 bytes and gives pieces of 65536
    // and 36864. A line of exactly 65536 stays whole, with no empty piece after it. In "\xC3("
    // only the stray lead byte is replaced, since "(" is a valid character by itself.
    const std::vector<Case> cases = {
        {"line feed", {"a\nb\n"}, {"a", "b"}},
        {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
        {"crlf split across reads", {"a\r", "\nb"}, {"a", "b"}},
        {"lone cr", {"a\rb\n"}, {"a\rb"}},
        {"no final line feed", {"a\nrest"}, {"a", "rest"}},
        {"empty lines", {"\n\n"}, {"", ""}},
        {"nothing", {""}, {}},
        {"invalid utf-8", {"\xC3(\n"}, {"\xEF\xBF\xBD("}},
        {"utf-8 split across reads", {"\xC3", "\xA9\n"}, {"\xC3\xA9"}},
        {"long line in pieces", {big.substr(0, 50000), big.substr(50000) + "\n"},
         {std::string(65536, 'x'), std::string(100 * 1024 - 65536, 'x')}},
        {"piece cut before a character", {cut_inside}, {std::string(65535, 'a'), "\xC3\xA9" "b"}},
        {"exactly the limit", {std::string(65536, 'y') + "\n"}, {std::string(65536, 'y')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        LineSplitter splitter([&](std::string_view line) { got.emplace_back(line); });
        for (const auto& chunk : c.chunks) splitter.feed(chunk);
        // Delivers what follows the last line feed, such as "rest" in "a\nrest". When nothing is
        // left over it must not add an empty line.
        splitter.finish();
        EXPECT_EQ(got, c.lines);
    }
}

// A secret that straddles where a long line is cut is masked all the same,
// with or without a line end in sight, however the bytes arrive.
TEST(LineSplitter, NoCutSplitsASecret) {
    const std::string secret = "hunter2secret";
    const std::size_t max = LineSplitter::kMaxLineBytes;
    // The secret starts 4 bytes before the cut.
    const std::string across = std::string(max - 4, 'a') + secret + "tail";
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
    };
    // The secret has 13 bytes from offset max - 4, so it ends at max + 9. A first chunk of max + 2
    // bytes therefore holds "hunter", and one of max + 1 holds "hunte": the limit is already
    // passed while the secret is still incomplete.
    const std::vector<Case> cases = {
        {"whole line", {across + "\n"}},
        {"no line end, one read", {across}},
        {"no line end, cut inside the secret's arrival", {across.substr(0, max + 2), across.substr(max + 2)}},
        {"no line end, the secret arriving byte by byte",
         {across.substr(0, max + 1), across.substr(max + 1, 1), across.substr(max + 2, 1), across.substr(max + 3),
          std::string(2 * max, 'b')}},
        {"line end later", {across.substr(0, max + 1), across.substr(max + 1) + std::string(max, 'c') + "\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        LineSplitter splitter([&](std::string_view line) { got.emplace_back(line); },
                              common::text::SecretMask({secret, "s3"}));
        for (const auto& chunk : c.chunks) splitter.feed(chunk);
        splitter.finish();
        std::string joined;
        for (const auto& piece : got) {
            EXPECT_LE(piece.size(), max);
            // A cut exactly at the limit would leave "hunt" at the end of one piece and "cret"
            // inside the next, so either fragment reveals a split secret.
            EXPECT_EQ(piece.find("hunt"), std::string::npos);
            EXPECT_EQ(piece.find("cret"), std::string::npos);
            joined += piece;
        }
        // The a's (max - 4) and "***tail" (7) make max + 3 characters. Comparing just that prefix
        // leaves out the b or c padding that some cases append.
        EXPECT_EQ(joined.substr(0, max + 3), std::string(max - 4, 'a') + "***tail");
    }
}

TEST_F(ProcessTest, EndlessOutputWithoutLineEndsArrivesInPieces) {
    Install prog(dir_.path() / "prog");
    prog.plan("err-repeat 300000 z\n");
    Command cmd = fake(prog);
    Lines err;
    cmd.standard_error = Output::lines(err.sink());
    auto status = run(std::move(cmd));
    ASSERT_TRUE(status);
    const auto lines = err.get();
    // Four full pieces take 262144 of the 300000 bytes, and the fifth holds the remaining 37856.
    // It has no line feed either and comes out when the stream ends.
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i].size(), 65536u);
    EXPECT_EQ(lines[4].size(), 300000u - 4 * 65536u);
}

TEST_F(ProcessTest, AHelperHoldingAPipeDoesNotHoldUpTheRun) {
    Install prog(dir_.path() / "prog");
    const auto fifo = dir_.path() / "helper.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // While the helper holds the write end of stderr, the pipe does not reach its end. The run has
    // to finish because the child exited, yet still deliver "after", which is written once the
    // helper is there.
    prog.plan("err before\\n\nhelper " + fifo.string() + "\nerr after\\n\nexit 0\n");
    Command cmd = fake(prog);
    Lines err;
    cmd.standard_error = Output::lines(err.sink());
    auto status = run(std::move(cmd));
    // Released before the checks, so a failed assertion cannot leave the helper waiting on the
    // FIFO.
    fake_scanner::release_fifo(fifo);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_TRUE(status->success());
    EXPECT_EQ(err.get(), (std::vector<std::string>{"before", "after"}));
}

TEST_F(ProcessTest, ACancelledRunGoesOnRelayingAndReapsItsChild) {
    Install prog(dir_.path() / "prog");
    const auto fifo = dir_.path() / "release.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    prog.plan("err started\\n\nwait-fifo " + fifo.string() + "\nerr released\\n\nexit 0\n");
    Command cmd = fake(prog);
    auto err = std::make_shared<Lines>();
    // The sink shares ownership of the lines, because relaying goes on after the caller has its
    // result. Building the inner sink anew for each line is fine, as the captured pointer keeps
    // its target alive.
    cmd.standard_error = Output::lines([err](std::string_view line) { err->sink()(line); });

    // A signal is not thread-safe: the run and the emit share one strand, or
    // the emit could race the run on the context's other thread.
    auto strand = asio::make_strand(ctx_);
    asio::cancellation_signal cancel;
    auto future = asio::co_spawn(strand, runner_->run(std::move(cmd)),
                                 asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    // The first line proves that the child is running and being relayed, so the cancellation hits
    // a run in progress and not one yet to start.
    ASSERT_TRUE(wait_until([&] { return err->get().size() == 1; }));
    asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
    auto status = future.get();
    // The child is still waiting on the FIFO here, so the caller gets its error without waiting
    // for the child to end.
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), common::process::kCancelledText);

    const auto records = prog.records();
    ASSERT_EQ(records.size(), 1u);
    const int pid = records[0]["pid"].get<int>();
    EXPECT_TRUE(fake_scanner::is_child(pid));  // never killed
    fake_scanner::release_fifo(fifo);
    // Nobody awaits the run any more, so the test has to poll for the late line.
    EXPECT_TRUE(wait_until([&] { return err->get().size() == 2; }));
    EXPECT_EQ(err->get().back(), "released");
    // Reaped: no zombie left behind.
    EXPECT_TRUE(wait_until([&] { return !fake_scanner::is_child(pid); }));
}

// What the caller hands the run to keep (the lock of the file the program
// writes) lives until the program is reaped, not until the caller gives up.
TEST_F(ProcessTest, ACancelledRunKeepsWhatItHoldsUntilItsChildIsReaped) {
    Install prog(dir_.path() / "prog");
    const auto fifo = dir_.path() / "release.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    prog.plan("wait-fifo " + fifo.string() + "\nexit 0\n");
    Command cmd = fake(prog);
    auto held = std::make_shared<int>(1);
    const std::weak_ptr<int> watch = held;
    // Moving leaves the test with only a weak pointer, so the watch expires at the moment the run
    // lets go of the object.
    cmd.hold = std::move(held);

    auto strand = asio::make_strand(ctx_);
    asio::cancellation_signal cancel;
    auto future = asio::co_spawn(strand, runner_->run(std::move(cmd)),
                                 asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    // This child prints nothing, so its record is the sign that it has started.
    ASSERT_TRUE(wait_until([&] { return prog.records().size() == 1; }));
    asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
    auto status = future.get();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), common::process::kCancelledText);
    const int pid = prog.records()[0]["pid"].get<int>();
    EXPECT_TRUE(fake_scanner::is_child(pid));
    EXPECT_FALSE(watch.expired());

    fake_scanner::release_fifo(fifo);
    // The order of these two checks is the point: the test waits for the hold to go, then looks
    // for the child once without waiting. Dropping the hold before reaping could fail the second
    // check.
    EXPECT_TRUE(wait_until([&] { return watch.expired(); }));
    EXPECT_FALSE(fake_scanner::is_child(pid));  // reaped before the hold went

    // A run that ends normally drops it as well.
    Command quick;
    quick.program = "/bin/true";
    auto again = std::make_shared<int>(2);
    const std::weak_ptr<int> watch_again = again;
    quick.hold = std::move(again);
    ASSERT_TRUE(run(std::move(quick)));
    // Checked without polling: after a normal end the hold must be gone by the time the result
    // arrives.
    EXPECT_TRUE(watch_again.expired());
}

// A relayed stream whose read fails ends the run with the read error at once,
// not as the end of the stream; the child is reaped when it ends.
TEST_F(ProcessTest, AReadErrorIsReportedAndTheChildStillReaped) {
    common::process::PosixRunnerOptions options;
    // Stands in for the runner's pipe creation and keeps the usual convention: 0 or -1 as the
    // result, the reading end in fds[0] and the writing end in fds[1].
    options.make_pipe = [](int (&fds)[2]) {
        int child[2], other[2];
        if (::pipe2(child, O_CLOEXEC) != 0) return -1;
        if (::pipe2(other, O_CLOEXEC) != 0) return -1;
        ::close(child[0]);
        ::close(other[0]);
        fds[0] = other[1];  // the write end of a pipe: reading it fails
        // The child gets a real write end whose reader is already closed. That does no harm here
        // because the plan writes nothing.
        fds[1] = child[1];
        return 0;
    };
    auto runner = common::process::make_posix_process_runner(options);
    Install prog(dir_.path() / "prog");
    const auto fifo = dir_.path() / "release.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    prog.plan("wait-fifo " + fifo.string() + "\nexit 0\n");
    Command cmd = fake(prog);
    Lines err;
    cmd.standard_error = Output::lines(err.sink());
    auto future = asio::co_spawn(ctx_, runner->run(std::move(cmd)), asio::use_future);
    // The child cannot end until the FIFO is released further down, so a run that waited for it
    // would never finish. The bounded wait turns that into a failure instead of a hang.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto status = future.get();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), "Bad file descriptor (os error 9)");

    // The run may fail before the child has recorded itself, so the pid can be read only after
    // this wait.
    ASSERT_TRUE(wait_until([&] { return prog.records().size() == 1; }));
    const int pid = prog.records()[0]["pid"].get<int>();
    fake_scanner::release_fifo(fifo);
    EXPECT_TRUE(wait_until([&] { return !fake_scanner::is_child(pid); }));
}

TEST_F(ProcessTest, ATimeLimitKillsThenReaps) {
    Install prog(dir_.path() / "prog");
    const auto fifo = dir_.path() / "never.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nothing ever releases this FIFO, so only the time limit can end the child.
    prog.plan("wait-fifo " + fifo.string() + "\n");
    Command cmd = fake(prog);
    Lines out;
    cmd.standard_output = Output::lines(out.sink());
    cmd.time_limit = std::chrono::milliseconds(100);
    auto status = run(std::move(cmd));
    // Unlike a cancellation, an expired limit yields a status and not an error. The timed_out flag
    // tells it apart from a child killed by someone else, which also shows signal 9 but leaves the
    // flag unset.
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_TRUE(status->timed_out);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_FALSE(status->success());
    // Reaped before the run returned. The kill may land before the fake has
    // recorded itself, so the check is on this process's children, not on a pid.
    EXPECT_THAT(fake_scanner::children(), ::testing::IsEmpty());

    // A program that ends in time is not marked.
    Command quick;
    quick.program = "/bin/true";
    // Far longer than the program needs, which shows that the mark comes from reaching a limit and
    // not from merely having one.
    quick.time_limit = std::chrono::seconds(30);
    auto ok = run(std::move(quick));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->success());
    EXPECT_FALSE(ok->timed_out);
}

}  // namespace
