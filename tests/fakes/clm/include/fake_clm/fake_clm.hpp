#pragma once
// A stand-in for a Venafi certificate manager's web API on a loopback HTTPS
// server: the token route, the paged certificate list and one route per
// certificate, each with the faults a test can ask for. Routes match with
// repeated slashes collapsed and an optional base path before them.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/servers.hpp"

namespace fake_clm {

enum class TokenMode {
    ok,
    unauthorized_empty,   // 401 without body
    bad_request_text,     // 400 "invalid_grant"
    server_error,         // 500 "token service down"
    missing_identity,     // a record without "identity"
    empty_2xx,            // 200 without body
    blank_token,          // "   "
    unicode_space_token,  // NO-BREAK SPACE and IDEOGRAPHIC SPACE
    line_feed_token,      // "tok\nen"
    not_json,             // 200 "<html>"
};

enum class LinkStyle {
    path,                   // "/vedsdk/certificates/?page=N"
    absolute_same_origin,   // the server's own URL before the path
    absolute_other_origin,  // the same server under another host name
    second_entry,           // [{"Previous":..}, {"Next":..}]
    null_next,              // [{"next":null}] on every page
    empty_links,            // [] on every page
    repeating,              // every page points at page 1
};

enum class CertificateMode {
    full,
    empty_details,   // "CertificateDetails": {}
    null_details,    // "CertificateDetails": null
    no_thumbprint,   // details without "Thumbprint"
    created_1969,
    expired,         // ValidTo in the past
    valid_to_now,    // ValidTo at the clock's current second
    past_9999,       // ValidTo "9999-12-31T23:59:59-01:00"
    error_500,       // 500 "certificate store failed"
    not_found_empty, // 404 without body
    drop,
    stall,
    cut_200,         // 200 whose body ends before its Content-Length
    cut_500,         // 500 whose body ends before its Content-Length
};

enum class PageFailure { text_500, drop };

struct Options {
    test_support::HttpsServerOptions server;
    std::string base_path;  // e.g. "/tpp": routes also answer below it
    // Expected credentials; the token body must be exactly what they give.
    std::string username = "scanner";
    std::string password = "secret";
    std::string client_id;
    std::string token = "fake-access-token";
    // Listed certificates: explicit Guids, or `generated` made from their index.
    std::vector<std::string> guids;
    std::size_t generated = 0;
    std::size_t page_size = 100;
    bool upper_case_names = false;  // "Certificates", "_links", "TotalCount", "Next"
    LinkStyle links = LinkStyle::path;
    // Written before the host of absolute_same_origin links ("user:password").
    std::string link_userinfo;
    // Counts and in-flight figures only: nothing is kept per request.
    bool counters_only = false;
};

// One request as the fake saw it.
struct Received {
    std::string method;
    std::string target;  // raw, as sent
    test_support::Headers headers;
    std::string body;
    std::optional<std::string> client_cert_subject;
    std::chrono::steady_clock::time_point arrived;
    std::chrono::steady_clock::time_point answered;  // set once the reply goes out
    std::string route;  // "token", "list", "certificate", "stats" or "unknown"
    std::string guid;   // certificate route: the decoded Guid
};

struct Counters {
    std::size_t token = 0;
    std::size_t list = 0;
    std::size_t certificate = 0;
    std::size_t certificate_in_flight = 0;
    std::size_t certificate_peak_in_flight = 0;
};

class FakeClm {
public:
    explicit FakeClm(Options options = {});
    ~FakeClm();
    FakeClm(const FakeClm&) = delete;
    FakeClm& operator=(const FakeClm&) = delete;

    // "https://localhost:PORT" + path.
    std::string url(std::string_view path = "/") const;
    std::uint16_t port() const;

    // The generated Guid of index i: "{00000000-0000-4000-8000-<i, 12 digits>}".
    static std::string generated_guid(std::size_t index);

    void set_token_mode(TokenMode mode);
    // The second and later token requests get 401.
    void refuse_second_token(bool refuse);
    // Page k (1-based) fails.
    void fail_page(std::size_t page, PageFailure how = PageFailure::text_500);
    // Per certificate, by list index (guids or generated).
    void set_certificate_mode(std::function<CertificateMode(std::size_t index)> mode);
    void set_latency(std::chrono::milliseconds token, std::chrono::milliseconds list,
                     std::chrono::milliseconds certificate);
    void set_certificate_latency(std::function<std::chrono::milliseconds(std::size_t index)> latency);
    // The wall time the certificate records are built around (expiry cases).
    void set_now(std::chrono::system_clock::time_point now);

    std::vector<Received> requests() const;
    std::vector<Received> requests(std::string_view route) const;
    Counters counters() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    std::unique_ptr<test_support::HttpsServer> server_;
};

}  // namespace fake_clm
