/*
 * Checks how the `clm` and `kvx` sections of a connection entry are read, in mapping and sequence
 * form, and which error a faulty section gives. read_entry() wraps a section in a minimal config,
 * parses it and returns the result together with what was printed to standard error. Success cases
 * compare the parsed section with an expected value; fault cases compare the start of the printed
 * text, because that is where the current-format error goes. ConnectionEntry tests which of the
 * three connection kinds an entry becomes when several sections stand side by side.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qnlscnr/config/config.hpp"

namespace qnlscnr::config {
namespace {

constexpr const char* kId = "3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b";
constexpr const char* kAppId = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";

using tarvesta_models::scan_inventory::clm::ClmProvider;
using Secret = ScannerClmProviderCredential::Secret;

// Both halves are needed: the result tells whether the read succeeded, and the text holds the
// reader's message about the current format.
struct Outcome {
    common::Result<Config> config;
    std::string err;
};

// Four spaces are put before the section, so its first line comes without indentation, while
// further lines in it must bring their own four, as in `}\n    clm: [...]`.
Outcome read_entry(const std::string& section) {
    testing::internal::CaptureStderr();
    // In the sequence form of the platform credential the first element is the variant's tag, and
    // index 1 selects the API key variant.
    auto config = Config::from_str("ostra: {url: u}\nconnections:\n  - connection_id: " + std::string(kId) +
                                   "\n    credential: [1, {value: k}]\n    " + section + "\n");
    return Outcome{std::move(config), testing::internal::GetCapturedStderr()};
}

TEST(ClmSection, Forms) {
    const auto v = [](const char* s) { return ConfigValue::value(s); };
    struct Case {
        std::string name, section;
        ClmConfig expected;
    };
    // A client id that is absent or null becomes an empty optional, whereas `{unspecified: }`
    // becomes an optional that holds an unspecified value; the expected values keep the two apart.
    // Bare text such as `password: bare` also reads as unspecified. A provider given by index has
    // to be the key of a one-entry mapping, so `{2: ~}` is Keyfactor. Unknown keys such as
    // description and note are ignored.
    const std::vector<Case> cases = {
        {"mapping with client id",
         "clm: {url: 'https://tpp.example/vedsdk', provider: venafi, description: x, credential: {type: secret, username: "
         "{value: u}, password: {env_var: P}, client_id: {value: '12345'}, note: y}}",
         {"https://tpp.example/vedsdk", ClmProvider::Venafi,
          ScannerClmProviderCredential(Secret{v("u"), ConfigValue::env_var("P"), v("12345")})}},
        {"without client id", "clm: {url: u, provider: app_view_x, credential: {type: secret, username: {value: u}, password: {value: p}}}",
         {"u", ClmProvider::AppViewX, ScannerClmProviderCredential(Secret{v("u"), v("p"), std::nullopt})}},
        {"null client id, provider as a one-entry mapping",
         "clm: {url: u, provider: {keyfactor: ~}, credential: {type: secret, username: {value: u}, password: {value: p}, client_id: ~}}",
         {"u", ClmProvider::Keyfactor, ScannerClmProviderCredential(Secret{v("u"), v("p"), std::nullopt})}},
        {"empty url and unspecified values",
         "clm: {url: '', provider: venafi, credential: {type: 0, username: {unspecified: }, password: bare, client_id: {unspecified: }}}",
         {"", ClmProvider::Venafi, ScannerClmProviderCredential(Secret{ConfigValue(), ConfigValue(), ConfigValue()})}},
        {"sequences, client id left off", "clm: [u, venafi, [secret, {value: a}, {value: b}]]",
         {"u", ClmProvider::Venafi, ScannerClmProviderCredential(Secret{v("a"), v("b"), std::nullopt})}},
        {"sequence with client id", "clm: [u, venafi, [0, {value: a}, {value: b}, {file: /c}]]",
         {"u", ClmProvider::Venafi, ScannerClmProviderCredential(Secret{v("a"), v("b"), ConfigValue::file("/c")})}},
        {"provider by index 0", "clm: {url: u, provider: {0: ~}, credential: [secret, {value: a}, {value: b}]}",
         {"u", ClmProvider::Venafi, ScannerClmProviderCredential(Secret{v("a"), v("b"), std::nullopt})}},
        {"provider by index 1", "clm: {url: u, provider: {1: }, credential: [secret, {value: a}, {value: b}]}",
         {"u", ClmProvider::AppViewX, ScannerClmProviderCredential(Secret{v("a"), v("b"), std::nullopt})}},
        {"provider by index 2, in a sequence", "clm: [u, {2: ~}, [secret, {value: a}, {value: b}]]",
         {"u", ClmProvider::Keyfactor, ScannerClmProviderCredential(Secret{v("a"), v("b"), std::nullopt})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read_entry(c.section);
        // A fatal assertion leaves the whole test, so cases after a failed read are not run; the
        // printed text then shows the reader's message.
        ASSERT_TRUE(o.config.has_value()) << o.err;
        const auto* e = o.config->connections.at(0).clm();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->clm, c.expected);
    }
}

TEST(KvxSection, Forms) {
    const KvxAppCredential cert(KvxAppCredential::Certificate{ConfigValue::file("/k.pem"), ConfigValue::file("/c.pem")});
    // The same credential as `cert`, written as YAML; change both together.
    const std::string cred = "credential: {type: certificate, authentication_key: {file: /k.pem}, authentication_cert: {file: /c.pem}}";
    struct Case {
        std::string name, section;
        std::optional<std::string> proxy;
        std::optional<std::string> app_id;
    };
    // A null proxy or app id reads like an absent one. In the last case the clm section would be
    // valid by itself, so the result shows precedence and not a fallback from a fault.
    const std::vector<Case> cases = {
        {"no proxy, no app id", "kvx: {url: 'https://kvx.example', " + cred + "}", std::nullopt, std::nullopt},
        {"null proxy and app id, unknown key", "kvx: {url: 'https://kvx.example', proxy: ~, app_id: ~, description: d, " + cred + "}",
         std::nullopt, std::nullopt},
        {"proxy and app id", "kvx: {url: 'https://kvx.example', proxy: {url: 'http://p:3128'}, app_id: '" + std::string(kAppId) +
                                 "', " + cred + "}",
         "http://p:3128", kAppId},
        {"kvx wins over a valid clm", "kvx: {url: 'https://kvx.example', " + cred +
                                          "}\n    clm: [u, venafi, [secret, {value: a}, {value: b}]]",
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read_entry(c.section);
        ASSERT_TRUE(o.config.has_value()) << o.err;
        const auto* e = o.config->connections.at(0).kvx();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kvx.url, "https://kvx.example");
        EXPECT_EQ(e->kvx.credential, cert);
        // The proxy is reduced to its URL and the app id to its text, which lets an empty optional
        // on both sides compare equal without reaching into an absent value.
        EXPECT_EQ(e->kvx.proxy ? std::optional<std::string>(e->kvx.proxy->url) : std::nullopt, c.proxy);
        EXPECT_EQ(e->kvx.app_id ? std::optional<std::string>(e->kvx.app_id->to_string()) : std::nullopt, c.app_id);
    }
}

TEST(ConnectionEntry, FormTakenWithCompleteSections) {
    const std::string clm = "clm: [u, keyfactor, [secret, {value: a}, {value: b}]]";
    const std::string kvx = "kvx: [u, ~, ~, [certificate, {value: k}, {value: c}]]";
    struct Case {
        std::string name, section;
        char form;  // k, c, o
    };
    // `clm: {url: 5}` alone would be an error, but beside a kvx section it does not stop the entry
    // from being read as kvx. In the same way a clm section takes precedence over databases in the
    // same entry.
    const std::vector<Case> cases = {
        {"clm with a provider the scanner refuses later", clm, 'c'},
        {"kvx beside a faulty clm section", kvx + "\n    clm: {url: 5}", 'k'},
        {"clm beside on-premises sections", clm + "\n    databases: [{uri: 'mssql://h'}]", 'c'},
        {"on-premises keys only", "code_repos: [{uri: r}]", 'o'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read_entry(c.section);
        ASSERT_TRUE(o.config.has_value()) << o.err;
        const auto& e = o.config->connections.at(0);
        // Testing the three accessors against one letter shows that exactly one of them is
        // non-null.
        EXPECT_EQ(e.kvx() != nullptr, c.form == 'k');
        EXPECT_EQ(e.clm() != nullptr, c.form == 'c');
        EXPECT_EQ(e.onprem() != nullptr, c.form == 'o');
    }
    // In an entry written as a sequence no key names the section, so the kind has to follow from
    // the third element's shape: here a URL, a provider and a credential, which is the clm layout.
    testing::internal::CaptureStderr();
    auto seq = Config::from_str("ostra: {url: u}\nconnections:\n  - [" + std::string(kId) +
                                ", [1, {value: k}], [u, venafi, [secret, {value: a}, {value: b}]]]\n");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(seq.has_value()) << err;
    EXPECT_NE(seq->connections.at(0).clm(), nullptr);
}

// An entry with a `clm` or `kvx` key is only that kind: a fault in the
// section is the entry's error rather than an on-premises connection.
TEST(ClmSection, FaultsAreTheEntrysError) {
    const std::string cred = "credential: {type: secret, username: {value: u}, password: {value: p}}";
    // Errors open with the path to the faulty node: list positions count from zero in brackets,
    // and keys are joined with dots.
    const std::string clm = "connections[0].clm";
    struct Case {
        std::string name, section, error;
    };
    // A provider index works only as an unquoted mapping key from 0 to 2: plain `0` is refused,
    // and the quoted `'1'` is looked up as a name. With `{0: 1}` the path already says `.venafi`,
    // so the index is resolved before its value is read. The credential's type does accept a plain
    // index, but it has one variant, so 1 is out of range. Sequence lengths leave out the tag:
    // `[secret, a, b, c, d]` counts as 4 where 3 fit, and `[secret, a]` as 1.
    const std::vector<Case> cases = {
        {"provider with a capital", "clm: {url: u, provider: Venafi, " + cred + "}",
         clm + ".provider: unknown variant `Venafi`, expected one of `venafi`, `app_view_x`, `keyfactor`"},
        {"provider mapping with a value", "clm: {url: u, provider: {venafi: 1}, " + cred + "}",
         clm + ".provider.venafi: invalid type: integer, expected unit"},
        {"provider mapping of two entries", "clm: {url: u, provider: {venafi: ~, keyfactor: ~}, " + cred + "}",
         clm + ".provider: invalid value: map, expected map with a single key"},
        {"provider a number", "clm: {url: u, provider: 0, " + cred + "}", clm + ".provider: invalid type: integer, expected string or map"},
        {"provider index 3", "clm: {url: u, provider: {3: ~}, " + cred + "}",
         clm + ".provider: invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"provider index quoted", "clm: {url: u, provider: {'1': ~}, " + cred + "}",
         clm + ".provider: unknown variant `1`, expected one of `venafi`, `app_view_x`, `keyfactor`"},
        {"provider index negative", "clm: {url: u, provider: {-1: ~}, " + cred + "}",
         clm + ".provider: invalid type: integer, expected variant identifier"},
        {"provider key a boolean", "clm: {url: u, provider: {true: ~}, " + cred + "}",
         clm + ".provider: invalid type: boolean `true`, expected variant identifier"},
        {"provider index with a value", "clm: {url: u, provider: {0: 1}, " + cred + "}",
         clm + ".provider.venafi: invalid type: integer, expected unit"},
        {"provider a sequence", "clm: {url: u, provider: [venafi], " + cred + "}",
         clm + ".provider: invalid type: sequence, expected string or map"},
        {"url a number", "clm: {url: 8080, provider: venafi, " + cred + "}", clm + ".url: invalid type: integer, expected a string"},
        {"no credential", "clm: {url: u, provider: venafi}", clm + ": missing field `credential`"},
        {"null section", "clm: ~", clm + ": invalid type: null, expected struct ClmConfig"},
        {"credential type misspelt", "clm: {url: u, provider: venafi, credential: {type: secrets}}",
         clm + ".credential.type: unknown variant `secrets`, expected `secret`"},
        {"credential type index 1", "clm: {url: u, provider: venafi, credential: {type: 1}}",
         clm + ".credential.type: invalid value: integer `1`, expected variant index 0 <= i < 1"},
        {"credential without type", "clm: {url: u, provider: venafi, credential: {username: {value: u}}}",
         clm + ".credential: missing field `type`"},
        {"credential without password", "clm: {url: u, provider: venafi, credential: {type: secret, username: {value: u}}}",
         clm + ".credential: missing field `password`"},
        {"unquoted numeric user name", "clm: {url: u, provider: venafi, credential: {type: secret, username: {value: 12345}, password: {value: p}}}",
         clm + ".credential.username.value: invalid type: integer, expected a string"},
        {"unquoted numeric client id",
         "clm: {url: u, provider: venafi, credential: {type: secret, username: {value: u}, password: {value: p}, client_id: {value: 12345}}}",
         clm + ".credential.client_id.value: invalid type: integer, expected a string"},
        {"credential sequence too long", "clm: [u, venafi, [secret, {value: a}, {value: b}, {value: c}, {value: d}]]",
         clm + "[2]: invalid length 4, expected 3 elements in sequence"},
        {"credential sequence too short", "clm: [u, venafi, [secret, {value: a}]]",
         clm + "[2]: invalid length 1, expected struct variant ScannerClmProviderCredential::Secret with 3 elements"},
        {"section too long", "clm: [u, venafi, [secret, {value: a}, {value: b}], x]",
         clm + ": invalid length 4, expected 3 elements in sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read_entry(c.section);
        ASSERT_FALSE(o.config.has_value());
        // rfind with position 0 can match only at the start, so this is a prefix test. The rest is
        // left open because a source position and the notice about the legacy format may follow
        // the message.
        EXPECT_EQ(o.err.rfind("Error reading config file.\nERROR: " + c.error, 0), 0u) << o.err;
    }
}

}  // namespace
}  // namespace qnlscnr::config
