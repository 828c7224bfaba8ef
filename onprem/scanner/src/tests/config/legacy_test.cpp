/*
 * Feeds configuration text to `Config::from_str`, which tries the current format first and then
 * the legacy one, and checks the converted result or the refusal. The two attempts report in
 * different places: the first error goes to standard error, while a legacy error comes back in the
 * result. `read` keeps both together in an `Outcome`, and `legacy` supplies a valid `quintrel`
 * section to which a test adds the part it is about.
 */
#include <gtest/gtest.h>

#include "qnlscnr/config/config.hpp"
#include "qnlscnr/config/deprecated.hpp"

namespace qnlscnr::config {
namespace {

constexpr const char* kId = "3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b";

struct Outcome {
    common::Result<Config> config;
    std::string err;
};

// The parse has to finish before the capture is collected, and collecting it also ends the
// redirection. GoogleTest allows one standard error capture at a time, so calls to this must not
// be nested in another.
Outcome read(const std::string& text) {
    testing::internal::CaptureStderr();
    auto config = Config::from_str(text);
    return Outcome{std::move(config), testing::internal::GetCapturedStderr()};
}

std::string legacy(const std::string& rest = "") {
    return "quintrel:\n  url: https://legacy.example\n  connection_id: " + std::string(kId) +
           "\n  credential: {type: apikey, apikey: {file: /etc/key}}\n" + rest;
}

// Uses `EXPECT_EQ` because the `ASSERT` macros need a function that returns void. With no
// connections `at(0)` throws, and the entry must be an on-premises one, as the pointer is
// dereferenced unchecked. The reference points into `c`, which has to outlive it.
const OstraOnPremConnectionConfig& only_entry(const Config& c) {
    EXPECT_EQ(c.connections.size(), 1u);
    return *c.connections.at(0).onprem();
}

TEST(LegacyConfig, ConvertsToOneOnPremisesConnection) {
    // The scalar `ostra` makes the first attempt fail on its type rather than on a missing field.
    // The legacy reader then passes over `ostra`, `code_repos` and `accumulator`, none of which
    // leaves a trace in the entry checked below.
    const auto o = read(legacy("code_repos: [{uri: r}]\naccumulator: {enabled: true}\nostra: 5\n"));
    ASSERT_TRUE(o.config.has_value()) << o.config.error().message();
    EXPECT_EQ(o.err,
              "Error reading config file.\nERROR: ostra: invalid type: integer, expected struct OstraConfig at line 7 "
              "column 8\nTrying to read legacy config file format\nFound deprecated config format\n");
    const Config& c = *o.config;
    EXPECT_EQ(c.ostra.url, "https://legacy.example");
    // The legacy text names no region, so the conversion ends with this one.
    EXPECT_EQ(c.ostra.region, OstraRegion::european_union);
    EXPECT_FALSE(c.ostra.proxy);
    EXPECT_EQ(c.log, OstraLogConfig{});
    const auto& e = only_entry(c);
    EXPECT_EQ(e.connection_id.to_string(), kId);
    EXPECT_TRUE(e.credential.eq(OstraConnectionCredential(OstraConnectionCredential::Apikey{ConfigValue::file("/etc/key")})));
    EXPECT_TRUE(e.databases.empty());
    EXPECT_TRUE(e.code_repos.empty());
    EXPECT_EQ(e.container_images, ContainerImageConfig{});
    EXPECT_FALSE(e.fs_accumulator);
}

TEST(LegacyConfig, MissingOstraGoesToStandardError) {
    const auto o = read(legacy());
    ASSERT_TRUE(o.config.has_value());
    // With no `ostra` at all there is no value to point at, so the position is the start of the
    // document.
    EXPECT_EQ(o.err, "Error reading config file.\nERROR: missing field `ostra` at line 1 column 1\n"
                     "Trying to read legacy config file format\nFound deprecated config format\n");
}

TEST(LegacyConfig, DatabasesAndAccumulator) {
    const auto o = read(legacy(
        "databases:\n"
        "  - {uri: 'oracle://a', username: admin, password: {value: 1234}}\n"
        "  - {uri: 'oracle://b', username: !value admin, password: !env_var DB_PW}\n"
        "  - {uri: 'oracle://c', username: !unspecified , password: !other text}\n"
        "  - {uri: 'oracle://d', credential: {type: password, username: {value: u}, password: {value: p}}, username: {value: x}}\n"
        "  - {uri: 'oracle://a', username: {value: last}}\n"
        "fs_accumulator: {enabled: true, server_configs: {port: 1, max_simultaneous_agents: 2}}\n"));
    ASSERT_TRUE(o.config.has_value()) << o.config.error().message();
    const auto& e = only_entry(*o.config);
    using DC = DatabaseCredential;
    const std::vector<std::pair<std::string, DC>> dbs = {
        {"oracle://a", DC(DC::Password{ConfigValue::value("last"), ConfigValue::unspecified()})},
        {"oracle://b", DC(DC::Password{ConfigValue::value("admin"), ConfigValue::env_var("DB_PW")})},
        {"oracle://c", DC(DC::Password{})},
        {"oracle://d", DC(DC::Password{ConfigValue::value("u"), ConfigValue::value("p")})},
    };
    // Has to stop the test on a mismatch, since the loop indexes `e.databases` by the expected
    // size.
    ASSERT_EQ(e.databases.size(), dbs.size());
    for (std::size_t i = 0; i < dbs.size(); ++i) {
        SCOPED_TRACE(dbs[i].first);
        EXPECT_EQ(e.databases[i].uri, dbs[i].first);
        EXPECT_EQ(e.databases[i].credential, dbs[i].second);
    }
    ASSERT_TRUE(e.fs_accumulator);
    EXPECT_TRUE(e.fs_accumulator->enabled);
    EXPECT_EQ(e.fs_accumulator->server_configs.max_simultaneous_agents, 2u);
    // Given server settings without `tls` keep the default files.
    EXPECT_TRUE(e.fs_accumulator->server_configs.tls);
}

// Records may be written as sequences, with the fields in order: here url, connection id and
// credential, where the credential starts with a variant index instead of a name. A null
// `fs_accumulator` counts as absent.
TEST(LegacyConfig, ReadStraightFromTheDocument) {
    // Scalars keep their text as written where they are read directly.
    const auto o = read("quintrel: [1234, " + std::string(kId) + ", [1, {value: k}]]\n"
                        "databases: [{uri: 5432, password: {value: 0x10}}]\nfs_accumulator: ~\n");
    ASSERT_TRUE(o.config.has_value()) << o.config.error().message();
    EXPECT_EQ(o.config->ostra.url, "1234");
    const auto& e = only_entry(*o.config);
    ASSERT_EQ(e.databases.size(), 1u);
    EXPECT_EQ(e.databases[0].uri, "5432");
    // `0x10` stays as written and does not become 16. The username that was left out is the
    // default value.
    EXPECT_EQ(e.databases[0].credential, DatabaseCredential(DatabaseCredential::Password{{}, ConfigValue::value("0x10")}));
    EXPECT_FALSE(e.fs_accumulator);
}

// `url` and `credential` come from the anchored mapping through `<<`, and only `connection_id` is
// written in the section itself. The extra top-level key `defaults` does not disturb the legacy
// reader.
TEST(LegacyConfig, MergeKeysInsideQuintrel) {
    const auto o = read("defaults: &d\n  url: https://merged.example\n  credential: [certificate, {file: /k}, {file: /c}]\n"
                        "quintrel:\n  <<: *d\n  connection_id: " + std::string(kId) + "\n");
    ASSERT_TRUE(o.config.has_value()) << o.config.error().message();
    EXPECT_EQ(o.config->ostra.url, "https://merged.example");
    EXPECT_NE(only_entry(*o.config).credential.certificate(), nullptr);
}

TEST(LegacyConfig, Refusals) {
    struct Case {
        // `error` is only the start of the expected message, so a case can leave out a position or
        // the detail of a UUID error.
        std::string name, text, error;
    };
    // Some limits are easy to miss. A null `databases` is refused although a missing one gives an
    // empty list. In a credential sequence the tag is not counted, so `[apikey]` has length 0. The
    // `quintrel` credential takes a number as a variant index, so 2 is out of range, while a
    // database credential reads 1 as an unknown name. A faulty file in the current format ends
    // with the legacy complaint about `quintrel`, and its own fault is found only on standard
    // error.
    const std::vector<Case> cases = {
        {"null databases", legacy("databases:\n"), "databases: invalid type: null, expected a sequence"},
        {"current-format file with a fault",
         "ostra: {url: u}\nconnections:\n  - connection_id: " + std::string(kId) + "\n",
         "missing field `quintrel` at line 1 column 1"},
        {"missing credential", "quintrel: {url: u, connection_id: " + std::string(kId) + "}\n",
         "quintrel: missing field `credential`"},
        {"short sequence", "quintrel: [u, " + std::string(kId) + "]\n",
         "quintrel: invalid length 2, expected struct QuintrelConfig with 3 elements"},
        {"quintrel of the wrong kind", "quintrel: u\n", "quintrel: invalid type: string, expected struct QuintrelConfig"},
        {"credential tag", legacy().replace(legacy().find("type: apikey"), 12, "type: apitoken"),
         "quintrel.credential.type: unknown variant `apitoken`, expected `certificate` or `apikey`"},
        {"credential without its key", "quintrel: {url: u, connection_id: " + std::string(kId) + ", credential: {type: certificate, authentication_key: {value: k}}}\n",
         "quintrel.credential: missing field `authentication_cert`"},
        {"credential as a scalar", "quintrel: {url: u, connection_id: " + std::string(kId) + ", credential: apikey}\n",
         "quintrel.credential: invalid type: string, expected internally tagged enum OstraConnectionCredential"},
        {"credential sequence too short", "quintrel: {url: u, connection_id: " + std::string(kId) + ", credential: [apikey]}\n",
         "quintrel.credential: invalid length 0, expected struct variant OstraConnectionCredential::Apikey with 1 element"},
        {"credential tag index out of range",
         "quintrel: {url: u, connection_id: " + std::string(kId) + ", credential: {type: 2, apikey: {value: k}}}\n",
         "quintrel.credential.type: invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"bad uuid", "quintrel: {url: u, connection_id: abc, credential: [apikey, {value: k}]}\n",
         "quintrel.connection_id: UUID parsing failed: "},
        {"database without uri", legacy("databases: [{username: {value: u}}]\n"), "databases[0]: missing field `uri`"},
        {"database bare kind name", legacy("databases: [{uri: d, username: value}]\n"),
         "databases[0].username: invalid type: unit variant `value`"},
        {"database credential tag", legacy("databases: [{uri: d, credential: {type: kerberos}}]\n"),
         "databases[0].credential.type: unknown variant `kerberos`, expected one of `password`, `azure_cli`, "
         "`azure_managed_identity`, `azure_client_secret`, `windows_authentication`"},
        {"database credential index read as text", legacy("databases: [{uri: d, credential: {type: 1}}]\n"),
         "databases[0].credential.type: unknown variant `1`"},
        {"database record too long", legacy("databases: [[d, [azure_cli], ~, ~, ~]]\n"),
         "databases[0]: invalid length 5, expected 4 elements in sequence"},
        {"accumulator of the wrong kind", legacy("fs_accumulator: on\n"),
         "fs_accumulator: invalid type: string, expected struct AccumulatorConfigs"},
        {"accumulator binding with a host name",
         legacy("fs_accumulator: {server_configs: {binding_ips_and_ports: ['localhost:8443']}}\n"),
         "fs_accumulator.server_configs.binding_ips_and_ports[0]: invalid socket address syntax"},
        {"accumulator duration without nanos", legacy("fs_accumulator: {datastore_configs: {cleanup_period: {secs: 1}}}\n"),
         "fs_accumulator.datastore_configs.cleanup_period: missing field `nanos`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read(c.text);
        ASSERT_FALSE(o.config.has_value());
        const std::string prefix = "Invalid legacy config file.\nERROR: " + c.error;
        // `rfind` from position 0 can match only at the very start, which makes this a prefix
        // test.
        EXPECT_EQ(o.config.error().message().rfind(prefix, 0), 0u) << o.config.error().message();
        // The line about the deprecated format is missing here because it is printed only after a
        // successful legacy read.
        EXPECT_TRUE(o.err.ends_with("Trying to read legacy config file format\n")) << o.err;
    }
}

// Calls the legacy reader directly, without the attempt at the current format, so the result still
// has its `quintrel` section and is not yet converted into connections. A text of two YAML
// documents is refused.
TEST(LegacyConfig, FromStrOnItsOwn) {
    auto r = deprecated::Config::from_str(legacy());
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->quintrel.url, "https://legacy.example");
    EXPECT_FALSE(deprecated::Config::from_str("a: 1\n---\nb: 2\n").has_value());
}

}  // namespace
}  // namespace qnlscnr::config
