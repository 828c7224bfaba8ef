#include "fs_accumulator_server_lib/configs/accumulator_config.hpp"

#include <array>
#include <string>

namespace fs_accumulator_server_lib::configs::accumulator_config {

namespace {

using common::yaml::Node;
using Type = common::yaml::TypedScalar::Type;

constexpr std::array<std::string_view, 3> kFields = {"enabled", "server_configs", "datastore_configs"};
constexpr std::array<std::string_view, 3> kExpecting = {"a boolean", "struct HttpsServerConfigs",
                                                        "struct DatastoreConfigs"};

// Same shape as the configuration reader's texts: "<path>: <what> at line L column C".
common::Error error_at(std::string_view path, std::string_view key, const std::string& what, const Node& at) {
    std::string msg(path);
    if (!key.empty()) {
        if (!msg.empty()) msg += '.';
        msg += key;
    }
    if (!msg.empty()) msg += ": ";
    msg += what;
    msg += " at line " + std::to_string(at.mark().line) + " column " + std::to_string(at.mark().column);
    return common::Error(std::move(msg));
}

common::Error invalid_type(std::string_view path, std::string_view key, const Node& node, std::string_view expected) {
    return error_at(path, key, "invalid type: " + std::string(common::yaml::kind_name(node)) + ", expected " + std::string(expected), node);
}

std::optional<std::size_t> field_of(const Node& key, bool index_keys) {
    if (!key.is_scalar()) return std::nullopt;
    const auto typed = key.typed();
    if (index_keys && typed.type == Type::unsigned_integer)
        return typed.u64 < kFields.size() ? std::optional<std::size_t>(typed.u64) : std::nullopt;
    if (index_keys && typed.type != Type::string) return std::nullopt;
    for (std::size_t i = 0; i < kFields.size(); ++i)
        if (kFields[i] == key.text()) return i;
    return std::nullopt;
}

}  // namespace

common::Result<AccumulatorConfigs> AccumulatorConfigs::from_yaml(const Node& node, const ReadOptions& options) {
    std::array<const Node*, 3> values{};
    if (node.is_sequence()) {
        if (node.items().size() > kFields.size())
            return common::make_unexpected(error_at(options.path, {}, "invalid length " + std::to_string(node.items().size()) +
                                                                     ", expected struct AccumulatorConfigs with 3 elements", node));
        for (std::size_t i = 0; i < node.items().size(); ++i) values[i] = &node.items()[i];
    } else if (node.is_mapping()) {
        for (const auto& [key, value] : node.entries()) {
            const auto i = field_of(key, options.index_keys);
            if (!i) continue;
            if (values[*i]) return common::make_unexpected(error_at(options.path, {}, "duplicate field `" + std::string(kFields[*i]) + "`", key));
            values[*i] = &value;
        }
    } else {
        return common::make_unexpected(invalid_type(options.path, {}, node, "struct AccumulatorConfigs"));
    }

    AccumulatorConfigs out;
    if (const Node* v = values[0]) {
        if (!v->is_scalar() || v->typed().type != Type::boolean)
            return common::make_unexpected(invalid_type(options.path, kFields[0], *v, kExpecting[0]));
        out.enabled = v->typed().boolean;
    }
    for (std::size_t i = 1; i < kFields.size(); ++i) {
        const Node* v = values[i];
        if (!v) continue;
        if (!v->is_mapping() && !v->is_sequence())
            return common::make_unexpected(invalid_type(options.path, kFields[i], *v, kExpecting[i]));
        (i == 1 ? out.server_configs.section : out.datastore_configs.section) = *v;
    }
    return out;
}

}  // namespace fs_accumulator_server_lib::configs::accumulator_config
