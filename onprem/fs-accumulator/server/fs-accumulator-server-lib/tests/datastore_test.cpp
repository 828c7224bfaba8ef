#include <gtest/gtest.h>

#include "fs_accumulator_server_lib/repository/file_agent_scans_and_objects.hpp"
#include "support.hpp"

namespace {

using namespace accumulator_test;
namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
using Store = fas::FileAgentScansAndObjects<R>;
using Entity = fas::Entity;
using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(DatastoreLayout, SevenPathsByPlainConcatenation) {
    const Uuid s = uuid(1);
    const std::string S = s.to_string();
    const std::string d = "/data/";
    EXPECT_EQ(fas::get_file_path(d, Entity::host_info("web01")), "/data/host_web01.info");
    EXPECT_EQ(fas::get_file_path(d, Entity::objects("web01", s)), "/data/host_web01_scan_" + S + ".objects");
    EXPECT_EQ(fas::get_file_path(d, Entity::ongoing("web01", s)), "/data/ongoing/web01." + S);
    EXPECT_EQ(fas::get_file_path(d, Entity::cancelled("web01", s)), "/data/cancelled/web01." + S);
    EXPECT_EQ(fas::get_file_path(d, Entity::past("web01", s)), "/data/past_scans/web01." + S + ".xz");
    EXPECT_EQ(fas::get_file_path(d, Entity::vanished_host_info("web01")), "/data/vanished_hosts/host_web01.info");
    EXPECT_EQ(fas::get_file_path(d, Entity::vanished_scan("web01", s)), "/data/vanished_hosts/web01." + S);
    EXPECT_EQ(fas::datastore_dir(""), "/");
    EXPECT_EQ(fas::datastore_dir("/a/b"), "/a/b/");
    EXPECT_EQ(fas::datastore_dir("/a/b/"), "/a/b/");
}

TEST(DatastoreStore, FirstScanCreatesSummaryAndObjectsFile) {
    TempDir tmp;
    auto rt = make_runtime();
    auto store = Store::with_options(tmp.path() + "/ds", 5s, 3600s);
    ASSERT_TRUE(store);
    const Uuid s = uuid(1);
    auto result = rt->block_on([](std::shared_ptr<Store> store, Uuid s) -> asio::awaitable<fas::Result<void>> {
        std::vector<R::ScanEvent> events{object_event(s, "/etc/a"), object_event(s, "/etc/b"), completed_event(s)};
        auto r = co_await store->upsert_agent_scan_and_events(summary(host("web01"), s),
                                                              common::runtime::vector_stream(std::move(events)));
        co_return r;
    }(*store, s));
    ASSERT_TRUE(result) << result.error().text();
    const std::string objects = read_file(tmp.path() + "/ds/host_web01_scan_" + s.to_string() + ".objects");
    EXPECT_EQ(objects,
              "{\"ScannedObjectEvent\":{\"scan_id\":\"" + s.to_string() +
                  "\",\"object\":{\"path\":\"/etc/a\"},\"received_at\":\"2023-11-14T22:13:20Z\"}}\n"
                  "{\"ScannedObjectEvent\":{\"scan_id\":\"" + s.to_string() +
                  "\",\"object\":{\"path\":\"/etc/b\"},\"received_at\":\"2023-11-14T22:13:20Z\"}}\n"
                  "{\"AgentScanCompletedEvent\":{\"scan_id\":\"" + s.to_string() +
                  "\",\"completed_at\":\"2023-11-14T22:15:00Z\"}}\n");
    const std::string info = read_file(tmp.path() + "/ds/host_web01.info");
    EXPECT_NE(info.find("\"completed_scans_count\": 1"), std::string::npos) << info;
    EXPECT_EQ(info.back(), '}');
}

}  // namespace
