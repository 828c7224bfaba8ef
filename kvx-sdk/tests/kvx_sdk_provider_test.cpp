// The provider's session against the fake key-management service over mutual
// TLS: the Basic header, the retry rule and its plain-text lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <map>
#include <string>
#include <vector>

#include "common/http/curl_http_transport.hpp"
#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "fake_kms/fake_kms.hpp"
#include "tarvesta_kvx_sdk/kvx_sdk_provider.hpp"
#include "test_support/pki.hpp"
#include "test_support/shell.hpp"

namespace tarvesta_kvx_sdk::kvx_sdk_provider {
namespace {

namespace asio = boost::asio;
namespace http = common::http;
using common::logging::Level;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The test hashes out its expected header from this text while the provider gets the parsed UUID,
// so it must stay in the lower-case hyphenated form that the UUID prints. Another spelling of the
// same UUID would give a different base64 text.
constexpr const char* kAppId = "6b29fc40-ca47-1067-b31d-00dd010662da";

// Gives a test its own log capture, event loop and fake service. The coroutines under test run on
// the test's thread, inside run_until_complete.
class ProviderTest : public ::testing::Test {
protected:
    // The authority goes in as a path, but the client certificate and key go in as file contents.
    // Tests that wait for a stall pass a short time here, since the default would hold an attempt
    // for 30 seconds.
    http::HttpClient kvx_client(std::chrono::seconds stall = std::chrono::seconds(30)) {
        const auto& pki = test_support::TestPki::shared();
        http::CurlTransportOptions o;
        o.ca_file = pki.ca_cert.string();
        o.identity = http::TlsIdentity{test_support::read_file(pki.kvx_client_cert),
                                       test_support::read_file(pki.kvx_client_key)};
        o.stall_timeout = stall;
        return std::make_shared<http::CurlHttpTransport>(ioc.get_executor(), o);
    }
    // An empty url means the fixture's own fake and a null client means a fresh one from
    // kvx_client. A null client therefore cannot reach the provider through this helper, and the
    // builder test at the end calls KvxSdkProvider::create directly.
    common::Result<KvxSdkProvider> create(std::optional<common::text::Uuid> app_id, std::string url = "",
                                          http::HttpClient client = nullptr) {
        if (url.empty()) url = kms.url();
        if (!client) client = kvx_client();
        return common::runtime::run_until_complete(ioc, KvxSdkProvider::create(url, client, Cred::certificate(app_id)));
    }
    // The provider's own lines, as written.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // Records of other targets, such as those of a transport, are left out, so a count of
        // these lines is a count of the provider's. The level is not looked at: warnings and
        // errors come back together, in the order captured.
        for (const auto& r : logs.records())
            if (r.target == log_target) out.push_back(r.line);
        return out;
    }

    // Declared first, so it is constructed before the loop and the fake and destroyed after them,
    // and lines written while those two start or stop are still captured.
    common::logging::testing::ScopedCapture logs;
    asio::io_context ioc;
    fake_kms::FakeKms kms;
};

TEST_F(ProviderTest, SessionCarriesTheAppIdAsBasicOrNothingAndTheKvxCertificate) {
    // Computed by a tool we did not write.
    const std::string encode = std::string("printf '%s:' ") + kAppId + " | openssl base64 -A";
    // The printf puts a colon after the identifier, which is Basic's user name with an empty
    // password, and -A keeps the base64 on one line so that no line break enters the header.
    const std::string expected = "Basic " + test_support::shell(encode, test_support::StdErr::to_test_log).out;
    // Has to be set before create, because the session is opened while the provider is being
    // created.
    kms.expect_session_authorization(expected);
    auto with = create(common::text::Uuid::parse(kAppId).value());
    ASSERT_TRUE(with) << with.error().message();
    EXPECT_EQ(with->client().auth()->credential, kms.token());

    // With no value, the fake expects the header to be absent, which is different from an empty
    // one.
    kms.expect_session_authorization(std::nullopt);
    auto without = create(std::nullopt);
    ASSERT_TRUE(without) << without.error().message();

    // The fake keeps both sessions in order of arrival, so index 0 is the one with the application
    // id and index 1 the one without.
    const auto seen = kms.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(test_support::find_header(seen[0].headers, "Authorization"), expected);
    EXPECT_EQ(test_support::find_header(seen[1].headers, "Authorization"), std::nullopt);
    for (const auto& r : seen) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/sys/v1/session/auth");
        // Checked for both sessions: the client certificate is presented whether or not a Basic
        // header goes with it.
        EXPECT_EQ(r.client_cert_subject, "CN=kvx-app");
    }
    EXPECT_TRUE(lines().empty());
}

