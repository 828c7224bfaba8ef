/*
 * Checks a proxy setting in two stages: reading it from YAML, then `validate_proxy_config` on the
 * finished value. The same proxy text can be placed in the platform section by `platform` or in a
 * connection entry by `kvx`, and the two places treat numbers differently. Reading does not judge
 * the url, so `u` is accepted there; scheme, host and port matter only in the second stage.
 */
#include <gtest/gtest.h>

#include "qnlscnr/config/config.hpp"

namespace qnlscnr::config {
namespace {

struct Outcome {
    common::Result<Config> config;
    std::string err;
};

// A refused text goes through the legacy reader as well, which also fails as there is no
// `quintrel`. The result then carries the legacy error, and the one about the proxy is in `err`.
Outcome read(const std::string& text) {
    testing::internal::CaptureStderr();
    auto config = Config::from_str(text);
    return Outcome{std::move(config), testing::internal::GetCapturedStderr()};
}

std::string platform(const std::string& proxy) { return "ostra:\n  url: https://p.example\n  proxy: " + proxy + "\n"; }

// A KVX connection whose section carries the proxy: read buffered.
std::string kvx(const std::string& proxy) {
    // Both credentials are sequences that start with a variant index: 1 is followed by one value,
    // 0 by two.
    return "ostra: {url: u}\nconnections:\n  - connection_id: 3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b\n"
           "    credential: [1, {value: k}]\n"
           "    kvx: {url: k, credential: [0, {value: k}, {value: c}], proxy: " + proxy + "}\n";
}

TEST(ProxyConfig, ReadInThePlatformSectionAndInAnEntry) {
    using PC = ProxyCredential;
    struct Case {
        std::string name, proxy;
        bool in_entry;
        std::optional<ProxyConfig> expected;  // none: refused
    };
    // The sequence form needs both elements, so `[u, ~]` is read and `[u]` is refused, while the
    // mapping form may leave `credential` out. Unknown keys such as `port` are passed over. The
    // platform section takes plain scalars as text: url 8080 becomes `8080`, and type 1 is an
    // unknown name. In an entry the number keeps its type, so 1 selects `token` and url 8080 is
    // refused. A password given as the number 1234 is refused, but accepted in quotes.
    const std::vector<Case> cases = {
        {"url only", "{url: 'http://10.0.0.5:3128', port: 9}", false, ProxyConfig{"http://10.0.0.5:3128", {}}},
        {"null credential", "{url: u, credential: ~}", false, ProxyConfig{"u", {}}},
        {"basic", "{url: u, credential: {type: basic, username: {value: me}, password: {env_var: PW}}}", false,
         ProxyConfig{"u", PC(PC::Basic{ConfigValue::value("me"), ConfigValue::env_var("PW")})}},
        {"token ignores username", "{url: u, credential: {type: token, token: {file: /t}, username: {value: x}}}", false,
         ProxyConfig{"u", PC(PC::Token{ConfigValue::file("/t")})}},
        {"credential as a sequence", "{url: u, credential: [token, {value: t}]}", false,
         ProxyConfig{"u", PC(PC::Token{ConfigValue::value("t")})}},
        {"record as a sequence with null", "[u, ~]", false, ProxyConfig{"u", {}}},
        {"record as a sequence of one", "[u]", false, std::nullopt},
        {"record as a sequence of three", "[u, ~, ~]", false, std::nullopt},
        {"capitalised type", "{url: u, credential: {type: Basic, username: {value: a}, password: {value: b}}}", false,
         std::nullopt},
        {"token without token", "{url: u, credential: {type: token}}", false, std::nullopt},
        {"numeric password refused even here", "{url: u, credential: {type: basic, username: {value: a}, password: {value: 1234}}}",
         false, std::nullopt},
        {"quoted numeric password", "{url: u, credential: {type: basic, username: {value: a}, password: {value: '1234'}}}",
         false, ProxyConfig{"u", PC(PC::Basic{ConfigValue::value("a"), ConfigValue::value("1234")})}},
        {"tag index is text in the platform section", "{url: u, credential: {type: 1, token: {value: t}}}", false,
         std::nullopt},
        {"numeric url is text in the platform section", "{url: 8080}", false, ProxyConfig{"8080", {}}},
        {"missing url", "{credential: ~}", false, std::nullopt},
        {"tag index in an entry", "{url: u, credential: {type: 1, token: {value: t}}}", true,
         ProxyConfig{"u", PC(PC::Token{ConfigValue::value("t")})}},
        {"numeric url refused in an entry", "{url: 8080}", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read(c.in_entry ? kvx(c.proxy) : platform(c.proxy));
        // Compares both ways, so a text that is wrongly accepted fails as well. Both error texts
        // are printed, because the proxy fault is in `err`.
        ASSERT_EQ(o.config.has_value(), c.expected.has_value()) << (o.config ? "" : o.config.error().message()) << o.err;
        // A refused case is finished here, as there is no configuration to look into.
        if (!c.expected) continue;
        const auto& proxy = c.in_entry ? o.config->connections.at(0).kvx()->kvx.proxy : o.config->ostra.proxy;
        ASSERT_TRUE(proxy);
        EXPECT_EQ(*proxy, *c.expected);
    }
}

TEST(ProxyConfig, ReadingErrorsInThePlatformSection) {
    struct Case {
        std::string proxy, error;
    };
    // The length counts differ by type: `[u]` counts as 1 of 2 for the proxy record, but in
    // `[basic, {value: a}]` the tag is left out, so only the username counts.
    const std::vector<Case> cases = {
        {"{credential: ~}", "ostra.proxy: missing field `url` at line 3 column 10"},
        {"[u]", "ostra.proxy: invalid length 1, expected struct ProxyConfig with 2 elements"},
        {"{url: u, credential: {type: Basic}}",
         "ostra.proxy.credential.type: unknown variant `Basic`, expected `basic` or `token`"},
        {"{url: u, credential: {type: 1}}", "ostra.proxy.credential.type: unknown variant `1`, expected `basic` or `token`"},
        {"{url: u, credential: {type: token}}", "ostra.proxy.credential: missing field `token`"},
        {"{url: u, credential: [basic, {value: a}]}",
         "ostra.proxy.credential: invalid length 1, expected struct variant ProxyCredential::Basic with 2 elements"},
        {"{url: u, credential: x}", "ostra.proxy.credential: invalid type: string, expected internally tagged enum ProxyCredential"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        const auto o = read(platform(c.proxy));
        ASSERT_FALSE(o.config.has_value());
        // Tests only the start of the output, since the lines about the legacy attempt follow.
        EXPECT_EQ(o.err.rfind("Error reading config file.\nERROR: " + c.error, 0), 0u) << o.err;
    }
}

TEST(ProxyConfig, StartUpCheck) {
    struct Case {
        std::string url, error;  // empty: passes
    };
    // The scheme is matched without regard to case, and blanks around the url are ignored. `ftp`
    // and `socks5` urls parse but are refused for their scheme, while an empty text or a bare path
    // fails earlier, in parsing. Port 99999 is above the limit of 65535.
    const std::vector<Case> cases = {
        {"http://10.0.0.5:3128", ""},
        {"https://proxy.example", ""},
        {"HTTPS://10.0.0.5:3128", ""},
        {"  http://proxy.example  ", ""},
        {"socks5://10.0.0.1:1080", "Only HTTP or HTTPS urls are supported for proxy"},
        {"ftp://proxy.example", "Only HTTP or HTTPS urls are supported for proxy"},
        {"", "relative URL without a base"},
        {"/proxy", "relative URL without a base"},
        {"http://proxy.example:99999", "invalid port number"},
        {"http://", "empty host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto r = ProxyConfig{c.url, {}}.validate_proxy_config();
        if (c.error.empty()) {
            // The streamed message is evaluated only when the expectation fails, so `error()` is
            // not called on a good result.
            EXPECT_TRUE(r.has_value()) << r.error().message();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

}  // namespace
}  // namespace qnlscnr::config
