// Replies of the key-management service that cannot be read: truncated, not
// JSON, of the wrong shape, nested past the reader's depth limit, or empty.
// Each must end as the reader's text, with its position where it has one, and
// leave what was already done in place: a bad session ends the scan, a bad
// page ends the listing after the pages before it were posted, a bad account
// list loses only the policy and a bad group only its objects' group details.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "common/utils/host_name.hpp"
#include "fake_kms/fake_kms.hpp"
#include "fake_platform/fake_platform.hpp"
#include "korbo/testing/account_builders.hpp"
#include "korbo/testing/builders.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/scanner/kvx/kvx_scanner_service.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"

namespace qnlscnr::scanner::kvx {
namespace {

namespace asio = boost::asio;
namespace bodies = korbo::testing::bodies;
using fake_kms::FakeKms;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

constexpr const char* kConnection = "0d1e2f30-4152-4637-8899-aabbccddeeff";
constexpr const char* kScan = "c232ab00-9414-11ec-b3c8-9f6bdeced846";

// `levels` arrays inside each other.
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// `levels` objects inside each other, each the member "a" of the one outside.
std::string nested_objects(int levels) {
    std::string out;
    for (int i = 0; i < levels; ++i) out += R"({"a":)";
    out += "null";
    return out + std::string(levels, '}');
}

// One KVX connection against its own fake service and fake platform.
struct Connection {
    explicit Connection(const common::logging::testing::ScopedCapture& captured) : logs(captured) {
        platform.add_pending_scan(kConnection, fake_platform::FakePlatform::scan_json(kConnection, kScan));
        kms.set_accounts(200, "[]");
        kms.set_default_group(200, fake_kms::group_template("group {id}"));
    }

    common::Result<ScanErrors> scan() {
        const std::string yaml = "ostra:\n  url: " + platform.url() + "\nconnections:\n" +
                                 fake_kms::kvx_connection_yaml(kConnection, kms.url());
        auto config = config::Config::from_str(yaml);
        if (!config) return common::fail(config.error().message());
        ServiceOptions options;
        options.host_name = std::make_shared<common::utils::FakeHostName>("agent");
        options.http.stall_timeout = stall;
        options.http.blocking = ioc.get_executor();
        KvxScannerService service(config->ostra, *config->connections.at(0).kvx(), options);
        auto client = common::runtime::run_until_complete(ioc, service.ostra_client());
        if (!client) return common::make_unexpected(std::move(client).error());
        tarvesta_api_model::generated::Scan pending;
        pending.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
        pending.connection_id = *common::text::Uuid::parse(kConnection);
        return common::runtime::run_until_complete(ioc, service.scan(pending, *client));
    }

    // The items of every post, in order.
    std::vector<Json> posted_items() const {
        std::vector<Json> out;
        for (const auto& r : platform.received())
            if (r.method == "PUT") out.push_back(Json::parse(r.body).at("items"));
        return out;
    }

    // The scan's records with this message.
    std::vector<Json> records(const std::string& message) const {
        std::vector<Json> out;
        for (const auto& r : logs.records()) {
            if (r.target != "qnlscnr::scanner::kvx") continue;
            Json j = Json::parse(r.line);
            if (j.value("message", "") == message) out.push_back(std::move(j));
        }
        return out;
    }

    // The provider's plain-text lines.
    std::vector<std::string> provider_lines() const {
        std::vector<std::string> out;
        for (const auto& r : logs.records())
            if (r.target == "tarvesta_kvx_sdk::kvx_sdk_provider") out.push_back(r.line);
        return out;
    }

