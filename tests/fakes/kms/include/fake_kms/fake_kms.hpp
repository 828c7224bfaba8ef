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
//
// Beyond scripted routes it serves what a KVX scan asks for:
//   kms.drop_sessions(2);                       // the first two session requests: connection closed
//   kms.set_session_fault(SessionFault::forbidden);
//   kms.generate_objects(2500, 10);             // names, ids and groups from the index; nothing stored
//   kms.add_object("name", R"({...})");         // or explicit objects, listed by name in byte order
//   kms.set_accounts(200, "[...]");
//   kms.set_group("<id>", 200, "{...}");
//   kms.counters();                             // requests per route

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/text/uuid.hpp"
#include "test_support/servers.hpp"

namespace fake_kms {

struct Options {
    test_support::ClientCertMode client_cert = test_support::ClientCertMode::require;
    std::string token = "fake-session-token";
    std::string entity_id = "5b2f1ce6-0f3a-4a55-9b9b-2d5f7d3a1c01";
    // The account of generated objects.
    std::string account_id = "a1c0ffee-0000-4000-8000-000000000001";
    // False: requests() stays empty, only the counters count (benchmarks).
    bool keep_requests = true;
    std::string bind = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    // Empty: the shared test PKI of this process. A fake in its own process
    // is given the files its clients trust.
    std::string cert_file{};
    std::string key_file{};
    std::string client_ca{};
    // Added to the delay of every reply the fake builds (not to pushed ones),
    // as a remote service's round trip would be.
    std::chrono::milliseconds latency{0};
};

// How the session route answers once the dropped connections are used up.
enum class SessionFault {
    none,             // the expected Authorization gets a token
    unauthorized,     // 401
    forbidden,        // 403
    server_error,     // 500
    no_access_token,  // 200 without "access_token"
    challenge,        // 200 with a two-factor challenge beside the token
    stall,            // the request is read and never answered
};

// Faults of the security-object listing; pages count from 1.
struct ListingFaults {
    std::size_t failing_page = 0;     // answered 500 with a text
    std::size_t unreadable_page = 0;  // its last object has an unknown obj_type
    std::size_t wrapped_page = 0;     // the list comes wrapped in an object
    bool nameless_last = false;       // a full page's last object has no name
    bool ignore_start = false;        // every page starts at the first object
    std::size_t raw_page = 0;         // answered 200 with raw_body as it is
    std::string raw_body;
};

struct Counters {
    std::size_t session = 0;
    std::size_t keys = 0;
    std::size_t accounts = 0;
    std::size_t groups = 0;
    std::map<std::string, std::size_t> group;  // per id as requested
    std::size_t refused = 0;                   // answered 400 for a bad query
};

class FakeKms {
public:
    explicit FakeKms(Options options = {});

    // "https://localhost:PORT" + path.
    std::string url(std::string_view path = "") const;

    // The exact Authorization the session route expects; nullopt: none at all.
    // Anything else is answered 401.
    void expect_session_authorization(std::optional<std::string> value);
    void drop_sessions(std::size_t count);
    void set_session_fault(SessionFault fault);

    // Operations answered with this status and body for the exact method,
    // path and raw query (empty: none). Unknown routes are answered 404.
    void route(std::string method, std::string path, std::string query, unsigned status, std::string body);
    // The next reply, whatever the request (drop, stall, any status or body).
    void push(test_support::ScriptedReply reply);

    // GET /crypto/v1/keys serves the inventory once one of these is called.
    // Generated object i is named "key-" + eight digits, its kid ends in i
    // and its group is i % groups.
    void generate_objects(std::size_t count, std::size_t groups = 1);
    // `json` is the whole object; `name` is what it is listed by.
    void add_object(std::optional<std::string> name, std::string json);
    void set_listing_faults(ListingFaults faults);
    static std::string generated_name(std::size_t index);
    static std::string generated_kid(std::size_t index);
    static std::string generated_group(std::size_t group);

    // GET /sys/v1/accounts with an empty query.
    void set_accounts(unsigned status, std::string body);
    // GET /sys/v1/groups/<id>; ids not set are answered 404, or with the
    // default when one is set ("{id}" in it becomes the id).
    void set_group(std::string id, unsigned status, std::string body);
    void set_default_group(unsigned status, std::string body);

    Counters counters() const;
    std::vector<test_support::RecordedRequest> requests() const;
    const std::string& token() const { return options_.token; }
    const std::string& account_id() const { return options_.account_id; }
    // The session answer's JSON text.
    std::string session_answer() const;

private:
    struct Listed {
        std::optional<std::string> name;
        std::string json;
    };
    test_support::ScriptedReply answer(const test_support::RecordedRequest& request);
    test_support::ScriptedReply session(const test_support::RecordedRequest& request);
    test_support::ScriptedReply list_keys(const std::string& query);
    std::string generated_object(std::size_t index, bool with_name) const;

    Options options_;
    mutable std::mutex mutex_;
    std::optional<std::string> session_auth_;
    std::size_t drops_left_ = 0;
    SessionFault session_fault_ = SessionFault::none;
    std::map<std::tuple<std::string, std::string, std::string>, std::pair<unsigned, std::string>> routes_;
    bool inventory_ = false;
    std::size_t generated_ = 0;
    std::size_t groups_ = 1;
    std::vector<Listed> explicit_;  // kept sorted by name
    ListingFaults faults_;
    std::optional<std::pair<unsigned, std::string>> accounts_;
    std::map<std::string, std::pair<unsigned, std::string>> group_replies_;
    std::optional<std::pair<unsigned, std::string>> default_group_;
    Counters counters_;
    test_support::HttpsServer server_;
};

// A group reply for set_default_group: built by the account builders with the
// given name and key-store connections, its id the "{id}" placeholder.
std::string group_template(const std::string& name,
                           std::optional<std::vector<std::pair<common::text::Uuid, std::string>>> zrb = std::nullopt);

// One KVX entry of a scanner configuration's `connections` list: the
// platform's API key and the test PKI's KVX application certificate.
std::string kvx_connection_yaml(const std::string& connection_id, const std::string& kvx_url);

// The query as a server reads it: pairs split at "&" and "=", then
// percent-decoded with "+" as a space; nullopt for a bad escape.
std::optional<std::vector<std::pair<std::string, std::string>>> decode_query(const std::string& query);

}  // namespace fake_kms
