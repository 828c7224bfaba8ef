#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/yaml/parse.hpp"
#include "fs_accumulator_server_lib/configs/accumulator_config.hpp"

namespace fs_accumulator_server_lib::configs::accumulator_config {
namespace {

const common::json::Value* member(const common::json::Value& v, std::string_view key) {
    for (const auto& m : v.members())
        if (m.key == key) return &m.value;
    return nullptr;
}

common::Result<AccumulatorConfigs> read(const std::string& text, bool index_keys = false) {
    auto node = common::yaml::parse(text);
    EXPECT_TRUE(node.has_value()) << text;
    return AccumulatorConfigs::from_yaml(*node, ReadOptions{"fs_accumulator", index_keys});
}

TEST(AccumulatorConfigs, ReadsEnabledAndKeepsTheSettings) {
    struct Case {
        std::string name, text;
        bool index_keys;
        bool enabled, server, datastore;
    };
    const std::vector<Case> cases = {
        {"empty mapping takes the defaults", "{}", false, false, false, false},
        {"enabled", "{enabled: true}", false, true, false, false},
        {"unknown keys ignored", "{enabled: true, colour: blue, 7: x}", false, true, false, false},
        {"both settings", "{server_configs: {port: 1}, datastore_configs: {folder: /d}}", false, false, true, true},
        {"sequence form", "[true, {port: 1}]", false, true, true, false},
        {"empty sequence", "[]", false, false, false, false},
        {"index keys inside an entry", "{0: true, 2: {folder: /d}, 3: ignored}", true, true, false, true},
        {"integer keys are unknown elsewhere", "{0: true}", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read(c.text, c.index_keys);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->enabled, c.enabled);
        EXPECT_EQ(r->server_configs.section.has_value(), c.server);
        EXPECT_EQ(r->datastore_configs.section.has_value(), c.datastore);
    }
}

TEST(AccumulatorConfigs, KeepsTheSettingsSubtreeAsWritten) {
    auto r = read("enabled: false\nserver_configs:\n  tls: ~\n  port: 8443\n");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_TRUE(r->server_configs.section);
    const auto* port = member(*r->server_configs.section, "port");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->as_string(), "8443");
    EXPECT_TRUE(port->plain());
    const auto* tls = member(*r->server_configs.section, "tls");
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(tls->as_string(), "~");
    EXPECT_TRUE(tls->plain());
}

TEST(AccumulatorConfigs, Refusals) {
    struct Case {
        std::string name, text, error;
    };
    const std::vector<Case> cases = {
        {"quoted boolean", "{enabled: 'true'}",
         "fs_accumulator.enabled: invalid type: string, expected a boolean at line 1 column 11"},
        {"null enabled", "{enabled: ~}", "fs_accumulator.enabled: invalid type: null, expected a boolean"},
        {"number", "{enabled: 1}", "fs_accumulator.enabled: invalid type: integer, expected a boolean"},
        {"repeated key", "{enabled: true, enabled: false}", ""},
        {"section of the wrong kind", "on", "fs_accumulator: invalid type: string, expected struct AccumulatorConfigs"},
        {"server settings not a record", "{server_configs: 8443}",
         "fs_accumulator.server_configs: invalid type: integer, expected struct HttpsServerConfigs"},
        {"datastore settings null", "{datastore_configs: ~}",
         "fs_accumulator.datastore_configs: invalid type: null, expected struct DatastoreConfigs"},
        {"sequence too long", "[true, {}, {}, {}]",
         "fs_accumulator: invalid length 4, expected 3 elements in sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = common::yaml::parse(c.text);
        if (!node) {
            // The document layer already refuses a key given twice.
            EXPECT_TRUE(c.error.empty()) << node.error().message();
            continue;
        }
        auto r = AccumulatorConfigs::from_yaml(*node, ReadOptions{"fs_accumulator"});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
    }
}

TEST(AccumulatorConfigs, DuplicateThroughIndexKey) {
    auto r = read("{enabled: true, 0: false}", true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "fs_accumulator: duplicate field `enabled` at line 1 column 1");
}

TEST(AccumulatorConfigs, CloneSharesNothing) {
    auto r = read("{enabled: true, datastore_configs: {folder: /d}}");
    ASSERT_TRUE(r.has_value());
    AccumulatorConfigs copy = r->clone();
    copy.datastore_configs.section->members().clear();
    copy.enabled = false;
    EXPECT_TRUE(r->enabled);
    EXPECT_NE(member(*r->datastore_configs.section, "folder"), nullptr);
}

}  // namespace
}  // namespace fs_accumulator_server_lib::configs::accumulator_config
