#pragma once
// A stand-in for the platform's discovery API on a loopback HTTPS server.
// It offers pending scans per connection, takes status updates, results and
// heartbeats, records every request, and can be scripted to answer the n-th
// request differently (a failure, a 308, an empty body, a stall).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/servers.hpp"

namespace fake_platform {

// One request as the platform saw it.
struct Received {
    std::size_t call = 0;  // 1-based, over all requests
    std::chrono::steady_clock::time_point at;  // when it arrived, for heartbeat intervals
    std::string method;
    std::string target;     // as sent: path and query
    std::string region;     // "na", "eu" or "" (no region segment)
    std::string operation;  // after the discovery root and region, e.g. "scans?limit=1"
    test_support::Headers headers;
    std::string body;
    std::optional<std::string> connection_id;  // from the Basic authorization
    std::optional<std::string> api_key;
    std::optional<std::string> client_cert_subject;
    unsigned status = 0;  // what the fake answered
};

// One readable line: method, operation, connection, status, body.
std::string describe(const Received& r);

struct Options {
    test_support::HttpsServerOptions server;
    // False: received() stays empty (on_request still sees every request), so
    // a long benchmark holds nothing per request.
    bool keep_received = true;
    // False: a results upload is answered without being parsed, so that a
    // benchmark of the uploader does not time this fake's JSON parser.
    bool check_results = true;
};

class FakePlatform {
public:
    explicit FakePlatform(Options options = {});
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    // "https://localhost:PORT" (no trailing slash).
    std::string url() const;
    std::uint16_t port() const;
    std::size_t handshakes() const;

    // A scan record as the platform lists it.
    static std::string scan_json(std::string_view connection_id, std::string_view scan_id,
                                 std::string_view status = "pending");
    // Offered, first first, to GET scans of that connection until a status
    // update other than "in_progress"/"pending" arrives for it.
    void add_pending_scan(std::string_view connection_id, std::string scan_json_text);
    std::vector<std::string> pending_scans(std::string_view connection_id) const;

    // Requests of that connection must carry this API key; others get 401.
    void require_api_key(std::string_view connection_id, std::string api_key);

    // The n-th request (1-based, counting every request) is answered with
    // `reply` instead of the normal answer; it is still recorded.
    void script_call(std::size_t n, test_support::ScriptedReply reply);
    static test_support::ScriptedReply empty_body() { return test_support::ScriptedReply::with_status(200, ""); }
    static test_support::ScriptedReply failure(unsigned status, std::string body = {}) {
        return test_support::ScriptedReply::with_status(status, std::move(body));
    }
    static test_support::ScriptedReply redirect_308(std::string location) {
        return test_support::ScriptedReply::redirect(308, std::move(location));
    }
    static test_support::ScriptedReply stall() { return test_support::ScriptedReply::stalled(); }

    std::vector<Received> received() const;
    // Called on the server's thread after each request is answered.
    void on_request(std::function<void(const Received&)> observer);

private:
    test_support::ScriptedReply handle(const test_support::RecordedRequest& request);
    test_support::ScriptedReply answer(Received& r);

    mutable std::mutex mutex_;
    std::vector<Received> received_;
    std::map<std::string, std::vector<std::string>, std::less<>> pending_;  // connection -> scan JSON texts
    std::map<std::string, std::string, std::less<>> known_scans_;             // scan id -> connection
    std::map<std::string, std::string, std::less<>> api_keys_;
    std::map<std::size_t, test_support::ScriptedReply> scripted_;
    std::function<void(const Received&)> observer_;
    std::size_t calls_ = 0;
    bool check_results_ = true;
    bool keep_received_ = true;
    std::unique_ptr<test_support::HttpsServer> server_;  // last: stops before the state goes
};

}  // namespace fake_platform