// Runs one table against the session call. A dropped connection is tried again up to five attempts
// in total, while an answer from the service, even a 500, ends the matter at the first attempt.
TEST_F(ProviderTest, SessionFailuresAreRetriedOnlyWhenTheNetworkFailed) {
    struct Case {
        const char* name;
        std::size_t drops;
        fake_kms::SessionFault fault;
        std::size_t sessions;        // requests the fake saw
        std::size_t warnings;        // retry lines
        const char* error_line;      // the one Error line, "" for none
        const char* error;           // "" for success; a prefix otherwise
    };
    // With four drops the fifth attempt succeeds, giving 5 sessions and 4 warnings. With five
    // drops the last attempt fails too and is also logged, giving 5 sessions and 5 warnings but no
    // Error line.
    const std::vector<Case> cases = {
        {"one dropped connection", 1, fake_kms::SessionFault::none, 2, 1, "", ""},
        {"four dropped connections", 4, fake_kms::SessionFault::none, 5, 4, "", ""},
        {"five dropped connections", 5, fake_kms::SessionFault::none, 5, 5, "", "?"},
        {"401", 0, fake_kms::SessionFault::unauthorized, 1, 0,
         R"(KORBO client authentication failed: Unauthorized("invalid credentials"))",
         "KVX authentication failed. Please check credentials."},
        {"403", 0, fake_kms::SessionFault::forbidden, 1, 0,
         R"(KORBO client authentication failed: Forbidden("application is disabled"))",
         "KVX authentication failed. Please check credentials."},
        {"500", 0, fake_kms::SessionFault::server_error, 1, 0,
         R"(Non-retryable network error connecting to KORBO: StatusCode("500 Internal Server Error\nsession store unavailable"))",
         "unexpected status code: 500 Internal Server Error\nsession store unavailable"},
        {"no access token", 0, fake_kms::SessionFault::no_access_token, 1, 0,
         R"(Non-retryable network error connecting to KORBO: Other("could not extract access token from authentication response"))",
         "could not extract access token from authentication response"},
        {"challenge beside the token", 0, fake_kms::SessionFault::challenge, 1, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for the case starts its session counter from zero and carries over no drops
        // or faults. The log capture is shared, so it is cleared by hand.
        fake_kms::FakeKms fresh;
        logs.clear();
        fresh.drop_sessions(c.drops);
        fresh.set_session_fault(c.fault);
        auto provider = create(std::nullopt, fresh.url());
        // Dropped connections count as sessions too, so one drop followed by a success is 2.
        EXPECT_EQ(fresh.counters().session, c.sessions);
        std::vector<std::string> warnings;
        std::vector<std::string> errors;
        for (const auto& r : logs.records()) {
            if (r.target != log_target) continue;
            // Plain text: the message alone, no JSON record.
            EXPECT_THAT(r.line, Not(StartsWith("{")));
            (r.level == Level::warn ? warnings : errors).push_back(r.line);
        }
        // Fatal on purpose: the last branch calls warnings.back(), which needs at least one
        // warning. A failure here ends the whole test, not just this case.
        ASSERT_EQ(warnings.size(), c.warnings);
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            // Attempts are numbered from 1, so index 0 must read "attempt 1 of 5".
            EXPECT_THAT(warnings[i], StartsWith("Retryable network error connecting to KORBO (attempt " +
                                                std::to_string(i + 1) + " of 5): NetworkError(ExchangeFailed(\"Empty reply from server\"))"));
        }
        if (std::string(c.error_line).empty()) {
            EXPECT_TRUE(errors.empty());
        } else {
            EXPECT_THAT(errors, ElementsAre(c.error_line));
        }
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(provider) << provider.error().message();
        } else {
            ASSERT_FALSE(provider);
            // A text other than "?" is compared whole. The mark stands for a failure whose text
            // comes from the transport and is checked against the last warning instead.
            if (std::string(c.error) != "?") {
                EXPECT_EQ(provider.error().message(), c.error);
            } else {
                // The last attempt's display text: the transport's message.
                EXPECT_FALSE(provider.error().message().empty());
                EXPECT_THAT(warnings.back(), HasSubstr(provider.error().message()));
            }
        }
    }
}

// The space in the host makes the URL invalid. That failure arises before anything is sent, yet it
// falls under the same retry rule as a lost connection.
TEST_F(ProviderTest, ARequestThatCannotBeFormedIsTriedFiveTimesAndNeverSent) {
    auto provider = create(std::nullopt, "https://exa mple.invalid");
    ASSERT_FALSE(provider);
    const auto seen = lines();
    ASSERT_EQ(seen.size(), 5u);
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_THAT(seen[i], StartsWith("Retryable network error connecting to KORBO (attempt " +
                                        std::to_string(i + 1) + " of 5): NetworkError(RequestNotFormed("));
    EXPECT_TRUE(kms.requests().empty());
}

