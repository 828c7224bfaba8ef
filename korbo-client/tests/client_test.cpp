/*
 * Exercises the client end to end over mutual TLS against a fake KMS that answers from set routes
 * or scripted replies and records what it receives. Authentication yields a second client that
 * carries the token, operations run through that one, and the tests then compare results, errors,
 * log records and recorded requests. The fixture runs each coroutine to its end on one io_context
 * and gives the client a fake clock, so last-use times are exact; the thread test uses a pool
 * instead. Expectations and replies have to be set on the fake before the call they are meant for.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <nlohmann/json.hpp>

#include "common/http/curl_http_transport.hpp"
#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "fake_kms/fake_kms.hpp"
#include "korbo/api_model/generated/group.hpp"
#include "korbo/api_model/key_mgmt.hpp"
#include "korbo/client/common.hpp"
#include "korbo/testing/account_builders.hpp"
#include "test_support/pki.hpp"
#include "test_support/shell.hpp"

namespace {

namespace asio = boost::asio;
namespace http = common::http;
using korbo::api_model::Error;
using korbo::client::common::KorboClient;
using korbo::client::common::KorboClientBuilder;
using test_support::ScriptedReply;

// The smallest item a list answer can hold, so that the tests of the client don't depend on a real
// model type.
struct Stand {
    std::string name;
};
constexpr auto json_meta(common::json::Tag<Stand>) {
    using namespace common::json;
    return record<Stand>("Stand", field("name", &Stand::name));
}
using StandList = korbo::api_model::key_mgmt::ListSobjectsResponse<Stand>;

// A stand-in operation: GET /crypto/v1/keys?<query>.
struct ListParams {
    std::optional<std::string> name;
    void url_encode(korbo::operations::ParamMap& params) const {
        // An unset name adds no parameter at all, not an empty one. The value goes in raw and is
        // escaped later by encode, which turns a&b=c into name=a%26b%3Dc.
        if (name) params["name"] = *name;
    }
};
struct OperationListStands {
    static constexpr std::string_view method = "GET";
    using PathParams = korbo::operations::NoParams;
    using QueryParams = ListParams;
    using Body = korbo::operations::NoBody;
    using Output = StandList;
    // The question mark is written even when there is nothing to encode, so a call without a query
    // has the target "/crypto/v1/keys?". The target and log checks below expect exactly that.
    static std::string path(const PathParams&, const std::optional<QueryParams>& q) {
        return "/crypto/v1/keys?" + korbo::operations::encode(q);
    }
    static std::optional<std::string> to_body(const Body&) { return std::nullopt; }
};
static_assert(korbo::operations::Operation<OperationListStands>);

// Also present in encoded form in FakeKmsCheck, where the expected header holds the base64 of this
// text and a colon. Change both together.
const char* uuid_text = "6b29fc40-ca47-1067-b31d-00dd010662da";

// The stall time-out the stall tests wait for; tests that only need replies
// give a loaded machine more time.
http::HttpClient mtls_client(asio::any_io_executor ex, std::chrono::seconds stall = std::chrono::seconds(1)) {
    const auto& pki = test_support::TestPki::shared();
    http::CurlTransportOptions o;
    o.ca_file = pki.ca_cert.string();
    // The identity takes the contents of the certificate chain and key, while the CA above is
    // given as a file path.
    o.identity = http::TlsIdentity{test_support::read_file(pki.client_chain), test_support::read_file(pki.client_key)};
    // The limit in seconds shows up in the error text: the stalled case expects "no data received
    // for 1 seconds", which ties it to the default argument.
    o.stall_timeout = stall;
    return std::make_shared<http::CurlHttpTransport>(ex, o);
}

// Shared set-up for the tests that run one exchange at a time. The helpers check with EXPECT and
// not ASSERT because they return values, and googletest's fatal assertions work only in functions
// returning void.
class KorboClientTest : public ::testing::Test {
protected:
    // Gives a client without a token. The endpoint is not checked here: build succeeds even for
    // text that is no URL, and the error comes with the first request.
    KorboClient build(std::string endpoint) {
        auto c = KorboClientBuilder().with_http_client(mtls_client(ioc.get_executor())).with_api_endpoint(endpoint)
                     .with_clock(clock).build();
        EXPECT_TRUE(c);
        return std::move(c).value();
    }
    template <class T>
    T run(asio::awaitable<T> a) {
        // Drives the fixture's io_context until the coroutine has finished, so a test can treat an
        // asynchronous call as a plain one. The client's transport uses the same context and makes
        // progress only during such a call.
        return common::runtime::run_until_complete(ioc, std::move(a));
    }
    // Logs in with the certificate alone and returns the derived client with its token; the one
    // passed in stays as it was. No app id is sent, so the tests first tell the fake to expect no
    // Authorization header. The login is itself a recorded request and shifts the indexes in
    // kms.requests().
    KorboClient session(const KorboClient& c) {
        auto s = run(c.authenticate_with_cert(std::nullopt));
        EXPECT_TRUE(s) << (s ? "" : s.error().display());
        return std::move(s).value();
    }
    korbo::client::common::Result<StandList> list(const KorboClient& c, std::optional<ListParams> q = std::nullopt) {
        return run(c.execute<OperationListStands>({}, {}, q));
    }

    // Declared before the fake and so destroyed after it. Clients are locals of the test bodies
    // and are gone before either.
    asio::io_context ioc;
    // Shared with the client, so advancing it in a test changes the time the client sees. The
    // fixed start makes last_use predictable: 1700000000 after a login, 1700000030 when an
    // operation follows 30 seconds later.
    std::shared_ptr<common::utils::FakeClock> clock = std::make_shared<common::utils::FakeClock>(
        common::utils::Clock::WallTime(std::chrono::seconds(1'700'000'000)));
    fake_kms::FakeKms kms;
};

TEST_F(KorboClientTest, SessionHeadersWithAndWithoutAppId) {
    auto uuid = common::text::Uuid::parse(uuid_text).value();
    // printf '%s:' <uuid> | openssl base64, computed independently.
    std::string expected;
    {
        // The app id is the user name of a Basic header with an empty password, hence the trailing
        // colon. -A keeps the base64 on one line without a line break, so the output can be
        // compared directly with the header value.
        std::string cmd = std::string("printf '%s:' ") + uuid_text + " | openssl base64 -A";
        const auto encoded = test_support::shell(cmd, test_support::StdErr::to_test_log);
        ASSERT_NE(encoded.status, -1) << encoded.out;
        expected = "Basic " + encoded.out;
    }
    const KorboClient client = build(kms.url());
    // The expected value is switched between the two logins, so each one has to match its own
    // setting to succeed.
    kms.expect_session_authorization(expected);
    auto with = run(client.authenticate_with_cert(uuid));
    ASSERT_TRUE(with) << with.error().display();
    kms.expect_session_authorization(std::nullopt);
    auto without = run(client.authenticate_with_cert(std::nullopt));
    ASSERT_TRUE(without) << without.error().display();

    const auto seen = kms.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/sys/v1/session/auth");
        // The login is a POST with no body, and it must also leave out the headers that describe
        // one.
        EXPECT_EQ(r.body, "");
        EXPECT_FALSE(test_support::find_header(r.headers, "Content-Type"));
        EXPECT_FALSE(test_support::find_header(r.headers, "Content-Length"));
        // Shows that the client certificate really was presented in both cases, with an app id and
        // without.
        EXPECT_EQ(r.client_cert_subject, "CN=scanner-client");
    }
    EXPECT_EQ(test_support::find_header(seen[0].headers, "Authorization"), expected);
    EXPECT_FALSE(test_support::find_header(seen[1].headers, "Authorization"));
    // The token goes on the derived client only.
    EXPECT_FALSE(client.auth());
    ASSERT_TRUE(with->auth());
    EXPECT_EQ(with->auth()->format_header().value(), "Bearer " + kms.token());
    ASSERT_TRUE(with->session());
    EXPECT_EQ(with->session()->entity_id.to_string(), "5b2f1ce6-0f3a-4a55-9b9b-2d5f7d3a1c01");
    // Last use belongs to the session: the original client remains at 0, while the derived one
    // starts at the time of its login.
    EXPECT_EQ(client.last_use(), 0u);
    EXPECT_EQ(with->last_use(), 1'700'000'000u);
}

TEST_F(KorboClientTest, OperationsCarryTheTokenAndTheQueryAsWritten) {
    kms.expect_session_authorization(std::nullopt);
    kms.route("GET", "/crypto/v1/keys", "", 200, R"([{"name":"k1"},{"name":"k2"}])");
    // The route is registered with the escaped query, so the filtered call gets its answer only if
    // the client sends precisely this text.
    kms.route("GET", "/crypto/v1/keys", "name=a%26b%3Dc", 200, R"([])");
    const KorboClient client = build(kms.url());
    // Without a session the service refuses the operation.
    auto refused = list(client);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Error::Kind::Unauthorized);
    // The text of the error is the body of the reply, with no status line in front.
    EXPECT_EQ(refused.error().display(), "missing or invalid token");

    const KorboClient s = session(client);
    clock->advance(std::chrono::seconds(30));
    auto all = list(s);
    ASSERT_TRUE(all) << all.error().display();
    ASSERT_EQ(all->items.size(), 2u);
    EXPECT_EQ(all->items[1].name, "k2");
    // A successful operation moves last use forward even though the client is const here.
    EXPECT_EQ(s.last_use(), 1'700'000'030u);
    auto filtered = list(s, ListParams{"a&b=c"});
    ASSERT_TRUE(filtered) << filtered.error().display();
    const auto seen = kms.requests();
    // The refused call is request 0 and the login request 1, so the two successful lists are 2 and
    // 3.
    EXPECT_EQ(seen.at(2).target, "/crypto/v1/keys?");
    EXPECT_EQ(test_support::find_header(seen.at(2).headers, "Authorization"), "Bearer " + kms.token());
    EXPECT_EQ(seen.at(3).target, "/crypto/v1/keys?name=a%26b%3Dc");
}

TEST_F(KorboClientTest, RepliesAndFailuresMapToErrors) {
    kms.expect_session_authorization(std::nullopt);
    const KorboClient client = build(kms.url());
    const KorboClient s = session(client);
    const std::uint64_t before = s.last_use();
    // Moves the clock away from the login time. Without this step a failure that wrongly updated
    // last_use would store the same value and go unnoticed.
    clock->advance(std::chrono::seconds(5));
    struct Case {
        const char* name;
        ScriptedReply reply;
        Error::Kind kind;
        // Compared as a prefix, so an empty string accepts any text. It is used where the wording
        // comes from the transport and is not pinned.
        std::string display;  // prefix
    };
    // Sends the given bytes as the whole reply, head included, which allows a Content-Length of 50
    // followed by a body of two bytes.
    auto raw = [](std::string bytes) {
        ScriptedReply r;
        r.raw = std::move(bytes);
        return r;
    };
    // Statuses with a kind of their own show the body alone, others put the status line before it.
    // A body that is not UTF-8 turns even a 500 into an IoError, so decoding comes before the
    // status is reported. An empty 2xx body is read as null, which a list refuses. Parse errors
    // count columns from 1: "[] x" fails at 4, the x.
    const std::vector<Case> cases = {
        {"400 with JSON", ScriptedReply::with_status(400, R"({"message":"bad"})"), Error::Kind::BadRequest, R"({"message":"bad"})"},
        {"404", ScriptedReply::with_status(404, "gone"), Error::Kind::NotFound, "gone"},
        {"409", ScriptedReply::with_status(409, "c"), Error::Kind::Conflict, "c"},
        {"423", ScriptedReply::with_status(423, "l"), Error::Kind::Locked, "l"},
        {"429", ScriptedReply::with_status(429, "slow"), Error::Kind::TooManyrequests, "slow"},
        {"403", ScriptedReply::with_status(403, "f"), Error::Kind::Forbidden, "f"},
        {"500", ScriptedReply::with_status(500, "boom"), Error::Kind::StatusCode,
         "unexpected status code: 500 Internal Server Error\nboom"},
        {"599", ScriptedReply::with_status(599, "x"), Error::Kind::StatusCode, "unexpected status code: 599 <unknown status code>\nx"},
        {"non-UTF-8 error body", ScriptedReply::with_status(500, "bad \xff"), Error::Kind::IoError,
         "stream did not contain valid UTF-8"},
        {"empty 2xx for a list", ScriptedReply::with_status(200, ""), Error::Kind::EncoderError,
         "invalid type: null, expected GetAllResponseItem"},
        {"non-JSON 2xx", ScriptedReply::with_status(200, "<html>"), Error::Kind::EncoderError, "expected value at line 1 column 1"},
        {"truncated 2xx", ScriptedReply::with_status(200, "[{\"name\":"), Error::Kind::EncoderError,
         "EOF while parsing a value at line 1 column 9"},
        {"trailing text", ScriptedReply::with_status(200, "[] x"), Error::Kind::EncoderError, "trailing characters at line 1 column 4"},
        // libcurl retries a request once when a reused connection turns out closed.
        {"dropped", ScriptedReply::dropped(), Error::Kind::NetworkError, ""},
        {"stalled", ScriptedReply::stalled(), Error::Kind::NetworkError, "no data received for 1 seconds; request aborted"},
        {"body cut after the head", raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n[]"), Error::Kind::NetworkError, ""},
    };
    // Started after the login on purpose: the record of that exchange would otherwise be among
    // those examined below.
    common::logging::testing::ScopedCapture logs(common::logging::Level::info);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kms.push(c.reply);
        // The retry needs a scripted drop of its own, so that it fails like the first attempt and
        // the call ends in a network error.
        if (c.reply.kind == ScriptedReply::Kind::drop) kms.push(c.reply);
        auto r = list(s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind) << r.error().debug();
        EXPECT_THAT(r.error().display(), testing::StartsWith(c.display));
        // Holds for each row, including the 200 replies whose body can't be read: a successful
        // status is not enough to count as use.
        EXPECT_EQ(s.last_use(), before);
    }
    // Every exchange logs its reply record or its send failure.
    const auto lines = logs.lines();
    const std::string url = kms.url("/crypto/v1/keys?");
    // The three are the dropped, the stalled and the cut-off reply. The retried drop still gives
    // one record, since it is one exchange to the client. The quotes in the pattern make it match
    // the complete message.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find("\"Error GET " + url + "\"") != std::string::npos; }),
              3);
    // The two rows with status 500. The one with the unreadable body is logged by its status too,
    // although the caller gets an IoError.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find("\"500 GET " + url + "\"") != std::string::npos; }),
              2);
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.target, "korbo::client::impl_async");
        EXPECT_EQ(r.level, common::logging::Level::info);
    }
}

// The procedure's own headers take the place of the caller's under the same
// name, in any case; other headers pass as given.
TEST_F(KorboClientTest, ContentTypeAndAuthorizationAreSetNotAdded) {
    // The token is handed over directly below, so this test needs no login.
    kms.route("POST", "/echo", "", 200, "{}");
    struct Case {
        const char* name;
        http::HeaderList given;
    };
    const std::vector<Case> cases = {
        {"none given", {}},
        {"both given", {{"Content-Type", "text/plain"}, {"Authorization", "Basic old"}, {"X-Other", "1"}}},
        {"other case, twice", {{"content-type", "a"}, {"CONTENT-TYPE", "b"}, {"authorization", "x"}, {"X-Other", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake keeps all requests across the loop, so each round looks for exactly one more
        // than before.
        const std::size_t before = kms.requests().size();
        // Calls the sending function below KorboClient, because the caller's own headers can be
        // given only here. Each round has its own transport with a longer stall limit, as only the
        // reply matters.
        auto sent = run(korbo::client::impl_async::request_body_with_auth(
            mtls_client(ioc.get_executor(), std::chrono::seconds(10)), kms.url(), "POST", "/echo", std::string("{}"),
            korbo::client::common::Auth::bearer(kms.token()), c.given));
        ASSERT_TRUE(sent) << sent.error().display();
        const auto seen = kms.requests();
        ASSERT_EQ(seen.size(), before + 1);
        // Values are gathered in lists and not looked up once, so that a header sent twice, or in
        // two spellings, shows up as a second entry.
        std::vector<std::string> content_types, authorizations, others;
        for (const auto& [name, value] : seen.back().headers) {
            std::string lower = name;
            // The cast is needed because std::tolower is undefined for negative values other than
            // EOF, and plain char may be signed.
            for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower == "content-type") content_types.push_back(value);
            if (lower == "authorization") authorizations.push_back(value);
            if (lower == "x-other") others.push_back(value);
        }
        EXPECT_EQ(content_types, std::vector<std::string>{"application/json"});
        EXPECT_EQ(authorizations, std::vector<std::string>{"Bearer " + kms.token()});
        EXPECT_EQ(others.size(), c.given.empty() ? 0u : 1u);
    }
}

TEST_F(KorboClientTest, SessionAnswerProblems) {
    kms.expect_session_authorization(std::nullopt);
    const KorboClient client = build(kms.url());
    // Well-formed answer with a challenge in place of an access token. It parses, so the failure
    // comes afterwards, when the token is taken out, and has the kind Other and not EncoderError.
    kms.push(ScriptedReply::with_status(200, R"({"token_type":"Bearer","expires_in":1,"entity_id":")" +
                                                 std::string(uuid_text) + R"(","challenge":{"challenge":"AAEC"}})"));
    auto no_token = run(client.authenticate_with_cert(std::nullopt));
    ASSERT_FALSE(no_token);
    EXPECT_EQ(no_token.error().kind(), Error::Kind::Other);
    EXPECT_EQ(no_token.error().display(), "could not extract access token from authentication response");
    kms.push(ScriptedReply::with_status(200, ""));
    auto empty = run(client.authenticate_with_cert(std::nullopt));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), Error::Kind::EncoderError);
    EXPECT_EQ(empty.error().display(), "invalid type: null, expected struct AuthResponse");
    // The fake now waits for a value that this API key does not produce, so the login is refused.
    kms.expect_session_authorization("Basic other");
    auto refused = run(client.authenticate_with_api_key("key"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Error::Kind::Unauthorized);
    // None of the three failed logins may leave a trace in the client they were called on.
    EXPECT_EQ(client.last_use(), 0u);
}

TEST_F(KorboClientTest, NothingIsSentForABadEndpointOrAuthorization) {
    common::logging::testing::ScopedCapture logs(common::logging::Level::info);
    // A plain http URL is turned down like text that is no URL: building the client succeeds, and
    // the transport refuses to form the request.
    for (std::string endpoint : {std::string("http://localhost:1"), std::string("not a url"), std::string("")}) {
        SCOPED_TRACE(endpoint);
        const KorboClient c = build(endpoint);
        auto r = run(c.authenticate_with_cert(std::nullopt));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), Error::Kind::NetworkError);
        ASSERT_TRUE(r.error().transport());
        EXPECT_EQ(r.error().transport()->kind(), http::TransportErrorKind::request_not_formed);
    }
    const KorboClient c = build(kms.url());
    // A line break can't be part of a header value. The key is rejected while the header is being
    // formatted, before the transport is involved.
    auto bad = run(c.authenticate_with_api_key("k\ney"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "invalid characters in auth header");
    // Has to come before the client with the slash below, which does send a request. That no line
    // was logged shows that records belong to attempted exchanges only.
    EXPECT_TRUE(kms.requests().empty());
    EXPECT_TRUE(logs.lines().empty());
    // A trailing "/" is kept: the URL gets two slashes.
    kms.expect_session_authorization(std::nullopt);
    const KorboClient slash = build(kms.url("/"));
    (void)run(slash.authenticate_with_cert(std::nullopt));
    ASSERT_EQ(kms.requests().size(), 1u);
    // The endpoint and the path are simply joined, so "/" and "/sys/v1/session/auth" keep both
    // slashes.
    EXPECT_EQ(kms.requests()[0].target, "//sys/v1/session/auth");
}

TEST(KorboClientBuild, DefaultsAndMissingHttpClient) {
    // The HTTP client is the one part without a default. Endpoint and clock may be left out, as
    // the second build shows.
    auto none = KorboClientBuilder().build();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), Error::Kind::Other);
    EXPECT_THAT(none.error().display(), testing::HasSubstr("HTTP client must be provided"));
    asio::io_context ioc;
    auto c = KorboClientBuilder().with_http_client(mtls_client(ioc.get_executor())).build();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->api_endpoint(), korbo::client::common::default_api_endpoint);
    EXPECT_EQ(c->last_use(), 0u);
    common::utils::FakeClock before_epoch(common::utils::Clock::WallTime(std::chrono::seconds(-5)));
    // A time before 1970 is reported as 0; converted as it is, -5 would wrap to a huge number in
    // an unsigned count.
    EXPECT_EQ(korbo::client::common::now(before_epoch).count(), 0);
}

TEST(KorboClientThreads, ConcurrentOperationsOnOneClient) {
    fake_kms::FakeKms kms;
    kms.expect_session_authorization(std::nullopt);
    kms.route("GET", "/crypto/v1/keys", "", 200, R"([{"name":"k"}])");
    // Declared after the fake, so it is destroyed first and its threads are gone before the fake
    // goes away.
    asio::thread_pool pool(4);
    // 64 exchanges at once under sanitizers on a busy machine: a second without data is no stall here.
    auto built = KorboClientBuilder()
                     .with_http_client(mtls_client(pool.get_executor(), std::chrono::seconds(60)))
                     .with_api_endpoint(kms.url())
                     .build();
    ASSERT_TRUE(built);
    // The coroutine refers to `built` and to the lambda object itself, so both must outlive it.
    // They do, because get() below waits for the end in the same scope. A null pointer reports a
    // failed login to the test thread.
    auto open = [&]() -> asio::awaitable<std::shared_ptr<KorboClient>> {
        auto s = co_await built->authenticate_with_cert(std::nullopt);
        if (!s) co_return nullptr;
        co_return std::make_shared<KorboClient>(std::move(s).value());
    };
    auto s = asio::co_spawn(pool, open(), asio::use_future).get();
    ASSERT_TRUE(s);
    // All 64 operations share this one object from four threads, so token and last use are read
    // and written concurrently.
    const KorboClient& client = *s;
    std::vector<std::future<korbo::client::common::Result<StandList>>> futures;
    for (int i = 0; i < 64; ++i)
        futures.push_back(asio::co_spawn(pool, client.execute<OperationListStands>({}, {}, std::nullopt), asio::use_future));
    // Waits for all results before counting the requests.
    for (auto& f : futures) {
        auto r = f.get();
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(r->items.size(), 1u);
    }
    // 64 operations and the one login. A retry or a second login would raise the number.
    EXPECT_EQ(kms.requests().size(), 65u);
    pool.join();
}

TEST(FakeKmsCheck, AnswersCurlAndItsJsonParses) {
    // An independent client: the curl command line with the test identity.
    fake_kms::FakeKms kms;
    // Fixed text and not computed: it is the base64 of uuid_text followed by a colon, which is
    // what curl's -u option sends for a user with an empty password.
    kms.expect_session_authorization("Basic " + std::string("NmIyOWZjNDAtY2E0Ny0xMDY3LWIzMWQtMDBkZDAxMDY2MmRhOg=="));
    kms.route("GET", "/sys/v1/groups/g1", "", 200, R"({"group_id":"g1"})");
    const auto& pki = test_support::TestPki::shared();
    // Runs curl with the test CA and client identity and returns what it prints, the body of the
    // reply. The arguments pass through a shell, so values with spaces need their own quotes, as
    // the Authorization header below has.
    auto curl = [&](const std::string& args) {
        const std::string cmd = "curl -s --cacert " + pki.ca_cert.string() + " --cert " + pki.client_chain.string() +
                                " --key " + pki.client_key.string() + " " + args;
        // The answer is parsed as JSON: curl's messages stay out of it.
        return test_support::shell(cmd, test_support::StdErr::to_test_log).out;
    };
    const std::string answer = curl("-X POST -u " + std::string(uuid_text) + ": " + kms.url("/sys/v1/session/auth"));
    const auto parsed = nlohmann::json::parse(answer);
    EXPECT_EQ(parsed.at("access_token"), kms.token());
    EXPECT_EQ(parsed.at("token_type"), "Bearer");
    EXPECT_EQ(nlohmann::json::parse(curl("-H 'Authorization: Bearer " + kms.token() + "' " + kms.url("/sys/v1/groups/g1")))
                  .at("group_id"),
              "g1");
    // Same route without a token. Curl prints the body of an error reply too and the exit status
    // is not looked at here, so the refusal arrives as plain text.
    EXPECT_EQ(curl(kms.url("/sys/v1/groups/g1")), "missing or invalid token");
    EXPECT_EQ(kms.requests().at(0).client_cert_subject, "CN=scanner-client");
}

TEST_F(KorboClientTest, GroupsAndAccountsThroughTheClient) {
    namespace bodies = korbo::testing::bodies;
    namespace gen = korbo::api_model::generated;
    using korbo::operations::OperationGetGroup;
    using korbo::operations::OperationListAccounts;
    const auto acct = common::text::Uuid::parse("8c3e415d-2a07-4b19-9f61-0000000000a1").value();
    // Written in upper case, while the route and the recorded target use lower case: the id is
    // normalised when it is put into the path.
    const auto group_id = common::text::Uuid::parse("8C3E415D-2A07-4B19-9F61-0000000000B2").value();
    // The same text is served by the fake and read directly further down, so the comparison shows
    // that the client adds or loses nothing.
    const std::string group = bodies::group({acct, group_id, "payments", bodies::every_zrb_connection()});
    const std::string accounts =
        bodies::account_list({bodies::full_account({acct, "acme", std::nullopt, 0}), bodies::minimal_account(acct)});
    kms.expect_session_authorization(std::nullopt);
    kms.route("GET", "/sys/v1/groups/8c3e415d-2a07-4b19-9f61-0000000000b2", "", 200, group);
    kms.route("GET", "/sys/v1/accounts", "", 200, accounts);
    const KorboClient s = session(build(kms.url()));

    auto g = run(s.execute<OperationGetGroup>({}, group_id, std::nullopt));
    ASSERT_TRUE(g) << g.error().display();
    EXPECT_EQ(*g, common::json::read_plain<gen::Group>(group).value());
    EXPECT_EQ(g->name, "payments");
    EXPECT_EQ(g->zrb->size(), 18u);
    auto a = run(s.execute<OperationListAccounts>({}, {}, std::nullopt));
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(*a, common::json::read_plain<std::vector<gen::Account>>(accounts).value());
    ASSERT_EQ(a->size(), 2u);
    const auto seen = kms.requests();
    EXPECT_EQ(seen.at(1).target, "/sys/v1/groups/8c3e415d-2a07-4b19-9f61-0000000000b2");
    // The account list ends in a bare question mark, as it has a query part that is empty here;
    // the path of the single group has none.
    EXPECT_EQ(seen.at(2).target, "/sys/v1/accounts?");

    // A pushed reply goes before the route for one request, so the group route set above does not
    // answer this call.
    kms.push(ScriptedReply::with_status(200, ""));
    auto empty_group = run(s.execute<OperationGetGroup>({}, group_id, std::nullopt));
    ASSERT_FALSE(empty_group);
    EXPECT_EQ(empty_group.error().kind(), Error::Kind::EncoderError);
    EXPECT_EQ(empty_group.error().display(), "invalid type: null, expected struct Group");
    kms.push(ScriptedReply::with_status(200, ""));
    auto empty_list = run(s.execute<OperationListAccounts>({}, {}, std::nullopt));
    ASSERT_FALSE(empty_list);
    EXPECT_EQ(empty_list.error().display(), "invalid type: null, expected a sequence");
    // A failing member fails the whole answer, and no credential is quoted.
    kms.push(ScriptedReply::with_status(200, bodies::account_list({bodies::minimal_account(acct).insert(
                                                 1, R"("logging_configs":{"8c3e415d-2a07-4b19-9f61-00000000d001":)"
                                                    R"({"splunk":{"enabled":true,"host":"h","port":1,"index":"i","token":["s3cr3t"]}}},)")})));
    auto bad = run(s.execute<OperationListAccounts>({}, {}, std::nullopt));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), Error::Kind::EncoderError);
    // The token was sent as an array where a string belongs, so reading fails right at the value.
    // The message may name the kind of value and its column but not the content.
    EXPECT_EQ(bad.error().display().find("s3cr3t"), std::string::npos) << bad.error().display();
    EXPECT_THAT(bad.error().display(), testing::StartsWith("invalid type: sequence, expected a string at line 1 column"));
}

}  // namespace
