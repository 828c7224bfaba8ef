/*
 * Runs 200 producers at once against one event bus, while an agent writer moves their scans into a
 * file datastore, and then compares each stored file with what the bus accepted. Each producer
 * fills its own Produced entry, and the test reads the paths only after all producers have been
 * joined. The writer is started before the producers and shut down after the summaries show every
 * scan as filed, or the wait runs out.
 */
#include <gtest/gtest.h>

#include <random>

#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "fs_accumulator_server_lib/repository/file_agent_scans_and_objects.hpp"
#include "fs_accumulator_server_lib/service/agent_writer.hpp"
#include "support.hpp"

namespace {

using namespace accumulator_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace eb = fs_accumulator_server_lib::event_bus;
namespace aw = fs_accumulator_server_lib::service::agent_writer;
namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
using Bus = eb::channel_agent_event_bus::ChannelAgentEventBus<R>;
using Store = fas::FileAgentScansAndObjects<R>;

// What one producer had accepted, in order.
struct Produced {
    std::string host;
    Uuid scan;
    std::vector<std::string> paths;
};

// Writes its results through the reference, so the element must stay in place until the coroutine
// ends. The seed fixes the number, length and letters of the paths for each producer; only the
// interleaving varies between runs.
asio::awaitable<void> produce(std::shared_ptr<Bus> bus, Produced& out, unsigned seed) {
    std::mt19937 rng(seed);
    R::AgentScanStartedEvent started{out.scan, uuid(900), host(out.host), UtcTime(1, 0)};
    auto reg = co_await bus->register_new_scan(std::move(started));
    EXPECT_TRUE(reg);
    // Between 1 and 40 objects, never none.
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
        // The running number makes every path of a host distinct, so a lost, repeated or swapped
        // event changes the list. The filler of 10 to 3,009 letters varies the record size.
        std::string path = out.host + ":" + std::to_string(i) + ":" + std::string(10 + rng() % 3000, 'a' + static_cast<char>(rng() % 26));
        R::ScannedObjectEvent event{out.scan, Object{path}, UtcTime(2, 0)};
        // The event holds a copy of the path. The original is recorded only once the bus has
        // accepted it, so a refused object is not expected in the file.
        auto sent = co_await bus->register_scanned_object(std::move(event));
        if (sent) out.paths.push_back(std::move(path));
    }
    R::AgentScanCompletedEvent done{out.scan, UtcTime(3, 0)};
    auto completed = co_await bus->report_scan_completed(std::move(done));
    EXPECT_TRUE(completed);
}

TEST(Loss, EveryAcceptedEventOfACompletedScanIsStoredOnceInOrder) {
    TempDir tmp;
    auto rt = make_runtime(4);
    auto made = Store::with_options(tmp.path(), 10s, 3600s);
    ASSERT_TRUE(made);
    auto store = *made;
    // Sized once and never grown, because the producers hold references to its elements.
    std::vector<Produced> produced(200);
    for (unsigned i = 0; i < produced.size(); ++i) produced[i] = Produced{"p" + std::to_string(i), uuid(i + 1), {}};
    // The lambda captures nothing and takes all it needs as parameters, which live in the
    // coroutine frame and do not depend on the temporary closure.
    rt->block_on([](asio::any_io_executor ex, std::shared_ptr<Store> store, std::vector<Produced>& produced) -> asio::awaitable<void> {
        auto bus = Bus::create(ex, {.item_timeout = 10s});
        aw::AgentWriter<R> writer;
        const aw::WriterOptions options{.runs = 60, .pause = 10ms};
        co_await writer.spawn_service(bus, store, 64, options);
        common::runtime::TaskSet<> producers(ex);
        for (unsigned i = 0; i < produced.size(); ++i) producers.spawn(produce(bus, produced[i], i));
        // An empty result means that no producer is left.
        for (;;) {
            auto end = co_await producers.join_next();
            if (!end) break;
            EXPECT_FALSE(end->failed());
        }
        // Searches the raw text, so it relies on the pretty form with one space after the colon. A
        // summary that does not exist yet reads as empty and counts as not filed.
        auto all_filed = [&] {
            // Filed and recorded: the summary is updated after the move.
            for (const auto& p : produced)
                if (read_file(store->file_path(fas::Entity::host_info(p.host))).find("\"completed_scans_count\": 1") ==
                    std::string::npos)
                    return false;
            return true;
        };
        // Waits at least 30 s (3,000 times 10 ms) before giving up.
        for (int i = 0; i < 3000 && !all_filed(); ++i) {
            asio::steady_timer t(ex, 10ms);
            co_await t.async_wait(asio::use_awaitable);
        }
        EXPECT_TRUE(all_filed());
        co_await writer.shutdown();
    }(rt->executor(), store, produced));

    std::size_t total = 0;
    for (const auto& p : produced) {
        SCOPED_TRACE(p.host);
        const std::string text = read_file(store->file_path(fas::Entity::objects(p.host, p.scan)));
        std::vector<std::string> paths;
        std::size_t start = 0;
        bool completed = false;
        while (start < text.size()) {
            const auto nl = text.find('\n', start);
            // Every record must end in a newline; a cut-off last line fails here.
            ASSERT_NE(nl, std::string::npos);
            auto line = nlohmann::json::parse(text.substr(start, nl - start));
            start = nl + 1;
            if (line.contains("ScannedObjectEvent")) paths.push_back(line["ScannedObjectEvent"]["object"]["path"]);
            else completed = line.contains("AgentScanCompletedEvent");
        }
        EXPECT_TRUE(completed);
        // Comparing whole vectors checks loss, repetition and order together.
        EXPECT_EQ(paths, p.paths);
        total += paths.size();
        auto info = nlohmann::json::parse(read_file(store->file_path(fas::Entity::host_info(p.host))));
        EXPECT_EQ(info["completed_scans_count"], 1);
    }
    // Every producer sends at least one object, so 200 is the floor if all are accepted; more
    // shows that scans with several objects took part.
    EXPECT_GT(total, 200u);
}

}  // namespace
