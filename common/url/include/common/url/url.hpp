#pragma once
// URL parsing and serialisation by the WHATWG URL rules.
//
// A Url keeps its serialisation (href) in one buffer and the components as
// offsets into it, so reading a component never allocates and a parse of a
// plain URL allocates only that buffer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/utils/error.hpp"
#include "common/utils/result.hpp"

namespace common::url {

enum class ParseError {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,
    Overflow,
};

// The failure's description, e.g. "relative URL without a base".
std::string_view to_string(ParseError e);
// The same text as a generic error.
common::Error to_error(ParseError e);

enum class HostKind : std::uint8_t {
    None,    // no host at all (e.g. "mailto:x", "sc:/path")
    Domain,  // a domain, possibly empty for file: and non-special URLs
    Ipv4,
    Ipv6,
    Opaque,  // host of a non-special URL
};

class Url {
public:
    // Parses an absolute URL.
    static Result<Url, ParseError> parse(std::string_view input);
    // Parses `input` relative to `base` (nullptr: no base).
    static Result<Url, ParseError> parse(std::string_view input, const Url* base);
    // Resolves `input` against this URL.
    Result<Url, ParseError> join(std::string_view input) const { return parse(input, this); }

    // The serialisation, e.g. "https://user@example.com:8443/a?b#c".
    std::string_view href() const { return href_; }
    // Lower-case scheme without ":", e.g. "https".
    std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
    // http, https, ws, wss, ftp or file.
    bool is_special() const { return special_; }

    std::string_view username() const;
    std::string_view password() const;
    bool has_credentials() const { return !username().empty() || !password().empty(); }

    HostKind host_kind() const { return host_kind_; }
    bool has_host() const { return host_kind_ != HostKind::None; }
    // The serialised host without port: lower-case domain, dotted IPv4,
    // "[...]" IPv6 (compressed). Empty when there is no host. This is the
    // text for host rules (suffix match, localhost check).
    std::string_view hostname() const;
    // hostname() followed by ":port" when the URL has a port (the "host"
    // component of the URL API).
    std::string_view host() const;
    // The explicit port; none when absent or equal to the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // port(), or the scheme's default port (80 for http, 443 for https, ...).
    std::optional<std::uint16_t> port_or_known_default() const;

    // The path as serialised, e.g. "/a/b" (for an opaque path the text after "scheme:").
    std::string_view pathname() const;
    // True for URLs such as "mailto:x" whose path is one opaque text
    // (they cannot serve as a base for relative references).
    bool has_opaque_path() const { return opaque_path_; }

    // Query without "?"; none when the URL has no "?".
    std::optional<std::string_view> query() const;
    // Fragment without "#"; none when the URL has no "#".
    std::optional<std::string_view> fragment() const;
    // "?query", or "" when the query is absent or empty.
    std::string_view search() const;
    // "#fragment", or "" when the fragment is absent or empty.
    std::string_view hash() const;

    // The serialised origin, e.g. "https://example.com:8443"; "null" for opaque origins.
    std::string origin() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    friend class Parser;
    Url() = default;

    std::string href_;
    std::uint32_t scheme_end_ = 0;    // index of ':'
    std::uint32_t username_end_ = 0;  // end of username (== host_start_ when no credentials)
    std::uint32_t host_start_ = 0;
    std::uint32_t host_end_ = 0;
    std::uint32_t path_start_ = 0;
    std::optional<std::uint32_t> query_start_;     // index of '?'
    std::optional<std::uint32_t> fragment_start_;  // index of '#'
    std::optional<std::uint16_t> port_;
    HostKind host_kind_ = HostKind::None;
    bool special_ = false;
    bool opaque_path_ = false;
};

// The href without username and password, for logs and reports.
std::string strip_userinfo(const Url& url);
// A URL text as written, byte for byte, without the user-info part the
// parser would find in it; for messages that show the configured text,
// which may not parse at all.
std::string strip_userinfo_text(std::string_view text);

// The user name and password of a URL text as written, byte for byte: the
// user-info that strip_userinfo_text removes first, split at its first ":".
// Both empty when there is none. For hiding what a program that was handed
// the text may print.
struct WrittenUserinfo {
    std::string_view username;
    std::string_view password;
};
WrittenUserinfo userinfo_as_written(std::string_view text);

// A URL as it may be logged, posted or put in an error text. Every way of
// making one removes the user-info, so a record or body that holds its URLs
// as PublicUrl cannot carry a credential, whatever its caller forgets.
class PublicUrl {
public:
    PublicUrl() = default;
    // The href without username and password.
    PublicUrl(const Url& url) : text_(strip_userinfo(url)) {}
    // A text as written without its user-info, for texts that may not parse.
    PublicUrl(std::string_view text) : text_(strip_userinfo_text(text)) {}
    PublicUrl(const std::string& text) : PublicUrl(std::string_view(text)) {}
    PublicUrl(const char* text) : PublicUrl(std::string_view(text)) {}

    const std::string& text() const { return text_; }
    operator std::string_view() const { return text_; }
    friend bool operator==(const PublicUrl&, const PublicUrl&) = default;

private:
    std::string text_;
};

}  // namespace common::url
