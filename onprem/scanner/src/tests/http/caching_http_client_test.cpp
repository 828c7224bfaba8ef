#include "qnlscnr/http/caching_http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/logging/testing/capture.hpp"
#include "common/url/url.hpp"
#include "qnlscnr/http/curl_http_transport.hpp"
#include "common/runtime/block_on.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"
#include "test_support/servers.hpp"

namespace qnlscnr::http {
namespace {

namespace asio = boost::asio;
using common::utils::FakeClock;
using test_support::HttpsServer;
using test_support::RecordedRequest;
using test_support::ScriptedReply;
using ::testing::HasSubstr;

class CachingClient : public ::testing::Test {
protected:
    CachingClient() {
        CurlTransportOptions o;
        o.ca_file = test_support::TestPki::shared().ca_cert.string();
        client = std::make_unique<CachingHttpClient>(std::make_shared<CurlHttpTransport>(ioc.get_executor(), o), clock);
    }
    common::Result<HttpResponse> send(std::string uri, std::string method = "GET",
                                      std::optional<HeaderList> headers = std::nullopt,
                                      std::optional<std::string> body = std::nullopt) {
        return common::runtime::run_until_complete(ioc, client->inner_request(method, uri, headers, body));
    }
    template <class T>
    common::Result<T> request(std::string uri) {
        return common::runtime::run_until_complete(ioc, client->request<T>("GET", uri, std::nullopt, std::nullopt));
    }
    static std::vector<std::string> targets(const HttpsServer& s) {
        std::vector<std::string> out;
        for (const auto& r : s.requests()) out.push_back(r.target);
        return out;
    }

