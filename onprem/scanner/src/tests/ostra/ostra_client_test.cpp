// The platform client against the fake platform over real TLS.
#include "qnlscnr/http/ostra/ostra_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "common/runtime/block_on.hpp"
#include "common/runtime/blocking.hpp"
#include "fake_platform/fake_platform.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"

namespace qnlscnr::http::ostra {
namespace {

namespace asio = boost::asio;
using config::ConfigValue;
using config::OstraConnectionCredential;
using config::OstraRegion;
using fake_platform::FakePlatform;
using test_support::TestPki;
namespace inventory = tarvesta_models::scan_inventory;
namespace scans = tarvesta_api_model::scans;

constexpr const char* connection_text = "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* scan_text = "c232ab00-9414-11ec-b3c8-9f6bdeced846";

common::text::Uuid uuid(std::string_view text) { return *common::text::Uuid::parse(text); }
time_uuid::TimeUuid scan_id() { return *time_uuid::TimeUuid::try_from(uuid(scan_text)); }

OstraConnectionCredential apikey(ConfigValue v) { return OstraConnectionCredential(OstraConnectionCredential::Apikey{v}); }

OstraConnectionCredential certificate() {
    const auto& pki = TestPki::shared();
    return OstraConnectionCredential(OstraConnectionCredential::Certificate{
        ConfigValue::file(pki.client_key.string()), ConfigValue::file(pki.client_chain.string())});
}

asio::awaitable<void> count_listed(const OstraClient* c, int* listed) {
    auto r = co_await c->get_pending_scans();
    if (r && r->size() == 1) ++*listed;
}

asio::awaitable<void> list_then_use_executor(const OstraClient* c, int* listed) {
    for (int i = 0; i < 3; ++i) co_await count_listed(c, listed);
    // Touches the task's executor after the requests, so that one released
    // too often is reported here.
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
}

class OstraClientTest : public ::testing::Test {
protected:
    template <class T>
    T run(asio::awaitable<T> task) {
        return common::runtime::run_until_complete(ioc, std::move(task));
    }

    OstraClient client(std::string url, std::optional<OstraRegion> region = std::nullopt,
                       std::optional<OstraConnectionCredential> credential = std::nullopt) {
        auto c = run(OstraClient::create(url, region, uuid(connection_text),
                                         credential ? *credential : apikey(ConfigValue::value("secret")),
                                         std::nullopt));
        EXPECT_TRUE(c) << c.error().message();
        return std::move(c).value();
    }

    FakePlatform& platform_with_scan() {
        platform.add_pending_scan(connection_text, FakePlatform::scan_json(connection_text, scan_text));
        return platform;
    }

    OstraClientTest() { common::runtime::use_blocking_pool(ioc, pool); }
    // A pool thread may still be letting go of its hold on the context after
    // handing back a result: it is joined before the context goes.
    ~OstraClientTest() override { pool.join(); }

    test_support::ScopedTestTrust trust;
    // Setting files are read on the blocking pool, as on the run time.
    asio::thread_pool pool{2};
    asio::io_context ioc;
    FakePlatform platform;
};

TEST_F(OstraClientTest, PendingScansUrlJoinsTrimmedBaseRootAndRegion) {
    struct Case {
        const char* name;
        std::string suffix;
        std::optional<OstraRegion> region;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"one slash, north america", "/", OstraRegion::north_america, "/api/v1/discovery/na/scans?limit=1"},
        {"three slashes and blanks, europe", "///  ", OstraRegion::european_union,
         "/api/v1/discovery/eu/scans?limit=1"},
        {"path kept, no region", "/tenant/", std::nullopt, "/tenant/api/v1/discovery/scans?limit=1"},
    };
    platform_with_scan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scans = run(client(platform.url() + c.suffix, c.region).get_pending_scans());
        ASSERT_TRUE(scans) << scans.error().message();
        ASSERT_EQ(scans->size(), 1u);
        EXPECT_EQ((*scans)[0].scan_id.to_string(), scan_text);
        EXPECT_EQ(platform.received().back().target, c.target);
    }
}

TEST_F(OstraClientTest, EveryRequestCarriesTheFourHeadersInOrder) {
    platform_with_scan();
    auto c = client(platform.url());
    ASSERT_TRUE(run(c.get_pending_scans()));
    ASSERT_TRUE(run(c.update_scan_status(scan_id(), inventory::ScanStatus::Completed, {})));
    for (const auto& r : platform.received()) {
        SCOPED_TRACE(r.method);
        std::vector<std::pair<std::string, std::string>> ours;
        for (const auto& [name, value] : r.headers) {
            for (const char* known : {"Authorization", "X-CSRF-Header", "User-Agent", "Content-Type"})
                if (name == known) ours.emplace_back(name, value);
        }
        EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                            {"Authorization", "Basic MmYxYzdhNmUtM2I0ZC00ZTVmLThhOWItMGMxZDJlM2Y0YTViOnNlY3JldA=="},
                            {"X-CSRF-Header", ""},
                            {"User-Agent", "Quintrel TQ Scanner/3.25.1533"},
                            {"Content-Type", "application/json"}}));
    }
}