    const common::logging::testing::ScopedCapture& logs;
    std::chrono::seconds stall{10};
    fake_platform::FakePlatform platform;
    FakeKms kms;
    asio::io_context ioc;
};

class BadReplyTest : public ::testing::Test {
protected:
    common::logging::testing::ScopedCapture logs;
    test_support::ScopedTestTrust trust;
};

struct Body {
    const char* name;
    std::string body;
    std::string error;  // the display text
};

// For replies whose failure is logged without a text.
struct Unreadable {
    const char* name;
    std::string body;
};

TEST_F(BadReplyTest, AnUnreadableSessionEndsTheScanUntriedAgainWithItsPosition) {
    const std::string head = R"({"token_type":"Bearer","expires_in":600,"access_token":"fake-session-token",)";
    const std::string entity = R"("entity_id":"5b2f1ce6-0f3a-4a55-9b9b-2d5f7d3a1c01")";
    const std::vector<Body> cases = {
        // An empty body reads as null, which has no position.
        {"empty", "", "invalid type: null, expected struct AuthResponse"},
        {"truncated", head + entity.substr(0, 39), "EOF while parsing a string at line 1 column 115"},
        {"not JSON", "<html>busy</html>", "expected value at line 1 column 1"},
        {"a string", R"("fake-session-token")",
         R"(invalid type: string "fake-session-token", expected struct AuthResponse at line 1 column 20)"},
        {"a list", "[]", "invalid length 0, expected struct AuthResponse with 6 elements at line 1 column 2"},
        // Read as the record's members in order: the token type cannot be a list.
        {"128 nested arrays", nested_arrays(128), "expected value at line 1 column 2"},
        // Unknown members are skipped at any depth.
        {"128 nested objects", nested_objects(128), "missing field `token_type` at line 1 column 772"},
        {"a challenge 127 levels deep", head + entity + R"(,"challenge":)" + nested_arrays(127) + "}",
         "recursion limit exceeded at line 1 column 266"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        Connection at(logs);
        at.kms.push(test_support::ScriptedReply::with_status(200, c.body));
        auto errors = at.scan();
        ASSERT_FALSE(errors);
        EXPECT_EQ(errors.error().message(), c.error);
        const auto lines = at.provider_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], StartsWith("Non-retryable network error connecting to KORBO: EncoderError(Error("));
        EXPECT_EQ(at.kms.requests().size(), 1u);
        EXPECT_TRUE(at.posted_items().empty());
    }
}

// A listed object with the members the service always sends, and `extra`.
std::string page_of_one(const std::string& extra) {
    return R"([{"acct_id":"a1c0ffee-0000-4000-8000-000000000001","created_at":"20240131T235959Z",)"
           R"("creator":{"app":"5b2f1ce6-0f3a-4a55-9b9b-2d5f7d3a1c01"},"enabled":true,)"
           R"("kid":"00000000-0000-4000-8000-00000000ffff","name":"zz","obj_type":"AES","origin":"QuintrelHSM",)"
           R"("public_only":false)" + extra + "}]";
}

TEST_F(BadReplyTest, AnUnreadablePageEndsTheListingAfterThePagesBeforeWerePosted) {
    const std::vector<Body> cases = {
        {"empty", "", "invalid type: null, expected GetAllResponseItem"},
        {"truncated", page_of_one("").substr(0, 40), "EOF while parsing a string at line 1 column 40"},
        {"not JSON", "<html>busy</html>", "expected value at line 1 column 1"},
        {"an object", "{}", "invalid type: map, expected GetAllResponseItem at line 1 column 0"},
        {"a list of numbers", "[1]", "invalid type: integer `1`, expected struct Sobject at line 1 column 2"},
        {"128 nested arrays", nested_arrays(128), "invalid type: sequence, expected a UUID string at line 1 column 2"},
        {"127 nested objects in the list", "[" + nested_objects(127) + "]",
         "missing field `acct_id` at line 1 column 767"},
        {"an external key id 128 levels deep",
         page_of_one(R"(,"external":{"hsm_group_id":"00000000-0000-4000-9000-000000000000","id":)" +
                     nested_arrays(125) + "}"),
         "recursion limit exceeded at line 1 column 468"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        Connection at(logs);
        at.kms.generate_objects(2500);
        fake_kms::ListingFaults faults;
        faults.raw_page = 2;
        faults.raw_body = c.body;
        at.kms.set_listing_faults(faults);
        auto errors = at.scan();
        ASSERT_TRUE(errors) << errors.error().message();
        EXPECT_EQ(*errors, ScanErrors{c.error});
        const auto posts = at.posted_items();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].size(), 1000u);
        EXPECT_EQ(at.kms.counters().keys, 2u);
        // The text is the scan's error, not a log line.
        for (const auto& line : logs.lines()) EXPECT_THAT(line, Not(HasSubstr(c.error)));
    }
}

TEST_F(BadReplyTest, AnUnreadableAccountListLosesOnlyThePolicy) {
    const std::vector<Body> cases = {
        {"empty", "", "invalid type: null, expected a sequence"},
        {"truncated", R"([{"acct_id":"a1c0ffee-0000-4000-8000-0000)", "EOF while parsing a string at line 1 column 41"},
        {"not JSON", "<html>busy</html>", "expected value at line 1 column 1"},
        {"an object", "{}", "invalid type: map, expected a sequence at line 1 column 0"},
        {"a list of strings", R"(["acct"])",
         R"(invalid type: string "acct", expected struct Account at line 1 column 7)"},
        // An account has no array form.
        {"128 nested arrays", nested_arrays(128), "invalid type: sequence, expected struct Account at line 1 column 1"},
        // Unknown members of an account are kept, so their depth counts.
        {"127 nested objects in the list", "[" + nested_objects(127) + "]",
         "recursion limit exceeded at line 1 column 632"},
        {"a policy nested 128 levels",
         bodies::account_list({bodies::minimal_account(korbo::testing::account_id(), "acct",
                                                       R"({"aes":)" + nested_arrays(125) + "}")}),
         "invalid type: sequence, expected u32 at line 1 column 119"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        Connection at(logs);
        at.kms.generate_objects(3);
        at.kms.set_accounts(200, c.body);
        auto errors = at.scan();
        ASSERT_TRUE(errors) << errors.error().message();
        EXPECT_TRUE(errors->empty());
        const auto failed = at.records("Unable to list KVX OnPrem accounts");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].at("error"), c.error);
        const auto warned = at.records("Unable to fetch crypto policy");
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_EQ(warned[0].at("level"), "WARN");
        EXPECT_EQ(warned[0].at("error"), failed[0].at("error"));
        // The objects are still posted, without a policy item.
        const auto posts = at.posted_items();
        ASSERT_EQ(posts.size(), 1u);
        ASSERT_EQ(posts[0].size(), 3u);
        for (const auto& item : posts[0]) EXPECT_EQ(item.at("details").at("details").at("$type"), "kvx_object");
    }
}

