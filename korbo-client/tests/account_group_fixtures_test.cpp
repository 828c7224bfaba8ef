/*
 * Checks that the JSON bodies built by the shared account fixtures are read by the generated
 * models, and that outside readers agree with them. The builders in `bodies` return text, which
 * goes through `both_routes` for a verdict (`ok` or the error text) or through `read_ok` for a
 * value whose members are then compared. Two tests hand such text to nlohmann-json and to a node
 * script. The last test feeds in malformed credentials and searches the error text for them. The
 * tests share only constants and one builder function, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "korbo/api_model/generated/group.hpp"
#include "korbo/api_model/session.hpp"
#include "korbo/testing/account_builders.hpp"
#include "model_reading.hpp"
#include "test_support/shell.hpp"
#include "qnl_paths.hpp"
#include "test_support/tools.hpp"

namespace {

namespace gen = korbo::api_model::generated;
namespace bodies = korbo::testing::bodies;
namespace fs = std::filesystem;
using namespace model_reading;

// The ids differ only in their last two digits: a1 is the account and b2 the group, while
// `full_list` adds a2 for its second account.
const auto kAcct = common::text::Uuid::parse("8c3e415d-2a07-4b19-9f61-0000000000a1").value();
const auto kGroup = common::text::Uuid::parse("8c3e415d-2a07-4b19-9f61-0000000000b2").value();

// The order matters: the tests take index 0 for the full account and index 1 for the one without a
// cryptographic policy.
std::string full_list() {
    return bodies::account_list({bodies::full_account({kAcct, "acme", R"({"aes":null,"legacy_policy":"allowed"})", 0}),
                                 bodies::minimal_account(common::text::Uuid::parse("8c3e415d-2a07-4b19-9f61-0000000000a2").value(),
                                                         "second")});
}

TEST(ApiFixtures, FullAccountsAndGroupsReadAlikeOnBothRoutes) {
    EXPECT_EQ(both_routes<std::vector<gen::Account>>(full_list()), "ok");
    EXPECT_EQ(both_routes<gen::Group>(bodies::group({kAcct, kGroup, "g", bodies::every_zrb_connection()})), "ok");
    for (auto form : {bodies::ChallengeForm::U2f, bodies::ChallengeForm::U2fPositional,
                      bodies::ChallengeForm::CreationOptions, bodies::ChallengeForm::RequestOptions}) {
        EXPECT_EQ(both_routes<gen::MfaChallengeResponse>(bodies::challenge(form)), "ok");
    }
    // The verdicts above show only that reading succeeded. The members are compared from here on,
    // to show that they were kept and not skipped.
    const auto accounts = read_ok<std::vector<gen::Account>>(full_list());
    // Ends the test on a wrong count, because the lines below index the vector without a bounds
    // check.
    ASSERT_EQ(accounts.size(), 2u);
    const auto& a = accounts[0];
    EXPECT_TRUE(a.cryptographic_policy);
    EXPECT_EQ(a.logging_configs.size(), 4u);
    EXPECT_EQ(a.auth_config->ldap->size(), 1u);
    EXPECT_EQ(a.approval_request_settings.approval_request_expiry, 86400u);
    EXPECT_EQ(std::get<gen::AccountReplicationConfiguration>(a.purpose).connection_settings.url.url->href(),
              "https://peer.example:8443/");
    // This is the position of the alternative in the variant, so reordering the alternatives
    // changes the number.
    EXPECT_EQ(a.subscription.subscription_type.index(), 6u);
    EXPECT_FALSE(accounts[1].cryptographic_policy);
}

TEST(ApiFixtures, ConnectionsGiveTheirFormAndAddress) {
    const auto g = read_ok<gen::Group>(bodies::group({kAcct, kGroup, "g", bodies::every_zrb_connection()}));
    ASSERT_TRUE(g.zrb);
    // The URLs are held as views that own no text, so `g` has to stay alive for as long as `seen`
    // is used.
    std::vector<std::pair<gen::ZrbKind, std::optional<std::string_view>>> seen;
    // Relies on the map being walked in key order, since the loop below turns a position into a
    // kind and a host number.
    for (const auto& [id, c] : *g.zrb) seen.emplace_back(c.kind(), c.url());
    ASSERT_EQ(seen.size(), 18u);
    // Nine kinds appear twice, so positions 0 and 9 both expect the first kind, and positions 8
    // and 17 both expect the ninth.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        // Keys were numbered in the order of the forms, object forms first.
        EXPECT_EQ(seen[i].first, bodies::all_zrb_kinds[i % 9]);
        // These two kinds carry no URL. The flag also guards the dereference of the optional
        // below, because a failed EXPECT does not stop the test.
        const bool has_url = seen[i].first != gen::ZrbKind::OciVault && seen[i].first != gen::ZrbKind::GcpKeyRing;
        EXPECT_EQ(seen[i].second.has_value(), has_url);
        if (has_url) {
            EXPECT_EQ(*seen[i].second, "https://zrb-" + std::to_string(i + 2) + ".example");
        }
    }
}

// nlohmann-json, a reader we did not write, sees the same documents.
TEST(ApiFixtures, AnIndependentReaderAgrees) {
    const std::string group = bodies::group({kAcct, kGroup, "payments", bodies::every_zrb_connection()});
    const auto doc = nlohmann::json::parse(group);
    const auto ours = read_ok<gen::Group>(group);
    EXPECT_EQ(doc.at("name"), ours.name);
    // Sets make the comparison independent of the order in which either reader walks the object.
    // The keys are compared as text, so `to_string` has to spell an id just as the document does.
    std::set<std::string> keys, our_keys;
    for (const auto& [k, v] : doc.at("zrb").items()) keys.insert(k);
    for (const auto& [k, v] : *ours.zrb) our_keys.insert(k.to_string());
    EXPECT_EQ(keys, our_keys);
    const auto list = nlohmann::json::parse(full_list());
    const auto accounts = read_ok<std::vector<gen::Account>>(full_list());
    ASSERT_EQ(list.size(), accounts.size());
    for (std::size_t i = 0; i < accounts.size(); ++i) EXPECT_EQ(list[i].at("acct_id"), accounts[i].acct_id.to_string());
    // `accept` checks only that the text is well-formed JSON; no members are compared here.
    for (auto form : {bodies::ChallengeForm::U2f, bodies::ChallengeForm::CreationOptions})
        EXPECT_TRUE(nlohmann::json::accept(bodies::challenge(form)));
}

// swagger-parser, a validator we did not write, accepts the documents the fixtures carry.
TEST(ApiFixtures, TheOpenApiDocumentIsValid) {
    const fs::path node_dir = fs::path(QNL_SOURCE_DIR) / "korbo-client/tests/node";
    QNL_REQUIRE_TOOL(test_support::has_program("node"), "node (nodejs)");
    QNL_REQUIRE_TOOL(fs::exists(node_dir / "node_modules/@apidevtools/swagger-parser"), "the npm package swagger-parser");
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    const fs::path dir = fs::temp_directory_path() / ("qnl-openapi-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string small = bodies::openapi_document(), large = bodies::openapi_document(50);
    // Each stream is a temporary, so its file is flushed and closed at the end of the statement,
    // before node opens it.
    std::ofstream(dir / "small.json") << small;
    std::ofstream(dir / "large.json") << large;
    // The quotes keep a path with spaces in it together as one argument.
    const std::string cmd = "node '" + (node_dir / "check.js").string() + "' '" + (dir / "small.json").string() + "' '" +
                            (dir / "large.json").string() + "'";
    const auto checked = test_support::shell(cmd);
    ASSERT_NE(checked.status, -1) << checked.out;
    fs::remove_all(dir);
    EXPECT_EQ(checked.status, 0) << checked.out;
    // The script prints one line per document. The size does not change the title, so both lines
    // are alike.
    EXPECT_EQ(checked.out, "valid Payments\nvalid Payments\n");
    // Our reader keeps the same document.
    const auto schema = read_ok<gen::WvrSchema>(bodies::wvr_schema(50));
    // Compares text and not structure: member order and spacing have to match what
    // `openapi_document(50)` gives.
    EXPECT_EQ(json::to_json(std::get<0>(schema).document), large);
}

// Credentials are named only by their kind, and URL user-info never shows.
TEST(ApiFixtures, ReadingErrorsQuoteNoCredential) {
    // There are two markers because the bad values are of two kinds: text of the wrong shape or
    // not base64, and a number where text is expected. Ordinary type errors quote the value, as in
    // "invalid type: integer `5`", so a credential read that way would show its marker.
    const std::string secret = "hunter2-not-shown";
    const std::string n = "\"" + secret + "\"";
    const std::string num = "424242";
    const std::string tls = R"({"mode":"disabled"})";
    const std::string id = R"("8c3e415d-2a07-4b19-9f61-0000000000a1")";
    // `read` is a plain function pointer, so one table can hold `both_routes` for different model
    // types.
    struct Secret {
        const char* name;
        std::string input;
        std::string (*read)(const std::string&);
    };
    // Members ahead of the credential have to be well-formed, or the read can end before it gets
    // there and the case proves nothing. The peer case stays last because the check after the loop
    // uses `cases.back()`.
    const std::vector<Secret> cases = {
        {"hsm pin", R"({"kind":"Ncipher","url":"u","tls":)" + tls + R"(,"slot":1,"pin":[)" + n + "]}", both_routes<gen::ZrbConfig>},
        {"aws secret key", R"({"kind":"AwsKms","url":"u","tls":)" + tls + R"(,"secret_key":)" + num + "}", both_routes<gen::ZrbConfig>},
        {"aws access key", R"({"kind":"AwsKms","url":"u","tls":)" + tls + R"(,"access_key":{"k":)" + n + "}}", both_routes<gen::ZrbConfig>},
        {"cluster credentials", R"({"kind":"QuintrelFipsCluster","url":"u","tls":)" + tls + R"(,"credentials":[)" + num + "]}",
         both_routes<gen::ZrbConfig>},
        {"azure client secret", R"({"mode":"client_secret","client_secret":)" + num + "}", both_routes<gen::AzureAuthConfig>},
        {"azure secret key", R"(["AzureKeyVault","u",)" + tls + R"(,["client_secret","s"],)" + num + "," + id + "," + id + "," + id +
                                 ",null,null]",
         both_routes<gen::ZrbConfig>},
        {"azure client key", R"({"mode":"token_auth_config","client_cert":"AAEC","client_key":)" + num + "}",
         both_routes<gen::AzureAuthConfig>},
        {"oauth client secret", R"(["i","u","a","t",null,false,)" + tls + R"(,"c",)" + num + ",null]", both_routes<gen::AuthConfigOauth>},
        {"ldap password", R"({"dn":"d","password":)" + num + "}", both_routes<gen::LdapServiceAccount>},
        {"splunk token", R"({"splunk":{"enabled":true,"host":"h","port":1,"index":"i","token":)" + num + "}}",
         both_routes<gen::LoggingConfig>},
        {"google private key", R"({"type":"t","project_id":"p","private_key_id":"k","private_key":)" + num + R"(,"client_email":"e"})",
         both_routes<gen::GoogleServiceAccountKey>},
        {"tls client key", R"({"mode":"required","validate_hostname":true,"ca":{"ca_set":"global_roots"},"client_key":)" + num + "}",
         both_routes<gen::TlsConfig>},
        {"tls client key not base64", R"({"mode":"required","validate_hostname":true,"ca":{"ca_set":"global_roots"},"client_key":)" + n + "}",
         both_routes<gen::TlsConfig>},
        {"gcp private key not base64", R"(["GcpKeyRing","a","p","l",null,)" + n + "]", both_routes<gen::ZrbConfig>},
        {"shared key", R"({"azure_log_analytics":{"enabled":true,"workspace_id":)" + id + R"(,"shared_key":)" + num + "}}",
         both_routes<gen::LoggingConfig>},
        {"session token", R"({"token_type":"Bearer","expires_in":1,"access_token":)" + num + R"(,"entity_id":)" + id + "}",
         both_routes<korbo::api_model::session::AuthResponse>},
        {"replication peer user-info", R"({"$type":"AccountReplication","connection_settings":{"url":"https://admin:)" + secret +
                                           R"(@peer:99999/"},"scan_settings":[[1]]})",
         both_routes<gen::AccountPurpose>},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = c.read(c.input);
        // Without this, a reader that accepted the input would pass, since `ok` contains neither
        // marker.
        EXPECT_NE(got, "ok");
        EXPECT_EQ(got.find(secret), std::string::npos) << got;
        EXPECT_EQ(got.find(num), std::string::npos) << got;
    }
    // The URL fails on its port, 99999 being above 65535. The message keeps the host and port but
    // leaves out the user name and password ahead of the `@`.
    EXPECT_EQ(both_routes<gen::AccountPurpose>(cases.back().input),
              "invalid value: string \"https://peer:99999/\", expected invalid port number");
}

}  // namespace
