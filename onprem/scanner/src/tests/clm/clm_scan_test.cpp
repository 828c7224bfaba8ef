// The CLM scan against the fake CLM service and the fake platform over
// loopback TLS: paging, concurrency, batches, failures and set-up errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "fake_clm/fake_clm.hpp"
#include "fake_platform/fake_platform.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/scanner/clm/clm_scanner_service.hpp"
#include "test_support/async.hpp"

namespace qnlscnr::scanner::clm {
namespace {

namespace asio = boost::asio;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::ordered_json;

constexpr const char* kConnection = "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e";
// Has to be a time-based UUID, as its third group 11ec shows: pending_scan dereferences the
// TimeUuid conversion without a check.
constexpr const char* kScan = "c232ab00-9414-11ec-b3c8-9f6bdeced846";

// Carries the same two ids that start() registers with the fake platform and that service() writes
// into the configuration.
tarvesta_api_model::generated::Scan pending_scan() {
    tarvesta_api_model::generated::Scan scan;
    scan.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
    scan.connection_id = *common::text::Uuid::parse(kConnection);
    return scan;
}

// Each test calls start(), adjusts the fakes, and then runs scan(service()). The fake CLM service
// is replaced by every start(), while the platform and the log capture last for the whole test.
// Tests that loop over cases therefore clear the logs and skip the posts of earlier cases.
class ClmScanTest : public ::testing::Test {
protected:
    void start(fake_clm::Options options = {}) {
        // The same password stands in the configuration written by service(). Both values are
        // recognizable, so a test can search logs and bodies for them.
        options.password = "canary-password-7f3a";
        options.token = "canary-token-91bd";
        // A new fake for each call, so its counters and recorded requests begin again at zero.
        clm = std::make_unique<fake_clm::FakeClm>(std::move(options));
        platform.add_pending_scan(kConnection, fake_platform::FakePlatform::scan_json(kConnection, kScan));
    }
    // An empty url means the address of the current fake, so start() has to come first. Going
    // through the YAML text lets the test cover the configuration parser as well.
    ClmScannerService service(const std::string& provider = "venafi", std::string url = "") {
        if (url.empty()) url = clm->url("");
        const std::string yaml = "ostra:\n  url: " + platform.url() + "\nconnections:\n  - connection_id: '" +
                                 kConnection +
                                 "'\n    credential: {type: apikey, apikey: {value: 'k2'}}\n"
                                 "    clm:\n      url: '" + url + "'\n      provider: " + provider +
                                 "\n      credential: {type: secret, username: {value: 'scanner'}, "
                                 "password: {value: 'canary-password-7f3a'}}\n";
        auto config = config::Config::from_str(yaml);
        // ASSERT macros need a function returning void, so the helpers that return a value use
        // EXPECT.
        EXPECT_TRUE(config) << (config ? "" : config.error().message());
        ServiceOptions options;
        options.http.stall_timeout = std::chrono::seconds(10);
        return ClmScannerService(config->ostra, *config->connections.at(0).clm(), options);
    }
    // Two kinds of failure come out of this. An error result means the scan could not be set up; a
    // value holds the texts of what failed while the scan itself went on to its end.
    common::Result<ScanErrors> scan(const ClmScannerService& s) {
        auto client = common::runtime::run_until_complete(ioc, s.ostra_client());
        EXPECT_TRUE(client);
        return common::runtime::run_until_complete(ioc, s.scan(pending_scan(), *client));
    }
    // The posted batches, each parsed.
    std::vector<Json> posts() const {
        // Covers the whole life of the platform, earlier cases included, in order of arrival.
        std::vector<Json> out;
        for (const auto& r : platform.received())
            if (r.method == "PUT") out.push_back(Json::parse(r.body));
        return out;
    }
    // A plain substring search over the raw JSON lines. Quotes inside the searched text pin it to
    // a whole field, as in "message":"Starting CLM scan".
    std::vector<std::string> lines_with(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& l : logs.lines())
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }

