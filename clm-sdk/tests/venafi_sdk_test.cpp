/*
 * Exercises the Venafi client over the real curl transport against a fake service, checking both
 * what the client returns and what the fake recorded on the wire. Each test sets up a fake, points
 * a client at its URL and runs the client's coroutines one after another to their end, so recorded
 * requests appear in call order. A listing hands out certificate identifiers and perhaps a next
 * link, which go back into later calls. The expected texts and targets are compared literally, so
 * a change of wording, field order or slashes fails here.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "common/http/curl_http_transport.hpp"
#include "common/runtime/block_on.hpp"
#include "fake_clm/fake_clm.hpp"
#include "tarvesta_clm_sdk/venafi/records.hpp"
#include "tarvesta_clm_sdk/venafi/sdk.hpp"
#include "test_support/pki.hpp"

namespace tarvesta_clm_sdk::venafi::sdk {
namespace {

namespace clm = tarvesta_models::scan_inventory::clm;
using fake_clm::FakeClm;

// GoogleTest builds a new fixture for each test, so no pending work or connection carries over
// between tests.
class VenafiSdkTest : public ::testing::Test {
protected:
    // Clients are locals of the test bodies and run on this context's executor; as a fixture
    // member it outlives them.
    boost::asio::io_context ioc;

    // The defaults give a password but no client id. Passing std::nullopt for the password models
    // a configuration without one, which differs from an empty string until the request body is
    // written.
    VenafiSdk client(const std::string& url, std::optional<std::string> password = "secret",
                     std::optional<std::string> client_id = std::nullopt) {
        common::http::CurlTransportOptions o;
        // The transport refuses http URLs unless plain_http is set and verifies certificates by
        // default, so the test CA has to be added for the handshake with the fake to succeed.
        o.ca_file = test_support::TestPki::shared().ca_cert.string();
        // Well below the default of 300 seconds, so a reply that stops moving fails the test soon
        // instead of holding up the run.
        o.stall_timeout = std::chrono::seconds(5);
        auto transport = std::make_shared<common::http::CurlHttpTransport>(ioc.get_executor(), o);
        // The parse result is dereferenced unchecked, so url must be one that parses; the tests
        // pass what the fake reports, plus at most a base path.
        clm::ClmProviderConfig config{*common::url::Url::parse(url), {"scanner", std::move(password), std::move(client_id)},
                                      clm::ClmProvider::Venafi};
        return VenafiSdk(config, transport);
    }
    template <class T>
    T run(boost::asio::awaitable<T> task) {
        // Blocks until the task has finished, so a test can read the fake's requests right after
        // it. The same context is driven again for the next call.
        return common::runtime::run_until_complete(ioc, std::move(task));
    }
};

TEST_F(VenafiSdkTest, UrlJoinAndHeadersOfAllThreeRequests) {
    struct Case {
        const char* name;
        std::string base;  // appended to the server's URL
        std::string token_target;
        std::string list_target;
        std::string certificate_target;
    };

    // The base path's text is put straight before a path that starts with a slash: an empty base
    // counts as "/" and gives "//vedsdk", "/tpp" gives "/tpp/vedsdk", and "/tpp/" gives
    // "/tpp//vedsdk". In the Guid, "?" becomes %3F and "/" becomes %2F, so neither starts a query
    // nor splits the segment.
    const std::vector<Case> cases = {
        {"no path", "", "//vedauth/authorize/oauth", "//vedsdk/certificates/",
         "//vedsdk/certificates/%7Ba%20b%3Fc%2Fd%7D"},
        {"path", "/tpp", "/tpp/vedauth/authorize/oauth", "/tpp/vedsdk/certificates/",
         "/tpp/vedsdk/certificates/%7Ba%20b%3Fc%2Fd%7D"},
        {"trailing slash", "/tpp/", "/tpp//vedauth/authorize/oauth", "/tpp//vedsdk/certificates/",
         "/tpp//vedsdk/certificates/%7Ba%20b%3Fc%2Fd%7D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_clm::Options o;
        o.base_path = "/tpp";
        o.guids = {"{a b?c/d}"};
        FakeClm fake(o);
        auto sdk = client(fake.url(c.base));
        auto token = run(sdk.authenticate());
        ASSERT_TRUE(token) << token.error().message();
        EXPECT_EQ(*token, "fake-access-token");
        auto page = run(sdk.list_certificates(*token, std::nullopt));
        ASSERT_TRUE(page) << page.error().message();
        ASSERT_EQ(page->certificates.size(), 1u);
        EXPECT_EQ(page->total, 1u);
        EXPECT_FALSE(page->next);
        // The identifier is held by a unique pointer and is moved out of the page, so this entry
        // cannot be used for a second fetch.
        auto certificate = run(sdk.get_certificate(*token, std::move(std::get<0>(page->certificates[0]))));
        ASSERT_TRUE(certificate) << certificate.error().message();
        EXPECT_EQ(certificate->certificate_id, "{a b?c/d}");
        EXPECT_EQ(certificate->status, clm::ClmCertificateStatus::Issued);

        const auto seen = fake.requests();
        // Exactly one request per call; this also guards the indexing below.
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].target, c.token_target);
        EXPECT_EQ(seen[1].target, c.list_target);
        EXPECT_EQ(seen[2].target, c.certificate_target);
        // The Guid as the fake read it back from the target, which shows that the escaping loses
        // nothing.
        EXPECT_EQ(seen[2].guid, "{a b?c/d}");
        EXPECT_EQ(seen[0].method, "POST");
        // Compared as text, so field order counts. A client id that is not configured is sent as
        // an empty string, not left out.
        EXPECT_EQ(seen[0].body,
                  R"({"username":"scanner","password":"secret","client_id":"","scope":"certificate:discover,manage;configuration:manage"})");
        for (const auto& r : seen) {
            EXPECT_EQ(test_support::find_header(r.headers, "User-Agent"), "Quintrel TQ SaaS/3.25.1533");
            EXPECT_EQ(test_support::find_header(r.headers, "Content-Type"), "application/json");
        }
        // The token request comes before there is a token, so it must go out without this header.
        EXPECT_FALSE(test_support::find_header(seen[0].headers, "Authorization"));
        EXPECT_EQ(test_support::find_header(seen[1].headers, "Authorization"), "Bearer fake-access-token");
        EXPECT_EQ(test_support::find_header(seen[2].headers, "Authorization"), "Bearer fake-access-token");
    }
}

// The request target is the joined text: no value or link can reach another
// endpoint through dot segments or characters the URL parser drops.
TEST_F(VenafiSdkTest, TargetsGoOutAsJoined) {
    struct Case {
        const char* name;
        // Selects the branch in the loop below; link stays empty when this is set.
        std::optional<std::string> guid;  // a certificate fetch, else a page with `link`
        std::string link;
        std::string target;
        std::string route;  // as the fake reads the target, dot segments as names
    };
    // Left raw, a Guid of ".." would make a parent segment and lead out of certificates/. In a
    // link, dot segments stay as written and a tab turns into %09, so "certif\ticates" cannot
    // collapse into "certificates" and reach the list route.
    const std::vector<Case> cases = {
        {"a Guid of one dot", ".", "", "//vedsdk/certificates/%2E", "certificate"},
        {"a Guid of two dots", "..", "", "//vedsdk/certificates/%2E%2E", "certificate"},
        {"a Guid with a tab", "a\tb", "", "//vedsdk/certificates/a%09b", "certificate"},
        {"a link with a dot segment", std::nullopt, "/vedsdk/./certificates/?page=1", "//vedsdk/./certificates/?page=1",
         "unknown"},
        {"a link with a parent segment", std::nullopt, "/vedsdk/x/../certificates/", "//vedsdk/x/../certificates/",
         "unknown"},
        {"a link with a tab in its path", std::nullopt, "/vedsdk/certif\ticates/", "//vedsdk/certif%09icates/",
         "unknown"},
        {"a link with a tab in its query", std::nullopt, "/vedsdk/certificates/?page=1\t", "//vedsdk/certificates/?page=1%09",
         "list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_clm::Options o;
        o.guids = {".", "..", "a\tb"};
        FakeClm fake(o);
        auto sdk = client(fake.url(""));
        // A fetch has to succeed and return the original Guid. A page's result is dropped, because
        // links routed as "unknown" are judged by the target that went out, not by the reply.
        if (c.guid) {
            auto certificate = run(sdk.get_certificate(
                "fake-access-token", std::make_unique<venafi::VenafiSdkCertificateIdentifier>(*c.guid)));
            ASSERT_TRUE(certificate) << certificate.error().message();
            EXPECT_EQ(certificate->certificate_id, *c.guid);
        } else {
            (void)run(sdk.list_certificates("fake-access-token", c.link));
        }
        const auto seen = fake.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, c.target);
        EXPECT_EQ(seen[0].route, c.route);
    }
}

TEST_F(VenafiSdkTest, TokenBodyWithClientIdAndWithoutPassword) {
    fake_clm::Options o;
    o.password = "";
    // Five characters in memory, app"1; the quote has to be escaped in the JSON body, which the
    // raw string below shows with its backslash.
    o.client_id = "app\"1";
    FakeClm fake(o);
    auto sdk = client(fake.url(""), std::nullopt, "app\"1");
    ASSERT_TRUE(run(sdk.authenticate()));
    // The missing password is written as an empty string, just like a missing client id.
    EXPECT_EQ(fake.requests().at(0).body,
              R"({"username":"scanner","password":"","client_id":"app\"1","scope":"certificate:discover,manage;configuration:manage"})");
}

TEST_F(VenafiSdkTest, TokenReplies) {
    using fake_clm::TokenMode;
    // Three groups: a failed status yields the service's text, or the status line where there is
    // none; a body that does not decode yields the decoder's message; a token that decodes but
    // cannot stand in a header is already refused by authenticate().
    const std::vector<std::pair<TokenMode, std::string>> cases = {
        {TokenMode::unauthorized_empty, "401 Unauthorized"},
        {TokenMode::bad_request_text, "invalid_grant"},
        {TokenMode::server_error, "token service down"},
        {TokenMode::missing_identity, "Json decode failed. missing field `identity` at line 1 column 200"},
        {TokenMode::empty_2xx, "Json decode failed. invalid type: null, expected struct VenafiSdkAuthResponse"},
        {TokenMode::not_json, "Json decode failed. expected value at line 1 column 1"},
        {TokenMode::line_feed_token, "unable to create Authorization header value"},
    };
    for (const auto& [mode, text] : cases) {
        SCOPED_TRACE(text);
        FakeClm fake;
        fake.set_token_mode(mode);
        auto sdk = client(fake.url(""));
        auto token = run(sdk.authenticate());
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().message(), text);
    }
    // Blank tokens are the scan's to judge: they are handed on unchanged.
    FakeClm fake;
    fake.set_token_mode(TokenMode::blank_token);
    // The temporary client lives until the end of the full expression, and run() completes the
    // coroutine within it, so the coroutine does not outlive its client.
    EXPECT_EQ(*run(client(fake.url("")).authenticate()), "   ");
}

TEST_F(VenafiSdkTest, PagesAndTheirLinks) {
    using fake_clm::LinkStyle;
    struct Case {
        const char* name;
        LinkStyle style;
        bool upper;
        std::optional<std::string> next;  // of the first page; "@" stands for the server's URL
    };
    const std::vector<Case> cases = {
        {"path", LinkStyle::path, false, "/vedsdk/certificates/?page=1"},
        {"upper-case names", LinkStyle::path, true, "/vedsdk/certificates/?page=1"},
        {"second entry", LinkStyle::second_entry, false, "/vedsdk/certificates/?page=1"},
        {"null next", LinkStyle::null_next, false, std::nullopt},
        {"empty links", LinkStyle::empty_links, false, std::nullopt},
        {"absolute", LinkStyle::absolute_same_origin, false, "@/vedsdk/certificates/?page=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_clm::Options o;
        // Three certificates at two a page make a first page of two and a second of one.
        o.generated = 3;
        o.page_size = 2;
        o.links = c.style;
        o.upper_case_names = c.upper;
        FakeClm fake(o);
        auto sdk = client(fake.url(""));
        auto page = run(sdk.list_certificates("fake-access-token", std::nullopt));
        ASSERT_TRUE(page) << page.error().message();
        EXPECT_EQ(page->total, 3u);
        ASSERT_EQ(page->certificates.size(), 2u);
        auto expected = c.next;
        // The fake's URL is known only once it has been built, so the "@" in the table is replaced
        // here.
        if (expected && expected->front() == '@') expected = fake.url("") + expected->substr(1);
        EXPECT_EQ(page->next, expected);
        // The end of the listing is told by the missing link, not by counting: these cases stop
        // with two certificates although total says three.
        if (!page->next) continue;
        auto second = run(sdk.list_certificates("fake-access-token", page->next));
        ASSERT_TRUE(second) << second.error().message();
        ASSERT_EQ(second->certificates.size(), 1u);
        EXPECT_FALSE(second->next);
        const auto lists = fake.requests("list");
        ASSERT_EQ(lists.size(), 2u);
        // A path link follows the URL's text ("/" of a path-less URL included).
        EXPECT_EQ(lists[1].target, c.style == LinkStyle::absolute_same_origin ? "/vedsdk/certificates/?page=1"
                                                                             : "//vedsdk/certificates/?page=1");
    }
}

TEST_F(VenafiSdkTest, NextLinkToAnotherOriginSendsNothing) {
    fake_clm::Options o;
    o.generated = 3;
    o.page_size = 2;
    o.links = fake_clm::LinkStyle::absolute_other_origin;
    FakeClm fake(o);
    auto sdk = client(fake.url(""));
    auto page = run(sdk.list_certificates("fake-access-token", std::nullopt));
    ASSERT_TRUE(page && page->next);
    auto refused = run(sdk.list_certificates("fake-access-token", page->next));
    ASSERT_FALSE(refused);
    // The refused link is quoted in the message, so the operator can see where it pointed.
    EXPECT_EQ(refused.error().message(), "next link leaves the CLM service: " + *page->next);
    // The user-info part "u:pw@" must be gone from the message, as error texts may end up in logs.
    auto with_userinfo = run(sdk.list_certificates("fake-access-token", "https://u:pw@other.example/x"));
    EXPECT_EQ(with_userinfo.error().message(), "next link leaves the CLM service: https://other.example/x");
    // Still just the first listing: both refusals happened before a request reached the fake.
    EXPECT_EQ(fake.requests("list").size(), 1u);
}

TEST_F(VenafiSdkTest, FailuresOfListAndCertificateRequests) {
    fake_clm::Options o;
    o.generated = 10;
    // All ten certificates fit on one page, so position in the page, index into the mode table and
    // index into outcomes agree.
    o.page_size = 10;
    FakeClm fake(o);
    using fake_clm::CertificateMode;
    fake.set_certificate_mode([](std::size_t i) {
        constexpr CertificateMode modes[] = {CertificateMode::error_500,     CertificateMode::not_found_empty,
                                             CertificateMode::no_thumbprint, CertificateMode::created_1969,
                                             CertificateMode::past_9999,     CertificateMode::empty_details,
                                             CertificateMode::expired,       CertificateMode::drop,
                                             CertificateMode::cut_200,       CertificateMode::cut_500};
        // There is no bounds check, so the table needs at least as many entries as certificates
        // are generated.
        return modes[i];
    });
    auto sdk = client(fake.url(""));
    auto page = run(sdk.list_certificates("fake-access-token", std::nullopt));
    ASSERT_TRUE(page);
    std::vector<std::string> outcomes;
    for (auto& item : page->certificates) {
        auto c = run(sdk.get_certificate("fake-access-token", std::move(std::get<0>(item))));
        // Folds both results into one text: a success gives its status as JSON, quotes included, a
        // failure gives its message. Outcomes 5 and 6 are therefore successes.
        outcomes.push_back(c ? std::string(common::json::to_json(c->status)) : c.error().message());
    }
    // A Guid without its last digit and brace; adding "3}" gives the one at index 3.
    const std::string g = "{00000000-0000-4000-8000-00000000000";
    EXPECT_EQ(outcomes[0], "certificate store failed");
    EXPECT_EQ(outcomes[1], "404 Not Found");
    // A prefix match, since the column depends on the length of the reply.
    EXPECT_EQ(outcomes[2].rfind("Json decode failed. object, empty object or null at line 1 column ", 0), 0u) << outcomes[2];
    EXPECT_EQ(outcomes[3], g + "3}-date/time values before 1970-01-01 00:00:00 UTC are not accepted");
    EXPECT_EQ(outcomes[4], g + "4}-date/time value too far into the future");
    EXPECT_EQ(outcomes[5], "\"unknown\"");
    EXPECT_EQ(outcomes[6], "\"expired\"");
    // The wording comes from the transport, so it is only required to be present and not to be a
    // decoding error.
    EXPECT_FALSE(outcomes[7].empty());
    EXPECT_EQ(outcomes[7].find("Json"), std::string::npos) << outcomes[7];
    // A body that breaks off after its head: the reply's own texts, by status.
    EXPECT_EQ(outcomes[8], "failed to aggregate the data buffers from the response body");
    // The transport reports both broken bodies as body_failed; the status kept in TransportError
    // is what lets the two texts differ.
    EXPECT_EQ(outcomes[9], "Decoding response body to bytes failed");

    // A rejected token and a failing page: the service's texts.
    auto unauthorized = run(sdk.list_certificates("other-token", std::nullopt));
    EXPECT_EQ(unauthorized.error().message(), "401 Unauthorized");
    // Expected to hit the first page, which is asked for without a link, although a link with
    // page=1 leads to the second.
    fake.fail_page(1);
    EXPECT_EQ(run(sdk.list_certificates("fake-access-token", std::nullopt)).error().message(), "list failed on page 1");
}

TEST_F(VenafiSdkTest, ForeignIdentifierAndUnusableTokenSendNothing) {
    FakeClm fake;
    auto sdk = client(fake.url(""));
    // Derives from the general identifier type but is not the Venafi one, so get_certificate() has
    // to check the actual type before it builds a target.
    struct Foreign final : clm::ClmCertificateIdentifier {};
    auto foreign = run(sdk.get_certificate("t", std::make_unique<Foreign>()));
    EXPECT_EQ(foreign.error().message(), "Invalid venafi certificate identifier");
    auto list = run(sdk.list_certificates("tok\nen", std::nullopt));
    EXPECT_EQ(list.error().message(), "unable to create Authorization header value");
    // The identifier is valid here, so the refusal can come only from the DEL byte in the token.
    auto del = run(sdk.get_certificate("a\x7f", std::make_unique<venafi::VenafiSdkCertificateIdentifier>("g")));
    EXPECT_EQ(del.error().message(), "unable to create Authorization header value");
    EXPECT_TRUE(fake.requests().empty());
    // Tab and bytes from 0x80 up are carried unchanged.
    common::http::HeaderList headers = VenafiSdk::create_headers();
    ASSERT_TRUE(VenafiSdk::add_authorization_header("a\tb\xc3\xa9", headers));
    ASSERT_TRUE(VenafiSdk::add_authorization_header("second", headers));
    // Two headers from create_headers() plus one Authorization. A HeaderList may repeat names, so
    // the second call has to replace the first value; otherwise there would be four.
    EXPECT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers.back().second, "Bearer second");
}

}  // namespace
}  // namespace tarvesta_clm_sdk::venafi::sdk
