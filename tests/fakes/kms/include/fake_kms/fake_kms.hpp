#pragma once
// The fake key-management service on the loopback test server.
//
//   fake_kms::FakeKms kms;                                   // client certificate required
//   kms.expect_session_authorization("Basic " + base64(uuid + ":"));  // or std::nullopt: none
//   kms.route("GET", "/crypto/v1/keys", "limit=1", 200, "[]");
//   ... the client authenticates against kms.url() and runs operations ...
//   kms.requests()  // method, raw target, headers in order, body, client subject
//
// Replies pushed with push() answer the next requests whatever they are.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "test_support/servers.hpp"

namespace fake_kms {

struct Options {
    test_support::ClientCertMode client_cert = test_support::ClientCertMode::require;
    std::string token = "fake-session-token";
    std::string entity_id = "5b2f1ce6-0f3a-4a55-9b9b-2d5f7d3a1c01";
};

class FakeKms {
public:
    explicit FakeKms(Options options = {});

    // "https://localhost:PORT" + path.
    std::string url(std::string_view path = "") const;

    // The exact Authorization the session route expects; nullopt: none at all.
    // Anything else is answered 401.
    void expect_session_authorization(std::optional<std::string> value);
    // Operations answered with this status and body for the exact method,
    // path and raw query (empty: none). Unknown routes are answered 404.
    void route(std::string method, std::string path, std::string query, unsigned status, std::string body);
    // The next reply, whatever the request (drop, stall, any status or body).
    void push(test_support::ScriptedReply reply);

    std::vector<test_support::RecordedRequest> requests() const;
    const std::string& token() const { return options_.token; }
    // The session answer's JSON text.
    std::string session_answer() const;

private:
    test_support::ScriptedReply answer(const test_support::RecordedRequest& request);

    Options options_;
    mutable std::mutex mutex_;
    std::optional<std::string> session_auth_;
    std::map<std::tuple<std::string, std::string, std::string>, std::pair<unsigned, std::string>> routes_;
    test_support::HttpsServer server_;
};

}  // namespace fake_kms
