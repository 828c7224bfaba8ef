// The KVX scan and heartbeat against the fake key-management service and the
// fake platform over mutual TLS: paging by name, groups, failures, the paging
// stops and the account-id memo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "common/utils/host_name.hpp"
#include "fake_kms/fake_kms.hpp"
#include "fake_platform/fake_platform.hpp"
#include "korbo/testing/account_builders.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/scanner/kvx/kvx_scanner_service.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"

namespace qnlscnr::scanner::kvx {
namespace {

namespace asio = boost::asio;
using fake_kms::FakeKms;
using ::testing::HasSubstr;
using Json = nlohmann::ordered_json;

constexpr const char* kConnection = "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e";
constexpr const char* kScan = "c232ab00-9414-11ec-b3c8-9f6bdeced846";

tarvesta_api_model::generated::Scan pending_scan() {
    tarvesta_api_model::generated::Scan scan;
    scan.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
    scan.connection_id = *common::text::Uuid::parse(kConnection);
    return scan;
}

// A security object as the service lists it, with the required members.
std::string object_json(const std::string& name, std::size_t index, const std::string& group) {
    return R"({"acct_id":"a1c0ffee-0000-4000-8000-000000000001","created_at":"20240131T235959Z",)"
           R"("creator":{"app":"5b2f1ce6-0f3a-4a55-9b9b-2d5f7d3a1c01"},"enabled":true,"group_id":")" +
           group + R"(","key_ops":["SIGN"],"kid":")" + FakeKms::generated_kid(index) + R"(","name":)" +
           Json(name).dump() + R"(,"obj_type":"SECRET","origin":"Transient","public_only":false})";
}

const common::text::Uuid kAccount = common::text::Uuid::parse("a1c0ffee-0000-4000-8000-000000000001").value();

// An account as the service lists it; `policy` is its policy's JSON text, or
// empty for none.
std::string account_json(const std::string& policy) {
    return korbo::testing::bodies::minimal_account(kAccount, "acct",
                                                   policy.empty() ? std::nullopt : std::optional<std::string>(policy));
}

const std::string kPolicy = R"({"hmac":{"minimum_key_length":128},"legacy_policy":"allowed"})";

std::string fpe_policy(const std::string& applies_to) {
    return R"({"aes":{"fpe":{"format":{"min_length":1,"max_length":2,"char_set":[],"constraints":{"applies_to":)" +
           applies_to + "}}}}}";
}

// One KVX connection on its own fakes.
struct Stand {
    common::logging::testing::ScopedCapture& logs;
    fake_platform::FakePlatform platform;
    FakeKms kms;
    asio::io_context ioc;

    explicit Stand(common::logging::testing::ScopedCapture& l) : logs(l) {
        platform.add_pending_scan(kConnection, fake_platform::FakePlatform::scan_json(kConnection, kScan));
        kms.set_accounts(200, "[]");
        kms.set_default_group(200, fake_kms::group_template("group {id}"));
    }
    KvxScannerService service(std::string kvx_url = "") {
        if (kvx_url.empty()) kvx_url = kms.url();
        // The platform's identity is its API key; the fake platform takes any.
        const std::string yaml = "ostra:\n  url: " + platform.url() + "\nconnections:\n" +
                                 fake_kms::kvx_connection_yaml(kConnection, kvx_url);
        auto config = config::Config::from_str(yaml);
        EXPECT_TRUE(config) << (config ? "" : config.error().message());
        ServiceOptions options;
        options.host_name = std::make_shared<common::utils::FakeHostName>("agent");
        options.http.stall_timeout = std::chrono::seconds(10);
        options.http.blocking = ioc.get_executor();
        return KvxScannerService(config->ostra, *config->connections.at(0).kvx(), options);
    }
    common::Result<ScanErrors> scan() {
        auto s = service();
        auto client = common::runtime::run_until_complete(ioc, s.ostra_client());
        EXPECT_TRUE(client);
        return common::runtime::run_until_complete(ioc, s.scan(pending_scan(), *client));
    }
    std::vector<std::string> patches() const {
        std::vector<std::string> out;
        for (const auto& r : platform.received())
            if (r.method == "PATCH") out.push_back(r.body);
        return out;
    }
    std::vector<Json> posts() const {
        std::vector<Json> out;
        for (const auto& r : platform.received())
            if (r.method == "PUT") out.push_back(Json::parse(r.body));
        return out;
    }
    // The decoded start of every listing request, "" for none.
    std::vector<std::string> starts() const {
        std::vector<std::string> out;
        for (const auto& r : kms.requests()) {
            if (r.target.rfind("/crypto/v1/keys?", 0) != 0) continue;
            auto pairs = fake_kms::decode_query(r.target.substr(16));
            std::string start;
            for (const auto& [k, v] : *pairs)
                if (k == "start") start = v;
            out.push_back(start);
        }
        return out;
    }
    std::size_t lines_with(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& l : logs.lines()) n += l.find(text) != std::string::npos;
        return n;
    }
};

