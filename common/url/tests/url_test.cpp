#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/url/percent_encode.hpp"
#include "common/url/url.hpp"

namespace {

using common::url::HostKind;
using common::url::ParseError;
using common::url::Url;

Url must_parse(std::string_view text) {
    auto r = Url::parse(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : *Url::parse("invalid:");
}

TEST(UrlErrors, EachFailureHasItsKindAndText) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::string> base;
        ParseError expected;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"path without base", "/team/tools.git", std::nullopt, ParseError::RelativeUrlWithoutBase,
         "relative URL without a base"},
        {"host without scheme", "example.com", std::nullopt, ParseError::RelativeUrlWithoutBase,
         "relative URL without a base"},
        {"relative to opaque base", "x", "mailto:a@b", ParseError::RelativeUrlWithCannotBeABaseBase,
         "relative URL with a cannot-be-a-base base"},
        {"port too large", "https://h:65536/", std::nullopt, ParseError::InvalidPort, "invalid port number"},
        {"port not a number", "https://h:12a/", std::nullopt, ParseError::InvalidPort, "invalid port number"},
        {"no host", "https://", std::nullopt, ParseError::EmptyHost, "empty host"},
        {"user info but no host", "https://user@/x", std::nullopt, ParseError::EmptyHost, "empty host"},
        {"port but no host", "sc://:80/", std::nullopt, ParseError::EmptyHost, "empty host"},
        {"octet above 255", "http://1.2.3.256/", std::nullopt, ParseError::InvalidIpv4Address,
         "invalid IPv4 address"},
        {"number above 32 bits", "http://0x100000000/", std::nullopt, ParseError::InvalidIpv4Address,
         "invalid IPv4 address"},
        {"numeric last label", "http://example.09/", std::nullopt, ParseError::InvalidIpv4Address,
         "invalid IPv4 address"},
        {"unclosed bracket", "http://[::1/", std::nullopt, ParseError::InvalidIpv6Address,
         "invalid IPv6 address"},
        {"too few pieces", "http://[1:2:3]/", std::nullopt, ParseError::InvalidIpv6Address,
         "invalid IPv6 address"},
        {"two compressions", "http://[1::2::3]/", std::nullopt, ParseError::InvalidIpv6Address,
         "invalid IPv6 address"},
        {"space in host", "https://exa mple.com/", std::nullopt, ParseError::InvalidDomainCharacter,
         "invalid domain character"},
        {"percent-decoded to a forbidden byte", "https://a%3Cb/", std::nullopt,
         ParseError::InvalidDomainCharacter, "invalid domain character"},
        {"forbidden in opaque host", "sc://a<b/", std::nullopt, ParseError::InvalidDomainCharacter,
         "invalid domain character"},
        {"bad punycode", "https://xn--ab-.example/", std::nullopt, ParseError::IdnaError,
         "invalid international domain name"},
        {"empty after mapping", "https://\xC2\xAD/", std::nullopt, ParseError::IdnaError,
         "invalid international domain name"},
        {"invalid UTF-8 in host", "https://a\xFF" "b/", std::nullopt, ParseError::IdnaError,
         "invalid international domain name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Url> base;
        if (c.base) base = must_parse(*c.base);
        auto r = Url::parse(c.input, base ? &*base : nullptr);
        ASSERT_FALSE(r) << r->href();
        EXPECT_EQ(r.error(), c.expected);
        EXPECT_EQ(common::url::to_string(r.error()), c.text);
        EXPECT_EQ(common::url::to_error(r.error()).message(), c.text);
    }
}

TEST(UrlErrors, TextsOfFailuresNoInputReaches) {
    EXPECT_EQ(common::url::to_string(ParseError::SetHostOnCannotBeABaseUrl),
              "a cannot-be-a-base URL doesn't have a host to set");
    EXPECT_EQ(common::url::to_string(ParseError::Overflow), "URLs more than 4 GB are not supported");
}