    asio::io_context ioc;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<CachingHttpClient> client;
};

TEST_F(CachingClient, LearnsFollowsReusesAndForgetsA308) {
    HttpsServer origin;
    HttpsServer moved;
    const std::string first = origin.url("/api/v1/discovery/scans?limit=1");
    const std::string target = moved.ip_url("/eu/api/v1/discovery/scans?limit=1");
    origin.set_handler([&](const RecordedRequest&) { return ScriptedReply::redirect(308, target); });
    moved.set_handler([](const RecordedRequest& r) { return ScriptedReply::with_status(200, "at " + r.target); });
    common::logging::testing::ScopedCapture logs(common::logging::Level::info);  // the records, not the transport's debug texts

    const HeaderList headers = {{"Authorization", "Basic eDp5"}};
    auto r = send(first, "PUT", headers, std::string(R"({"items":[]})"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200u);
    EXPECT_EQ(r->body, "at /eu/api/v1/discovery/scans?limit=1");
    // The repeated request carries the same method, headers and body.
    const auto repeated = moved.requests().at(0);
    EXPECT_EQ(repeated.method, "PUT");
    EXPECT_EQ(test_support::find_header(repeated.headers, "Authorization"), "Basic eDp5");
    EXPECT_EQ(repeated.body, R"({"items":[]})");
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr(R"("message":"Caching 308 redirect")"));
    EXPECT_THAT(lines[0], HasSubstr(R"("original_host":"localhost")"));
    EXPECT_THAT(lines[0], HasSubstr(R"("redirect_host":"127.0.0.1")"));
    EXPECT_EQ(client->redirect_cache().get(first), target);

    // Straight to the target while the entry lives; after 86,400 s the origin is asked again.
    clock->advance(std::chrono::seconds(86'399));
    ASSERT_TRUE(send(first));
    EXPECT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(moved.requests().size(), 2u);
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(send(first));
    EXPECT_EQ(origin.requests().size(), 2u);
    EXPECT_EQ(moved.requests().size(), 3u);
}

TEST_F(CachingClient, RelativeLocationIsResolvedBeforeUseAndCaching) {
    HttpsServer server;
    server.push(ScriptedReply::redirect(308, "../v2/scans?limit=1"));
    const std::string first = server.url("/api/v1/scans");
    auto r = send(first);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(targets(server), (std::vector<std::string>{"/api/v1/scans", "/api/v2/scans?limit=1"}));
    EXPECT_EQ(client->redirect_cache().get(first), server.url("/api/v2/scans?limit=1"));
}

TEST_F(CachingClient, A308ChainStopsAtTheBound) {
    HttpsServer server;
    server.set_handler([](const RecordedRequest& r) {
        // /hop/0 -> /hop/1 -> ... never ends
        const int n = std::stoi(r.target.substr(5));
        return ScriptedReply::redirect(308, "/hop/" + std::to_string(n + 1));
    });
    auto r = send(server.url("/hop/0"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "too many 308 redirects (more than 10) for " + server.url("/hop/10"));
    EXPECT_EQ(server.requests().size(), 11u);

    // A self-loop is learned once and ends the same way.
    HttpsServer loop;
    loop.set_handler([](const RecordedRequest&) { return ScriptedReply::redirect(308, "/loop"); });
    r = send(loop.url("/loop"));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), HasSubstr("too many 308 redirects"));
    EXPECT_EQ(loop.requests().size(), 11u);
}

TEST_F(CachingClient, BadLocationsAreErrorsAndNotCached) {
    HttpsServer server;
    const std::string plain_target = "http://localhost:" + std::to_string(server.port()) + "/x";
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string error;
    };
    ScriptedReply no_location = ScriptedReply::with_status(308, "gone");
    ScriptedReply binary;
    binary.raw = "HTTP/1.1 308 Permanent Redirect\r\nLocation: https://h\x01st/\r\nContent-Length: 0\r\n\r\n";
    const std::vector<Case> cases = {
        {"missing", no_location, "Missing location heder in 308 redirect response from " + server.url("/a?b=1")},
        {"not visible text", binary, "failed to convert header to a str"},
        {"not a URL", ScriptedReply::redirect(308, "https://[::1/"),
         std::string(common::url::to_string(common::url::ParseError::InvalidIpv6Address))},
        {"plain http target", ScriptedReply::redirect(308, plain_target),
         "refusing to follow a 308 redirect to a non-https URL: " + plain_target},
        {"user-info not shown", ScriptedReply::redirect(308, "http://u:secret@localhost/"),
         "refusing to follow a 308 redirect to a non-https URL: http://localhost/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        common::logging::testing::ScopedCapture logs(common::logging::Level::info);  // the records, not the transport's debug texts
        server.push(c.reply);
        auto r = send(server.url("/a?b=1"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
        EXPECT_EQ(client->redirect_cache().size(), 0u);
        const auto lines = logs.lines();
        if (std::string_view(c.name) == "missing") {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_THAT(lines[0], HasSubstr(R"("level":"ERROR")"));
            EXPECT_THAT(lines[0], HasSubstr(R"("message":"Missing location header in 308 redirect response")"));
            EXPECT_THAT(lines[0], HasSubstr(R"("original_host":"localhost")"));
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(CachingClient, OtherRedirectsAreNotFollowed) {
    HttpsServer server;
    for (unsigned status : {301u, 302u, 303u, 307u}) {
        SCOPED_TRACE(status);
        server.push(ScriptedReply::redirect(status, server.url("/elsewhere")));
        auto r = request<EmptyReply>(server.url("/start"));
        ASSERT_FALSE(r);
        const std::map<unsigned, std::string> texts = {{301, "301 Moved Permanently"},
                                                       {302, "302 Found"},
                                                       {303, "303 See Other"},
                                                       {307, "307 Temporary Redirect"}};
        EXPECT_EQ(r.error().message(), texts.at(status));
    }
    EXPECT_EQ(targets(server), std::vector<std::string>(4, "/start"));
}

TEST_F(CachingClient, RepliesFromTheWireAreDecoded) {
    HttpsServer server;
    server.push(ScriptedReply::with_status(200, ""));
    server.push(ScriptedReply::with_status(500, "boom"));
    server.push(ScriptedReply::with_status(503, ""));
    server.push(ScriptedReply::with_status(400, "caf\xc3 \xff"));
    server.push(ScriptedReply::with_status(200, "{\"a\":1}"));
    EXPECT_TRUE(request<EmptyReply>(server.url("/ok")));
    const std::vector<std::string> texts = {"boom", "503 Service Unavailable", "caf\xEF\xBF\xBD \xEF\xBF\xBD",
                                            "json decode failed"};
    for (const auto& text : texts) {
        auto r = request<EmptyReply>(server.url("/fail"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), text);
    }
}

TEST_F(CachingClient, BodyFailuresAfterTheHeadUseTheReplysTexts) {
    HttpsServer server;
    auto cut = [](std::string head) {
        ScriptedReply r;
        r.raw = std::move(head) + "Content-Length: 135\r\n\r\n0123456789";
        return r;
    };
    server.push(cut("HTTP/1.1 200 OK\r\n"));
    server.push(cut("HTTP/1.1 500 Internal Server Error\r\n"));
    server.push(ScriptedReply::dropped());
    const std::vector<std::pair<std::string, bool>> texts = {
        {"failed to aggregate the data buffers from the response body", true},
        {"decoding response body to bytes failed", true},
        {"", false},  // no reply at all: the engine's own text
    };
    for (const auto& [text, has_cause] : texts) {
        SCOPED_TRACE(text);
        auto r = request<EmptyReply>(server.url("/heartbeat"));
        ASSERT_FALSE(r);
        if (has_cause) {
            EXPECT_EQ(r.error().message(), text);
            ASSERT_EQ(r.error().chain().size(), 2u);
            EXPECT_THAT(r.error().chain()[1], HasSubstr("125 bytes remaining"));
        } else {
            EXPECT_EQ(r.error().chain().size(), 1u);
        }
    }
}

TEST_F(CachingClient, A308IsFollowedFromItsHeadWhileItsBodyNeverEnds) {
    HttpsServer origin;
    HttpsServer moved;
    ScriptedReply redirect;
    redirect.raw = "HTTP/1.1 308 Permanent Redirect\r\nLocation: " + moved.url("/to") +
                   "\r\nContent-Length: 4000\r\n\r\ncut";
    redirect.hold_open = true;
    origin.push(redirect);
    moved.push(ScriptedReply::with_status(200, "there"));
    auto r = send(origin.url("/from"), "PUT", std::nullopt, std::string("{}"));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "there");
    EXPECT_EQ(client->redirect_cache().get(origin.url("/from")), moved.url("/to"));
}

// Gives the body in pieces; counts how often it is opened.
class CountingSource final : public BodySource {
public:
    CountingSource(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
    asio::awaitable<common::Result<bool>> next(std::string& out) override {
        if (at_ == pieces_.size()) co_return false;
        out += pieces_[at_++];
        co_return true;
    }

private:
    std::vector<std::string> pieces_;
    std::size_t at_ = 0;
};

TEST_F(CachingClient, AStreamedBodyIsSentWholeAgainToTheRedirectTarget) {
    HttpsServer origin;
    HttpsServer moved;
    origin.push(ScriptedReply::redirect(308, moved.url("/to")));
    moved.push(ScriptedReply::with_status(200, "there"));
    const std::vector<std::string> pieces{R"({"items":[)", std::string(300 * 1024, ' '), "]}"};
    int opened = 0;
    StreamedBody body{[&]() -> std::unique_ptr<BodySource> {
        ++opened;
        return std::make_unique<CountingSource>(pieces);
    }};
    auto r = common::runtime::run_until_complete(ioc, client->inner_request("PUT", origin.url("/from"), std::nullopt, body));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "there");
    EXPECT_EQ(opened, 2);
    const std::string whole = pieces[0] + pieces[1] + pieces[2];
    ASSERT_EQ(moved.requests().size(), 1u);
    EXPECT_EQ(moved.requests()[0].method, "PUT");
    EXPECT_TRUE(moved.requests()[0].body == whole);
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_TRUE(origin.requests()[0].body == whole);
}

TEST_F(CachingClient, LearnedRedirectStaysWhenTheRepeatedRequestFails) {
    HttpsServer origin;
    HttpsServer target;
    target.push(ScriptedReply::dropped());
    origin.push(ScriptedReply::redirect(308, target.url("/t")));
    auto r = send(origin.url("/o"));
    ASSERT_FALSE(r);
    EXPECT_EQ(client->redirect_cache().get(origin.url("/o")), target.url("/t"));
}

TEST(DecodeHttpResponse, RepliesBecomeValuesOrErrors) {
    struct Case {
        const char* name;
        unsigned status;
        std::string body;
        bool ok;
        std::string error;        // whole message
        std::string cause = {};   // part of the reader's error, for "json decode failed"
    };
    const std::vector<Case> empty_reply = {
        {"empty body", 200, "", true, ""},
        {"null body", 204, "null", true, ""},
        {"null with blanks", 200, " null \n", true, ""},
        {"object", 200, "{}", false, "json decode failed", "invalid type: map, expected unit"},
        {"only a line break", 200, "\n", false, "json decode failed", "EOF while parsing a value at line 2 column 0"},
        {"trailing characters", 200, "null x", false, "json decode failed", "trailing characters"},
        {"error body", 500, "boom", false, "boom"},
        {"empty error body", 503, "", false, "503 Service Unavailable"},
        {"unknown status", 599, "", false, "599 <unknown status code>"},
        {"not UTF-8", 400, "bad \xff\xfe end \xe2\x82", false, "bad \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD"},
    };
    for (const auto& c : empty_reply) {
        SCOPED_TRACE(c.name);
        auto r = decode_http_response<EmptyReply>(HttpResponse{c.status, {}, c.body});
        ASSERT_EQ(static_cast<bool>(r), c.ok);
        if (c.ok) continue;
        EXPECT_EQ(r.error().message(), c.error);
        if (!c.cause.empty()) {
            ASSERT_EQ(r.error().chain().size(), 2u);
            EXPECT_THAT(r.error().chain()[1], HasSubstr(c.cause));
        } else {
            EXPECT_EQ(r.error().chain().size(), 1u);
        }
    }
    // A record reply: an empty body is read as null, which is not a record.
    auto list = decode_http_response<std::vector<std::string>>(HttpResponse{200, {}, ""});
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().message(), "json decode failed");
    EXPECT_THAT(list.error().chain()[1], HasSubstr("invalid type: null"));
    auto ok = decode_http_response<std::vector<std::string>>(HttpResponse{200, {}, R"(["a","b"])"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (std::vector<std::string>{"a", "b"}));
}

TEST(RedirectCacheTest, ExpiresAfterLastWriteAndEvictsOldestWhenFull) {
    auto clock = std::make_shared<FakeClock>();
    RedirectCache cache(clock, 3);
    cache.insert("a", "A");
    clock->advance(std::chrono::seconds(10));
    cache.insert("b", "B");
    cache.insert("c", "C");
    cache.insert("a", "A2");  // rewritten: its day starts again and it is now the newest
    cache.insert("d", "D");   // full: the oldest written ("b") gives way
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.get("b"));
    EXPECT_EQ(cache.get("a"), "A2");
    clock->advance(std::chrono::seconds(86'400 - 1));
    EXPECT_EQ(cache.get("d"), "D");
    clock->advance(std::chrono::seconds(1));
    EXPECT_FALSE(cache.get("a"));
    EXPECT_FALSE(cache.get("d"));
    cache.insert("e", "E");  // expired entries are purged first
    EXPECT_EQ(cache.size(), 1u);
}

TEST(RedirectCacheTest, FullDefaultCacheStillTakesNewEntries) {
    auto clock = std::make_shared<FakeClock>();
    RedirectCache cache(clock);
    for (int i = 0; i < 10'000; ++i) cache.insert("https://h/" + std::to_string(i), "https://t/");
    EXPECT_EQ(cache.size(), 10'000u);
    cache.insert("https://h/new", "https://t/new");
    EXPECT_EQ(cache.size(), 10'000u);
    EXPECT_EQ(cache.get("https://h/new"), "https://t/new");
    EXPECT_FALSE(cache.get("https://h/0"));
}

}  // namespace
}  // namespace qnlscnr::http