std::string replace_first(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

class KvxScanTest : public ::testing::Test {
protected:
    common::logging::testing::ScopedCapture logs;
    test_support::ScopedTestTrust trust;
};

TEST_F(KvxScanTest, PagesOfAThousandEachPostedBeforeTheNext) {
    struct Case {
        std::size_t objects;
        std::vector<std::size_t> items;  // per post
        std::vector<std::string> starts;
        bool all_scanned;                // "Scanned all sobjects" logged
    };
    const std::vector<Case> cases = {
        {0, {}, {""}, false},
        {999, {999}, {""}, true},
        {1000, {1000}, {"", FakeKms::generated_name(999)}, false},
        {2500, {1000, 1000, 500}, {"", FakeKms::generated_name(999), FakeKms::generated_name(1999)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objects);
        logs.clear();
        Stand stand(logs);
        stand.kms.generate_objects(c.objects, 3);
        auto errors = stand.scan();
        ASSERT_TRUE(errors) << errors.error().message();
        EXPECT_TRUE(errors->empty());
        std::vector<std::size_t> items;
        for (const auto& body : stand.posts()) items.push_back(body.at("items").size());
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(stand.starts(), c.starts);
        EXPECT_EQ(stand.lines_with("\"message\":\"Scanned all sobjects\""), c.all_scanned ? 1u : 0u);
        EXPECT_EQ(stand.lines_with("\"message\":\"No sobjects returned\""), c.all_scanned ? 0u : 1u);
        // One session, one account list, three groups requested once each.
        const auto counts = stand.kms.counters();
        EXPECT_EQ(counts.session, 1u);
        EXPECT_EQ(counts.accounts, 1u);
        EXPECT_EQ(counts.groups, std::min<std::size_t>(c.objects, 3));
    }
}

TEST_F(KvxScanTest, ACursorIsSentRawAndEncodedOnceWhateverItHolds) {
    for (const std::string cursor : {"a b/c?d", "\xc3\xa9", "x&limit=1", "1+1", "50%", "#t", "k=v"}) {
        SCOPED_TRACE(cursor);
        logs.clear();
        Stand stand(logs);
        const std::string group = FakeKms::generated_group(0);
        for (std::size_t i = 0; i < 999; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "!%03zu", i);
            stand.kms.add_object(std::string(name), object_json(name, i, group));
        }
        stand.kms.add_object(cursor, object_json(cursor, 999, group));
        for (std::size_t i = 0; i < 5; ++i) {
            const std::string after = "\xf0\x9f\x98\x80" + std::to_string(i);
            stand.kms.add_object(after, object_json(after, 1000 + i, group));
        }
        auto errors = stand.scan();
        ASSERT_TRUE(errors) << errors.error().message();
        EXPECT_TRUE(errors->empty());
        EXPECT_EQ(stand.starts(), (std::vector<std::string>{"", cursor}));
        EXPECT_EQ(stand.kms.counters().refused, 0u);
        const auto posts = stand.posts();
        ASSERT_EQ(posts.size(), 2u);
        EXPECT_EQ(posts[1].at("items").size(), 5u);
    }
}

TEST_F(KvxScanTest, AFullPageThatCannotMoveTheCursorEndsTheListingWithOneText) {
    struct Case {
        const char* name;
        fake_kms::ListingFaults faults;
        std::size_t posts;
        std::string error;
    };
    fake_kms::ListingFaults nameless;
    nameless.nameless_last = true;
    fake_kms::ListingFaults stuck;
    stuck.ignore_start = true;
    const std::vector<Case> cases = {
        {"last object without a name", nameless, 1,
         "KVX listing stopped: the last security object of a full page has no name"},
        {"start ignored", stuck, 2,
         "KVX listing stopped: the listing did not advance past " + FakeKms::generated_name(999)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stand stand(logs);
        stand.kms.generate_objects(2500);
        stand.kms.set_listing_faults(c.faults);
        auto errors = stand.scan();
        ASSERT_TRUE(errors) << errors.error().message();
        EXPECT_EQ(*errors, ScanErrors{c.error});
        EXPECT_EQ(stand.posts().size(), c.posts);
    }
}

TEST_F(KvxScanTest, FailedPagesAndPostsAndUnreadableObjects) {
    {
        SCOPED_TRACE("page 3 fails");
        Stand stand(logs);
        stand.kms.generate_objects(2500);
        fake_kms::ListingFaults f;
        f.failing_page = 3;
        stand.kms.set_listing_faults(f);
        auto errors = stand.scan();
        ASSERT_TRUE(errors);
        ASSERT_EQ(errors->size(), 1u);
        EXPECT_EQ(errors->at(0), "unexpected status code: 500 Internal Server Error\nlisting failed on page 3");
        EXPECT_EQ(stand.posts().size(), 2u);
        // Not logged: the text is the scan's error.
        EXPECT_EQ(stand.lines_with("listing failed"), 0u);
    }
    {
        SCOPED_TRACE("an unknown obj_type on page 2");
        Stand stand(logs);
        stand.kms.generate_objects(2500);
        fake_kms::ListingFaults f;
        f.unreadable_page = 2;
        stand.kms.set_listing_faults(f);
        auto errors = stand.scan();
        ASSERT_TRUE(errors);
        ASSERT_EQ(errors->size(), 1u);
        EXPECT_THAT(errors->at(0), HasSubstr("NOT-A-TYPE"));
        EXPECT_EQ(stand.posts().size(), 1u);
        EXPECT_EQ(stand.kms.counters().keys, 2u);
    }
    {
        SCOPED_TRACE("the second post fails");
        Stand stand(logs);
        stand.kms.generate_objects(2500);
        stand.platform.script_call(2, fake_platform::FakePlatform::failure(500, "store down"));
        auto errors = stand.scan();
        ASSERT_FALSE(errors);
        EXPECT_EQ(errors.error().message(), "Posting scanresults failed for " + stand.kms.url() + ". Reason: store down");
        // The first page stays posted; no third page is asked for.
        EXPECT_EQ(stand.posts().size(), 2u);
        EXPECT_EQ(stand.kms.counters().keys, 2u);
    }
}

TEST_F(KvxScanTest, AFailedGroupIsLoggedPerObjectAndNeverCached) {
    Stand stand(logs);
    stand.kms.generate_objects(1500, 1);
    stand.kms.set_group(FakeKms::generated_group(0), 500, "group store down");
    auto errors = stand.scan();
    ASSERT_TRUE(errors);
    EXPECT_TRUE(errors->empty());
    EXPECT_EQ(stand.kms.counters().group.at(FakeKms::generated_group(0)), 1500u);
    EXPECT_EQ(stand.lines_with("\"message\":\"Failed to get group type for kvx group\""), 1500u);
    for (const auto& body : stand.posts())
        for (const auto& item : body.at("items")) {
            const auto& record = item.at("details").at("details").at("details");
            EXPECT_EQ(record.at("kvx_group_name"), "");
            EXPECT_TRUE(record.at("zrb_configs").empty());
        }
}

// Every key-store form, in object and in array form, reaches each object of
// its group as its kind and address; none of the stores' secrets goes out.
TEST_F(KvxScanTest, ObjectsCarryTheirGroupsKeyStoresWithoutTheirSecrets) {
    Stand stand(logs);
    stand.kms.generate_objects(4, 2);
    stand.kms.set_group(FakeKms::generated_group(0), 200,
                        replace_first(fake_kms::group_template("stores", korbo::testing::bodies::every_zrb_connection()),
                                      "\"{id}\"", "\"" + FakeKms::generated_group(0) + "\""));
    auto errors = stand.scan();
    ASSERT_TRUE(errors) << errors.error().message();
    EXPECT_TRUE(errors->empty());
    const auto posts = stand.posts();
    ASSERT_EQ(posts.size(), 1u);
    const auto& items = posts[0].at("items");
    ASSERT_EQ(items.size(), 4u);
    const Json expected = Json::parse(R"([
        {"url":"https://zrb-2.example","zrb_type":"ncipher"},{"url":"https://zrb-3.example","zrb_type":"safenet"},
        {"url":"https://zrb-4.example","zrb_type":"aws_cloud_hsm"},{"url":"https://zrb-5.example","zrb_type":"aws_kms"},
        {"url":"https://zrb-6.example","zrb_type":"quintrel"},
        {"url":"https://zrb-7.example","zrb_type":"quintrel_fips_cluster"},
        {"url":"https://zrb-8.example","zrb_type":"azure_key_vault"},{"url":null,"zrb_type":"other"},
        {"url":null,"zrb_type":"gcp_key_ring"},
        {"url":"https://zrb-11.example","zrb_type":"ncipher"},{"url":"https://zrb-12.example","zrb_type":"safenet"},
        {"url":"https://zrb-13.example","zrb_type":"aws_cloud_hsm"},{"url":"https://zrb-14.example","zrb_type":"aws_kms"},
        {"url":"https://zrb-15.example","zrb_type":"quintrel"},
        {"url":"https://zrb-16.example","zrb_type":"quintrel_fips_cluster"},
        {"url":"https://zrb-17.example","zrb_type":"azure_key_vault"},{"url":null,"zrb_type":"other"},
        {"url":null,"zrb_type":"gcp_key_ring"}])");
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& record = items[i].at("details").at("details").at("details");
        if (i % 2 == 0) {
            EXPECT_EQ(record.at("kvx_group_name"), "stores");
            EXPECT_EQ(record.at("zrb_configs"), expected);
        } else {
            EXPECT_EQ(record.at("kvx_group_name"), "group " + FakeKms::generated_group(1));
            EXPECT_TRUE(record.at("zrb_configs").empty());
        }
    }
    EXPECT_EQ(stand.kms.counters().groups, 2u);
    std::string out;
    for (const auto& r : stand.platform.received()) out += r.body;
    for (const auto& l : logs.lines()) out += l;
    for (const char* secret : {"hsm-pin", "aws-secret", "AKIA", "q-pin", "f-pin", "cred-a", "azure-secret",
                               "c2VjcmV0LWtleQ", "cHJpdmF0ZQ", "ocid1", "svc@p.iam"})
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

TEST_F(KvxScanTest, HeartbeatLearnsTheAccountOnceAndKeepsIt) {
    Stand stand(logs);
    stand.kms.generate_objects(3);
    auto service = stand.service();
    auto client = common::runtime::run_until_complete(stand.ioc, service.ostra_client());
    ASSERT_TRUE(client);
    ASSERT_TRUE(common::runtime::run_until_complete(stand.ioc,
                                                    service.update_connection_details(*client, service.connection_id())));
    EXPECT_EQ(service.kvx_account_id(), common::text::Uuid::parse(stand.kms.account_id()).value());
    // Known now: the key-management service is not asked again, even when it fails.
    stand.kms.set_session_fault(fake_kms::SessionFault::server_error);
    ASSERT_TRUE(common::runtime::run_until_complete(stand.ioc,
                                                    service.update_connection_details(*client, service.connection_id())));
    EXPECT_EQ(stand.kms.counters().session, 1u);
    std::vector<std::string> bodies;
    for (const auto& r : stand.platform.received())
        if (r.method == "PATCH") bodies.push_back(r.body);
    ASSERT_EQ(bodies.size(), 2u);
    for (const auto& b : bodies) EXPECT_THAT(b, HasSubstr(std::string("\"kvx_account_id\":\"") + stand.kms.account_id()));
}

TEST_F(KvxScanTest, EveryPostIsLedByTheAccountPolicy) {
    Stand stand(logs);
    stand.kms.generate_objects(2500, 2);
    stand.kms.set_accounts(200, "[" + account_json(kPolicy) + "]");
    auto errors = stand.scan();
    ASSERT_TRUE(errors) << errors.error().message();
    EXPECT_TRUE(errors->empty());
    const auto posts = stand.posts();
    ASSERT_EQ(posts.size(), 3u);
    const std::vector<std::size_t> sizes = {1001, 1001, 501};
    std::size_t index = 0;
    for (std::size_t p = 0; p < posts.size(); ++p) {
        SCOPED_TRACE(p);
        const auto& items = posts[p].at("items");
        ASSERT_EQ(items.size(), sizes[p]);
        const auto& policy = items[0].at("details").at("details");
        EXPECT_EQ(policy.at("$type"), "kvx_account_cryptographic_policy");
        EXPECT_EQ(policy.size(), 24u);  // the tag and 23 members
        EXPECT_EQ(policy.at("legacy_policy"), "allowed");
        EXPECT_EQ(policy.at("hmac").at("minimum_key_length"), 128);
        EXPECT_TRUE(policy.at("aes").is_null());
        for (std::size_t i = 1; i < items.size(); ++i, ++index) {
            const auto& object = items[i].at("details");
            ASSERT_EQ(object.at("$type"), "kvx_agent");
            ASSERT_EQ(object.at("details").at("$type"), "kvx_object");
            EXPECT_EQ(object.at("details").at("kvx_account_id"), stand.kms.account_id());
            const auto& record = object.at("details").at("details");
            EXPECT_EQ(record.at("name"), FakeKms::generated_name(index));
            EXPECT_EQ(record.at("sobject_id"), FakeKms::generated_kid(index));
            const std::string group = FakeKms::generated_group(index % 2);
            EXPECT_EQ(record.at("kvx_group_id"), group);
            EXPECT_EQ(record.at("kvx_group_name"), "group " + group);
            EXPECT_EQ(record.at("key_operations"), Json::parse(R"(["encrypt","decrypt","export"])"));
        }
    }
    EXPECT_EQ(index, 2500u);
    // Each group was asked for once; the listing was never refused.
    const auto counts = stand.kms.counters();
    EXPECT_EQ(counts.groups, 2u);
    EXPECT_EQ(counts.refused, 0u);
    EXPECT_EQ(stand.lines_with("\"message\":\"Scanned sobjects\""), 3u);
    EXPECT_EQ(stand.lines_with("\"count\":1000"), 2u);
    EXPECT_EQ(stand.lines_with("\"count\":500"), 1u);
}

TEST_F(KvxScanTest, TheAccountPolicyIsTheFirstAccountsAndItsFailuresOnlyLoseIt) {
    struct Case {
        const char* name;
        unsigned status;
        std::string body;
        bool policy;              // a policy item leads the post
        std::string logged;       // the one record of the step, "" for none
        std::string error_part;   // in the record's "error"
    };
    const std::vector<Case> cases = {
        {"the first account's policy", 200, "[" + account_json(kPolicy) + "," + account_json("") + "]", true, "", ""},
        {"the first account has none", 200, "[" + account_json("") + "," + account_json(kPolicy) + "]", false, "",
         ""},
        {"no accounts", 200, "[]", false, "Accounts is empty", ""},
        {"the list fails", 500, "account store down", false, "Unable to list KVX OnPrem accounts",
         "account store down"},
        {"the list is cut short", 200, "[" + account_json(kPolicy), false, "Unable to list KVX OnPrem accounts",
         "line 1"},
        {"a key the platform cannot read", 200, "[" + account_json(fpe_policy(R"({"day":"all"})")) + "]", false,
         "Error processing KVX crypto policy from json", "line 1"},
        {"an index key", 200, "[" + account_json(fpe_policy(R"({"0":"all"})")) + "]", true, "", ""},
    };
    const std::vector<std::string> step = {"Accounts is empty", "Unable to list KVX OnPrem accounts",
                                           "Error processing KVX crypto policy from json",
                                           "Unable to fetch crypto policy"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        Stand stand(logs);
        stand.kms.generate_objects(2);
        stand.kms.set_accounts(c.status, c.body);
        auto errors = stand.scan();
        ASSERT_TRUE(errors) << errors.error().message();
        EXPECT_TRUE(errors->empty());
        const auto posts = stand.posts();
        ASSERT_EQ(posts.size(), 1u);
        const auto& items = posts[0].at("items");
        ASSERT_EQ(items.size(), c.policy ? 3u : 2u);
        EXPECT_EQ(items[0].at("details").at("details").at("$type") == "kvx_account_cryptographic_policy", c.policy);
        EXPECT_EQ(stand.kms.counters().accounts, 1u);
        EXPECT_EQ(stand.kms.counters().refused, 0u);

        std::vector<Json> records;
        for (const auto& r : logs.records()) {
            if (r.target != "qnlscnr::scanner::kvx") continue;
            Json j = Json::parse(r.line);
            for (const auto& m : step)
                if (j.value("message", "") == m) records.push_back(j);
        }
        if (c.logged.empty()) {
            EXPECT_TRUE(records.empty()) << records.size();
            continue;
        }
        ASSERT_GE(records.size(), 1u);
        EXPECT_EQ(records[0].at("message"), c.logged);
        EXPECT_EQ(records[0].at("connection"), kConnection);
        EXPECT_EQ(records[0].at("kvx"), stand.kms.url());
        if (!c.error_part.empty()) {
            EXPECT_THAT(records[0].at("error").get<std::string>(), HasSubstr(c.error_part));
        }
        // A failed list is also the scan's warning; the other outcomes are not.
        const bool listed = c.logged != "Unable to list KVX OnPrem accounts";
        ASSERT_EQ(records.size(), listed ? 1u : 2u);
        if (!listed) {
            EXPECT_EQ(records[1].at("message"), "Unable to fetch crypto policy");
            EXPECT_EQ(records[1].at("level"), "WARN");
            EXPECT_EQ(records[1].at("m"), stand.kms.url());
            EXPECT_EQ(records[1].at("error"), records[0].at("error"));
        }
    }
}

TEST_F(KvxScanTest, AFailedSessionEndsTheScanBeforeAnythingIsListed) {
    Stand stand(logs);
    stand.kms.generate_objects(3);
    stand.kms.set_session_fault(fake_kms::SessionFault::unauthorized);
    auto errors = stand.scan();
    ASSERT_FALSE(errors);
    EXPECT_EQ(errors.error().message(), "KVX authentication failed. Please check credentials.");
    EXPECT_EQ(stand.kms.counters().keys, 0u);
    EXPECT_EQ(stand.kms.counters().accounts, 0u);
    EXPECT_TRUE(stand.posts().empty());
    EXPECT_EQ(stand.lines_with("Fetching kvx crypto policy"), 0u);
}

TEST_F(KvxScanTest, HeartbeatReportsTheServiceUrlWithoutUserInfo) {
    Stand stand(logs);
    stand.kms.generate_objects(1);
    const std::string port = stand.kms.url().substr(stand.kms.url().rfind(':') + 1);
    auto service = stand.service("https://scanner:s3cret@localhost:" + port);
    auto client = common::runtime::run_until_complete(stand.ioc, service.ostra_client());
    ASSERT_TRUE(client);
    auto beat = common::runtime::run_until_complete(stand.ioc,
                                                    service.update_connection_details(*client, service.connection_id()));
    ASSERT_TRUE(beat) << beat.error().message();
    EXPECT_EQ(stand.patches(),
              std::vector<std::string>{R"({"agent_hostname":"agent","kvx_url":"https://localhost:)" + port +
                                       R"(/","app_id":null,"kvx_account_id":")" + stand.kms.account_id() + R"("})"});
    for (const auto& r : stand.kms.requests())
        EXPECT_EQ(test_support::find_header(r.headers, "Authorization") == std::nullopt, r.target == "/sys/v1/session/auth");
    for (const auto& line : logs.lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("s3cret")));
}