TEST(UrlComponents, HttpUrlsAreNormalised) {
    // Scheme and host in lower case, default port dropped, empty path "/".
    auto u = must_parse("HTTPS://Platform.EXAMPLE.com:443");
    EXPECT_EQ(u.href(), "https://platform.example.com/");
    EXPECT_EQ(u.scheme(), "https");
    EXPECT_EQ(u.hostname(), "platform.example.com");
    EXPECT_EQ(u.host_kind(), HostKind::Domain);
    EXPECT_EQ(u.port(), std::nullopt);
    EXPECT_EQ(u.port_or_known_default(), 443);
    EXPECT_EQ(u.pathname(), "/");
    EXPECT_EQ(u.origin(), "https://platform.example.com");
}

TEST(UrlComponents, PortAndHost) {
    struct Case {
        const char* input;
        const char* hostname;
        const char* host;
        HostKind kind;
        std::optional<std::uint16_t> port;
        std::optional<std::uint16_t> port_or_default;
    };
    const std::vector<Case> cases = {
        {"https://h:8443/x", "h", "h:8443", HostKind::Domain, 8443, 8443},
        {"http://h:080/", "h", "h", HostKind::Domain, std::nullopt, 80},
        {"wss://h/", "h", "h", HostKind::Domain, std::nullopt, 443},
        {"http://127.1:81/", "127.0.0.1", "127.0.0.1:81", HostKind::Ipv4, 81, 81},
        {"http://0x7f.0.0.1/", "127.0.0.1", "127.0.0.1", HostKind::Ipv4, std::nullopt, 80},
        {"https://[0:0:0:0:0:0:0:1]:9/", "[::1]", "[::1]:9", HostKind::Ipv6, 9, 9},
        {"https://[2001:db8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]", "[2001:db8::1:0:0:1]", HostKind::Ipv6,
         std::nullopt, 443},
        {"sc://Opaque.Host:7/", "Opaque.Host", "Opaque.Host:7", HostKind::Opaque, 7, 7},
        {"sc:///x", "", "", HostKind::Domain, std::nullopt, std::nullopt},
        {"file:///etc/hosts", "", "", HostKind::Domain, std::nullopt, std::nullopt},
        {"mailto:a@b", "", "", HostKind::None, std::nullopt, std::nullopt},
        {"sc:/a/b", "", "", HostKind::None, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto u = must_parse(c.input);
        EXPECT_EQ(u.hostname(), c.hostname);
        EXPECT_EQ(u.host(), c.host);
        EXPECT_EQ(u.host_kind(), c.kind);
        EXPECT_EQ(u.has_host(), c.kind != HostKind::None);
        EXPECT_EQ(u.port(), c.port);
        EXPECT_EQ(u.port_or_known_default(), c.port_or_default);
    }
}

std::string umlauts(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "\xC3\xBC";
    return out;
}

TEST(UrlHosts, DomainsGoThroughIdnaExceptPlainAsciiLabels) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::string> hostname;  // none: IdnaError
    };
    const std::vector<Case> cases = {
        {"hyphen labels kept", "https://-x.a--b.y-.Example/", "-x.a--b.y-.example"},
        {"hyphen label beside a non-ASCII one", "https://-x.\xC3\xBC.com/", "-x.xn--tda.com"},
        {"upper case mapped", "https://\xC3\x9C" "ber.Example/", "xn--ber-goa.example"},
        {"sharp s kept (nontransitional)", "https://fa\xC3\x9F.de/", "xn--fa-hia.de"},
        {"combining mark composed", "https://a\xCC\x88.com/", "xn--4ca.com"},
        {"ideographic full stop and full-width letters", "https://\xEF\xBD\x87\xEF\xBD\x8F\xE3\x80\x82" "com/",
         "go.com"},
        {"percent-encoded UTF-8", "https://%C3%BC.com/", "xn--tda.com"},
        {"A-label lower-cased", "https://XN--TDA.com/", "xn--tda.com"},
        {"joiner outside its context", "https://a\xE2\x80\x8D" "b.com/", std::nullopt},
        {"undecodable A-label", "https://xn--zz.com/", std::nullopt},
        {"symbol", "http://\xE2\x98\x83.com/", "xn--n3h.com"},
        {"emoji", "http://\xF0\x9F\x92\xA9.la/", "xn--ls8h.la"},
        {"ACE form past 63 octets (no DNS length check)", "http://" + umlauts(58) + ".de/",
         "xn--tda" + std::string(57, 'a') + ".de"},
        {"A-label whose Punycode does not decode", "http://xn--a/", std::nullopt},
        {"A-label that decodes to a text not in NFC", "http://xn--u-ccb/", std::nullopt},
        {"A-label that decodes to a disallowed text", "http://xn--a-ecp/", std::nullopt},
        {"A-label beside a non-ASCII label is checked too", "http://xn--a.\xC3\xBC/", std::nullopt},
        {"bare A-label prefix is an empty label", "https://XN--/", "xn--"},
        {"bare A-label prefix beside a checked label", "https://xn--.\xE2\x98\x83/", "xn--.xn--n3h"},
        {"bare prefix does not excuse a bad A-label", "https://xn--.xn--a/", std::nullopt},
        {"A-label of mapped compatibility characters kept as written", "https://a.XN--pokxncvks/",
         "a.xn--pokxncvks"},
        {"A-label spelling an ASCII label", "https://xn--abc-/", std::nullopt},
        {"right-to-left label mixed with left-to-right", "https://\xD7\x90" "a.com/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Url::parse(c.input);
        if (!c.hostname) {
            ASSERT_FALSE(r) << r->href();
            EXPECT_EQ(r.error(), ParseError::IdnaError);
            continue;
        }
        ASSERT_TRUE(r) << common::url::to_string(r.error());
        EXPECT_EQ(r->hostname(), *c.hostname);
    }
}