TEST_F(ProviderTest, ASilentServiceCostsOneStallTimeOutPerAttempt) {
    kms.set_session_fault(fake_kms::SessionFault::stall);
    // Five attempts of 1 second keep the stalling to about 5 seconds, where the default of 30
    // would take 150.
    auto provider = create(std::nullopt, kms.url(), kvx_client(std::chrono::seconds(1)));
    ASSERT_FALSE(provider);
    EXPECT_EQ(kms.counters().session, 5u);
    EXPECT_EQ(lines().size(), 5u);
}

// Checks both what a page holds and the exact query that asked for it.
TEST_F(ProviderTest, AListingAsksForOnePageByNameAfterTheRawStart) {
    kms.generate_objects(5);
    auto provider = create(std::nullopt);
    ASSERT_TRUE(provider) << provider.error().message();
    struct Case {
        std::optional<std::string> start;
        std::uint32_t limit;
        std::vector<std::string> names;
    };
    // The start name is exclusive: after name 2 of the five come names 3 and 4. The last start
    // holds a byte that is not UTF-8 and characters with a meaning in queries, so it must be
    // escaped. The space after \xff also ends the hex escape, which would otherwise swallow the
    // "a".
    const std::vector<Case> cases = {
        {std::nullopt, 2, {fake_kms::FakeKms::generated_name(0), fake_kms::FakeKms::generated_name(1)}},
        {fake_kms::FakeKms::generated_name(2), 1000,
         {fake_kms::FakeKms::generated_name(3), fake_kms::FakeKms::generated_name(4)}},
        {"key-\xff a&b=c", 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start.value_or("none"));
        auto page = common::runtime::run_until_complete(ioc, provider->list_sobjects(c.start, c.limit));
        ASSERT_TRUE(page) << page.error().message();
        std::vector<std::string> names;
        for (const auto& o : *page) names.push_back(o.name.value_or(""));
        EXPECT_EQ(names, c.names);

        // The session request comes first in the fake's record, so the listing just made is the
        // last one.
        const auto request = kms.requests().back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(test_support::find_header(request.headers, "Authorization"), "Bearer " + kms.token());
        const std::string prefix = "/crypto/v1/keys?";
        ASSERT_EQ(request.target.substr(0, prefix.size()), prefix);
        // Decoding first makes the comparison independent of parameter order and of how characters
        // were escaped.
        auto pairs = fake_kms::decode_query(request.target.substr(prefix.size()));
        ASSERT_TRUE(pairs);
        std::map<std::string, std::string> query(pairs->begin(), pairs->end());
        std::map<std::string, std::string> expected = {{"limit", std::to_string(c.limit)}, {"sort", "name:asc"},
                                                       {"show_destroyed", "true"}, {"show_deleted", "true"},
                                                       {"show_value", "false"}, {"show_kcv", "true"}};
        // Without a start the parameter must be missing altogether, not sent empty.
        if (c.start) expected["start"] = *c.start;
        EXPECT_EQ(query, expected);
        // The map folds repeated names into one, so the number of pairs is compared as well to
        // catch a parameter sent twice.
        EXPECT_EQ(pairs->size(), expected.size());
    }
    EXPECT_EQ(kms.counters().refused, 0u);
}

// The three faults sit on pages 1, 2 and 3, and the three calls meet them in turn although each
// asks from the beginning. A retry inside list_sobjects would use up a page and shift the
// messages.
TEST_F(ProviderTest, AListingFailureIsTheClientErrorsDisplayText) {
    kms.generate_objects(3);
    fake_kms::ListingFaults faults;
    faults.failing_page = 1;
    faults.wrapped_page = 2;
    faults.unreadable_page = 3;
    kms.set_listing_faults(faults);
    auto provider = create(std::nullopt);
    ASSERT_TRUE(provider) << provider.error().message();
    std::vector<std::string> errors;
    for (int i = 0; i < 3; ++i) {
        auto page = common::runtime::run_until_complete(ioc, provider->list_sobjects(std::nullopt, 1000));
        ASSERT_FALSE(page);
        errors.push_back(page.error().message());
    }
    EXPECT_EQ(errors[0], "unexpected status code: 500 Internal Server Error\nlisting failed on page 1");
    EXPECT_THAT(errors[1], HasSubstr("expected GetAllResponseItem"));
    EXPECT_THAT(errors[2], HasSubstr("NOT-A-TYPE"));
    // Nothing of it is logged: the scan decides what to do with it.
    EXPECT_TRUE(lines().empty());
}

// Stands outside the fixture because it needs no service: the builder refuses the null client, and
// the address is just a placeholder for the argument.
TEST(ProviderBuild, WithoutAnHttpClientTheBuilderFails) {
    asio::io_context ioc;
    auto provider = common::runtime::run_until_complete(
        ioc, KvxSdkProvider::create("https://localhost:1", nullptr, Cred::certificate(std::nullopt)));
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error().message(),
              "KORBO client builder failed. Reason: an HTTP client must be provided to build a KorboClient");
}

}  // namespace
}  // namespace tarvesta_kvx_sdk::kvx_sdk_provider
