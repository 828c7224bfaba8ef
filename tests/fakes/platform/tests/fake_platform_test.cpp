// The fake checked with a client we did not write: the curl command line.
#include "fake_platform/fake_platform.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "common/text/base64.hpp"
#include "test_support/pki.hpp"
#include "test_support/shell.hpp"

namespace {

using fake_platform::FakePlatform;
using nlohmann::json;

// Drives the fake platform over HTTPS with curl and checks both the replies and the log of calls
// the fake keeps. Each curl-driven test starts its own FakePlatform, sets up scans, keys or
// scripted replies, sends requests through curl(), then compares status and body; two of them also
// read received(). The log follows request order, so adding or moving a request shifts the indexes
// checked later. The last test formats a hand-filled record without a server.
constexpr const char* connection = "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* scan_id = "c232ab00-9414-11ec-b3c8-9f6bdeced846";

struct CurlResult {
    unsigned status = 0;
    std::string body;
};

// Runs curl with the test root as its only trust; arguments are fixed test texts.
CurlResult curl(const std::string& method, const std::string& url, const std::string& api_key,
                const std::string& body = {}) {
    // The connection id is the Basic user name and the API key the password; the fake reports them
    // back as connection_id and api_key.
    const std::string auth = "Basic " + common::text::base64_encode(std::string(connection) + ":" + api_key);
    std::string cmd = "curl -sS --cacert '" + test_support::TestPki::shared().ca_cert.string() + "' -X " + method +
                      " -H 'Authorization: " + auth + "' -H 'Content-Type: application/json'";
    // Texts go inside single quotes, so JSON's double quotes reach curl intact, but a text must
    // not hold a single quote itself.
    if (!body.empty()) cmd += " --data-binary '" + body + "'";
    cmd += " -w '\\n%{http_code}' '" + url + "'";
    // The status code is the last line: curl's messages stay out of it.
    const std::string out = test_support::shell(cmd, test_support::StdErr::to_test_log).out;
    // Searching from the end keeps newlines inside the body: "a\nb\n200" gives body "a\nb" and
    // status 200.
    const auto nl = out.rfind('\n');
    // Without a newline the status stays 0, which matches no status expected here.
    if (nl == std::string::npos) return {};
    return {static_cast<unsigned>(std::stoul(out.substr(nl + 1))), out.substr(0, nl)};
}

TEST(FakePlatform, OffersPendingScansUntilTheyAreCompleted) {
    FakePlatform platform;
    platform.add_pending_scan(connection, FakePlatform::scan_json(connection, scan_id));
    const std::string root = platform.url() + "/api/v1/discovery/eu/";

    auto listed = curl("GET", root + "scans?limit=1", "key");
    ASSERT_EQ(listed.status, 200u) << listed.body;
    // Copies the array out before the parsed temporary dies; a reference would dangle.
    const json items = json::parse(listed.body)["items"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["scan_id"], scan_id);
    EXPECT_EQ(items[0]["scan_status"], "pending");

    EXPECT_EQ(curl("PUT", root + "scans/" + scan_id + "/results", "key", R"({"items":[]})").status, 200u);
    EXPECT_EQ(curl("PATCH", root + "scans/" + scan_id, "key", R"({"scan_status":"completed","scan_errors":[]})").status,
              200u);
    EXPECT_EQ(json::parse(curl("GET", root + "scans?limit=1", "key").body)["items"].size(), 0u);
    // An id that was never added gets 404, yet the call still counts among the five received.
    EXPECT_EQ(curl("PUT", root + "scans/c232ab00-9414-11ec-b3c8-000000000000/results", "key", R"({"items":[]})").status,
              404u);

    const auto seen = platform.received();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].region, "eu");
    EXPECT_EQ(seen[0].operation, "scans?limit=1");
    EXPECT_EQ(seen[0].connection_id, connection);
    EXPECT_EQ(seen[0].api_key, "key");
    EXPECT_EQ(seen[2].body, R"({"scan_status":"completed","scan_errors":[]})");
    // Calls are numbered from 1 in the text, so index 2 reads as call 3.
    EXPECT_EQ(describe(seen[2]), std::string("3 PATCH eu/scans/") + scan_id + " connection=" + connection +
                                     R"( -> 200 body={"scan_status":"completed","scan_errors":[]})");
}

TEST(FakePlatform, AnswersHeartbeatsWithTheReplyRecords) {
    FakePlatform platform;
    const std::string root = platform.url() + "/api/v1/discovery/connections/" + connection;
    auto onprem = curl("PATCH", root + "/on_prem_details", "k", R"({"hostname":null,"resource_summary":null})");
    ASSERT_EQ(onprem.status, 200u);
    // Nulls sent here come back as an empty host name and a zero database count, while the kvx
    // details below come back unchanged, nulls included.
    EXPECT_EQ(json::parse(onprem.body), json::parse(R"({"hostname":"","resource_summary":{"database_count":0}})"));
    const std::string kvx = R"({"agent_hostname":"h","kvx_url":"https://kvx.example.com/","app_id":null,"kvx_account_id":null})";
    auto reply = curl("PATCH", root + "/kvx_agent_details", "k", kvx);
    ASSERT_EQ(reply.status, 200u);
    EXPECT_EQ(json::parse(reply.body), json::parse(kvx));
    EXPECT_EQ(curl("PATCH", root + "/unknown_details", "k", "{}").status, 404u);
}

TEST(FakePlatform, ChecksApiKeysAndPlaysScriptedReplies) {
    FakePlatform platform;
    platform.require_api_key(connection, "right");
    // Call numbers include refused requests: the wrong key uses up call 1, so the 500 meets call 2
    // and the 308 call 3.
    platform.script_call(2, FakePlatform::failure(500, "boom"));
    platform.script_call(3, FakePlatform::redirect_308("https://localhost:1/elsewhere"));
    const std::string url = platform.url() + "/api/v1/discovery/scans?limit=1";

    EXPECT_EQ(curl("GET", url, "wrong").status, 401u);
    auto failed = curl("GET", url, "right");
    EXPECT_EQ(failed.status, 500u);
    EXPECT_EQ(failed.body, "boom");
    // curl runs without -L, so it reports the redirect and nothing has to listen at its target.
    EXPECT_EQ(curl("GET", url, "right").status, 308u);
    EXPECT_EQ(curl("GET", url, "right").status, 200u);
    const auto seen = platform.received();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].status, 500u);
    EXPECT_EQ(seen[2].status, 308u);
    // Equal times are allowed, as two calls may fall on one clock tick.
    EXPECT_LE(seen[0].at, seen[3].at);
}

TEST(FakePlatform, DescribeKeepsLongBodiesToOneShortLine) {
    fake_platform::Received r;
    r.call = 7;
    r.method = "PUT";
    r.operation = "scans/x/results";
    r.status = 200;
    r.body = std::string(1000, 'a') + "\n";
    const std::string line = describe(r);
    // The body is cut after 400 characters, before its newline, while the size counts the full
    // 1000 + 1 bytes. The unset connection shows as "-" and the unset region leaves no prefix.
    EXPECT_EQ(line, "7 PUT scans/x/results connection=- -> 200 body=" + std::string(400, 'a') + "... (1001 bytes)");
}

}  // namespace
