// The three token providers against loopback stand-ins of the Azure services
// and a fake `az` first on PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "common/runtime/block_on.hpp"
#include "qnlscnr/scanner/database/mssql/azure_identity.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"
#include "test_support/servers.hpp"

namespace qnlscnr::scanner::database::mssql {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test_support::ScriptedReply;

// The resource keeps its own trailing slash and /.default is added to it, hence the double slash.
// The managed identity test expects the part before /.default, with its one slash, as the
// resource.
constexpr const char* kScope = "https://database.windows.net//.default";

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp replaces the six X in place and creates the directory, so it needs a writable
        // copy of the template.
        std::string t = (fs::temp_directory_path() / "qnl-az-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        path = t;
    }
    // The error code overload keeps a failed removal from throwing out of the destructor.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

class AzureIdentityTest : public ::testing::Test {
protected:
    // The CA file lets the provider accept the loopback server's certificate. The CLI limit of
    // half a second bounds the case whose script sleeps for 30 seconds.
    AzureIdentityOptions options() {
        AzureIdentityOptions o;
        o.ca_file = test_support::TestPki::shared().ca_cert.string();
        o.cli_limit = std::chrono::milliseconds(500);
        return o;
    }
    // Runs one token request to its end on the fixture's io context, so the tests can stay plain
    // functions.
    common::Result<std::string> token(const TokenCredential& c) {
        return common::runtime::run_until_complete(io, c.get_token({kScope}));
    }
    test_support::ScopedTestTrust trust;
    asio::io_context io;
};

TEST_F(AzureIdentityTest, ClientSecretPostsTheFormToTheAuthorityAndAsksAnewEachTime) {
    test_support::HttpsServer server;
    int served = 0;
    // The counter goes into the token, so a cached reply would show up as a second "tok-1",
    // although expires_in says the first token is good for about an hour.
    server.set_handler([&](const test_support::RecordedRequest&) {
        return ScriptedReply::with_status(200, R"({"token_type":"Bearer","expires_in":3599,"access_token":"tok-)" +
                                                   std::to_string(++served) + "\"}");
    });
    // Set before the identity is made and kept until the test ends, so it covers both requests.
    test_support::ScopedEnv authority("AZURE_AUTHORITY_HOST", server.url(""));
    auto identity = make_azure_identity(options());
    auto credential = identity->client_secret("ten ant/x", "client&id", "s3cr=et+");
    ASSERT_TRUE(credential);
    EXPECT_EQ(*token(**credential), "tok-1");
    EXPECT_EQ(*token(**credential), "tok-2");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    // The tenant is percent-encoded as one path segment: the space becomes %20 and the slash %2F,
    // which would otherwise split the path.
    EXPECT_EQ(seen[0].target, "/ten%20ant%2Fx/oauth2/v2.0/token");
    EXPECT_EQ(test_support::find_header(seen[0].headers, "content-type"), "application/x-www-form-urlencoded");
    // Inside a form, a bare & would start a new field and a bare + would be read as a space:
    // "client&id" has to become client%26id and "s3cr=et+" s3cr%3Det%2B.
    EXPECT_EQ(seen[0].body,
              "client_id=client%26id&client_secret=s3cr%3Det%2B&grant_type=client_credentials&scope=https%3A%2F%2F"
              "database.windows.net%2F%2F.default");
}

TEST_F(AzureIdentityTest, TokenServiceFailuresNameNoSecret) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string text;
    };
    // Several replies echo the secret, and the last holds a number as its token. Of a refusal,
    // just the status and the short error code reach the message, as in "400 (invalid_client)";
    // the description and an HTML body are dropped.
    const std::vector<Case> cases = {
        {"400 with an error body",
         ScriptedReply::with_status(400, R"({"error":"invalid_client","error_description":"bad secret s3cr=et+"})"),
         "ClientSecretCredential authentication failed: the token service answered 400 (invalid_client)"},
        {"500 HTML", ScriptedReply::with_status(500, "<html>s3cr=et+</html>"),
         "ClientSecretCredential authentication failed: the token service answered 500"},
        {"not JSON", ScriptedReply::with_status(200, "access_token=x"),
         "ClientSecretCredential authentication failed: the token reply is not a JSON object"},
        {"no token", ScriptedReply::with_status(200, R"({"token_type":"Bearer"})"),
         "ClientSecretCredential authentication failed: the token reply holds no access token"},
        {"empty token", ScriptedReply::with_status(200, R"({"access_token":""})"),
         "ClientSecretCredential authentication failed: the token reply holds no access token"},
        {"token of another type", ScriptedReply::with_status(200, R"({"access_token":12345})"),
         "ClientSecretCredential authentication failed: the token reply is not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::HttpsServer server;
        server.push(c.reply);
        test_support::ScopedEnv authority("AZURE_AUTHORITY_HOST", server.url(""));
        // The handle from make_azure_identity is a temporary that ends with this statement, while
        // the credential is used after it.
        auto credential = make_azure_identity(options())->client_secret("t", "c", "s3cr=et+");
        auto r = token(**credential);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.text);
        EXPECT_EQ(r.error().message().find("s3cr"), std::string::npos);
        EXPECT_EQ(r.error().message().find("12345"), std::string::npos);
    }
}