TEST_F(KvxScanTest, HeartbeatWithoutAnAccountIdAsksAgainAndSendsNull) {
    struct Case {
        const char* name;
        std::size_t objects;
        fake_kms::SessionFault fault;
        std::string kvx_url;  // "" for the fake's
        std::string error;    // "" for a sent beat
        std::size_t sessions;
    };
    const std::vector<Case> cases = {
        {"no objects yet", 0, fake_kms::SessionFault::none, "", "", 2},
        {"the service refuses the session", 1, fake_kms::SessionFault::server_error, "",
         "unexpected status code: 500 Internal Server Error\nsession store unavailable", 2},
        {"the URL does not parse", 1, fake_kms::SessionFault::none, "https://exa mple.com", "?", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stand stand(logs);
        stand.kms.generate_objects(c.objects);
        stand.kms.set_session_fault(c.fault);
        auto service = stand.service(c.kvx_url);
        auto client = common::runtime::run_until_complete(stand.ioc, service.ostra_client());
        ASSERT_TRUE(client);
        for (int beat = 0; beat < 2; ++beat) {
            auto sent = common::runtime::run_until_complete(
                stand.ioc, service.update_connection_details(*client, service.connection_id()));
            if (c.error.empty()) {
                ASSERT_TRUE(sent) << sent.error().message();
            } else {
                ASSERT_FALSE(sent);
                if (c.error != "?") {
                    EXPECT_EQ(sent.error().message(), c.error);
                }
            }
        }
        EXPECT_FALSE(service.kvx_account_id());
        EXPECT_EQ(stand.kms.counters().session, c.sessions);
        if (c.error.empty()) {
            EXPECT_EQ(stand.patches(), std::vector<std::string>(2, R"({"agent_hostname":"agent","kvx_url":")" +
                                                                       stand.kms.url() +
                                                                       R"(/","app_id":null,"kvx_account_id":null})"));
        } else {
            EXPECT_TRUE(stand.patches().empty());
        }
    }
}

}  // namespace
}  // namespace qnlscnr::scanner::kvx
