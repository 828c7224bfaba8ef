/*
 * Checks the accumulator's configuration from YAML text to a usable datastore directory. The first
 * tests cover reading: defaults, accepted spellings, exact refusal texts, and the socket address
 * and duration types used inside. The next covers validation, which reports the first failing
 * check and probes the datastore directory only once the values pass. The last ones run that probe
 * directly, on the real file system and on ones that fail or misread on purpose, and look at what
 * is left on disk. Most tests are tables of cases, with the case name traced so that a failure can
 * be placed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/text/debug.hpp"
#include "common/yaml/parse.hpp"
#include "fake_file_system.hpp"
#include "forwarding_file_system.hpp"
#include "fs_accumulator_server_lib/configs/accumulator_config.hpp"
#include "support.hpp"

namespace fs_accumulator_server_lib::configs::accumulator_config {
namespace {

using accumulator_test::exists;
using accumulator_test::names_in;
using accumulator_test::TempDir;

// Reads the text as the section called fs_accumulator, the name with which error paths then begin.
// With index_keys set, an integer key stands for the member at that position, as inside an entry;
// without it, such a key is just an unknown one.
common::Result<AccumulatorConfigs> read(const std::string& text, bool index_keys = false) {
    auto node = common::yaml::parse(text);
    EXPECT_TRUE(node.has_value()) << text;
    return AccumulatorConfigs::from_yaml(*node, ReadOptions{"fs_accumulator", index_keys});
}

// A fatal assertion cannot be used in a function that returns a value. Bad text is therefore
// recorded as a failure and the default address is returned, which lets the test go on.
SocketAddress addr(std::string_view text) {
    auto a = SocketAddress::parse(text);
    EXPECT_TRUE(a.has_value()) << text;
    return a.value_or(SocketAddress{});
}

TEST(AccumulatorConfigs, DefaultsAreTheDocumentedValues) {
    const AccumulatorConfigs c;
    EXPECT_FALSE(c.enabled);
    ASSERT_EQ(c.server_configs.binding_ips_and_ports.size(), 1u);
    EXPECT_EQ(c.server_configs.binding_ips_and_ports[0].to_string(), "0.0.0.0:8443");
    // Fatal, because the lines below dereference tls.
    ASSERT_TRUE(c.server_configs.tls);
    EXPECT_EQ(c.server_configs.tls->ca_file, "build-with-quintrel-provided-script/pki/ca/ca-cert.pem");
    EXPECT_EQ(c.server_configs.tls->certificate_chain_file,
              "build-with-quintrel-provided-script/pki/server/server-chain.pem");
    EXPECT_EQ(c.server_configs.tls->certificate_key_file,
              "build-with-quintrel-provided-script/pki/server/server-key.pem");
    // A Duration is written as seconds, then nanoseconds, so this is one hour.
    EXPECT_EQ(c.server_configs.agent_timeout, (Duration{3600, 0}));
    // One less than 65536, the 64k-1 that the validation message gives as the default.
    EXPECT_EQ(c.server_configs.max_simultaneous_agents, 65535u);
    EXPECT_EQ(c.server_configs.start_scan_queue_size, 10240u);
    EXPECT_EQ(c.server_configs.scanned_objects_queue_size, 256u);
    EXPECT_EQ(c.datastore_configs.datastore_path, "/var/lib/quintrel/fs-accumulator/datastore/");
    EXPECT_FALSE(c.datastore_configs.encrypt);
    // 30 days: 30 times 86400 seconds. The validation message for cleanup_period says the same.
    EXPECT_EQ(c.datastore_configs.cleanup_period, (Duration{2592000, 0}));
    // 1024 times 1024 bytes, and 32 times 1024 for the writer below: the 1MiB and 32k of the
    // validation messages.
    EXPECT_EQ(c.datastore_configs.reader_buffer_size, 1048576u);
    EXPECT_EQ(c.datastore_configs.writer_buffer_size, 32768u);
}

// Each case states only how the result differs from a default configuration, so whatever the text
// leaves out must keep its default.
TEST(AccumulatorConfigs, Reads) {
    struct Case {
        std::string name, text;
        std::function<void(AccumulatorConfigs&)> expect;  // changes from the defaults
    };
    // Leaving tls out and setting it to null differ: the first keeps the default files, the second
    // switches TLS off. Paths are kept as written, without resolving ./c.pem. For the carry,
    // 2500000000 ns is 2 s and 500000000 ns, so 3 s becomes 5 s. The largest duration still reads
    // because 999999999 ns carries nothing into a seconds field that is already full.
    const std::vector<Case> cases = {
        {"empty mapping takes every default", "{}", [](auto&) {}},
        {"empty server settings keep mutual TLS", "{server_configs: {}}", [](auto&) {}},
        {"tls missing from given server settings is the default files",
         "{server_configs: {max_simultaneous_agents: 3}}", [](auto& c) { c.server_configs.max_simultaneous_agents = 3; }},
        {"explicit null tls is plain HTTP", "{server_configs: {tls: ~}}", [](auto& c) { c.server_configs.tls.reset(); }},
        {"tls files as written", "{server_configs: {tls: {ca_file: ca.pem, certificate_chain_file: ./c.pem, "
                                 "certificate_key_file: /k.pem, colour: blue}}}",
         [](auto& c) { c.server_configs.tls = TlsConfig{"ca.pem", "./c.pem", "/k.pem"}; }},
        {"enabled and encrypt", "{enabled: true, datastore_configs: {encrypt: true}}",
         [](auto& c) {
             c.enabled = true;
             c.datastore_configs.encrypt = true;
         }},
        {"nanoseconds carry into seconds", "{server_configs: {agent_timeout: {secs: 3, nanos: 2500000000}}}",
         [](auto& c) { c.server_configs.agent_timeout = Duration{5, 500000000}; }},
        {"a duration as a two-element sequence", "{datastore_configs: {cleanup_period: [86400, 7]}}",
         [](auto& c) { c.datastore_configs.cleanup_period = Duration{86400, 7}; }},
        {"largest duration", "{server_configs: {agent_timeout: {secs: 18446744073709551615, nanos: 999999999}}}",
         [](auto& c) { c.server_configs.agent_timeout = Duration{18446744073709551615u, 999999999}; }},
        {"bindings of both families",
         "{server_configs: {binding_ips_and_ports: ['127.0.0.1:0', '[::1]:65535', '[::ffff:10.1.2.3]:80', "
         "'255.255.255.255:008443']}}",
         [](auto& c) {
             // Port 0 and port 65535 are the two ends of the range. Leading zeros in a port are
             // accepted, so 008443 equals 8443. The IPv4-mapped address stays an IPv6 one.
             c.server_configs.binding_ips_and_ports = {addr("127.0.0.1:0"), addr("[::1]:65535"),
                                                       addr("[::ffff:10.1.2.3]:80"), addr("255.255.255.255:8443")};
         }},
        {"empty binding list is read (validation refuses it)", "{server_configs: {binding_ips_and_ports: []}}",
         [](auto& c) { c.server_configs.binding_ips_and_ports.clear(); }},
        {"every number", "{server_configs: {max_simultaneous_agents: 4294967295, start_scan_queue_size: 0, "
                         "scanned_objects_queue_size: 7}, datastore_configs: {datastore_path: '', "
                         "reader_buffer_size: 1024, writer_buffer_size: 1025}}",
         [](auto& c) {
             // The reader checks types and widths, not sense. 4294967295 is the largest u32, and a
             // queue of 0 is accepted here although validation refuses it later.
             c.server_configs.max_simultaneous_agents = 4294967295u;
             c.server_configs.start_scan_queue_size = 0;
             c.server_configs.scanned_objects_queue_size = 7;
             c.datastore_configs.datastore_path = "";
             c.datastore_configs.reader_buffer_size = 1024;
             c.datastore_configs.writer_buffer_size = 1025;
         }},
        {"unknown keys ignored", "{enabled: true, colour: blue, server_configs: {port: 1}, datastore_configs: {x: 1}}",
         [](auto& c) { c.enabled = true; }},
        {"sequence forms", "[true, [['1.2.3.4:5'], ~, [5, 0]], ['/d', true]]",
         [](auto& c) {
             // In sequence form the position picks the member: enabled, server settings, datastore
             // settings. Inside the server settings the order is bindings, tls, agent timeout, and
             // null in second place again means no TLS. Sequences may stop early; the members not
             // reached, such as the queue sizes, keep their defaults.
             c.enabled = true;
             c.server_configs.binding_ips_and_ports = {addr("1.2.3.4:5")};
             c.server_configs.tls.reset();
             c.server_configs.agent_timeout = Duration{5, 0};
             c.datastore_configs.datastore_path = "/d";
             c.datastore_configs.encrypt = true;
         }},
        {"empty sequence", "[]", [](auto&) {}},
    };
    // None of these texts has an integer key, so both ways of reading must give the same result.
    for (const bool index_keys : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (index_keys ? " (inside an entry)" : " (top level)"));
            auto r = read(c.text, index_keys);
            // Fatal, since the result is dereferenced below. It ends the whole test, so the cases
            // after a refused one do not run.
            ASSERT_TRUE(r.has_value()) << r.error().message();
            AccumulatorConfigs expected;
            c.expect(expected);
            // Comparing whole configurations also catches a member that changed without being
            // named in the case. This relies on equality covering every member, which
            // ComparesMemberByMember checks.
            EXPECT_EQ(*r, expected);
        }
    }
}

TEST(AccumulatorConfigs, IndexKeysInsideAnEntryOnly) {
    // Key 0 is enabled and key 2 is datastore_configs. Key 3 lies past the last member and is
    // ignored like any unknown name.
    auto inside = read("{0: true, 2: {datastore_path: /d}, 3: ignored}", true);
    ASSERT_TRUE(inside.has_value()) << inside.error().message();
    EXPECT_TRUE(inside->enabled);
    EXPECT_EQ(inside->datastore_configs.datastore_path, "/d");
    // Read at the top level, 0 is an unknown key and is ignored, so enabled stays false.
    auto top = read("{0: true}");
    ASSERT_TRUE(top.has_value()) << top.error().message();
    EXPECT_FALSE(top->enabled);
}

// Pins the wording of refusals. A message starts with the dotted path of the value at fault, with
// list items numbered from 0, and then says what was found and what was expected.
TEST(AccumulatorConfigs, Refusals) {
    struct Case {
        std::string name, text, error;
    };
    const std::string tls_prefix = "fs_accumulator.server_configs.tls: ";
    // Unknown keys are refused in a duration, though ignored in the larger records. The carry case
    // adds one second to 18446744073709551615, the largest 64-bit value. 4294967296 is 2 to the
    // power 32, one too many for nanos or any other u32. In the port case the first binding is
    // good, so the path names item 1.
    const std::vector<Case> cases = {
        {"quoted boolean", "{enabled: 'true'}",
         "fs_accumulator.enabled: invalid type: string, expected a boolean at line 1 column 11"},
        {"null enabled", "{enabled: ~}", "fs_accumulator.enabled: invalid type: null, expected a boolean"},
        {"number for enabled", "{enabled: 1}", "fs_accumulator.enabled: invalid type: integer, expected a boolean"},
        {"section of the wrong kind", "on", "fs_accumulator: invalid type: string, expected struct AccumulatorConfigs"},
        {"server settings not a record", "{server_configs: 8443}",
         "fs_accumulator.server_configs: invalid type: integer, expected struct HttpsServerConfigs"},
        {"datastore settings null", "{datastore_configs: ~}",
         "fs_accumulator.datastore_configs: invalid type: null, expected struct DatastoreConfigs"},
        {"sequence too long", "[true, {}, {}, {}]",
         "fs_accumulator: invalid length 4, expected 3 elements in sequence"},
        {"tls missing a key", "{server_configs: {tls: {ca_file: a, certificate_chain_file: b}}}",
         tls_prefix + "missing field `certificate_key_file`"},
        {"tls not a record", "{server_configs: {tls: files}}",
         tls_prefix + "invalid type: string, expected struct TlsConfig"},
        {"duration with a third key", "{server_configs: {agent_timeout: {secs: 5, nanos: 0, millis: 1}}}",
         "fs_accumulator.server_configs.agent_timeout: unknown field `millis`, expected `secs` or `nanos`"},
        {"duration without nanos", "{server_configs: {agent_timeout: {secs: 5}}}",
         "fs_accumulator.server_configs.agent_timeout: missing field `nanos`"},
        {"duration without secs", "{datastore_configs: {cleanup_period: {nanos: 5}}}",
         "fs_accumulator.datastore_configs.cleanup_period: missing field `secs`"},
        {"duration as a bare number", "{server_configs: {agent_timeout: 3600}}",
         "fs_accumulator.server_configs.agent_timeout: invalid type: integer, expected struct Duration"},
        {"duration as null", "{server_configs: {agent_timeout: ~}}",
         "fs_accumulator.server_configs.agent_timeout: invalid type: null, expected struct Duration"},
        {"duration sequence of one", "{server_configs: {agent_timeout: [5]}}",
         "fs_accumulator.server_configs.agent_timeout: invalid length 1, expected struct Duration with 2 elements"},
        {"carry past 64 bits", "{server_configs: {agent_timeout: {secs: 18446744073709551615, nanos: 1000000000}}}",
         "fs_accumulator.server_configs.agent_timeout: duration overflow: the seconds pass 64 bits once the "
         "nanoseconds carry"},
        {"nanos above 32 bits", "{server_configs: {agent_timeout: {secs: 1, nanos: 4294967296}}}",
         "fs_accumulator.server_configs.agent_timeout.nanos: invalid value: integer, expected u32"},
        {"host name", "{server_configs: {binding_ips_and_ports: ['localhost:8443']}}",
         "fs_accumulator.server_configs.binding_ips_and_ports[0]: invalid socket address syntax"},
        {"no port", "{server_configs: {binding_ips_and_ports: ['1.2.3.4']}}",
         "fs_accumulator.server_configs.binding_ips_and_ports[0]: invalid socket address syntax"},
        {"port past 16 bits", "{server_configs: {binding_ips_and_ports: ['0.0.0.0:8443', '[::1]:65536']}}",
         "fs_accumulator.server_configs.binding_ips_and_ports[1]: invalid socket address syntax"},
        {"binding as a number", "{server_configs: {binding_ips_and_ports: [8443]}}",
         "fs_accumulator.server_configs.binding_ips_and_ports[0]: invalid type: integer, expected socket address"},
        {"binding list null", "{server_configs: {binding_ips_and_ports: ~}}",
         "fs_accumulator.server_configs.binding_ips_and_ports: invalid type: null, expected a sequence"},
        {"negative u32", "{server_configs: {max_simultaneous_agents: -1}}",
         "fs_accumulator.server_configs.max_simultaneous_agents: invalid value: integer, expected u32"},
        {"u32 overflow", "{datastore_configs: {writer_buffer_size: 4294967296}}",
         "fs_accumulator.datastore_configs.writer_buffer_size: invalid value: integer, expected u32"},
        {"text for a number", "{datastore_configs: {reader_buffer_size: '1024'}}",
         "fs_accumulator.datastore_configs.reader_buffer_size: invalid type: string, expected u32"},
        {"non-boolean encrypt", "{datastore_configs: {encrypt: 'yes'}}",
         "fs_accumulator.datastore_configs.encrypt: invalid type: string, expected a boolean"},
        {"null path", "{datastore_configs: {datastore_path: ~}}",
         "fs_accumulator.datastore_configs.datastore_path: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text has to be sound YAML, so that the refusal checked below comes from the
        // configuration reader and not from the parser.
        auto node = common::yaml::parse(c.text);
        ASSERT_TRUE(node.has_value()) << node.error().message();
        auto r = AccumulatorConfigs::from_yaml(*node, ReadOptions{"fs_accumulator", true});
        ASSERT_FALSE(r.has_value());
        // The position follows; its exact column is the reader's business.
        EXPECT_EQ(r.error().message().substr(0, c.error.size()), c.error) << r.error().message();
        // The minimum matters when the message is shorter than expected: substr throws if its
        // start lies past the end, which would hide the plain mismatch reported just above.
        const auto rest = r.error().message().substr(std::min(c.error.size(), r.error().message().size()));
        // Only a position may follow the expected text. Any other ending fails, so a longer
        // message cannot pass on its beginning alone.
        EXPECT_TRUE(rest.empty() || rest.starts_with(" at line ")) << r.error().message();
    }
}

TEST(AccumulatorConfigs, KeyGivenTwice) {
    // The document layer refuses a repeated key; a name and its index
    // inside an entry are the same key too.
    EXPECT_FALSE(common::yaml::parse("{enabled: true, enabled: false}").has_value());
    EXPECT_FALSE(common::yaml::parse("{server_configs: {tls: ~, tls: ~}}").has_value());
    // To the YAML parser enabled and 0 are two different keys, so the document parses. The
    // configuration reader is what finds that both mean the same member.
    auto r = read("{enabled: true, 0: false}", true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "fs_accumulator: duplicate field `enabled` at line 1 column 1");
    // Index keys reach down into nested records: in a duration, 0 is secs. Only part of the
    // message is checked here, leaving the path and position open.
    auto d = read("{server_configs: {agent_timeout: {secs: 1, nanos: 0, 0: 2}}}", true);
    ASSERT_FALSE(d.has_value());
    EXPECT_NE(d.error().message().find("duplicate field `secs`"), std::string::npos) << d.error().message();
}

// Each change touches a single member and must make the configurations unequal. A member forgotten
// in the comparison would otherwise let the whole-value checks in Reads pass wrongly.
TEST(AccumulatorConfigs, ComparesMemberByMember) {
    const AccumulatorConfigs base;
    // Some of these changes index the first binding or follow tls without a check. They depend on
    // the defaults having one binding and a TLS section.
    std::vector<std::function<void(AccumulatorConfigs&)>> changes = {
        [](auto& c) { c.enabled = true; },
        [](auto& c) { c.server_configs.binding_ips_and_ports.push_back(addr("[::]:8443")); },
        [](auto& c) { c.server_configs.binding_ips_and_ports[0].port = 8444; },
        [](auto& c) { c.server_configs.tls.reset(); },
        [](auto& c) { c.server_configs.tls->ca_file += "x"; },
        [](auto& c) { c.server_configs.tls->certificate_chain_file += "x"; },
        [](auto& c) { c.server_configs.tls->certificate_key_file += "x"; },
        [](auto& c) { c.server_configs.agent_timeout.nanos = 1; },
        [](auto& c) { c.server_configs.max_simultaneous_agents = 1; },
        [](auto& c) { c.server_configs.start_scan_queue_size = 1; },
        [](auto& c) { c.server_configs.scanned_objects_queue_size = 1; },
        [](auto& c) { c.datastore_configs.datastore_path = "/d"; },
        [](auto& c) { c.datastore_configs.encrypt = true; },
        [](auto& c) { c.datastore_configs.cleanup_period.secs = 1; },
        [](auto& c) { c.datastore_configs.reader_buffer_size = 1; },
        [](auto& c) { c.datastore_configs.writer_buffer_size = 1; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        // A new clone for each change keeps the changes from adding up. It has to equal base
        // before the change and differ after it, which also shows that the two share no state:
        // otherwise base would change along with it.
        AccumulatorConfigs other = base.clone();
        EXPECT_EQ(other, base);
        changes[i](other);
        EXPECT_NE(other, base);
    }
    // IPv4 and the IPv4-mapped IPv6 form are different bindings.
    EXPECT_NE(addr("1.2.3.4:80"), addr("[::ffff:1.2.3.4]:80"));
    // Two spellings of one IPv6 address are equal once parsed, because the parsed address is
    // compared and not its text.
    EXPECT_EQ(addr("[0:0::1]:80"), addr("[::1]:80"));
}

// Accepted texts are also printed back, which shows the canonical form: lower-case hex, the run of
// zeros shortened to ::, and no leading zeros in the port.
TEST(SocketAddress, TextForms) {
    struct Case {
        std::string text;
        std::optional<std::string> canonical;  // nullopt: refused
    };
    const std::vector<Case> cases = {
        {"0.0.0.0:8443", "0.0.0.0:8443"},
        {"[::]:8443", "[::]:8443"},
        {"[2001:DB8:0:0:0:0:0:1]:1", "[2001:db8::1]:1"},
        {"[::ffff:1.2.3.4]:0", "[::ffff:1.2.3.4]:0"},
        {"1.2.3.4:065535", "1.2.3.4:65535"},
        {"localhost:8443", std::nullopt},
        {"example.com:443", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1.2.3.4:", std::nullopt},
        {"1.2.3.4:+80", std::nullopt},
        {"1.2.3.4:80 ", std::nullopt},
        {" 1.2.3.4:80", std::nullopt},
        {"1.2.3:80", std::nullopt},
        {"01.2.3.4:80", std::nullopt},
        {"256.1.1.1:80", std::nullopt},
        {"::1:80", std::nullopt},
        {"[::1]", std::nullopt},
        {"[::1]:", std::nullopt},
        {"[::1]8443", std::nullopt},
        {"[1.2.3.4]:80", std::nullopt},
        {"[fe80::1%eth0]:80", std::nullopt},
        {"[::1]:65536", std::nullopt},
        {"[::1]:99999999999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = SocketAddress::parse(c.text);
        // Once this holds, a parsed address implies that the case has a canonical text, so the
        // dereference below has a value.
        ASSERT_EQ(a.has_value(), c.canonical.has_value());
        if (a) {
            EXPECT_EQ(a->to_string(), *c.canonical);
        }
    }
}

TEST(Duration, CarryAndDiagnosticForm) {
    // 2.5 billion nanoseconds are 2 whole seconds and half a billion left over; 3 + 2 gives 5.
    EXPECT_EQ(Duration::from_parts(3, 2'500'000'000), (Duration{5, 500'000'000}));
    // The largest 32-bit nanosecond count carries 4 seconds and leaves 294967295.
    EXPECT_EQ(Duration::from_parts(0, 4'294'967'295), (Duration{4, 294'967'295}));
    // The carry of 1 brings the seconds exactly to the largest 64-bit value, which still fits. The
    // next line starts one second higher, so the same carry overflows and gives no value.
    EXPECT_EQ(Duration::from_parts(18446744073709551614u, 1'999'999'999), (Duration{18446744073709551615u, 999'999'999}));
    EXPECT_FALSE(Duration::from_parts(18446744073709551615u, 1'000'000'000).has_value());
    // The diagnostic form picks the largest unit that gives a whole part: seconds here,
    // milliseconds for half a second, and nanoseconds for zero.
    EXPECT_EQ((Duration{4, 999'999'999}).debug_text(), "4.999999999s");
    EXPECT_EQ((Duration{0, 500'000'000}).debug_text(), "500ms");
    EXPECT_EQ((Duration{0, 0}).debug_text(), "0ns");
}

// ---- validation

AccumulatorConfigs valid(const TempDir& dir) {
    // The defaults, but with the datastore at a path inside the temporary directory that does not
    // exist yet. Its presence afterwards shows whether validation got as far as the probe, and the
    // default system path is never touched.
    AccumulatorConfigs c;
    c.datastore_configs.datastore_path = dir / "store";
    return c;
}

// Limits are tested from both sides where that is cheap, such as 1023 and 1024 bytes or
// 4.999999999 s and 5 s. The bytes C2 B5 in one expected message are the UTF-8 form of the micro
// sign, for 1500 ns shown as 1.5 µs.
TEST(ValidateConfig, FirstFailingCheckInOrder) {
    struct Case {
        std::string name;
        std::function<void(AccumulatorConfigs&)> change;
        std::optional<std::string> message;  // nullopt: passes
    };
    // The memory estimate fits agents × (writer buffer + queue size × 712). With the defaults that
    // is 32768 + 256 × 712 = 215040 bytes per agent. 319566 agents come to 68719472640, just under
    // 64 GiB (68719476736), and pass; one more gives 68719687680 and is refused.
    const std::vector<Case> cases = {
        {"defaults", [](auto&) {}, std::nullopt},
        {"empty bindings", [](auto& c) { c.server_configs.binding_ips_and_ports.clear(); },
         "Empty `binding_ips_and_ports`. You should specify at least one. E.g., '0.0.0.0:8443'"},
        {"empty bindings reported before no agents",
         [](auto& c) {
             // Both values are wrong, so the message shows which check runs first. Swapping the
             // two checks would fail this case.
             c.server_configs.binding_ips_and_ports.clear();
             c.server_configs.max_simultaneous_agents = 0;
         },
         "Empty `binding_ips_and_ports`. You should specify at least one. E.g., '0.0.0.0:8443'"},
        {"no agents", [](auto& c) { c.server_configs.max_simultaneous_agents = 0; },
         "The provided value for `max_simultaneous_agents` (0) is invalid. The default is 64k-1. You may set it as "
         "low as 1 when debugging."},
        {"agent timeout just below 5 s", [](auto& c) { c.server_configs.agent_timeout = Duration{4, 999999999}; },
         "The provided value for `agent_timeout` (4.999999999s) is too low. The default is 1 hour. You may set it as "
         "low as 5 seconds when debugging."},
        {"agent timeout below a second", [](auto& c) { c.server_configs.agent_timeout = Duration{0, 1500}; },
         "The provided value for `agent_timeout` (1.5\xC2\xB5s) is too low. The default is 1 hour. You may set it as "
         "low as 5 seconds when debugging."},
        {"agent timeout 5 s", [](auto& c) { c.server_configs.agent_timeout = Duration{5, 0}; }, std::nullopt},
        {"agent timeout read as 5.5 s", [](auto& c) { c.server_configs.agent_timeout = *Duration::from_parts(3, 2500000000); },
         std::nullopt},
        {"cleanup just below a day", [](auto& c) { c.datastore_configs.cleanup_period = Duration{86399, 999999999}; },
         "The provided value for `cleanup_period` (86399.999999999s) is invalid. The default is 30 days. You may set "
         "it as low as 1 day when debugging."},
        {"cleanup a day", [](auto& c) { c.datastore_configs.cleanup_period = Duration{86400, 0}; }, std::nullopt},
        {"no start queue", [](auto& c) { c.server_configs.start_scan_queue_size = 0; },
         "The provided value for `start_scan_queue_size` (0) is invalid. The default is 10240. You may set it as low "
         "as 1 when debugging."},
        {"no object queue", [](auto& c) { c.server_configs.scanned_objects_queue_size = 0; },
         "The provided value for `scanned_objects_queue_size` (0) is invalid. The default is 256. You may set it as "
         "low as 1 when debugging."},
        {"reader buffer 1023", [](auto& c) { c.datastore_configs.reader_buffer_size = 1023; },
         "The provided value for `reader_buffer_size` (1023) is invalid. The default is 1MiB. You may set it as low "
         "as 1k when debugging."},
        {"reader buffer 1024", [](auto& c) { c.datastore_configs.reader_buffer_size = 1024; }, std::nullopt},
        {"writer buffer 1023", [](auto& c) { c.datastore_configs.writer_buffer_size = 1023; },
         "The provided value for `writer_buffer_size` (1023) is invalid. The default is 32k. You may set it as low "
         "as 1k when debugging."},
        {"estimate at most 64 GiB", [](auto& c) { c.server_configs.max_simultaneous_agents = 319566; }, std::nullopt},
        {"estimate one agent more", [](auto& c) { c.server_configs.max_simultaneous_agents = 319567; },
         "The provided values for `writer_buffer_size` (32768 bytes), `max_simultaneous_agents` (319567), and "
         "`scanned_objects_queue_size` (256 objects) has an estimated max RAM usage of 68719687680. This is, "
         "certainly, not what you want."},
        {"estimate past 64 bits",
         [](auto& c) {
             // With all three at 4294967295 the estimate is 4294967295 squared times 713, about
             // 1.3 × 10^22. A 64-bit number ends near 1.8 × 10^19, so a product that wrapped would
             // print another figure, or even slip under the limit.
             c.server_configs.max_simultaneous_agents = 4294967295u;
             c.server_configs.scanned_objects_queue_size = 4294967295u;
             c.datastore_configs.writer_buffer_size = 4294967295u;
         },
         "The provided values for `writer_buffer_size` (4294967295 bytes), `max_simultaneous_agents` (4294967295), "
         "and `scanned_objects_queue_size` (4294967295 objects) has an estimated max RAM usage of "
         "13152528518430286938825. This is, certainly, not what you want."},
        {"tls, enabled and encrypt take no part",
         [](auto& c) {
             // Validation accepts these whichever way they are set: the defaults case above passes
             // with TLS present and both flags off.
             c.server_configs.tls.reset();
             c.enabled = true;
             c.datastore_configs.encrypt = true;
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that a store made by an earlier passing case cannot be
        // mistaken for one made by this one.
        TempDir dir;
        AccumulatorConfigs config = valid(dir);
        c.change(config);
        const auto r = config.validate_config();
        if (!c.message) {
            EXPECT_TRUE(r.has_value()) << r.error().text();
            // The probe ran: the directory exists and holds nothing.
            EXPECT_TRUE(names_in(dir / "store").empty());
            EXPECT_TRUE(exists(dir / "store"));
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), types::Error::Kind::FsAccumulatorConfig);
        EXPECT_EQ(r.error().message(), *c.message);
        // The full text wraps the same message in its error kind and quotes it, so any quotes
        // inside the message come out escaped.
        EXPECT_EQ(r.error().text(), "FsAccumulatorConfig { message: " + common::text::debug_quote(*c.message) + " }");
        // Failed checks come before the probe: nothing is created.
        EXPECT_FALSE(exists(dir / "store"));
    }
}

// Builds the expected text of a ConfigError. The path is quoted once on its own and again as part
// of the message, so its quotes end up escaped. The message must contain {path}, the 6 characters
// replaced here: without it find returns npos and replace throws. The cause is inserted as given
// and has to be in its final form already.
std::string config_error_text(std::string_view message, const std::string& path, const std::string& cause) {
    std::string m(message);
    m.replace(m.find("{path}"), 6, common::text::debug_quote(path));
    return "ConfigError { message: " + common::text::debug_quote(m) + ", cause: " + cause + " }";
}

TEST(EnsureWorkDirRw, CreatesMissingParentsAndLeavesNothingElse) {
    TempDir dir;
    // Several levels are missing, and the trailing separator is part of the test: the same
    // directory is named without it further down.
    const std::string deep = dir / "a/b/c/store/";
    ASSERT_TRUE(ensure_work_dir_rw(deep).has_value());
    EXPECT_TRUE(names_in(deep).empty());
    // An existing directory passes again, as does one named without the separator.
    ASSERT_TRUE(ensure_work_dir_rw(deep).has_value());
    ASSERT_TRUE(ensure_work_dir_rw(dir / "a/b/c/store").has_value());
    EXPECT_TRUE(names_in(deep).empty());
    // Looks at the top of the temporary directory as well, where a probe made in the wrong place
    // would show up.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a"});
}

TEST(EnsureWorkDirRw, PathThatIsAFile) {
    TempDir dir;
    // The quotes in the name check that the path is escaped properly both in the message and in
    // the cause.
    const std::string file = dir / "plain \"file\"";
    accumulator_test::write_file(file, "x");
    const auto r = ensure_work_dir_rw(file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), types::Error::Kind::ConfigError);
    EXPECT_EQ(r.error().text(), config_error_text("`datastore_path` {path} exists but is not a directory", file,
                                                  "Custom { kind: AlreadyExists, error: " +
                                                      common::text::debug_quote(file) + " }"));
    // Through validation the error comes back unchanged.
    AccumulatorConfigs c;
    // Everything else is at its default and passes, so validation reaches the directory check and
    // must hand on its error as it is, without wrapping it.
    c.datastore_configs.datastore_path = file;
    const auto v = c.validate_config();
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().text(), r.error().text());
    // A file among the parents fails the creation.
    const auto under = ensure_work_dir_rw(file + "/store");
    ASSERT_FALSE(under.has_value());
    // Here the path itself does not exist and one of its parents is a file. The system's own
    // ENOTDIR is reported, under a different message from the one for a path that is a file.
    EXPECT_EQ(under.error().text(), config_error_text("Error when assuring the `datastore_path` {path} is workable",
                                                      file + "/store", common::text::debug_os_error(ENOTDIR)));
}

// The probe directory has a fixed name, unlike the probe file, so one left behind blocks later
// runs.
TEST(EnsureWorkDirRw, LeftoverProbeDirectoryFailsEveryTime) {
    TempDir dir;
    ::mkdir((dir / ".permcheck-dir").c_str(), 0777);
    // The second round shows that a failed check does not remove the leftover directory. It was
    // not created by this run, and only deleting it by hand, as below, lets the check pass again.
    for (int i = 0; i < 2; ++i) {
        const auto r = ensure_work_dir_rw(dir.path());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), config_error_text("Couldn't create a directory inside `datastore_path` {path}",
                                                      dir.path(), common::text::debug_os_error(EEXIST)));
        // Just the leftover remains, so the probe file had been removed before the directory step
        // failed.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".permcheck-dir"});
    }
    ::rmdir((dir / ".permcheck-dir").c_str());
    EXPECT_TRUE(ensure_work_dir_rw(dir.path()).has_value());
}

// Reads back other bytes than were written.
class MisreadingFileSystem final : public accumulator_test::ForwardingFileSystem {
public:
    // The real read runs first, then the first byte is changed. This makes a mismatch only as long
    // as the probe's content does not itself start with P. An empty read is left alone, as there
    // is no byte to change.
    int read(int fd, char* d, std::size_t n, std::size_t& got) override {
        const int e = real_.read(fd, d, n, got);
        if (got > 0) d[0] = 'P';
        return e;
    }
};

TEST(EnsureWorkDirRw, ContentMismatchRemovesTheProbe) {
    TempDir dir;
    MisreadingFileSystem fs;
    const auto r = ensure_work_dir_rw(dir.path(), fs);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), config_error_text("Read/write round-trip to the `datastore_path` {path} failed",
                                                  dir.path(), "Custom { kind: Other, error: \"Content Mismatch\" }"));
    // The probe file is removed even though its content was wrong.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// Makes one file operation fail per case and checks three things: the message for that step, the
// system error given as its cause, and what remains on disk. Together the cases show the order of
// the probe: query, create the directory, then make, write, rewind, read and delete a file, then
// make and delete a directory.
TEST(EnsureWorkDirRw, EachStepsFailure) {
    struct Case {
        // The op is the name by which the fake file system knows the operation that is to fail.
        std::string name, op;
        int errnum;
        bool missing_dir;  // the datastore directory does not exist yet
        std::string message;
        std::vector<std::string> left;  // what the directory holds afterwards ("probe": one probe file)
    };
    // The operation mkdir appears twice. When the datastore directory is missing, its creation is
    // the first mkdir; when it exists, the first mkdir is the probe directory's. A failure in
    // writing, seeking or reading must still remove the probe file. Only a failed removal leaves
    // something behind.
    const std::vector<Case> cases = {
        {"metadata query", "stat", EACCES, false, "Error when assuring the `datastore_path` {path} is workable", {}},
        {"creating the directory", "mkdir", EIO, true, "Couldn't create the `datastore_path` {path}", {}},
        {"creating the probe file", "open", ENOSPC, false, "Couldn't create a file inside `datastore_path` {path}", {}},
        {"writing", "write", EIO, false, "Couldn't 'write then read' from file inside `datastore_path` {path}", {}},
        {"going back", "seek", EIO, false, "Couldn't 'write then read' from file inside `datastore_path` {path}", {}},
        {"reading", "read", EIO, false, "Couldn't 'write then read' from file inside `datastore_path` {path}", {}},
        {"removing the probe file", "unlink", EPERM, false, "Couldn't delete a file inside `datastore_path` {path}",
         {"probe"}},
        {"creating the probe directory", "mkdir", ENOSPC, false,
         "Couldn't create a directory inside `datastore_path` {path}", {}},
        {"removing the probe directory", "rmdir", EBUSY, false,
         "Couldn't remove a directory inside `datastore_path` {path}", {".permcheck-dir"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string store = c.missing_dir ? dir / "new/store" : dir.path();
        accumulator_test::FakeFileSystem fs;
        // Just the first call of the operation fails; the other operations still work, so cleaning
        // up after the failure can succeed.
        fs.fail(c.op, 1, c.errnum);
        const auto r = ensure_work_dir_rw(store, fs);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), config_error_text(c.message, store, common::text::debug_os_error(c.errnum)));
        // The datastore directory was never created in this case, so there is nothing to list.
        if (c.missing_dir) continue;
        const auto names = names_in(store);
        // The word probe is only a marker, as the file's real name cannot be known beforehand. It
        // is checked by its form instead: .permcheck- is 11 characters and 6 more follow, 17 in
        // all. The probe directory's name has 14, so it would not pass for the file.
        if (c.left == std::vector<std::string>{"probe"}) {
            ASSERT_EQ(names.size(), 1u);
            EXPECT_TRUE(names[0].starts_with(".permcheck-")) << names[0];
            EXPECT_EQ(names[0].size(), std::string(".permcheck-").size() + 6) << names[0];
        } else {
            EXPECT_EQ(names, c.left);
        }
    }
}

TEST(EnsureWorkDirRw, ProbeNameInUseIsNeverReused) {
    TempDir dir;
    accumulator_test::FakeFileSystem fs;
    // The first name drawn is taken: another is tried.
    fs.fail("open", 1, EEXIST);
    ASSERT_TRUE(ensure_work_dir_rw(dir.path(), fs).has_value());
    // The file made under the second name is removed as usual, so a retry leaves nothing behind.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace fs_accumulator_server_lib::configs::accumulator_config