TEST_F(AzureIdentityTest, ManagedIdentityUsesTheHostsEndpointOrTheMetadataService) {
    test_support::HttpsServer endpoint;
    endpoint.push(ScriptedReply::with_status(200, R"({"access_token":"msi-1","expires_on":"1700000000"})"));
    {
        // Both variables end with this block, so the second half of the test starts without them.
        test_support::ScopedEnv e("IDENTITY_ENDPOINT", endpoint.url("/msi/token"));
        test_support::ScopedEnv h("IDENTITY_HEADER", "hdr-value");
        auto credential = make_azure_identity(options())->managed_identity();
        EXPECT_EQ(*token(**credential), "msi-1");
        const auto seen = endpoint.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].target, "/msi/token?api-version=2019-08-01&resource=https%3A%2F%2Fdatabase.windows.net%2F");
        EXPECT_EQ(test_support::find_header(seen[0].headers, "x-identity-header"), "hdr-value");
    }
    test_support::HttpsServer metadata({.tls = false});
    metadata.push(ScriptedReply::with_status(200, R"({"access_token":"imds-1"})"));
    // Removes the variable even if the machine running the test has it set; otherwise the request
    // would go to that endpoint and not to metadata_url.
    test_support::ScopedEnv e("IDENTITY_ENDPOINT", std::nullopt);
    auto o = options();
    // This URL already has a query, so the resource must be joined to it with & and not with a
    // second question mark.
    o.metadata_url = metadata.url("/metadata/identity/oauth2/token?api-version=2018-02-01");
    ASSERT_EQ(o.metadata_url.rfind("http://", 0), 0u);
    auto credential = make_azure_identity(o)->managed_identity();
    EXPECT_EQ(*token(**credential), "imds-1");
    const auto seen = metadata.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target,
              "/metadata/identity/oauth2/token?api-version=2018-02-01&resource=https%3A%2F%2Fdatabase.windows.net%2F");
    EXPECT_EQ(test_support::find_header(seen[0].headers, "metadata"), "true");
}

TEST_F(AzureIdentityTest, CliRunsAzFromPathWithinItsLimit) {
    TempDir dir;
    const auto az = dir.path / "az";
    // Each call replaces the fake `az`. Without the execute bits it could not be run from PATH.
    auto script = [&](const std::string& body) {
        test_support::write_file(az, "#!/bin/sh\n" + body);
        ::chmod(az.c_str(), 0755);
    };
    // The rest of PATH stays behind the directory because the scripts need programs such as sleep.
    // The null check is needed as a std::string cannot be built from a null getenv result.
    const std::string path = dir.path.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    test_support::ScopedEnv on_path("PATH", path);
    // Made once, before the script is written; each token call below then runs the `az` of that
    // moment.
    auto credential = make_azure_identity(options())->azure_cli();
    ASSERT_TRUE(credential);

    script("echo \"$@\" > '" + (dir.path / "args").string() +
           "'\necho '{\"accessToken\": \"cli-tok\", \"expiresOn\": \"2030-01-01 00:00:00.000000\"}'\n");
    EXPECT_EQ(*token(**credential), "cli-tok");
    EXPECT_EQ(test_support::read_file(dir.path / "args"),
              "account get-access-token --output json --scope https://database.windows.net//.default\n");

    struct Case {
        const char* name;
        std::string body;
        std::string text;
    };
    // The first two scripts print "cli-secret", which the exact texts below leave out. In the
    // last, exec puts sleep in the shell's place, so there is one process to end and no child that
    // still holds the output pipe.
    const std::vector<Case> cases = {
        {"fails", "echo 'ERROR: token cli-secret expired' >&2\nexit 1\n",
         "AzureCliCredential authentication failed: Azure CLI exited with 1"},
        {"garbage", "echo 'not json cli-secret'\n",
         "AzureCliCredential authentication failed: Azure CLI output is not a JSON object"},
        {"no token", "echo '{\"expiresOn\": \"x\"}'\n",
         "AzureCliCredential authentication failed: Azure CLI output holds no access token"},
        {"never ends", "exec sleep 30\n", "AzureCliCredential authentication failed: Azure CLI did not finish in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script(c.body);
        auto r = token(**credential);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.text);
    }
    // This needs a machine with no other `az` further along PATH, as that one would be found
    // instead.
    fs::remove(az);
    auto missing = token(**credential);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "AzureCliCredential authentication failed: Azure CLI not found on PATH");
}

}  // namespace
}  // namespace qnlscnr::scanner::database::mssql
