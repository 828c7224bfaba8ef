/*
 * Checks the logging facade through its macros and its direct calls, using small loggers that
 * count records, hold a call open or capture rendered lines. The tests cover which calls are
 * evaluated and delivered, how a logger is replaced or removed while threads are inside it, and
 * the exact lines rendered. They share the one process-wide logger and the evaluations counter, so
 * the fixture removes the logger after each test and the tests that read the counter reset it
 * first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/logging/log.hpp"
#include "common/logging/render.hpp"
#include "common/logging/testing/capture.hpp"

namespace {

using common::logging::Level;
using common::logging::Logger;
using common::logging::Record;

// Admits `max` and below for targets that start with `prefix`; counts records.
class PrefixLogger final : public Logger {
public:
    // The counters are shared with the test because set_logger takes ownership of the logger and
    // may destroy it while the test still needs the numbers. A null destroyed means nobody watches
    // the destructor.
    PrefixLogger(Level max, std::string prefix, std::shared_ptr<std::atomic<int>> count,
                 std::shared_ptr<std::atomic<bool>> destroyed = nullptr)
        : max_(max), prefix_(std::move(prefix)), count_(std::move(count)), destroyed_(std::move(destroyed)) {}
    ~PrefixLogger() override {
        if (destroyed_) destroyed_->store(true);
    }
    Level max_level() const noexcept override { return max_; }
    bool enabled(Level level, std::string_view target) const noexcept override {
        return level <= max_ && target.starts_with(prefix_);
    }
    void log(const Record&) noexcept override { count_->fetch_add(1); }

private:
    Level max_;
    std::string prefix_;
    std::shared_ptr<std::atomic<int>> count_;
    std::shared_ptr<std::atomic<bool>> destroyed_;
};

class Facade : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the test early, so no logger leaks into the next one. Removing
    // when none is installed is harmless.
    void TearDown() override { common::logging::remove_logger(); }
};

int evaluations = 0;
// Used as a field value, it reveals whether a call site evaluated its arguments.
int counted() { return ++evaluations; }

TEST_F(Facade, NothingIsEvaluatedOrWrittenWhenTheLevelIsOff) {
    auto count = std::make_shared<std::atomic<int>>(0);
    common::logging::set_logger(std::make_unique<PrefixLogger>(Level::info, "qnlscnr", count));
    evaluations = 0;

    QNL_LOG_DEBUG("qnlscnr", "debug", {"n", counted()});
    QNL_LOG_TRACE("qnlscnr", "trace", {"n", counted()});
    QNL_LOG_TEXT(Level::debug, "qnlscnr", std::to_string(counted()));
    EXPECT_EQ(evaluations, 0);
    EXPECT_EQ(count->load(), 0);

    QNL_LOG_INFO("qnlscnr", "info", {"n", counted()});
    QNL_LOG_WARN("qnlscnr::scanner", "warn");
    QNL_LOG_ERROR("qnlscnr", "error", {"a", 1}, {"b", "two"});
    QNL_LOG_TEXT(Level::info, "qnlscnr::http", "plain");
    // Of the four delivered records only the info one calls counted(), so one evaluation goes with
    // a count of four.
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(count->load(), 4);

    // The logger's routing decides per target, also for direct calls.
    QNL_LOG_ERROR("korbo", "other target", {"n", counted()});
    // A direct call has no macro check in front of it; log() asks the logger itself, and the
    // prefix does not match.
    common::logging::log(Level::error, "korbo", "direct");
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(count->load(), 4);
    EXPECT_TRUE(common::logging::enabled(Level::info, "qnlscnr::x"));
    EXPECT_FALSE(common::logging::enabled(Level::info, "korbo"));
}

TEST_F(Facade, WithoutLoggerEverythingIsDropped) {
    common::logging::remove_logger();
    evaluations = 0;
    // Without a logger the stored maximum is 0, below Level::error at 1, so even the most severe
    // level is refused.
    EXPECT_FALSE(common::logging::enabled(Level::error, "qnlscnr"));
    QNL_LOG_ERROR("qnlscnr", "dropped", {"n", counted()});
    common::logging::log_text(Level::error, "qnlscnr", "dropped");
    EXPECT_EQ(evaluations, 0);
}

TEST_F(Facade, ReplacingALoggerDestroysTheOldOne) {
    auto first_count = std::make_shared<std::atomic<int>>(0);
    auto first_gone = std::make_shared<std::atomic<bool>>(false);
    common::logging::set_logger(std::make_unique<PrefixLogger>(Level::error, "", first_count, first_gone));
    QNL_LOG_ERROR("t", "one");
    auto second_count = std::make_shared<std::atomic<int>>(0);
    common::logging::set_logger(std::make_unique<PrefixLogger>(Level::debug, "", second_count));
    // Holds as soon as set_logger returns, since it destroys the previous logger before that. The
    // empty prefix lets both loggers accept the target "t".
    EXPECT_TRUE(first_gone->load());
    QNL_LOG_DEBUG("t", "two");
    EXPECT_EQ(first_count->load(), 1);
    EXPECT_EQ(second_count->load(), 1);
}

TEST_F(Facade, RemovalWaitsForCallsInFlightAndStopsLaterOnes) {
    auto count = std::make_shared<std::atomic<int>>(0);
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    common::logging::set_logger(std::make_unique<PrefixLogger>(Level::info, "", count, destroyed));

    std::atomic<bool> removed{false};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // The main thread waits for all four starts and at least 100 records, so the removal
            // happens under real traffic.
            started.fetch_add(1);
            // Keep logging until removal, then a fixed number more.
            while (!removed.load()) QNL_LOG_INFO("t", "m", {"k", 1});
            for (int i = 0; i < 1000; ++i) QNL_LOG_INFO("t", "m", {"k", 1});
        });
    }
    while (started.load() < 4 || count->load() < 100) std::this_thread::yield();

    std::unique_ptr<Logger> logger = common::logging::remove_logger();
    ASSERT_NE(logger, nullptr);
    // No call can be inside the logger once remove_logger() has returned, so this count is final.
    // The 4 x 1000 later calls must not change it.
    const int at_removal = count->load();
    removed.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(count->load(), at_removal);
    // Removal hands the logger over alive; it is destroyed only when the returned pointer is
    // reset.
    EXPECT_FALSE(destroyed->load());
    logger.reset();
    EXPECT_TRUE(destroyed->load());
}

// Blocks inside log() until released, to hold a call in flight.
class GateLogger final : public Logger {
public:
    // inside tells the test that the call has entered, release lets it go on, and exited is set as
    // the last step of log().
    std::atomic<bool> inside{false}, release{false}, exited{false};
    Level max_level() const noexcept override { return Level::info; }
    bool enabled(Level, std::string_view) const noexcept override { return true; }
    void log(const Record&) noexcept override {
        inside.store(true);
        while (!release.load()) std::this_thread::yield();
        exited.store(true);
    }
};

TEST_F(Facade, RemovalDoesNotReturnWhileACallIsInside) {
    auto owned = std::make_unique<GateLogger>();
    // The raw pointer stays valid after the move: the facade owns the logger until removal, and
    // removed owns it from then on.
    GateLogger* gate = owned.get();
    common::logging::set_logger(std::move(owned));
    std::thread caller([] { QNL_LOG_INFO("t", "held"); });
    while (!gate->inside.load()) std::this_thread::yield();

    std::atomic<bool> removing{false};
    bool exited_before_return = false;
    std::unique_ptr<Logger> removed;
    std::thread remover([&] {
        removing.store(true);
        removed = common::logging::remove_logger();
        // Read right after the removal returns: false would mean it came back while the held call
        // was still running. The plain bool needs no atomic because the main thread reads it only
        // after the join.
        exited_before_return = gate->exited.load();
    });
    while (!removing.load()) std::this_thread::yield();
    // Give a removal that does not wait every chance to return early.
    for (int i = 0; i < 10000; ++i) std::this_thread::yield();
    gate->release.store(true);
    caller.join();
    remover.join();
    EXPECT_TRUE(exited_before_return);
    EXPECT_EQ(removed.get(), gate);
}

TEST_F(Facade, CallSitesWithTemporariesAndRuntimeTargets) {
    common::logging::testing::ScopedCapture logs(Level::debug);
    // The target must be a named string, as the macro keeps it as a view in a variable of its own
    // and a temporary would be gone by the time of the log call. Temporaries in the message and
    // fields live until that call ends.
    const std::string target = std::string("qnlscnr::") + "scanner::clm";
    const std::vector<std::string> certs = {"a", "b"};
    const std::optional<int> none;
    QNL_LOG_INFO(target, "Fetched " + std::to_string(certs.size()) + " certificates",
                 {"connection", std::string("conn-") + "1"}, {"count", certs.size()}, {"page", none},
                 {"ratio", 0.5}, {"body", common::logging::RawJson{R"({"k":[1]})"}});
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Keys come out in byte order, not call order. The raw JSON is inserted without quotes, the
    // empty optional becomes null, and the timestamp is the epoch, the capture's default time.
    EXPECT_EQ(lines[0], R"({"body":{"k":[1]},"connection":"conn-1","count":2,"level":"INFO",)"
                        R"("message":"Fetched 2 certificates","page":null,"ratio":0.5,)"
                        R"("timestamp":"1970-01-01 00:00:00.000"})");
    EXPECT_EQ(logs.records()[0].target, "qnlscnr::scanner::clm");
}

TEST_F(Facade, CaptureKeepsRenderedLines) {
    {
        common::logging::testing::ScopedCapture logs(Level::info);
        QNL_LOG_INFO("qnlscnr", "Quintrel scanner version", {"version", "3.25.1533"});
        QNL_LOG_DEBUG("qnlscnr", "not kept");
        QNL_LOG_TEXT(Level::warn, "qnlscnr::http", "plain text");
        const auto records = logs.records();
        // The debug record is above the capture's maximum of info, which leaves two of the three.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].line,
                  R"({"level":"INFO","message":"Quintrel scanner version","timestamp":"1970-01-01 00:00:00.000",)"
                  R"("version":"3.25.1533"})");
        EXPECT_EQ(records[1].target, "qnlscnr::http");
        EXPECT_EQ(records[1].level, Level::warn);
        EXPECT_EQ(records[1].line, "plain text");
    }
    // The inner scope has ended, and with it the capture, so no logger is left to accept even an
    // error.
    EXPECT_FALSE(common::logging::enabled(Level::error, "qnlscnr"));
}

}  // namespace