TEST(UrlComponents, EmptyQueryAndFragmentDifferFromAbsentOnes) {
    auto none = must_parse("https://h/p");
    EXPECT_EQ(none.query(), std::nullopt);
    EXPECT_EQ(none.fragment(), std::nullopt);

    auto empty = must_parse("https://h/p?#");
    EXPECT_EQ(empty.query(), "");
    EXPECT_EQ(empty.fragment(), "");
    EXPECT_EQ(empty.search(), "");
    EXPECT_EQ(empty.hash(), "");
    EXPECT_EQ(empty.href(), "https://h/p?#");

    auto full = must_parse("https://h/p?a=1&b=%20#frag ment");
    EXPECT_EQ(full.query(), "a=1&b=%20");
    EXPECT_EQ(full.search(), "?a=1&b=%20");
    EXPECT_EQ(full.fragment(), "frag%20ment");
    EXPECT_EQ(full.hash(), "#frag%20ment");
}

TEST(UrlComponents, OpaquePathsCannotBeABase) {
    auto opaque = must_parse("mailto:someone@example.com");
    EXPECT_TRUE(opaque.has_opaque_path());
    EXPECT_EQ(opaque.pathname(), "someone@example.com");
    EXPECT_EQ(opaque.origin(), "null");

    // A fragment is the one thing that resolves against it.
    auto frag = opaque.join("#top");
    ASSERT_TRUE(frag);
    EXPECT_EQ(frag->href(), "mailto:someone@example.com#top");

    auto hierarchical = must_parse("git+ssh://host/team/tools.git");
    EXPECT_FALSE(hierarchical.has_opaque_path());
    EXPECT_EQ(hierarchical.pathname(), "/team/tools.git");
}

TEST(UrlCredentials, UsernameAndPasswordAreEncodedAndSplitAtTheFirstColon) {
    auto u = must_parse("https://us er:pa:ss@wo@host/");
    EXPECT_EQ(u.username(), "us%20er");
    EXPECT_EQ(u.password(), "pa%3Ass%40wo");
    EXPECT_TRUE(u.has_credentials());
    EXPECT_EQ(u.href(), "https://us%20er:pa%3Ass%40wo@host/");

    auto only_password = must_parse("https://:secret@host/");
    EXPECT_EQ(only_password.username(), "");
    EXPECT_EQ(only_password.password(), "secret");
    EXPECT_TRUE(only_password.has_credentials());

    EXPECT_FALSE(must_parse("https://:@host/").has_credentials());
}

TEST(UrlCredentials, StripUserinfoRemovesNameAndPasswordOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://user:pass@host:8443/p?q=1#f", "https://host:8443/p?q=1#f"},
        {"https://user@host/", "https://host/"},
        {"https://:pw@host/", "https://host/"},
        {"https://a%40b:p%3Aw@[::1]/x", "https://[::1]/x"},
        {"sc://u:p@h/x", "sc://h/x"},
        {"https://host/p?user=a:b@c", "https://host/p?user=a:b@c"},
        {"mailto:user:pw@host", "mailto:user:pw@host"},
        {"file:///tmp/x", "file:///tmp/x"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        auto u = must_parse(input);
        EXPECT_EQ(common::url::strip_userinfo(u), expected);
        // The stripped text is a URL with the same host and path.
        auto again = must_parse(common::url::strip_userinfo(u));
        EXPECT_FALSE(again.has_credentials());
        EXPECT_EQ(again.host(), u.host());
        EXPECT_EQ(again.pathname(), u.pathname());
    }
}