TEST_F(BadReplyTest, AnUnreadableGroupIsAFailedLookupAndTheObjectsAreStillReported) {
    const std::string group = FakeKms::generated_group(0);
    const std::string whole = fake_kms::group_template("keys");
    const std::vector<Unreadable> cases = {
        {"empty", ""},
        {"truncated", whole.substr(0, whole.size() / 2)},
        {"not JSON", "<html>busy</html>"},
        {"a list", "[]"},
        {"a string", R"("keys")"},
        {"128 nested arrays", nested_arrays(128)},
        {"128 nested objects", nested_objects(128)},
        // The group, its key stores and 126 arrays in one of them.
        {"a key store 128 levels deep",
         fake_kms::group_template("keys", {{{korbo::testing::uuid_of(1), nested_arrays(126)}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        Connection at(logs);
        at.kms.generate_objects(3);
        at.kms.set_default_group(200, c.body);
        auto errors = at.scan();
        ASSERT_TRUE(errors) << errors.error().message();
        EXPECT_TRUE(errors->empty());
        // Not cached: each object asks again and logs its failure.
        EXPECT_EQ(at.kms.counters().group.at(group), 3u);
        const auto failed = at.records("Failed to get group type for kvx group");
        ASSERT_EQ(failed.size(), 3u);
        for (const auto& r : failed) {
            EXPECT_EQ(r.at("level"), "ERROR");
            EXPECT_EQ(r.at("kvx_group"), group);
            EXPECT_EQ(r.at("kvx_account"), at.kms.account_id());
        }
        const auto posts = at.posted_items();
        ASSERT_EQ(posts.size(), 1u);
        ASSERT_EQ(posts[0].size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& record = posts[0][i].at("details").at("details").at("details");
            EXPECT_EQ(record.at("name"), FakeKms::generated_name(i));
            EXPECT_EQ(record.at("kvx_group_id"), group);
            EXPECT_EQ(record.at("kvx_group_name"), "");
            EXPECT_EQ(record.at("zrb_configs"), Json::array());
        }
    }
}

TEST_F(BadReplyTest, ASilentServiceCostsOneStallTimeOutPerRequest) {
    using test_support::ScriptedReply;
    const std::string aborted = "no data received for 2 seconds; request aborted";
    // Answered long after the client's stall time-out, so a client without one
    // fails the test instead of hanging it.
    auto late = [](std::string body) {
        ScriptedReply r = ScriptedReply::with_status(200, std::move(body));
        r.delay = std::chrono::seconds(60);
        return r;
    };
    const std::string page = korbo::testing::page_json(korbo::testing::sobject_page(3, false));
    enum class Silent { accounts, page, group };
    for (const Silent silent : {Silent::accounts, Silent::page, Silent::group}) {
        SCOPED_TRACE(static_cast<int>(silent));
        logs.clear();
        Connection at(logs);
        at.stall = std::chrono::seconds(2);
        at.kms.generate_objects(3);
        // The requests come one at a time: session, account list, page, groups.
        at.kms.push(ScriptedReply::with_status(200, at.kms.session_answer()));
        at.kms.push(silent == Silent::accounts ? late("[]") : ScriptedReply::with_status(200, "[]"));
        if (silent != Silent::accounts)
            at.kms.push(silent == Silent::page ? late(page) : ScriptedReply::with_status(200, page));
        if (silent == Silent::group) at.kms.push(late(fake_kms::group_template("late")));
        auto errors = at.scan();
        ASSERT_TRUE(errors) << errors.error().message();
        const auto posts = at.posted_items();
        switch (silent) {
            case Silent::accounts: {
                EXPECT_TRUE(errors->empty());
                const auto failed = at.records("Unable to list KVX OnPrem accounts");
                ASSERT_EQ(failed.size(), 1u);
                EXPECT_EQ(failed[0].at("error"), aborted);
                ASSERT_EQ(posts.size(), 1u);
                EXPECT_EQ(posts[0].size(), 3u);
                break;
            }
            case Silent::page:
                EXPECT_EQ(*errors, ScanErrors{aborted});
                EXPECT_TRUE(posts.empty());
                break;
            case Silent::group: {
                EXPECT_TRUE(errors->empty());
                EXPECT_EQ(at.records("Failed to get group type for kvx group").size(), 1u);
                ASSERT_EQ(posts.size(), 1u);
                ASSERT_EQ(posts[0].size(), 3u);
                // The next object asks again and gets its group.
                std::vector<std::string> names;
                for (const auto& item : posts[0])
                    names.push_back(item.at("details").at("details").at("details").at("kvx_group_name"));
                EXPECT_EQ(names, (std::vector<std::string>{"", "group " + common::text::Uuid().to_string(),
                                                           "group " + common::text::Uuid().to_string()}));
                break;
            }
        }
    }
}

}  // namespace
}  // namespace qnlscnr::scanner::kvx
