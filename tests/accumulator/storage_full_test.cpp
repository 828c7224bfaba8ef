// The bus's limit on open scans as agents meet it: 65,536 registrations are
// all taken, the next one is refused with the bus's StorageIsFull text, and
// the refusal leaves the others untouched. The bus's retry pause is
// shortened; the registrations themselves are the slow part.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "fixture.hpp"
#include "fs_accumulator_server_lib/repository/file_agent_scans_and_objects.hpp"
#include "fs_accumulator_server_lib/repository/file_ops.hpp"

namespace accumulator_tests {
namespace {

namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
namespace eb = fs_accumulator_server_lib::event_bus;
using namespace std::chrono_literals;

constexpr std::string_view kPermitPrefix = R"({"scan_permit":")";

constexpr std::size_t kHosts = 8;

fs_agent::Request registration(std::size_t host) {
    return {"/v1/register_new_scan", R"({"agent_group_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","agent_host_info":)" +
                                         fs_agent::host_json("full-" + std::to_string(host)) + "}"};
}

// The summaries of the hosts, held: every scan the writer takes waits for
// its host's summary, its queue open and nothing written, so the limit is
// reached without 65,536 files. On every way out the waiting scans end at
// once on summaries that do not read, before the accumulator stops
// (cancelling 65,535 waits one by one takes minutes).
class HeldSummaries {
public:
    explicit HeldSummaries(Accumulator& acc) : acc_(acc) {
        for (std::size_t h = 0; h < kHosts; ++h) {
            paths_.push_back(fas::get_file_path(fas::datastore_dir(acc.datastore().string()),
                                                fas::Entity::host_info("full-" + std::to_string(h))));
            locks_.push_back(acc.runtime().block_on(fas::acquire_write_lock(paths_.back())));
        }
    }
    ~HeldSummaries() {
        for (std::size_t h = 0; h < kHosts; ++h) {
            std::ofstream(paths_[h]) << "not a summary";
            locks_[h].release();
        }
        EXPECT_TRUE(wait_until([] { return fas::FILE_LOCKS().size_for_test() == 0; }));
        acc_.runtime().block_on(acc_.server()->shutdown());
    }
    bool all_held() const {
        return std::all_of(locks_.begin(), locks_.end(), [](const fas::FileLock& l) { return static_cast<bool>(l); });
    }

private:
    Accumulator& acc_;
    std::vector<std::string> paths_;
    std::vector<fas::FileLock> locks_;
};

TEST(AccumulatorStorageFull, TheRegistrationPastTheLimitIsRefusedAndTheOthersStayOpen) {
    auto options = fast_options();
    options.server.handshake_timeout = 120s;
    options.server.idle_timeout = 120s;
    options.bus.capacity_checks = 3;
    options.bus.capacity_pause = 1ms;
    // Every scan taken by the writer at once, so the bus's limit is the one met.
    Accumulator acc(false, "127.0.0.1:0", options, 65535);

    HeldSummaries held(acc);
    ASSERT_TRUE(held.all_held());

    constexpr std::size_t kThreads = kHosts, kBatch = 128;
    constexpr std::size_t kPerThread = eb::MAX_SCANNED_OBJECTS_QUEUE_COUNT / kThreads;
    std::vector<std::vector<std::string>> permits(kThreads);
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto client = fs_agent::connect(acc.endpoint(), fs_agent::Protocol::h2);
            const std::vector<fs_agent::Request> batch(kBatch, registration(t));
            while (permits[t].size() < kPerThread) {
                for (const auto& reply : client->calls(batch)) {
                    if (reply.status != 200 || !reply.body.starts_with(kPermitPrefix)) {
                        failures[t] = std::to_string(reply.status) + " " + reply.body + reply.error;
                        return;
                    }
                    permits[t].push_back(reply.body.substr(kPermitPrefix.size(), 36));
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> distinct;
    for (std::size_t t = 0; t < kThreads; ++t) {
        ASSERT_EQ(failures[t], "") << "thread " << t;
        distinct.insert(permits[t].begin(), permits[t].end());
    }
    ASSERT_EQ(distinct.size(), eb::MAX_SCANNED_OBJECTS_QUEUE_COUNT);

    auto client = fs_agent::connect(acc.endpoint(), fs_agent::Protocol::http1);
    const auto refused = client->call(registration(0));
    EXPECT_EQ(refused.status, 400) << refused.body << refused.error;
    EXPECT_FALSE(refused.content_type);
    // The bus's refusal inside the handler's error, the refused scan id in both.
    const std::string prefix = "EventBusError { message: \"Couldn't register new scan id: ";
    ASSERT_TRUE(refused.body.starts_with(prefix)) << refused.body;
    const std::string refused_id = refused.body.substr(prefix.size(), 36);
    EXPECT_EQ(refused.body,
              prefix + refused_id +
                  "\", cause: StorageIsFull { message: \"`ChannelAgentEventBus`: Still too many ongoing scans (65536, "
                  "after retrying 3 times) while attempting to start yet another `scan_id` " +
                  refused_id +
                  ". Please either wait until some other scan finishes to try again on increase the FS Accumulator "
                  "`MAX_SCANNED_OBJECTS_QUEUE_COUNT` limit (currently, 65536).\" } }");
    EXPECT_FALSE(distinct.contains(refused_id));

    // The refusal took no room and closed nothing: the next one is refused
    // alike, and a registered scan still takes objects.
    EXPECT_EQ(client->call(registration(0)).status, 400);
    const auto& open = *distinct.begin();
    const auto accepted = client->call({"/v1/accumulate_metadata", R"({"scan_permit":")" + open +
                                                                       R"(","scanned_object":)" +
                                                                       fs_agent::object_json(1, 200) + "}"});
    EXPECT_EQ(accepted.status, 200) << accepted.body << accepted.error;
}

}  // namespace
}  // namespace accumulator_tests