TEST(UrlCredentials, StripUserinfoTextKeepsTheRestAsWritten) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTPS://User:Pw@Proxy.Example:3128", "HTTPS://Proxy.Example:3128"},
        {"http://u:p@ho st:80/x", "http://ho st:80/x"},  // does not parse; still stripped
        {"http:u:p@host/", "http:host/"},
        {"http:\\\\u:p@host/", "http:\\\\host/"},
        {"socks5://user:pw@host:1080", "socks5://host:1080"},
        {"sc://a\\b:c@host/", "sc://host/"},
        {"https://u:p@a@host/?x=@y", "https://host/?x=@y"},
        {"https://host/path@x", "https://host/path@x"},
        {"http:u:p@\\\\x:y@host/", "http:@\\\\x:y@host/"},  // no host after the "@"
        {"ws:u:p@\n/x:y@host", "ws:@\n/x:y@host"},  // a newline is no host either
        // Without an authority anything before an "@" ahead of the path may
        // be a credential: the platform URL written without its scheme.
        {"user:secret@host", "host"},
        {"user:secret@host:8443/x@y", "host:8443/x@y"},
        {"//u:secret@h/x", "//h/x"},
        {"  //u:secret@h\\x", "  //h\\x"},
        {"///u:secret@h/x", "///h/x"},
        {"\\\\u:secret@h/x", "\\\\h/x"},
        {"/\\/u:secret@h", "/\\/h"},
        {"/u:secret@h/x", "/h/x"},
        {"mailto:user@host", "host"},
        {"no scheme user:pw@host", "host"},
        {"host/only", "host/only"},
        {"@i://2@2RR", "i://2RR"},  // what is left after a strip is stripped too
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(common::url::strip_userinfo_text(input), expected);
        // Whatever parses, parses without credentials afterwards.
        if (auto u = Url::parse(common::url::strip_userinfo_text(input))) {
            EXPECT_FALSE(u->has_credentials()) << u->href();
        }
    }
}

