/*
 * Answers token, list and certificate requests from settings held in memory, building the JSON
 * bodies by hand so that a test can predict or damage them exactly. The server passes a request to
 * Impl::handle, which routes it, counts it, records it and picks a reply; a callback on that reply
 * later fills in the answer time and lowers the in-flight count. One mutex covers this state, and
 * the setters and getters take it too, so faults can be changed while the server runs.
 * Certificates are not stored: their bodies derive from a list index, and a generated Guid carries
 * that index in its last twelve digits.
 */
#include "fake_clm/fake_clm.hpp"

#include <cstdio>
#include <ctime>

namespace fake_clm {

namespace {

using test_support::ScriptedReply;

// Used both in the token request that is expected and in the reply that is sent, so a change here
// affects both.
constexpr std::string_view scope = "certificate:discover,manage;configuration:manage";

// Appends a JSON string including its surrounding quotes. Bytes from 0x20 up, UTF-8 sequences
// among them, pass through unchanged unless they are a quote or a backslash.
void escape_into(std::string& out, std::string_view s) {
    out.push_back('"');
    for (const char ch : s) {
        // Where char is signed, a UTF-8 byte such as 0xC2 would be negative, fall below 0x20 and
        // be escaped by mistake; the cast prevents that.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

std::string quoted(std::string_view s) {
    std::string out;
    escape_into(out, s);
    return out;
}

// UTC in whole seconds; the epoch itself gives "1970-01-01T00:00:00Z".
std::string rfc3339(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns "%7B" into 7 * 16 + 11 = 123, the opening brace that Guids begin with. A percent sign
// without two hex digits after it is copied as it stands.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                // Together with the loop's own increment this steps over the three characters of
                // the escape.
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// "//vedsdk///certificates/" becomes "/vedsdk/certificates/". The caller passes the path without
// its query and before percent-decoding, so an encoded slash is not merged.
std::string collapse_slashes(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

// Reads the digits after the first "page=" and stops at anything else, so "page=12&x=1" gives 12.
// No parameter gives nullopt, which the caller treats as page 0; a parameter without digits gives
// 0 directly.
std::optional<std::size_t> query_page(std::string_view query) {
    const auto at = query.find("page=");
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t n = 0;
    for (std::size_t i = at + 5; i < query.size() && query[i] >= '0' && query[i] <= '9'; ++i)
        n = n * 10 + static_cast<std::size_t>(query[i] - '0');
    return n;
}

}  // namespace

// The helper methods here read shared state without locking, because handle() already holds the
// mutex when it calls them. The mutex is not recursive, so none of them may take it again.
struct FakeClm::Impl {
    Options options;
    std::string own_url;    // "https://localhost:PORT"
    std::string other_url;  // "https://127.0.0.1:PORT": another origin, same server

    mutable std::mutex mutex;
    TokenMode token_mode = TokenMode::ok;
    bool refuse_second = false;
    // Counted from 1, with 0 meaning that no page fails.
    std::size_t failing_page = 0;
    PageFailure page_failure = PageFailure::text_500;
    std::function<CertificateMode(std::size_t)> certificate_mode;
    std::chrono::milliseconds token_latency{0}, list_latency{0}, certificate_latency{0};
    std::function<std::chrono::milliseconds(std::size_t)> per_certificate_latency;
    // Fixed at construction and not per request, so validity dates stay the same through a test
    // unless set_now() moves them.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    // Grows at the end and is not trimmed, so an index taken for a pending answer stays valid.
    std::vector<Received> seen;
    Counters counts;

    // Explicit Guids win over the generated count when both are given.
    std::size_t total() const { return options.guids.empty() ? options.generated : options.guids.size(); }
    std::string guid_of(std::size_t i) const {
        return options.guids.empty() ? generated_guid(i) : options.guids[i];
    }
    // The inverse of guid_of(). Explicit Guids are searched in order with exact comparison, so a
    // duplicate resolves to its first position.
    std::optional<std::size_t> index_of(const std::string& guid) const {
        if (!options.guids.empty()) {
            for (std::size_t i = 0; i < options.guids.size(); ++i)
                if (options.guids[i] == guid) return i;
            return std::nullopt;
        }
        // 38 characters are the 25 of the prefix, twelve digits and the closing brace.
        if (guid.size() != 38 || guid.rfind("{00000000-0000-4000-8000-", 0) != 0 || guid.back() != '}')
            return std::nullopt;
        std::size_t n = 0;
        // Positions 25 to 36 hold the digits, so a Guid ending in "000000000042}" gives 42. An
        // index at or past the generated count is rejected below, which the caller answers with
        // 404.
        for (std::size_t i = 25; i < 37; ++i) {
            if (guid[i] < '0' || guid[i] > '9') return std::nullopt;
            n = n * 10 + static_cast<std::size_t>(guid[i] - '0');
        }
        if (n >= options.generated) return std::nullopt;
        return n;
    }

    // The request body is compared with this string as a whole, so a client that orders the keys
    // differently or adds spaces is refused.
    std::string expected_token_body() const {
        return "{\"username\":" + quoted(options.username) + ",\"password\":" + quoted(options.password) +
               ",\"client_id\":" + quoted(options.client_id) + ",\"scope\":" + quoted(scope) + "}";
    }

    // Both the token reply and the authorization check use this. Switching to a mode with another
    // token text therefore also invalidates a token handed out earlier.
    std::string current_token() const {
        switch (token_mode) {
            case TokenMode::blank_token: return "   ";
            case TokenMode::unicode_space_token: return "\xc2\xa0\xe3\x80\x80";
            case TokenMode::line_feed_token: return "tok\nen";
            default: return options.token;
        }
    }

    ScriptedReply token_reply(const test_support::RecordedRequest& r) {
        const auto ct = test_support::find_header(r.headers, "Content-Type");
        const auto ua = test_support::find_header(r.headers, "User-Agent");
        // Checked before the modes, so a malformed request gets 400 whatever fault is set. The
        // content type must match exactly, without a charset, and the request must not carry an
        // Authorization header.
        if (r.method != "POST" || r.body != expected_token_body() || !ct || *ct != "application/json" || !ua ||
            ua->rfind("Quintrel TQ SaaS/", 0) != 0 || test_support::find_header(r.headers, "Authorization"))
            return ScriptedReply::with_status(400, "unexpected token request");
        // handle() raises the count before calling this, so the first request sees 1 and passes
        // while the second sees 2 and is refused.
        if (refuse_second && counts.token > 1) return ScriptedReply::with_status(401);
        const std::string identity = ",\"identity\":\"local:{" + options.username + "}\"";
        // The object is left open so that the modes below can close it with or without the
        // identity.
        std::string record = "{\"access_token\":" + quoted(current_token()) +
                             ",\"refresh_token\":\"refresh\",\"expires_in\":3600,\"expires\":1700003600,"
                             "\"token_type\":\"Bearer\",\"scope\":" + quoted(scope);
        switch (token_mode) {
            case TokenMode::unauthorized_empty: return ScriptedReply::with_status(401);
            case TokenMode::bad_request_text: return ScriptedReply::with_status(400, "invalid_grant");
            case TokenMode::server_error: return ScriptedReply::with_status(500, "token service down");
            case TokenMode::missing_identity: return ScriptedReply::with_status(200, record + ",\"refresh_until\":1}");
            case TokenMode::empty_2xx: return ScriptedReply::with_status(200);
            case TokenMode::not_json: return ScriptedReply::with_status(200, "<html>");
            // Also serves the odd token modes, which differ just in the token text. quoted()
            // escapes a line feed in it, so the JSON stays valid.
            default: return ScriptedReply::with_status(200, record + identity + ",\"refresh_until\":1731539600}");
        }
    }

    bool authorized(const test_support::RecordedRequest& r) const {
        const auto auth = test_support::find_header(r.headers, "Authorization");
        return auth && *auth == "Bearer " + current_token();
    }

    std::string link_to(std::size_t page) const {
        const std::string path = "/vedsdk/certificates/?page=" + std::to_string(page);
        switch (options.links) {
            case LinkStyle::absolute_same_origin: {
                std::string url = own_url;
                if (!options.link_userinfo.empty()) url.insert(url.find("//") + 2, options.link_userinfo + "@");
                return url + path;
            }
            case LinkStyle::absolute_other_origin: return other_url + path;
            // Ignores the requested page, so a client that follows the link blindly would not
            // reach an end.
            case LinkStyle::repeating: return "/vedsdk/certificates/?page=1";
            default: return path;
        }
    }

    ScriptedReply list_reply(std::size_t page) {
        // page counts from 0 here and failing_page from 1, so failing page 3 matches "page=2".
        if (failing_page != 0 && page + 1 == failing_page) {
            if (page_failure == PageFailure::drop) return ScriptedReply::dropped();
            return ScriptedReply::with_status(500, "list failed on page " + std::to_string(failing_page));
        }
        const bool upper = options.upper_case_names;
        const std::size_t n = total();
        // With 250 certificates and pages of 100, page 2 covers 200 to 250. Page 5 is clamped to
        // 250 on both ends and gives an empty list instead of reading past the end.
        const std::size_t from = std::min(n, page * options.page_size);
        const std::size_t to = std::min(n, from + options.page_size);
        std::string body = upper ? "{\"Certificates\":[" : "{\"certificates\":[";
        for (std::size_t i = from; i < to; ++i) {
            if (i != from) body.push_back(',');
            // The backslashes are escaped once for C++ and once for JSON; the client reads
            // \VED\Policy\c7 for index 7.
            body += "{\"Guid\":" + quoted(guid_of(i)) + ",\"DN\":\"\\\\VED\\\\Policy\\\\c" + std::to_string(i) + "\"}";
        }
        body += upper ? "],\"_links\":[" : "],\"links\":[";
        const char* next = upper ? "\"Next\"" : "\"next\"";
        // The repeating style offers a next page even on the last one, unless the list is empty.
        const bool more = to < n || (options.links == LinkStyle::repeating && n > 0);
        switch (options.links) {
            case LinkStyle::null_next: body += std::string("{") + next + ":null}"; break;
            case LinkStyle::empty_links: break;
            case LinkStyle::second_entry:
                // The next link comes second here, so a client that looks at the first entry alone
                // would miss it.
                body += "{\"Previous\":\"/vedsdk/certificates/?page=0\"}";
                if (more) body += std::string(",{") + next + ":" + quoted(link_to(page + 1)) + "}";
                break;
            default:
                if (more) body += std::string("{") + next + ":" + quoted(link_to(page + 1)) + "}";
        }
        body += upper ? "],\"TotalCount\":" : "],\"total_count\":";
        body += std::to_string(n) + "}";
        return ScriptedReply::with_status(200, std::move(body));
    }

    std::string certificate_body(std::size_t i, const std::string& guid, CertificateMode mode) const {
        const std::string host = "host" + std::to_string(i) + ".example";
        // Valid for 365 days after now by default; the expiry modes below replace this value.
        std::string valid_to = rfc3339(now + std::chrono::hours(24 * 365));
        if (mode == CertificateMode::expired) valid_to = rfc3339(now - std::chrono::hours(24));
        if (mode == CertificateMode::valid_to_now) valid_to = rfc3339(now);
        // The offset of minus one hour puts this at 00:59:59 UTC on 1 January of the year 10000,
        // past what a four-digit year can hold.
        if (mode == CertificateMode::past_9999) valid_to = "9999-12-31T23:59:59-01:00";
        std::string details = "{";
        // Adding the index to a million keeps thumbprints distinct, for example "1000005ABCDEF"
        // for index 5.
        if (mode != CertificateMode::no_thumbprint) details += "\"Thumbprint\":\"" + std::to_string(1000000 + i) + "ABCDEF\",";
        details += "\"CN\":" + quoted(host) + ",\"Issuer\":\"CN=Fake CA\",\"Subject\":\"CN=" + host +
                   "\",\"ValidFrom\":\"2024-01-01T00:00:00Z\",\"ValidTo\":\"" + valid_to + "\",\"Serial\":\"" +
                   std::to_string(i) +
                   "\",\"KeyAlgorithm\":\"RSA\",\"KeyAlgorithmName\":\"RSA\",\"KeySize\":2048,\"EllipticCurve\":null,"
                   "\"SignatureAlgorithm\":\"sha256RSA\",\"SignatureAlgorithmName\":\"sha256WithRSAEncryption\","
                   "\"KeyUsage\":\"digitalSignature, keyEncipherment\","
                   "\"PkixParameterSet\":\"1.3.6.1.4.1.28783.10.1.1.2048\","
                   "\"SignatureAlgorithmOID\":\"1.2.840.113549.1.1.11\",\"SubjectAltNameDNS\":[" + quoted(host) +
                   "],\"SansEmail\":[],\"RevocationStatus\":null}";
        // These two modes discard the details built above, including the validity date.
        if (mode == CertificateMode::empty_details) details = "{}";
        if (mode == CertificateMode::null_details) details = "null";
        // The default has a fraction and an offset and equals 23:00:00.5 UTC on the day before.
        // The other value lies one second before the Unix epoch.
        const std::string created = mode == CertificateMode::created_1969 ? "1969-12-31T23:59:59Z" : "2024-01-01T00:00:00.5+01:00";
        return "{\"Guid\":" + quoted(guid) + ",\"Name\":\"cert-" + std::to_string(i) +
               "\",\"CertificateDetails\":" + details +
               ",\"ProcessingDetails\":{\"InError\":false,\"InProcess\":false,\"Status\":\"\"},\"Consumers\":[\"app-" +
               std::to_string(i) + "\"],\"CustomFields\":[{\"Name\":\"Owner\",\"Type\":\"Text\",\"Values\":[\"team\"]}],"
               "\"CreatedOn\":\"" + created + "\",\"Disabled\":false}";
    }

    ScriptedReply certificate_reply(std::size_t i, const std::string& guid) {
        // The test's function runs while the mutex is held, so it must not call back into FakeClm
        // methods that lock, or the server thread would deadlock. The same goes for the latency
        // function.
        const CertificateMode mode = certificate_mode ? certificate_mode(i) : CertificateMode::full;
        switch (mode) {
            case CertificateMode::error_500: return ScriptedReply::with_status(500, "certificate store failed");
            case CertificateMode::not_found_empty: return ScriptedReply::with_status(404);
            case CertificateMode::drop: return ScriptedReply::dropped();
            case CertificateMode::stall: return ScriptedReply::stalled();
            case CertificateMode::cut_200:
            case CertificateMode::cut_500: {
                // The header promises 500 bytes but eight follow, so a client sees the body break
                // off after a complete status line and headers.
                ScriptedReply cut;
                cut.raw = std::string(mode == CertificateMode::cut_200 ? "HTTP/1.1 200 OK" : "HTTP/1.1 500 Internal Server Error") +
                          "\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"Guid\":";
                return cut;
            }
            default: return ScriptedReply::with_status(200, certificate_body(i, guid, mode));
        }
    }

    std::string stats() const {
        return "{\"token\":" + std::to_string(counts.token) + ",\"list\":" + std::to_string(counts.list) +
               ",\"certificate\":" + std::to_string(counts.certificate) +
               ",\"certificate_peak_in_flight\":" + std::to_string(counts.certificate_peak_in_flight) + "}";
    }

    // Runs as a whole under the mutex, so requests are evaluated one at a time. Delays are not
    // slept here but handed over with the reply, and slow answers therefore do not hold the lock.
    ScriptedReply handle(const test_support::RecordedRequest& r, const std::shared_ptr<Impl>& self) {
        std::lock_guard lock(mutex);
        Received rec;
        rec.arrived = std::chrono::steady_clock::now();
        const std::string_view target = r.target;
        const auto q = target.find('?');
        std::string path = collapse_slashes(target.substr(0, q));
        const std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
        // With base path "/tpp", "/tpp/vedsdk/x" becomes "/vedsdk/x" and "/tppx/y" is left alone.
        // Paths without the base still match, as nothing is removed from them.
        if (!options.base_path.empty() && path.rfind(options.base_path + "/", 0) == 0)
            path.erase(0, options.base_path.size());
        ScriptedReply reply;
        std::chrono::milliseconds delay{0};
        bool certificate = false;
        const std::string list_prefix = "/vedsdk/certificates/";
        if (path == "/vedauth/authorize/oauth") {
            rec.route = "token";
            ++counts.token;
            reply = token_reply(r);
            delay = token_latency;
        } else if (path == "/stats" && r.method == "GET") {
            rec.route = "stats";
            reply = ScriptedReply::with_status(200, stats());
        } else if (r.method == "GET" && path == list_prefix) {
            rec.route = "list";
            ++counts.list;
            // Counted before the token is checked, so refused list requests appear in the counters
            // too.
            reply = authorized(r) ? list_reply(query_page(query).value_or(0)) : ScriptedReply::with_status(401);
            delay = list_latency;
        } else if (r.method == "GET" && path.rfind(list_prefix, 0) == 0 && path.size() > list_prefix.size()) {
            rec.route = "certificate";
            // Decoded after routing, since clients may send the braces of a Guid percent-encoded.
            rec.guid = percent_decode(std::string_view(path).substr(list_prefix.size()));
            ++counts.certificate;
            certificate = true;
            const auto index = index_of(rec.guid);
            // A bad token gives 401 even for an unknown Guid. Neither this refusal nor the 404
            // gets the certificate latency.
            if (!authorized(r)) {
                reply = ScriptedReply::with_status(401);
            } else if (!index) {
                reply = ScriptedReply::with_status(404);
            } else {
                reply = certificate_reply(*index, rec.guid);
                delay = per_certificate_latency ? per_certificate_latency(*index) : certificate_latency;
            }
        } else {
            rec.route = "unknown";
            reply = ScriptedReply::with_status(404);
        }
        reply.delay = delay;
        if (certificate) {
            // Raised here and lowered when the answer goes out, so the peak shows how many
            // certificate requests overlapped, their delays included.
            ++counts.certificate_in_flight;
            counts.certificate_peak_in_flight = std::max(counts.certificate_peak_in_flight, counts.certificate_in_flight);
        }
        // SIZE_MAX marks a request that was not recorded.
        std::size_t slot = SIZE_MAX;
        if (!options.counters_only) {
            rec.method = r.method;
            rec.target = r.target;
            rec.headers = r.headers;
            rec.body = r.body;
            rec.client_cert_subject = r.client_cert_subject;
            // An index and not a pointer, because later requests can make the vector reallocate.
            slot = seen.size();
            seen.push_back(std::move(rec));
        }
        std::weak_ptr<Impl> weak = self;
        // Takes the mutex itself, so it must run after handle() has returned. The weak pointer
        // lets a late answer find the state gone and do nothing.
        reply.on_answer = [weak, slot, certificate] {
            auto impl = weak.lock();
            if (!impl) return;
            std::lock_guard l(impl->mutex);
            if (certificate) --impl->counts.certificate_in_flight;
            if (slot != SIZE_MAX) impl->seen[slot].answered = std::chrono::steady_clock::now();
        };
        return reply;
    }
};

FakeClm::FakeClm(Options options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    // Requests are kept in Impl::seen when wanted, so the server need not hold a second copy.
    impl_->options.server.keep_requests = false;
    server_ = std::make_unique<test_support::HttpsServer>(impl_->options.server);
    // The addresses need the port the server has bound, so they are filled in after it exists and
    // before the handler that reads them is set.
    impl_->own_url = server_->url("");
    impl_->other_url = server_->ip_url("");
    // A weak reference, so the handler does not keep the state alive; once it is gone, requests
    // are dropped.
    std::weak_ptr<Impl> weak = impl_;
    server_->set_handler([weak](const test_support::RecordedRequest& r) {
        auto impl = weak.lock();
        if (!impl) return ScriptedReply::dropped();
        return impl->handle(r, impl);
    });
}

// The server goes first, while impl_ still exists for a request in progress.
FakeClm::~FakeClm() { server_.reset(); }

std::string FakeClm::url(std::string_view path) const { return server_->url(path); }
std::uint16_t FakeClm::port() const { return server_->port(); }

std::string FakeClm::generated_guid(std::size_t index) {
    char buf[48];
    // Zero-padded to twelve digits, which index_of() depends on. The result has 38 characters and
    // fits the buffer.
    std::snprintf(buf, sizeof buf, "{00000000-0000-4000-8000-%012zu}", index);
    return buf;
}

void FakeClm::set_token_mode(TokenMode mode) {
    std::lock_guard l(impl_->mutex);
    impl_->token_mode = mode;
}
void FakeClm::refuse_second_token(bool refuse) {
    std::lock_guard l(impl_->mutex);
    impl_->refuse_second = refuse;
}
// A later call replaces the earlier one, so one page fails at a time; page 0 turns the failure
// off.
void FakeClm::fail_page(std::size_t page, PageFailure how) {
    std::lock_guard l(impl_->mutex);
    impl_->failing_page = page;
    impl_->page_failure = how;
}
// An empty function restores full records for all certificates.
void FakeClm::set_certificate_mode(std::function<CertificateMode(std::size_t)> mode) {
    std::lock_guard l(impl_->mutex);
    impl_->certificate_mode = std::move(mode);
}
void FakeClm::set_latency(std::chrono::milliseconds token, std::chrono::milliseconds list,
                          std::chrono::milliseconds certificate) {
    std::lock_guard l(impl_->mutex);
    impl_->token_latency = token;
    impl_->list_latency = list;
    impl_->certificate_latency = certificate;
}
// While set, this takes precedence over the certificate value of set_latency(), which does not
// clear it.
void FakeClm::set_certificate_latency(std::function<std::chrono::milliseconds(std::size_t)> latency) {
    std::lock_guard l(impl_->mutex);
    impl_->per_certificate_latency = std::move(latency);
}
void FakeClm::set_now(std::chrono::system_clock::time_point now) {
    std::lock_guard l(impl_->mutex);
    impl_->now = now;
}

// A copy taken under the lock. An entry whose reply has not gone out yet has a default value in
// answered.
std::vector<Received> FakeClm::requests() const {
    std::lock_guard l(impl_->mutex);
    return impl_->seen;
}
std::vector<Received> FakeClm::requests(std::string_view route) const {
    std::lock_guard l(impl_->mutex);
    std::vector<Received> out;
    for (const auto& r : impl_->seen)
        if (r.route == route) out.push_back(r);
    return out;
}
// Copied under the lock, so the figures belong to one moment. They are kept in counters-only mode
// too, where requests() stays empty.
Counters FakeClm::counters() const {
    std::lock_guard l(impl_->mutex);
    return impl_->counts;
}

}  // namespace fake_clm
