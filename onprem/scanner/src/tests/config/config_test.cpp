/*
 * Checks the reading of whole configuration files: defaults, accepted spellings, error texts, the
 * choice of connection kind, and the clean-up done after parsing. read() returns the result of
 * from_str together with the text sent to standard error, and the two carry different things: a
 * current-format fault is printed before the legacy format is tried, and the legacy fault is what
 * the result holds. Tests of accepted input therefore often also require empty standard error. The
 * helpers entry() and with_connections() build the YAML around a case, and some expected line and
 * column numbers depend on their layout.
 */
#include <gtest/gtest.h>

#include <string>

#include "qnlscnr/config/config.hpp"
#include "qnl_paths.hpp"

namespace qnlscnr::config {
namespace {

constexpr const char* kId = "3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b";
// A second, different id, used where entries must not be merged.
constexpr const char* kId2 = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";

struct Outcome {
    common::Result<Config> config;
    std::string err;  // what went to standard error
};

Outcome read(const std::string& text) {
    testing::internal::CaptureStderr();
    auto config = Config::from_str(text);
    return Outcome{std::move(config), testing::internal::GetCapturedStderr()};
}

// The error can be asked for only when there is no value, so a successful read gives a fixed
// marker instead. That lets assertion messages call this without a check.
std::string error_of(const Outcome& o) { return o.config ? std::string("<read>") : o.config.error().message(); }

// The body is added after the credential line, so it needs four spaces of indentation and a
// closing line break. An empty body leaves an entry with only its id and credential.
std::string entry(const std::string& body, const char* id = kId) {
    return std::string("  - connection_id: ") + id + "\n    credential: {type: apikey, apikey: {value: 'k'}}\n" + body;
}

std::string with_connections(const std::string& entries) {
    return "ostra:\n  url: https://platform.example\nconnections:\n" + entries;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// These two texts frame the current-format message on standard error: the first comes before it,
// the second after it once the legacy attempt starts.
const std::string kCurrentFailed = "Error reading config file.\nERROR: ";
const std::string kTryingLegacy = "Trying to read legacy config file format\n";

TEST(ConfigFile, MinimalFileTakesTheDefaults) {
    const auto o = read("ostra:\n  url: https://platform.example\n");
    ASSERT_TRUE(o.config.has_value()) << error_of(o);
    // Nothing printed means the current format was accepted at once and the legacy reader was not
    // tried.
    EXPECT_EQ(o.err, "");
    const Config& c = *o.config;
    EXPECT_EQ(c.ostra.url, "https://platform.example");
    EXPECT_FALSE(c.ostra.region);
    EXPECT_FALSE(c.ostra.proxy);
    // The first comparison ties an absent log section to a default-constructed record; the ones
    // below pin the values of that default.
    EXPECT_EQ(c.log, OstraLogConfig{});
    EXPECT_EQ(c.log.folder, "/var/log/quintrel/scanner");
    EXPECT_EQ(c.log.file_size_mb, 50u);
    EXPECT_EQ(c.log.max_files, 5u);
    EXPECT_EQ(c.log.level, OstraLogLevelFilter::info);
    EXPECT_TRUE(c.connections.empty());
}

TEST(ConfigFile, TopLevelSections) {
    struct Case {
        std::string name, text;
        std::function<void(const Config&)> check;
    };
    // Numbers may be hexadecimal: `0x10` is a size of 16. The top-level url takes a number as its
    // literal text, so `0x1F` stays those four characters, whereas a url in a kvx or clm section
    // refuses a number. A top-level sequence may leave off connections, which then stay empty, but
    // the ostra record inside it needs all three of its values.
    const std::vector<Case> cases = {
        {"unknown keys ignored, also legacy ones",
         "quintrel: {url: x}\nextra: [1, 2]\nostra:\n  url: u\n  colour: blue\n",
         [](const Config& c) { EXPECT_EQ(c.ostra.url, "u"); }},
        {"full log and region",
         "ostra: {url: u, region: european_union}\nlog: {folder: /tmp/l, file_size_mb: 0x10, max_files: 0, level: "
         "debug}\n",
         [](const Config& c) {
             EXPECT_EQ(c.ostra.region, OstraRegion::european_union);
             EXPECT_EQ(c.log, (OstraLogConfig{"/tmp/l", 16, 0, OstraLogLevelFilter::debug}));
         }},
        {"enumerations as one-entry mappings", "ostra: {url: u, region: {north_america: ~}}\n",
         [](const Config& c) { EXPECT_EQ(c.ostra.region, OstraRegion::north_america); }},
        {"null region is no region", "ostra: {url: u, region: ~, proxy: }\n",
         [](const Config& c) {
             EXPECT_FALSE(c.ostra.region);
             EXPECT_FALSE(c.ostra.proxy);
         }},
        {"read directly, a number is the url's text", "ostra: {url: 0x1F}\n",
         [](const Config& c) { EXPECT_EQ(c.ostra.url, "0x1F"); }},
        {"records as sequences", "[[u, ~, ~], [/l, 1, 2, warn]]\n",
         [](const Config& c) {
             EXPECT_EQ(c.ostra.url, "u");
             EXPECT_EQ(c.log, (OstraLogConfig{"/l", 1, 2, OstraLogLevelFilter::warn}));
             EXPECT_TRUE(c.connections.empty());
         }},
        {"largest sizes", "ostra: {url: u}\nlog: {folder: f, file_size_mb: 18446744073709551615, max_files: "
                          "4294967295, level: error}\n",
         [](const Config& c) {
             // These are the upper ends of the two types, 64 bits for the file size and 32 for the
             // file count. A max_files of 4294967296, one more, is refused in the fault cases
             // below.
             EXPECT_EQ(c.log.file_size_mb, UINT64_MAX);
             EXPECT_EQ(c.log.max_files, UINT32_MAX);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read(c.text);
        ASSERT_TRUE(o.config.has_value()) << error_of(o);
        EXPECT_EQ(o.err, "");
        c.check(*o.config);
    }
}

// Current-format faults: the reader's message goes to standard error, then the
// legacy attempt fails too and its message is returned.
TEST(ConfigFile, CurrentFormatFaultsFallBackToLegacy) {
    struct Case {
        std::string name, text, current_error;
    };
    // Positions count from 1 and point at the node at fault: a missing key is placed at the
    // opening brace of its mapping, column 6 after `log: `, and a bad value at the value itself,
    // column 56 for `INFO`. A log or connections key with no value is an error, although leaving
    // the key out gives the defaults. An entry that lacks its credential and has no kvx or clm key
    // gets the general message about matching no variant.
    const std::vector<Case> cases = {
        {"log lacks a key", "ostra: {url: u}\nlog: {folder: f, file_size_mb: 1, max_files: 1}\n",
         "log: missing field `level` at line 2 column 6"},
        {"level in capitals", "ostra: {url: u}\nlog: {folder: f, file_size_mb: 1, max_files: 1, level: INFO}\n",
         "log.level: unknown variant `INFO`, expected one of `error`, `warn`, `info`, `debug` at line 2 column 56"},
        {"unknown region", "ostra: {url: u, region: eu}\n",
         "ostra.region: unknown variant `eu`, expected `north_america` or `european_union`"},
        {"empty log", "ostra: {url: u}\nlog:\n", "log: invalid type: null, expected struct OstraLogConfig"},
        {"empty connections", "ostra: {url: u}\nconnections:\n", "connections: invalid type: null, expected a sequence"},
        {"negative size", "ostra: {url: u}\nlog: {folder: f, file_size_mb: -1, max_files: 1, level: info}\n",
         "log.file_size_mb: invalid value: integer, expected u64"},
        {"max_files too wide", "ostra: {url: u}\nlog: {folder: f, file_size_mb: 1, max_files: 4294967296, level: info}\n",
         "log.max_files: invalid value: integer, expected u32"},
        {"quoted number is not a size", "ostra: {url: u}\nlog: {folder: f, file_size_mb: '1', max_files: 1, level: info}\n",
         "log.file_size_mb: invalid type: string, expected u64"},
        {"no ostra", "log: {folder: f, file_size_mb: 1, max_files: 1, level: info}\n",
         "missing field `ostra` at line 1 column 1"},
        {"ostra without url", "ostra: {region: north_america}\n", "ostra: missing field `url`"},
        {"ostra sequence too short", "ostra: [u, ~]\n", "ostra: invalid length 2, expected struct OstraConfig with 3 elements"},
        {"top level sequence without ostra", "[]\n", "invalid length 0, expected struct Config with 3 elements"},
        {"ostra of the wrong kind", "ostra: u\n", "ostra: invalid type: string, expected struct OstraConfig"},
        {"entry without credential", with_connections("  - connection_id: " + std::string(kId) + "\n"),
         "connections[0]: data did not match any variant of untagged enum OstraConnectionConfig at line 4 column 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read(c.text);
        ASSERT_FALSE(o.config.has_value());
        EXPECT_TRUE(starts_with(o.err, kCurrentFailed + c.current_error)) << o.err;
        // The notice has to be the last thing printed, on a line of its own. The legacy fault
        // itself is not printed but returned, as the next check shows.
        EXPECT_TRUE(o.err.ends_with("\n" + kTryingLegacy)) << o.err;
        EXPECT_TRUE(starts_with(error_of(o), "Invalid legacy config file.\nERROR: ")) << error_of(o);
    }
}

// Empty text and text with only a comment both parse to null, not to an empty mapping. Both
// formats refuse it with the same words, once on standard error and once in the returned error.
TEST(ConfigFile, EmptyFileReadsAsNull) {
    for (const char* text : {"", "# nothing here\n"}) {
        SCOPED_TRACE(text);
        const auto o = read(text);
        ASSERT_FALSE(o.config.has_value());
        EXPECT_TRUE(starts_with(o.err, kCurrentFailed + "invalid type: null, expected struct Config")) << o.err;
        EXPECT_TRUE(starts_with(error_of(o), "Invalid legacy config file.\nERROR: invalid type: null, expected struct Config"))
            << error_of(o);
    }
}

// These faults arise before the document is read as a configuration, so trying another format
// could not help. The error comes back directly under its own heading, and standard error stays
// empty.
TEST(ConfigFile, DocumentAndMergeFaultsAreNotRetried) {
    struct Case {
        std::string name, text, error;
    };
    // A merge key `<<` needs a mapping or a list of mappings, so the scalar `u` fails in the
    // merging step, which has a separate heading. For the syntax error only the heading is
    // compared, and the parser's wording stays open. The 130 nested sequences are enough to pass
    // the depth limit.
    const std::vector<Case> cases = {
        {"two documents", "ostra: {url: u}\n---\nostra: {url: v}\n", "Invalid config file.\nError: more than one document"},
        {"repeated key", "ostra: {url: u}\nostra: {url: v}\n", "Invalid config file.\nError: duplicate entry with key \"ostra\""},
        {"syntax", "ostra: {url: u\n", "Invalid config file.\nError: "},
        {"too deep", "ostra: " + std::string(130, '[') + std::string(130, ']') + "\n",
         "Invalid config file.\nError: recursion limit exceeded"},
        {"merge of a scalar", "ostra:\n  <<: u\n", "Merging YAML keys failed.\nError: expected a mapping or list of mappings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read(c.text);
        ASSERT_FALSE(o.config.has_value());
        EXPECT_TRUE(starts_with(error_of(o), c.error)) << error_of(o);
        EXPECT_EQ(o.err, "");
    }
}

TEST(ConfigFile, ConnectionEntriesAreTriedKvxClmOnPrem) {
    const std::string kvx = "    kvx:\n      url: https://kvx.example\n      credential: {type: certificate, "
                            "authentication_key: {file: /k}, authentication_cert: {file: /c}}\n";
    const std::string clm = "    clm: {url: https://clm.example, provider: venafi, credential: {type: secret, username: "
                            "{value: u}, password: {value: p}}}\n";
    struct Case {
        std::string name, entries;
        char form;  // k, c, o
    };
    // The order matters where sections stand together: kvx is preferred to clm, and both to the
    // on-premises keys. Entries written as sequences have no keys to go by. The three databases
    // make the third element as long as a clm section, so length alone must not decide; the
    // elements are mappings where clm has a URL and a provider. In the kvx sequence the
    // certificate variant is given by its index 0.
    const std::vector<Case> cases = {
        {"kvx", entry(kvx), 'k'},
        {"kvx wins over clm and on-premises keys", entry(kvx + clm + "    databases: []\n"), 'k'},
        {"clm", entry(clm), 'c'},
        {"on-premises", entry("    databases: []\n"), 'o'},
        {"only id and credential", entry(""), 'o'},
        {"entry as a sequence", "  - [" + std::string(kId) + ", [apikey, {value: k}]]\n", 'o'},
        {"on-premises sequence with databases",
         "  - [" + std::string(kId) + ", [apikey, {value: k}], [{uri: 'mssql://a'}, {uri: 'mssql://b'}, {uri: 'mssql://c'}]]\n",
         'o'},
        {"kvx sequence", "  - [" + std::string(kId) + ", [apikey, {value: k}], [u, ~, ~, [0, {value: k}, {value: c}]]]\n", 'k'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read(with_connections(c.entries));
        ASSERT_TRUE(o.config.has_value()) << error_of(o) << o.err;
        // The size is asserted before element 0 is taken, since indexing an empty vector is
        // undefined.
        ASSERT_EQ(o.config->connections.size(), 1u);
        const auto& e = o.config->connections[0];
        EXPECT_EQ(e.kvx() != nullptr, c.form == 'k');
        EXPECT_EQ(e.clm() != nullptr, c.form == 'c');
        EXPECT_EQ(e.onprem() != nullptr, c.form == 'o');
        EXPECT_EQ(e.connection_id().to_string(), kId);
    }
}

// A fault inside a `kvx` or `clm` section is that entry's error; it does not
// make the entry an on-premises connection.
TEST(ConfigFile, FaultInKvxOrClmSectionIsReported) {
    struct Case {
        std::string name, entries, current_error;
    };
    // The case with two faults lacks both a provider and the credential's fields. The credential
    // is read as soon as its key is met, while missing keys of the section are noticed only after
    // its mapping ends, so the username is reported first. An entry with a kvx section but no
    // credential gets a precise message too, not the general one.
    const std::vector<Case> cases = {
        {"kvx without url", entry("    kvx: {credential: [certificate, {value: k}, {value: c}]}\n"),
         "connections[0].kvx: missing field `url` at line 6 column 10"},
        {"kvx app_id not a uuid",
         entry("    kvx: {url: u, app_id: nope, credential: [certificate, {value: k}, {value: c}]}\n"),
         "connections[0].kvx.app_id: UUID parsing failed: "},
        {"kvx url as a number", entry("    kvx: {url: 5, credential: [certificate, {value: k}, {value: c}]}\n"),
         "connections[0].kvx.url: invalid type: integer, expected a string"},
        {"clm of the wrong kind", entry("    clm: venafi\n"),
         "connections[0].clm: invalid type: string, expected struct ClmConfig"},
        {"clm without provider",
         entry("    clm: {url: u, credential: {type: secret, username: {value: u}, password: {value: p}}}\n"),
         "connections[0].clm: missing field `provider`"},
        {"clm with two faults: the first member read", entry("    clm: {url: u, credential: {type: secret}}\n"),
         "connections[0].clm.credential: missing field `username`"},
        {"kvx entry without credential",
         "  - {connection_id: " + std::string(kId) + ", kvx: {url: u, credential: [certificate, {value: k}, {value: c}]}}\n",
         "connections[0]: missing field `credential`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read(with_connections(c.entries));
        ASSERT_FALSE(o.config.has_value());
        // Only the start is compared, so entries above may stop before the position or, for the
        // bad UUID, before the reason.
        EXPECT_TRUE(starts_with(o.err, kCurrentFailed + c.current_error)) << o.err;
    }
}

// Without a kvx or clm key the reader names the entry but not the field at fault, so these cases
// share one message however deep the fault lies.
TEST(ConfigFile, EntriesThatMatchNoForm) {
    // Several cases sit close to accepted input. The text `my-secret` reads as unspecified, but
    // the bare word `value` is a kind name and is refused without its text. A null accumulator is
    // fine, but null databases or container images are not. The prefix `urn:uuid:` is accepted in
    // lower case only. The two accumulator names stand for one field, so giving both is refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"apikey with certificate keys",
         "  - connection_id: " + std::string(kId) +
             "\n    credential: {type: apikey, authentication_key: {value: k}, authentication_cert: {value: c}}\n"},
        {"tag index out of range",
         "  - connection_id: " + std::string(kId) + "\n    credential: {type: 2, apikey: {value: k}}\n"},
        {"35-character id", "  - connection_id: 3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2\n    credential: [1, {value: k}]\n"},
        {"id as a number", "  - connection_id: 12345\n    credential: [1, {value: k}]\n"},
        {"upper-case URN prefix",
         "  - connection_id: URN:UUID:3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b\n    credential: [1, {value: k}]\n"},
        {"unquoted number as a secret",
         "  - connection_id: " + std::string(kId) + "\n    credential: {type: apikey, apikey: {value: 1234}}\n"},
        {"two kinds in one setting",
         "  - connection_id: " + std::string(kId) +
             "\n    credential: {type: apikey, apikey: {value: a, file: /b}}\n"},
        {"kind name without text", "  - connection_id: " + std::string(kId) + "\n    credential: {type: apikey, apikey: value}\n"},
        {"setting as a sequence", "  - connection_id: " + std::string(kId) + "\n    credential: {type: apikey, apikey: [a]}\n"},
        {"null databases", entry("    databases:\n")},
        {"both accumulator names", entry("    fs_accumulator: {}\n    accumulator: {}\n")},
        {"database password credential without password",
         entry("    databases: [{uri: 'mssql://h', credential: {type: password, username: {value: u}}}]\n")},
        {"database credential index 5", entry("    databases: [{uri: 'mssql://h', credential: {type: 5}}]\n")},
        {"null container images", entry("    container_images: ~\n")},
        {"accumulator enabled not a boolean", entry("    fs_accumulator: {enabled: 'yes'}\n")},
        {"code repository credential of another type",
         entry("    code_repos: [{uri: r, credential: {type: token, username: {value: u}, password: {value: p}}}]\n")},
    };
    for (const auto& [name, entries] : cases) {
        SCOPED_TRACE(name);
        const auto o = read(with_connections(entries));
        ASSERT_FALSE(o.config.has_value());
        EXPECT_TRUE(starts_with(o.err, kCurrentFailed + "connections[0]: data did not match any variant of untagged enum "
                                                        "OstraConnectionConfig"))
            << o.err;
    }
}

TEST(ConfigFile, PlatformCredentialForms) {
    using Cred = OstraConnectionCredential;
    struct Case {
        std::string name, credential;
        Cred expected;
    };
    // Text that names no source kind is not kept: `apikey: my-secret` gives an unspecified value,
    // and so does an unknown kind with null. Digits must be quoted to count as text, hence
    // `'1234'`. Keys may be positions as well, so `0` stands for the variant's first field.
    const std::vector<Case> cases = {
        {"apikey", "{type: apikey, apikey: {env_var: API_KEY}, note: x}", Cred(Cred::Apikey{ConfigValue::env_var("API_KEY")})},
        {"certificate", "{type: certificate, authentication_key: {file: /k.pem}, authentication_cert: {file: /c.pem}}",
         Cred(Cred::Certificate{ConfigValue::file("/k.pem"), ConfigValue::file("/c.pem")})},
        {"tag as index", "{type: 1, apikey: {value: '1234'}}", Cred(Cred::Apikey{ConfigValue::value("1234")})},
        {"sequence form", "[certificate, {value: k}, {value: c}]",
         Cred(Cred::Certificate{ConfigValue::value("k"), ConfigValue::value("c")})},
        {"bare string is unspecified", "{type: apikey, apikey: my-secret}", Cred(Cred::Apikey{ConfigValue::unspecified()})},
        {"unknown kind with null", "{type: apikey, apikey: {vault: ~}}", Cred(Cred::Apikey{ConfigValue::unspecified()})},
        {"field by index", "{type: apikey, 0: {value: k}}", Cred(Cred::Apikey{ConfigValue::value("k")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read(with_connections("  - connection_id: " + std::string(kId) + "\n    credential: " + c.credential + "\n"));
        ASSERT_TRUE(o.config.has_value()) << error_of(o) << o.err;
        EXPECT_TRUE(o.config->connections.at(0).credential().eq(c.expected));
    }
}

// Upper case, braces, no hyphens and a URN prefix all lead to the same id, which prints in lower
// case with hyphens. Comparisons by id therefore do not depend on the spelling in the file.
TEST(ConfigFile, ConnectionIdForms) {
    for (const std::string id : {"3F2B8A9E-1C4D-4E5F-9A6B-7C8D9E0F1A2B", "{3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b}",
                                 "3f2b8a9e1c4d4e5f9a6b7c8d9e0f1a2b", "urn:uuid:3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b"}) {
        SCOPED_TRACE(id);
        // The quotes are needed for the form in braces, which YAML would otherwise take for a
        // mapping.
        const auto o = read(with_connections("  - connection_id: '" + id + "'\n    credential: [1, {value: k}]\n"));
        ASSERT_TRUE(o.config.has_value()) << o.err;
        EXPECT_EQ(o.config->connections.at(0).connection_id().to_string(), kId);
    }
}

TEST(ConfigFile, DuplicateIdsCollapseToTheLast) {
    // The anchor sits under `base`, an unknown top-level key that the reader ignores. Each `<<:
    // *entry` brings in the id and the credential, and a credential written in the entry itself
    // replaces the merged one. That gives four entries, three of them with the same id and the
    // credentials first, second and third.
    const std::string text = "ostra: {url: u}\n"
                             "base: &entry\n  connection_id: " + std::string(kId) +
                             "\n  credential: {type: apikey, apikey: {value: first}}\n"
                             "connections:\n"
                             "  - <<: *entry\n"
                             "  - connection_id: " + std::string(kId2) + "\n    credential: [1, {value: other}]\n"
                             "  - <<: *entry\n    credential: {type: apikey, apikey: {value: second}}\n"
                             "  - <<: *entry\n    credential: {type: apikey, apikey: {value: third}}\n    databases: []\n";
    const auto o = read(text);
    ASSERT_TRUE(o.config.has_value()) << o.err;
    EXPECT_EQ(o.err, "");
    const auto& conns = o.config->connections;
    // Four entries shrink to two. The repeated id keeps the place of its first appearance but
    // takes the content of its last, so `third` comes before the entry with the other id.
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_EQ(conns[0].connection_id().to_string(), kId);
    EXPECT_EQ(conns[0].credential().apikey()->apikey, ConfigValue::value("third"));
    EXPECT_EQ(conns[1].connection_id().to_string(), kId2);
}

TEST(ConfigFile, OnPremisesEntryAndNormalisation) {
    const std::string text = with_connections(entry(
        "    databases:\n"
        "      - {uri: 'mssql://a', username: {value: ua}, password: {env_var: PA}}\n"
        "      - uri: 'mssql://b'\n"
        "        credential: {type: password, username: {unspecified: }, password: {value: own}}\n"
        "        username: {value: ub}\n"
        "        password: {value: dropped}\n"
        "      - {uri: 'mssql://c', credential: {type: azure_cli}, username: {value: x}, password: {value: y}}\n"
        "      - {uri: 'mssql://d'}\n"
        "      - {uri: 'mssql://e', credential: {type: 3, client_id: {value: i}, client_secret: {value: s}, tenant_id: {value: t}}}\n"
        "      - {uri: 'mssql://a', credential: {type: windows_authentication}}\n"
        "      - {uri: 'MSSQL://a'}\n"
        "    code_repos:\n"
        "      - {uri: 'https://git/r', branch: main}\n"
        "      - {uri: 'https://git/r', branch: dev, subfolder: src, proxy: {url: 'http://p:3128'},\n"
        "         credential: {type: basic, username: {value: u}, password: {file: /p}}}\n"
        "      - {uri: 'https://git/r/'}\n"
        "    code_repo: [{uri: ignored}]\n"
        "    fs_accumulator: {}\n"));
    const auto o = read(text);
    ASSERT_TRUE(o.config.has_value()) << o.err;
    const auto* e = o.config->connections.at(0).onprem();
    ASSERT_NE(e, nullptr);
    using DC = DatabaseCredential;
    // The order is that of first appearance: a leads the list although its credential comes from
    // the sixth entry. A database with no credential at all, like d, ends up with an empty
    // password credential.
    const std::vector<std::pair<std::string, DC>> dbs = {
        {"mssql://a", DC(DC::WindowsAuthentication{})},
        {"mssql://b", DC(DC::Password{ConfigValue::value("ub"), ConfigValue::value("own")})},
        {"mssql://c", DC(DC::AzureCli{})},
        {"mssql://d", DC(DC::Password{})},
        {"mssql://e", DC(DC::AzureClientSecret{ConfigValue::value("i"), ConfigValue::value("s"), ConfigValue::value("t")})},
        {"MSSQL://a", DC(DC::Password{})},
    };
    ASSERT_EQ(e->databases.size(), dbs.size());
    for (std::size_t i = 0; i < dbs.size(); ++i) {
        SCOPED_TRACE(dbs[i].first);
        EXPECT_EQ(e->databases[i].uri, dbs[i].first);
        EXPECT_EQ(e->databases[i].credential, dbs[i].second);
        // The outer username and password are cleared once they have been folded into the
        // credential or dropped, so later code needs to look in one place only.
        EXPECT_FALSE(e->databases[i].username);
        EXPECT_FALSE(e->databases[i].password);
    }
    ASSERT_EQ(e->code_repos.size(), 2u);
    EXPECT_EQ(e->code_repos[0].branch, "dev");
    EXPECT_EQ(e->code_repos[0].subfolder, "src");
    ASSERT_TRUE(e->code_repos[0].proxy);
    EXPECT_EQ(e->code_repos[0].proxy->url, "http://p:3128");
    ASSERT_TRUE(e->code_repos[0].credential);
    EXPECT_EQ(e->code_repos[1].uri, "https://git/r/");
    EXPECT_FALSE(e->code_repos[1].branch);
    ASSERT_TRUE(e->fs_accumulator);
    // An empty mapping creates the accumulator section but leaves it switched off.
    EXPECT_FALSE(e->fs_accumulator->enabled);
}

TEST(ConfigFile, AccumulatorSectionPresence) {
    struct Case {
        std::string name, body;
        std::optional<bool> enabled;  // none: no accumulator
    };
    // Null, written out or implied by an empty value, means no accumulator, whereas `{}` means one
    // that is present and disabled. The optional bool keeps these two outcomes apart.
    const std::vector<Case> cases = {
        {"absent", "", std::nullopt},
        {"empty value", "    fs_accumulator:\n", std::nullopt},
        {"explicit null", "    fs_accumulator: null\n", std::nullopt},
        {"empty mapping", "    fs_accumulator: {}\n", false},
        {"second name", "    accumulator: {enabled: true}\n", true},
        {"sequence form", "    fs_accumulator: [true]\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read(with_connections(entry(c.body)));
        ASSERT_TRUE(o.config.has_value()) << o.err;
        const auto* e = o.config->connections.at(0).onprem();
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->databases.empty());
        EXPECT_TRUE(e->code_repos.empty());
        EXPECT_EQ(e->container_images, ContainerImageConfig{});
        // Presence is asserted first, so the value below is read only when both optionals are
        // filled.
        ASSERT_EQ(e->fs_accumulator.has_value(), c.enabled.has_value());
        if (c.enabled) {
            EXPECT_EQ(e->fs_accumulator->enabled, *c.enabled);
        }
    }
}

TEST(ConfigFile, CopiesShareNothing) {
    const auto o = read(with_connections(entry("    databases: [{uri: 'mssql://a'}]\n")));
    ASSERT_TRUE(o.config.has_value()) << o.err;
    Config copy = o.config->clone();
    // The change is made deep inside the copy, in a database of a connection, and once more at the
    // top level. A clone that shared either part would show the new text in the original. std::get
    // throws if the connection is not on-premises.
    std::get<OstraOnPremConnectionConfig>(copy.connections[0].get()).databases[0].uri = "changed";
    copy.ostra.url = "changed";
    EXPECT_EQ(o.config->ostra.url, "https://platform.example");
    EXPECT_EQ(o.config->connections[0].onprem()->databases[0].uri, "mssql://a");
}

TEST(CredentialEquality, ComparesVariantsAndSources) {
    using Cred = OstraConnectionCredential;
    const Cred api_file(Cred::Apikey{ConfigValue::file("/etc/key")});
    // File sources compare as paths, so a trailing slash makes no difference.
    EXPECT_TRUE(api_file.eq(Cred(Cred::Apikey{ConfigValue::file("/etc/key/")})));
    // The kind of source is part of the value: the same text as a file path and as a literal is
    // not equal.
    EXPECT_FALSE(api_file.eq(Cred(Cred::Apikey{ConfigValue::value("/etc/key")})));
    EXPECT_FALSE(Cred(Cred::Apikey{ConfigValue::env_var("K")}).eq(Cred(Cred::Apikey{ConfigValue::value("K")})));
    const Cred cert(Cred::Certificate{ConfigValue::file("/k"), ConfigValue::file("/c")});
    EXPECT_TRUE(cert.eq(Cred(Cred::Certificate{ConfigValue::file("/k"), ConfigValue::file("/c")})));
    // The keys match here and only the certificate differs, which shows that both fields take part
    // in the comparison.
    EXPECT_FALSE(cert.eq(Cred(Cred::Certificate{ConfigValue::file("/k"), ConfigValue::file("/other")})));
    EXPECT_FALSE(cert.eq(api_file));
}

}  // namespace
}  // namespace qnlscnr::config

namespace qnlscnr::config {
namespace {

// The expectations below are tied to the content of the example file: four connections, four
// databases in the first, and named settings in particular places. Reordering or removing entries
// there means changing this test as well.
TEST(ConfigFromFile, ReadsTheExampleConfiguration) {
    testing::internal::CaptureStderr();
    auto r = Config::from_file(std::string(QNL_SOURCE_DIR) + "/examples/scanner.yaml");
    // An empty standard error shows that the example is read in the current format, without the
    // fallback to the legacy one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_TRUE(r->ostra.proxy);
    EXPECT_TRUE(r->ostra.proxy->validate_proxy_config().has_value());
    ASSERT_EQ(r->connections.size(), 4u);
    const auto* first = r->connections[0].onprem();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->databases.size(), 4u);
    using DC = DatabaseCredential;
    EXPECT_EQ(first->databases[1].credential,
              DC(DC::Password{ConfigValue::value("inventory_reader"), ConfigValue::env_var("SQL02_PASSWORD_B64")}));
    EXPECT_EQ(first->code_repos.size(), 1u);
    ASSERT_TRUE(first->fs_accumulator);
    EXPECT_TRUE(first->fs_accumulator->enabled);
    const auto* second = r->connections[1].onprem();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->credential.certificate(), nullptr);
    EXPECT_EQ(second->databases.at(0).credential,
              DC(DC::Password{ConfigValue::value("hr_reader"), ConfigValue::file("/etc/quintrel/scanner/hr-password")}));
}

TEST(ConfigFromFile, UnreadableFile) {
    auto r = Config::from_file("/nonexistent/scanner.yaml");
    ASSERT_FALSE(r.has_value());
    // The operating system's message is returned with no heading in front, unlike the faults found
    // in a file's text.
    EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qnlscnr::config

namespace qnlscnr::config {
namespace {

// Code repositories in their mapping, sequence and position-key forms; a
// faulty repository makes the entry match no form.
TEST(ConfigFile, CodeRepositoryForms) {
    using Cred = CodeRepoCredential;
    const Cred basic(Cred::Basic{ConfigValue::value("u"), ConfigValue::file("/p")});
    struct Case {
        std::string name, repos;
        std::optional<CodeRepoConfig> expected;  // none: the entry is refused
    };
    // Positions follow the order uri, proxy, branch, subfolder, credential, so key 2 is the
    // branch. A repository written as a sequence must give all five values, with null for those
    // not wanted; `[r]` alone is refused, although a mapping with only a uri is fine. A branch of
    // digits has to be quoted.
    const std::vector<Case> cases = {
        {"uri only, null optionals", "[{uri: r, proxy: ~, branch: ~}]", CodeRepoConfig{"r", {}, {}, {}, {}}},
        {"sequence of every field", "[[r, ~, main, src, [basic, {value: u}, {file: /p}]]]",
         CodeRepoConfig{"r", {}, "main", "src", basic}},
        {"keys by position, credential tag by index", "[{0: r, 2: main, credential: {type: 0, username: {value: u}, password: {file: /p}}}]",
         CodeRepoConfig{"r", {}, "main", {}, basic}},
        {"sequence lacking optional fields", "[[r]]", std::nullopt},
        {"unquoted numeric branch", "[{uri: r, branch: 12}]", std::nullopt},
        {"no uri", "[{branch: main}]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read(with_connections(entry("    code_repos: " + c.repos + "\n")));
        // A refused repository makes the whole read fail rather than being skipped. The general
        // message is searched for anywhere in the printed text, because the heading comes before
        // it.
        if (!c.expected) {
            ASSERT_FALSE(o.config.has_value());
            EXPECT_NE(o.err.find("connections[0]: data did not match any variant of untagged enum OstraConnectionConfig"),
                      std::string::npos)
                << o.err;
            continue;
        }
        ASSERT_TRUE(o.config.has_value()) << o.err;
        const auto* e = o.config->connections.at(0).onprem();
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->code_repos.size(), 1u);
        EXPECT_EQ(e->code_repos[0], *c.expected);
    }
}

// Database entries inside a connection: sequence forms may leave off the
// trailing fields, and the credential's tag may be its position.
TEST(ConfigFile, DatabaseEntryForms) {
    using DC = DatabaseCredential;
    struct Case {
        std::string name, dbs;
        std::optional<DC> expected;  // none: the entry is refused
    };
    // Unlike a repository, a database sequence may stop after the uri, which leaves the credential
    // at its default. Key 1 is the credential, and tag index 1 within it is the Azure CLI variant.
    // A variant without fields can be a sequence holding just its tag. A database has four fields,
    // so the fifth value `x` is one too many.
    const std::vector<Case> cases = {
        {"uri alone in a sequence", "[['mssql://h']]", DC()},
        {"credential by position and tag index", "[{0: 'mssql://h', 1: {type: 1}}]", DC(DC::AzureCli{})},
        {"fieldless variant as a sequence", "[['mssql://h', [windows_authentication]]]", DC(DC::WindowsAuthentication{})},
        {"tag index out of range", "[{uri: 'mssql://h', credential: {type: 5}}]", std::nullopt},
        {"unquoted numeric uri", "[{uri: 5}]", std::nullopt},
        {"too many values", "[['mssql://h', ~, ~, ~, x]]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto o = read(with_connections(entry("    databases: " + c.dbs + "\n")));
        if (!c.expected) {
            ASSERT_FALSE(o.config.has_value());
            EXPECT_NE(o.err.find("connections[0]: data did not match any variant of untagged enum OstraConnectionConfig"),
                      std::string::npos)
                << o.err;
            continue;
        }
        ASSERT_TRUE(o.config.has_value()) << o.err;
        const auto* e = o.config->connections.at(0).onprem();
        ASSERT_NE(e, nullptr);
        // One database is expected in each accepted case, and its uri is the same throughout, so
        // only the credential varies between them.
        ASSERT_EQ(e->databases.size(), 1u);
        EXPECT_EQ(e->databases[0].uri, "mssql://h");
        EXPECT_EQ(e->databases[0].credential, *c.expected);
    }
}

}  // namespace
}  // namespace qnlscnr::config