TEST(UrlCredentials, UserinfoAsWrittenIsWhatAStripRemoves) {
    struct Case {
        const char* text;
        const char* username;
        const char* password;
    };
    const std::vector<Case> cases = {
        {"https://bob:pa|ss@h/team/r.git", "bob", "pa|ss"},
        {"https://bob:pa%7Css@h/", "bob", "pa%7Css"},
        {"https://u:p@a@host/", "u", "p@a"},
        {"https://:only-pw@h", "", "only-pw"},
        {"https://only-user@h", "only-user", ""},
        {"https://u:pw:more@h", "u", "pw:more"},
        {"user:secret@host", "user", "secret"},
        {"///u:secret@h/x", "u", "secret"},
        {"https://h/path@x", "", ""},
        {"no user-info", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto info = common::url::userinfo_as_written(c.text);
        EXPECT_EQ(info.username, c.username);
        EXPECT_EQ(info.password, c.password);
    }
}

// Whichever way a PublicUrl is made, it holds no user-info.
TEST(PublicUrl, EveryWayOfMakingOneDropsTheUserinfo) {
    struct Case {
        const char* text;
        const char* from_url;   // made from the parsed URL
        const char* from_text;  // made from the text as written
    };
    const std::vector<Case> cases = {
        {"https://user:pw@Host.Example:8443/a?b#c", "https://host.example:8443/a?b#c", "https://Host.Example:8443/a?b#c"},
        {"https://bob:pa|ss@h/team/r.git", "https://h/team/r.git", "https://h/team/r.git"},
        {"https://:pw@h", "https://h/", "https://h"},
        {"https://h/path@x", "https://h/path@x", "https://h/path@x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const common::url::PublicUrl parsed = must_parse(c.text);
        EXPECT_EQ(parsed.text(), c.from_url);
        EXPECT_EQ(common::url::PublicUrl(std::string(c.text)).text(), c.from_text);
        EXPECT_EQ(common::url::PublicUrl(std::string_view(c.text)).text(), c.from_text);
        EXPECT_EQ(common::url::PublicUrl(c.text).text(), c.from_text);
        EXPECT_EQ(std::string_view(parsed), c.from_url);
    }
    EXPECT_EQ(common::url::PublicUrl().text(), "");
}

TEST(UrlJoin, ResolvesAgainstTheBase) {
    auto base = must_parse("https://user:pw@svc.example:8443/api/v1/certs?page=1#x");
    struct Case {
        const char* relative;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"next", "https://user:pw@svc.example:8443/api/v1/next"},
        {"../v2/certs", "https://user:pw@svc.example:8443/api/v2/certs"},
        {"/vedsdk/certificates?limit=10", "https://user:pw@svc.example:8443/vedsdk/certificates?limit=10"},
        {"?page=2", "https://user:pw@svc.example:8443/api/v1/certs?page=2"},
        {"#y", "https://user:pw@svc.example:8443/api/v1/certs?page=1#y"},
        {"", "https://user:pw@svc.example:8443/api/v1/certs?page=1"},
        {"//other.example/x", "https://other.example/x"},
        {"http://plain.example/", "http://plain.example/"},
        {"https:next", "https://user:pw@svc.example:8443/api/v1/next"},
        {"/a/./b/../../../c", "https://user:pw@svc.example:8443/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        auto r = base.join(c.relative);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->href(), c.expected);
    }
    // Same-origin test as a next-page check would make it.
    EXPECT_EQ(base.join("/x")->origin(), base.origin());
    EXPECT_NE(base.join("https://svc.example/x")->origin(), base.origin());
    EXPECT_NE(base.join("http://svc.example:8443/x")->origin(), base.origin());
}

TEST(UrlInput, InvalidUtf8IsReplacedNotPassedThrough) {
    // One U+FFFD per maximal invalid subpart, as a UTF-8 decoder gives.
    const std::string fffd = "%EF%BF%BD";
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"stray byte", "a\xFF" "b", "a" + fffd + "b"},
        {"truncated sequence before ASCII", "\xC3(", fffd + "("},
        {"truncated at the end", "x\xE2\x82", "x" + fffd},
        {"overlong form", "\xE0\x80\x80", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"valid sequences kept", "\xC3\xA9\xF0\x9F\x98\x80", "%C3%A9%F0%9F%98%80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto u = must_parse("https://h/" + c.path + "?" + c.path + "#" + c.path);
        EXPECT_EQ(u.pathname(), "/" + c.expected);
        EXPECT_EQ(u.search(), "?" + c.expected);
        EXPECT_EQ(u.hash(), "#" + c.expected);
    }
}

TEST(UrlInput, ControlCharactersAreRemovedOrEncoded) {
    // Tabs and newlines vanish everywhere; other controls inside are encoded.
    auto u = must_parse(" \t https://ho\nst/p\ra\x01th?\x7f \x1f");
    EXPECT_EQ(u.href(), "https://host/pa%01th?%7F");
}

TEST(UrlValue, CopiesAreIndependentAndCompareByHref) {
    auto a = must_parse("https://h/a?q#f");
    Url b = a;
    EXPECT_EQ(a, b);
    b = must_parse("https://h/b");
    EXPECT_EQ(a.pathname(), "/a");
    EXPECT_EQ(b.pathname(), "/b");
    EXPECT_FALSE(a == b);
}

}  // namespace

TEST(PercentEncodeComponent, AnEncodedPathSegmentStaysOneSegment) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{7C1D4B-aa_.~}", "%7B7C1D4B-aa_.~%7D"},
        {"a b?c/d#e%f", "a%20b%3Fc%2Fd%23e%25f"},
        {"\xc3\xa9\x01", "%C3%A9%01"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(common::url::percent_encode_component(in), out);
        // The segment stays one segment and decodes unchanged under a base.
        auto joined = common::url::Url::parse("https://h/base/" + common::url::percent_encode_component(in));
        ASSERT_TRUE(joined);
        EXPECT_EQ(joined->pathname(), "/base/" + out);
        EXPECT_FALSE(joined->query());
    }
}