TEST_F(OstraClientTest, OperationsSendTheirMethodPathAndBody) {
    platform_with_scan();
    auto c = client(platform.url(), OstraRegion::north_america);
    const auto kvx_account = uuid("6b29fc40-ca47-1067-b31d-00dd010662da");

    scans::OnPremScanResult item{{"https://git.example.com/r.git"}, {}};
    item.details.push_back(scans::OnPremSourceCodeRepoDetails{*common::url::Url::parse("https://git.example.com/r.git"),
                                                              "r", "main", "ff", std::nullopt});
    std::vector<scans::ScanResult> items;
    items.push_back({std::move(item)});

    ASSERT_TRUE(run(c.post_scan_results(scan_id(), {})));
    ASSERT_TRUE(run(c.post_scan_results(scan_id(), std::move(items))));
    ASSERT_TRUE(run(c.update_onprem_details(uuid(connection_text), {std::string("db-host"),
                                                                    inventory::ResourceSummary{3, 0, 12, 1}})));
    ASSERT_TRUE(run(c.update_kvx_agent_details(
        uuid(connection_text), {std::string("kvx-host"), *common::url::Url::parse("https://kvx.example.com"),
                                inventory::TriState<common::text::Uuid>::empty(), kvx_account})));
    ASSERT_TRUE(run(c.update_clm_agent_details(
        uuid(connection_text),
        {std::string("clm-host"), *common::url::Url::parse("https://clm.example.com"), inventory::clm::ClmProvider::Venafi})));
    ASSERT_TRUE(run(c.update_scan_status(scan_id(), inventory::ScanStatus::Completed, {"db1 failed", "img \"x\""})));

    struct Expected {
        const char* method;
        std::string operation;
        std::string body;
    };
    const std::string connections = std::string("connections/") + connection_text;
    const std::vector<Expected> expected = {
        {"PUT", std::string("scans/") + scan_text + "/results", R"({"items":[]})"},
        {"PUT", std::string("scans/") + scan_text + "/results",
         R"({"items":[{"details":{"$type":"on_prem","resource_host_details":{"uri":"https://git.example.com/r.git"},)"
         R"("details":[{"$type":"source_code_repo","repo_url":"https://git.example.com/r.git","name":"r",)"
         R"("branch":"main","revision":"ff","subfolder":null}]}}]})"},
        {"PATCH", connections + "/on_prem_details",
         R"({"hostname":"db-host","resource_summary":{"database_count":3,"source_code_repo_count":0,)"
         R"("fs_known_agents_count":12,"container_image_count":1}})"},
        {"PATCH", connections + "/kvx_agent_details",
         R"({"agent_hostname":"kvx-host","kvx_url":"https://kvx.example.com/","app_id":null,)"
         R"("kvx_account_id":"6b29fc40-ca47-1067-b31d-00dd010662da"})"},
        {"PATCH", connections + "/clm_agent_details",
         R"({"agent_hostname":"clm-host","clm_provider_url":"https://clm.example.com/","provider":"venafi"})"},
        {"PATCH", std::string("scans/") + scan_text,
         R"({"scan_status":"completed","scan_errors":["db1 failed","img \"x\""]})"},
    };
    const auto seen = platform.received();
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].operation);
        EXPECT_EQ(seen[i].method, expected[i].method);
        EXPECT_EQ(seen[i].region, "na");
        EXPECT_EQ(seen[i].operation, expected[i].operation);
        EXPECT_EQ(seen[i].body, expected[i].body);
        EXPECT_EQ(seen[i].status, 200u);
    }
    // The completed scan is no longer offered.
    auto after = run(c.get_pending_scans());
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
}

TEST_F(OstraClientTest, ConnectionDetailsGoToTheGivenConnection) {
    auto c = client(platform.url());
    const char* other = "11111111-2222-4333-8444-555555555555";
    ASSERT_TRUE(run(c.update_onprem_details(uuid(other), {})));
    EXPECT_EQ(platform.received().back().operation, std::string("connections/") + other + "/on_prem_details");
    EXPECT_EQ(platform.received().back().connection_id, connection_text);
}

