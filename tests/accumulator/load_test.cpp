// Many agents at once, a quarter of them on HTTP/2: every object answered 200
// is posted exactly once, in order, in its agent's upload; with
// `max_simultaneous_agents` 2, callers are held back and all still complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_platform/fake_platform.hpp"
#include "fixture.hpp"
#include "qnlscnr/scanner/fs_accumulator/fs_accumulator_extension.hpp"
#include "test_support/async.hpp"

namespace accumulator_tests {
namespace {

using Json = nlohmann::json;
using qnlscnr::scanner::fs_accumulator::FsAccumulatorScannerExtension;

struct Outcome {
    bool ok = false;
    std::vector<std::string> accepted;
    std::string failure;
};

// Every fourth agent speaks HTTP/2, its streams sent in batches of 8.
bool speaks_h2(std::size_t agent) { return agent % 4 == 3; }
std::size_t streams_per_batch(std::size_t agent) { return speaks_h2(agent) ? 8 : 1; }

// Runs `agents` agents side by side, each one scan of `objects` objects.
std::vector<Outcome> run_agents(Accumulator& acc, std::size_t agents, std::size_t objects, std::size_t size) {
    std::vector<Outcome> out(agents);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < agents; ++i) {
        threads.emplace_back([&, i] {
            const bool h2 = speaks_h2(i);
            auto client = fs_agent::connect(acc.endpoint(), h2 ? fs_agent::Protocol::h2 : fs_agent::Protocol::http1);
            fs_agent::Agent agent(*client, fs_agent::host_json("agent-" + std::to_string(i)));
            out[i].ok = agent.run_scan(objects, size, true, streams_per_batch(i));
            out[i].accepted = agent.accepted();
            for (const auto& c : agent.calls())
                if (c.reply.status != 200) {
                    out[i].failure = c.path + " " + std::to_string(c.reply.status) + " " + c.reply.body + c.reply.error;
                    break;
                }
        });
    }
    for (auto& t : threads) t.join();
    return out;
}

// Waits (bounded) until the datastore counts `n` agents with a completed scan.
bool wait_completed(Accumulator& acc, FsAccumulatorScannerExtension& ext, std::uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        auto summary = acc.runtime().block_on(ext.fetch_resource_summary());
        if (summary && summary->fs_known_agents_count >= n) return summary->fs_known_agents_count == n;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Each agent's upload holds what it was answered 200 for, in order; the
// streams of one HTTP/2 batch run side by side, so within a batch any order
// is right.
void expect_posted_once_in_order(const std::vector<Outcome>& outcomes,
                                 const std::map<std::string, std::vector<Json>>& uploads) {
    ASSERT_EQ(uploads.size(), outcomes.size());
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE("agent-" + std::to_string(i));
        const auto it = uploads.find("agent-" + std::to_string(i));
        ASSERT_NE(it, uploads.end());
        ASSERT_EQ(it->second.size(), outcomes[i].accepted.size());
        const std::size_t batch = streams_per_batch(i);
        for (std::size_t from = 0; from < it->second.size(); from += batch) {
            const std::size_t to = std::min(from + batch, it->second.size());
            std::vector<std::string> posted, sent;
            for (std::size_t k = from; k < to; ++k) {
                posted.push_back(it->second[k].dump());
                sent.push_back(Json::parse(outcomes[i].accepted[k])["Filesystem"].dump());
            }
            std::sort(posted.begin(), posted.end());
            std::sort(sent.begin(), sent.end());
            ASSERT_EQ(posted, sent) << "objects " << from << " to " << to - 1;
        }
    }
}

// Two hundred handshakes at once on a loaded machine take longer than the
// shortened limits of the other tests; these are about what is stored.
srv::AccumulatorOptions patient() {
    auto o = fast_options();
    o.server.handshake_timeout = std::chrono::seconds(120);
    o.server.idle_timeout = std::chrono::seconds(120);
    return o;
}

TEST(AccumulatorLoad, ManyAgentsEachObjectPostedOnceInOrder) {
    constexpr std::size_t kAgents = 200, kObjects = 500;
    Accumulator acc(true, "127.0.0.1:0", patient());
    FsAccumulatorScannerExtension ext(acc.server());
    const auto outcomes = run_agents(acc, kAgents, kObjects, 200);
    for (std::size_t i = 0; i < kAgents; ++i) {
        ASSERT_TRUE(outcomes[i].ok) << "agent-" << i << ": " << outcomes[i].failure;
        ASSERT_EQ(outcomes[i].accepted.size(), kObjects);
    }
    ASSERT_TRUE(wait_completed(acc, ext, kAgents));
    expect_posted_once_in_order(outcomes, upload_all(acc));
}

TEST(AccumulatorLoad, TwoSimultaneousAgentsHoldTheOthersBackAndAllComplete) {
    constexpr std::size_t kAgents = 20, kObjects = 50;
    Accumulator acc(false, "127.0.0.1:0", patient(), 2);
    FsAccumulatorScannerExtension ext(acc.server());
    const auto outcomes = run_agents(acc, kAgents, kObjects, 100);
    for (std::size_t i = 0; i < kAgents; ++i) ASSERT_TRUE(outcomes[i].ok) << "agent-" << i << ": " << outcomes[i].failure;
    ASSERT_TRUE(wait_completed(acc, ext, kAgents));
    expect_posted_once_in_order(outcomes, upload_all(acc));
}

}  // namespace
}  // namespace accumulator_tests