    // Declared first and so destroyed last: the capture is still in place while the fakes and the
    // io_context below are torn down.
    common::logging::testing::ScopedCapture logs;
    test_support::ScopedTestTrust trust;
    fake_platform::FakePlatform platform;
    std::unique_ptr<fake_clm::FakeClm> clm;
    asio::io_context ioc;
};

TEST_F(ClmScanTest, BatchesOfTwoHundredAndNoEmptyBatch) {
    // The sizes sit around the batch limit: nothing, exactly one full batch, and one certificate
    // more.
    for (std::size_t n : {0u, 200u, 201u}) {
        SCOPED_TRACE(n);
        fake_clm::Options o;
        o.generated = n;
        o.page_size = 100;
        start(o);
        logs.clear();
        // The platform is shared by the three rounds, so the posts already there are counted here
        // and cut off below.
        const std::size_t before = posts().size();
        auto errors = scan(service());
        ASSERT_TRUE(errors) << errors.error().message();
        EXPECT_TRUE(errors->empty());
        auto all = posts();
        all.erase(all.begin(), all.begin() + static_cast<long>(before));
        // Rounds up to whole batches: 0 gives 0, 200 gives 399 / 200 = 1, and 201 gives 400 / 200
        // = 2.
        ASSERT_EQ(all.size(), (n + 199) / 200);
        std::vector<std::string> ids;
        for (const auto& body : all) {
            for (const auto& item : body.at("items")) {
                const auto& details = item.at("details");
                // Json is ordered_json, which keeps the keys as they came, so begin() really is
                // the first key that was sent.
                EXPECT_EQ(details.begin().key(), "$type");
                EXPECT_EQ(details.at("$type"), "clm_provider_agent");
                const auto& object = details.at("details");
                std::vector<std::string> keys;
                for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
                EXPECT_EQ(keys, (std::vector<std::string>{"$type", "provider", "details"}));
                EXPECT_EQ(object.at("provider"), "venafi");
                const auto& cert = object.at("details");
                EXPECT_EQ(cert.begin().key(), "$type");
                EXPECT_EQ(cert.at("status"), "issued");
                EXPECT_EQ(cert.at("key_algorithm"), Json::parse(R"({"rsa":{"size":2048}})"));
                // Pins the number of fields, so adding or dropping one in the posted certificate
                // fails here.
                EXPECT_EQ(cert.size(), 19u);
                ids.push_back(cert.at("certificate_id"));
            }
        }
        EXPECT_EQ(ids.size(), n);
        std::sort(ids.begin(), ids.end());
        // After sorting, equal ids are neighbours, and unique returns the end only if there are
        // none. With the size check above, this shows that no certificate was lost or posted
        // twice.
        EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
        const auto counts = clm->counters();
        // One token is for the listing and one for the details.
        EXPECT_EQ(counts.token, 2u);
        EXPECT_EQ(counts.certificate, n);
        // The closing quote ties the match to messages that end in these words, one for each
        // batch.
        EXPECT_EQ(lines_with("certificate details\"").size(), (n + 199) / 200);
        EXPECT_EQ(lines_with("\"message\":\"Starting CLM scan\"").size(), 1u);
    }
}

TEST_F(ClmScanTest, FailedPagesEndTheListingAndKeepWhatWasListed) {
    struct Case {
        const char* name;
        // Counted from 1; 0 means that no page is made to fail and the link style causes the
        // error.
        std::size_t failing_page;
        fake_clm::PageFailure how;
        fake_clm::LinkStyle links;
        // Pages hold two certificates. A failure on page 3 leaves two pages, so 4; a refused link
        // on the first page leaves 2. The repeating link is followed once and refused when the
        // second page offers it again, so 4.
        std::size_t posted;
        // Compared as a prefix, because the text for a foreign link goes on with an address that
        // the table leaves out.
        std::string text;
    };
    const std::vector<Case> cases = {
        {"first page", 1, fake_clm::PageFailure::text_500, fake_clm::LinkStyle::path, 0,
         "Error while fetching CLM certificates. Reason: list failed on page 1"},
        {"third page", 3, fake_clm::PageFailure::text_500, fake_clm::LinkStyle::path, 4,
         "Error while fetching CLM certificates. Reason: list failed on page 3"},
        {"link to another origin", 0, fake_clm::PageFailure::text_500, fake_clm::LinkStyle::absolute_other_origin, 2,
         "Error while fetching CLM certificates. Reason: next link leaves the CLM service: "},
        {"repeating link", 0, fake_clm::PageFailure::text_500, fake_clm::LinkStyle::repeating, 4,
         "Error while fetching CLM certificates. Reason: next link repeats an earlier page: "
         "/vedsdk/certificates/?page=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_clm::Options o;
        o.generated = 6;
        o.page_size = 2;
        o.links = c.links;
        start(o);
        if (c.failing_page) clm->fail_page(c.failing_page, c.how);
        logs.clear();
        const std::size_t before = posts().size();
        auto errors = scan(service());
        // A listing that breaks off is still a finished scan: the error is one text in the list,
        // and the certificates listed before it are posted.
        ASSERT_TRUE(errors) << errors.error().message();
        ASSERT_EQ(errors->size(), 1u);
        EXPECT_THAT(errors->at(0), ::testing::StartsWith(c.text));
        const auto all = posts();
        std::size_t posted = 0;
        for (std::size_t i = before; i < all.size(); ++i) posted += all[i].at("items").size();
        EXPECT_EQ(posted, c.posted);
        EXPECT_EQ(lines_with("\"message\":\"Error while fetching CLM certificates\"").size(), 1u);
        // The listing error travels on as an outcome among the certificates, so it gets this
        // second record beside the one for the page.
        EXPECT_EQ(lines_with("\"message\":\"Error while fetching details for CLM certificate\"").size(), 1u);
        // With the first page failing, the error is the sole outcome of the batch. The batch is
        // logged with 0 certificates and nothing is posted.
        if (c.posted == 0) {
            EXPECT_EQ(lines_with("Fetched 0 certificate details").size(), 1u);
        }
    }
}

TEST_F(ClmScanTest, FailedDetailsAndPostsBecomeTexts) {
    fake_clm::Options o;
    o.generated = 205;
    o.page_size = 50;
    start(o);
    // The first 200 all fail; the last five are fetched, but their post fails.
    clm->set_certificate_mode([](std::size_t i) {
        return i < 200 ? fake_clm::CertificateMode::error_500 : fake_clm::CertificateMode::full;
    });
    // Fails the first post and no other. If good certificates are spread over both batches, the
    // second post succeeds, so one post failure is expected either way.
    platform.script_call(1, fake_platform::FakePlatform::failure(503, "results store down"));
    auto errors = scan(service());
    ASSERT_TRUE(errors) << errors.error().message();
    // Outcomes arrive in the order the detail requests finish, so under load a good certificate can
    // land in the first batch: count the texts, not their places.
    ASSERT_EQ(errors->size(), 201u);
    const std::string post_failure =
        "Posting scan results failed for " + clm->url("") + ". Reason: results store down";
    EXPECT_EQ(std::count(errors->begin(), errors->end(), "Failed to retrieve certificate: certificate store failed"),
              200);
    EXPECT_EQ(std::count(errors->begin(), errors->end(), post_failure), 1);
    // Two batches (200 and 5 outcomes) whose good items add up to five.
    std::size_t batches = 0, fetched = 0;
    // Adds up every possible split. Batches with 0 and 5 good items, or with 1 and 4, both give
    // two records and a sum of five.
    for (std::size_t k = 0; k <= 5; ++k) {
        const auto n = lines_with("Fetched " + std::to_string(k) + " certificate details").size();
        batches += n;
        fetched += n * k;
    }
    EXPECT_EQ(batches, 2u);
    EXPECT_EQ(fetched, 5u);
    // The failed post is handed back as a text and leaves no record of its own in the log.
    EXPECT_EQ(lines_with("Posting scan results failed").size(), 0u);
}

TEST_F(ClmScanTest, SetUpFailuresLeaveNothingSent) {
    struct Case {
        const char* name;
        fake_clm::TokenMode mode;
        // Lets the first token through and refuses the next, so the listing client is ready and
        // the one for the details is not.
        bool refuse_second;
        std::string provider;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"blank token", fake_clm::TokenMode::blank_token, false, "venafi",
         "Authentication to CLM Provider Venafi failed: empty access token"},
        {"Unicode white space token", fake_clm::TokenMode::unicode_space_token, false, "venafi",
         "Authentication to CLM Provider Venafi failed: empty access token"},
        {"line feed in the token", fake_clm::TokenMode::line_feed_token, false, "venafi",
         "Unable to authenticate to CLM Provider Venafi due to error: unable to create Authorization header value"},
        {"listing token refused", fake_clm::TokenMode::unauthorized_empty, false, "venafi",
         "Unable to authenticate to CLM Provider Venafi due to error: 401 Unauthorized"},
        {"detail token refused", fake_clm::TokenMode::ok, true, "venafi",
         "Unable to authenticate to CLM Provider Venafi due to error: 401 Unauthorized"},
        {"AppViewX", fake_clm::TokenMode::ok, false, "app_view_x",
         "Unable to initialize CLM SDK for provider AppViewX due to error: CLM Provider 'AppViewX' is not supported"},
        {"Keyfactor", fake_clm::TokenMode::ok, false, "keyfactor",
         "Unable to initialize CLM SDK for provider Keyfactor due to error: CLM Provider 'Keyfactor' is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_clm::Options o;
        o.generated = 3;
        start(o);
        clm->set_token_mode(c.mode);
        clm->refuse_second_token(c.refuse_second);
        auto errors = scan(service(c.provider));
        ASSERT_FALSE(errors);
        EXPECT_EQ(errors.error().message(), c.text);
        // Zero even when just the second token is refused: both clients have to be authenticated
        // before the first page is requested.
        EXPECT_EQ(clm->counters().list, 0u);
        EXPECT_EQ(clm->counters().certificate, 0u);
    }
    // A URL that does not parse: the parser's text.
    fake_clm::Options o;
    start(o);
    // The url is not empty, so service() keeps it instead of the fake's address. The fake is
    // started all the same, to show that no token was requested.
    auto errors = scan(service("venafi", "https://"));
    ASSERT_FALSE(errors);
    EXPECT_THAT(errors.error().message(), ::testing::StartsWith("Unable to initialize CLM SDK for provider Venafi due to error: "));
    EXPECT_EQ(clm->counters().token, 0u);
}

TEST_F(ClmScanTest, ConcurrencyPagingOrderAndPauseWhilePosting) {
    fake_clm::Options o;
    o.generated = 230;
    o.page_size = 20;
    start(o);
    clm->set_latency(std::chrono::milliseconds(0), std::chrono::milliseconds(5), std::chrono::milliseconds(10));
    // Later certificates answer sooner, so completion order differs from list order.
    clm->set_certificate_latency([](std::size_t i) { return std::chrono::milliseconds(i % 6 == 0 ? 40 : 5); });
    // The first results PUT is held for 500 ms.
    platform.script_call(1, [] {
        auto r = test_support::ScriptedReply::with_status(200, "");
        r.delay = std::chrono::milliseconds(500);
        return r;
    }());
    auto errors = scan(service());
    ASSERT_TRUE(errors) << errors.error().message();
    EXPECT_TRUE(errors->empty());
    const auto counts = clm->counters();
    // Six is the limit on parallel detail requests. The lower bound shows that they do overlap,
    // without asking for the full six on a loaded machine.
    EXPECT_LE(counts.certificate_peak_in_flight, 6u);
    EXPECT_GE(counts.certificate_peak_in_flight, 2u);

    const auto requests = clm->requests();
    // Page k+1 is asked for only once the last certificate of page k has
    // been handed out, so with 6 in flight the seventh from the end had
    // already been answered.
    std::vector<std::chrono::steady_clock::time_point> page_at;
    std::map<std::string, std::chrono::steady_clock::time_point> answered;
    for (const auto& r : requests) {
        if (r.route == "list") page_at.push_back(r.arrived);
        if (r.route == "certificate") answered[r.guid] = r.answered;
    }
    // 230 certificates at 20 a page: eleven full pages and one of 10.
    ASSERT_EQ(page_at.size(), 12u);
    for (std::size_t k = 1; k < page_at.size(); ++k) {
        // For k = 1 this is index 13 of 0 to 19, with the six from 14 to 19 after it. The index is
        // odd for every k, while the slow certificates have multiples of 6, so the one looked up
        // is always a fast one.
        const auto seventh_from_end = answered.at(fake_clm::FakeClm::generated_guid(k * 20 - 7));
        EXPECT_LE(seventh_from_end, page_at[k]) << "page " << k;
    }
    // Posted in completion order: not the order of the list.
    const auto bodies = posts();
    // The limit of 200 splits the 230 certificates into batches of 200 and 30.
    ASSERT_EQ(bodies.size(), 2u);
    std::vector<std::string> ids;
    for (const auto& item : bodies[0].at("items")) ids.push_back(item["details"]["details"]["details"]["certificate_id"]);
    // Ids in ascending order would mean list order here, so a sorted first batch would show that
    // the scan waited for slow certificates.
    EXPECT_FALSE(std::is_sorted(ids.begin(), ids.end()));
    // While the PUT was held, no CLM request arrived (after a margin for those on their way).
    std::chrono::steady_clock::time_point put_at{};
    for (const auto& r : platform.received())
        if (r.method == "PUT") {
            // The first PUT is the one being held, so the search ends there.
            put_at = r.at;
            break;
        }
    for (const auto& r : requests) {
        // The window lies inside the 500 ms hold. The first 200 ms leave room for detail requests
        // of up to 40 ms, and the last 50 ms for a reply that goes out slightly early.
        const bool inside = r.arrived > put_at + std::chrono::milliseconds(200) &&
                            r.arrived < put_at + std::chrono::milliseconds(450);
        EXPECT_FALSE(inside) << r.route << " " << r.target;
    }
    // "next" names the link the page was requested with.
    const auto ok = lines_with("\"message\":\"Certificates Response ok\"");
    ASSERT_EQ(ok.size(), 12u);
    // The first page is requested without a link, so its record has null; the second carries the
    // link that the first page returned.
    EXPECT_THAT(ok[0], HasSubstr("\"next\":null"));
    EXPECT_THAT(ok[1], HasSubstr("\"next\":\"/vedsdk/certificates/?page=1\""));
    EXPECT_THAT(ok[1], HasSubstr("\"count\":20"));
    EXPECT_THAT(ok[1], HasSubstr("\"total\":230"));
}

// The password and the token are searched for in logs, posted bodies and error texts. The last
// check shows that the password really was sent to the CLM service, without which its absence
// elsewhere would prove little.
TEST_F(ClmScanTest, SecretsStayOutOfLogsAndBodies) {
    fake_clm::Options o;
    o.generated = 3;
    start(o);
    clm->set_certificate_mode([](std::size_t i) {
        // One certificate fails, so that the error texts and their log records are searched too.
        return i == 0 ? fake_clm::CertificateMode::not_found_empty : fake_clm::CertificateMode::full;
    });
    auto errors = scan(service());
    ASSERT_TRUE(errors);
    for (const auto& line : logs.lines()) {
        EXPECT_THAT(line, Not(HasSubstr("canary-password")));
        EXPECT_THAT(line, Not(HasSubstr("canary-token")));
    }
    for (const auto& r : platform.received()) {
        EXPECT_THAT(r.body, Not(HasSubstr("canary")));
    }
    for (const auto& e : *errors) EXPECT_THAT(e, Not(HasSubstr("canary")));
    // The CLM service got the password in the token body, the token as bearer.
    EXPECT_THAT(clm->requests("token").at(0).body, HasSubstr("canary-password-7f3a"));
}

// The service may hand out next links with user-info: they are followed, and
// logged (as the page's "next" and a failure's "offset") without it.
TEST_F(ClmScanTest, NextLinksWithUserinfoAreLoggedWithoutIt) {
    struct Case {
        const char* name;
        // Counted from 1, while the links count from 0: page 3 is the one requested with ?page=2,
        // hence page_2 in the offset check below.
        std::size_t failing_page;
        std::size_t errors;
    };
    const std::vector<Case> cases = {
        {"every page listed", 0, 0},
        {"a linked page fails", 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_clm::Options o;
        o.generated = 6;
        o.page_size = 2;
        // The links name the service's own origin, so they are followed although they carry
        // user-info.
        o.links = fake_clm::LinkStyle::absolute_same_origin;
        o.link_userinfo = "link-user:canary-link-pw";
        start(o);
        if (c.failing_page) clm->fail_page(c.failing_page);
        logs.clear();
        auto errors = scan(service());
        ASSERT_TRUE(errors) << errors.error().message();
        EXPECT_EQ(errors->size(), c.errors);
        const std::string page_1 = clm->url("") + "/vedsdk/certificates/?page=1";
        const std::string page_2 = clm->url("") + "/vedsdk/certificates/?page=2";
        // The closing quote makes this an exact match of the whole field: the user-info has to be
        // gone, not masked.
        EXPECT_EQ(lines_with("\"next\":\"" + page_1 + "\"").size(), 1u);
        if (c.failing_page) {
            EXPECT_EQ(lines_with("\"offset\":\"" + page_2 + "\"").size(), 1u);
        }
        for (const auto& line : logs.lines()) {
            EXPECT_THAT(line, Not(HasSubstr("canary-link-pw")));
            EXPECT_THAT(line, Not(HasSubstr("link-user")));
        }
        for (const auto& e : *errors) EXPECT_THAT(e, Not(HasSubstr("canary-link-pw")));
    }
}

}  // namespace
}  // namespace qnlscnr::scanner::clm