TEST_F(OstraClientTest, ApiKeyIsReadAnewForEveryRequest) {
    const auto dir = std::filesystem::temp_directory_path() / ("ostra-key-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto key_file = dir / "apikey";
    test_support::write_file(key_file, "first\n");
    auto c = client(platform.url(), std::nullopt, apikey(ConfigValue::file(key_file.string())));

    platform.require_api_key(connection_text, "first\n");
    EXPECT_TRUE(run(c.get_pending_scans()));
    test_support::write_file(key_file, "second");
    platform.require_api_key(connection_text, "second");
    EXPECT_TRUE(run(c.get_pending_scans()));
    const auto seen = platform.received();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].api_key, "first\n");
    EXPECT_EQ(seen[1].api_key, "second");
    std::filesystem::remove_all(dir);
}

TEST_F(OstraClientTest, FailuresBeforeSendingSendNothing) {
    {
        test_support::ScopedEnv unset("QNL_OSTRA_TEST_MISSING_KEY", std::nullopt);
        auto c = client(platform.url(), std::nullopt, apikey(ConfigValue::env_var("QNL_OSTRA_TEST_MISSING_KEY")));
        const auto expected = ConfigValue::env_var("QNL_OSTRA_TEST_MISSING_KEY").get_blocking();
        ASSERT_FALSE(expected);
        auto scans = run(c.get_pending_scans());
        ASSERT_FALSE(scans);
        EXPECT_EQ(scans.error().message(), expected.error().message());
        auto status = run(c.update_scan_status(scan_id(), inventory::ScanStatus::Completed, {}));
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message(), expected.error().message());
    }
    {
        const std::string broken = "https://local host:" + std::to_string(platform.port());
        auto c = client(broken);
        auto scans = run(c.get_pending_scans());
        ASSERT_FALSE(scans);
        EXPECT_EQ(scans.error().message(), "invalid uri character");
        EXPECT_FALSE(run(c.post_scan_results(scan_id(), {})));
    }
    EXPECT_TRUE(platform.received().empty());
}

TEST_F(OstraClientTest, CertificateCredentialStillSendsBasicAuthorizationWithAnEmptyKey) {
    fake_platform::Options options;
    options.server.client_cert = test_support::ClientCertMode::require;
    FakePlatform strict(options);
    strict.add_pending_scan(connection_text, FakePlatform::scan_json(connection_text, scan_text));
    auto c = client(strict.url(), std::nullopt, certificate());
    auto scans = run(c.get_pending_scans());
    ASSERT_TRUE(scans) << scans.error().message();
    EXPECT_EQ(scans->size(), 1u);
    const auto seen = strict.received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(test_support::find_header(seen[0].headers, "Authorization"),
              "Basic MmYxYzdhNmUtM2I0ZC00ZTVmLThhOWItMGMxZDJlM2Y0YTViOg==");
    EXPECT_EQ(seen[0].api_key, "");
    ASSERT_TRUE(seen[0].client_cert_subject);
    EXPECT_NE(seen[0].client_cert_subject->find("scanner-client"), std::string::npos);
}

TEST_F(OstraClientTest, PlatformAnswersBecomeErrors) {
    struct Case {
        const char* name;
        test_support::ScriptedReply reply;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"404 without body", FakePlatform::failure(404), "404 Not Found"},
        {"500 with a text", FakePlatform::failure(500, "boom"), "boom"},
        {"503 without body", FakePlatform::failure(503), "503 Service Unavailable"},
        {"empty 2xx body is no scan list", FakePlatform::empty_body(), "json decode failed"},
        {"a single line break is not empty", FakePlatform::failure(200, "\n"), "json decode failed"},
    };
    auto c = client(platform.url());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        platform.script_call(i + 1, cases[i].reply);
        auto scans = run(c.get_pending_scans());
        ASSERT_FALSE(scans);
        EXPECT_EQ(scans.error().message(), cases[i].error);
    }
}

TEST_F(OstraClientTest, EmptyOrNullReplyIsSuccessForStatusButNotForHeartbeats) {
    platform_with_scan();
    auto c = client(platform.url());
    platform.script_call(1, FakePlatform::empty_body());
    platform.script_call(2, FakePlatform::failure(200, "null"));
    platform.script_call(3, FakePlatform::failure(200, R"({"a":1})"));
    platform.script_call(4, FakePlatform::empty_body());
    EXPECT_TRUE(run(c.update_scan_status(scan_id(), inventory::ScanStatus::Completed, {})));
    EXPECT_TRUE(run(c.update_scan_status(scan_id(), inventory::ScanStatus::Completed, {})));
    auto object = run(c.update_scan_status(scan_id(), inventory::ScanStatus::Completed, {}));
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error().message(), "json decode failed");
    auto heartbeat = run(c.update_kvx_agent_details(uuid(connection_text), {}));
    ASSERT_FALSE(heartbeat);
    EXPECT_EQ(heartbeat.error().message(), "json decode failed");
}

TEST_F(OstraClientTest, PermanentRedirectIsFollowedAndRemembered) {
    FakePlatform target;
    target.add_pending_scan(connection_text, FakePlatform::scan_json(connection_text, scan_text));
    auto c = client(platform.url());
    platform.script_call(1, FakePlatform::redirect_308(target.url() + "/api/v1/discovery/scans?limit=1"));
    auto first = run(c.get_pending_scans());
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->size(), 1u);
    auto second = run(c.get_pending_scans());
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(platform.received().size(), 1u);
    ASSERT_EQ(target.received().size(), 2u);
    // The repeated request carries the same headers.
    EXPECT_EQ(target.received()[0].api_key, "secret");
}

TEST_F(OstraClientTest, DroppedConnectionIsAnError) {
    platform.script_call(1, test_support::ScriptedReply::dropped());
    auto c = client(platform.url());
    EXPECT_FALSE(run(c.get_pending_scans()));
}

TEST_F(OstraClientTest, ConcurrentOperationsShareOneClient) {
    platform_with_scan();
    auto c = client(platform.url());
    constexpr int n = 16;
    int listed = 0, done = 0;
    bool threw = false;
    for (int i = 0; i < n; ++i) {
        asio::co_spawn(ioc, count_listed(&c, &listed), [&](std::exception_ptr e) {
            threw = threw || e != nullptr;
            ++done;
        });
    }
    ioc.restart();
    while (done < n && ioc.run_one() > 0) {
    }
    EXPECT_FALSE(threw);
    EXPECT_EQ(listed, n);
    EXPECT_EQ(platform.received().size(), static_cast<std::size_t>(n));
}

// A task of a task set runs on a strand, whose type-erased executor is
// shared and counted; without a blocking executor the API key is read on it.
TEST_F(OstraClientTest, RequestsOnAStrandLeaveItsExecutorAlive) {
    platform_with_scan();
    auto c = client(platform.url());
    int listed = 0;
    bool finished = false, threw = false;
    asio::co_spawn(asio::make_strand(ioc), list_then_use_executor(&c, &listed), [&](std::exception_ptr e) {
        threw = e != nullptr;
        finished = true;
    });
    ioc.restart();
    while (!finished && ioc.run_one() > 0) {
    }
    EXPECT_TRUE(finished);
    EXPECT_FALSE(threw);
    EXPECT_EQ(listed, 3);
}

TEST_F(OstraClientTest, BasePathStaysInFrontOfEveryOperation) {
    platform_with_scan();
    auto c = client(platform.url() + "/tenant");
    ASSERT_TRUE(run(c.update_scan_status(scan_id(), inventory::ScanStatus::Completed, {})));
    ASSERT_TRUE(run(c.post_scan_results(scan_id(), {})));
    const auto seen = platform.received();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, std::string("/tenant/api/v1/discovery/scans/") + scan_text);
    EXPECT_EQ(seen[0].body, R"({"scan_status":"completed","scan_errors":[]})");
    EXPECT_EQ(seen[1].target, std::string("/tenant/api/v1/discovery/scans/") + scan_text + "/results");
}

TEST_F(OstraClientTest, CreateFailsWithTheHttpClientFactoryError) {
    const auto& pki = TestPki::shared();
    auto missing_cert = OstraConnectionCredential(OstraConnectionCredential::Certificate{
        ConfigValue::unspecified(), ConfigValue::env_var("QNL_OSTRA_TEST_MISSING_CERT")});
    test_support::ScopedEnv unset("QNL_OSTRA_TEST_MISSING_CERT", std::nullopt);
    const auto expected = ConfigValue::env_var("QNL_OSTRA_TEST_MISSING_CERT").get_blocking();
    ASSERT_FALSE(expected);
    auto c = run(OstraClient::create(platform.url(), std::nullopt, uuid(connection_text), missing_cert, std::nullopt));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), expected.error().message());

    auto rsa_key = OstraConnectionCredential(OstraConnectionCredential::Certificate{
        ConfigValue::file(pki.client_key_rsa.string()), ConfigValue::file(pki.client_chain.string())});
    auto traditional = run(OstraClient::create(platform.url(), std::nullopt, uuid(connection_text), rsa_key, std::nullopt));
    ASSERT_FALSE(traditional);
    EXPECT_EQ(traditional.error().message(), "expected PKCS#8 PEM");
    EXPECT_TRUE(platform.received().empty());
}

}  // namespace
}  // namespace qnlscnr::http::ostra
