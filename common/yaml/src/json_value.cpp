/*
 * Copies a YAML tree into the JSON framework's buffered value, node by node. convert() fills a
 * slot its caller has already placed in the parent, so no subtree is built apart and moved in
 * afterwards. The first key that is not a scalar stops the whole conversion, and to_json_value()
 * then returns only the error.
 */
#include "common/yaml/json_value.hpp"

namespace common::yaml {

namespace {

Result<void> convert(const Node& node, json::Value& out) {
    switch (node.kind()) {
        case NodeKind::scalar:
            // Only plain, untagged scalars stay open to typing: `5` may later be read as a number,
            // `"5"` and `!x 5` are strings.
            out = node.style() == ScalarStyle::plain && node.tag().empty() ? json::Value::make_plain_scalar(node.text())
                                                                            : json::Value::make_string(node.text());
            break;
        case NodeKind::sequence: {
            out = json::Value::make_array();
            out.items().reserve(node.items().size());
            for (const auto& item : node.items()) {
                out.items().emplace_back();
                if (auto r = convert(item, out.items().back()); !r) return r;
            }
            break;
        }
        case NodeKind::mapping: {
            out = json::Value::make_object();
            out.members().reserve(node.entries().size());
            for (const auto& [key, value] : node.entries()) {
                if (!key.is_scalar())
                    return fail("a mapping key must be a scalar at line " + std::to_string(key.mark().line) +
                                " column " + std::to_string(key.mark().column));
                out.members().push_back(
                    json::Member{key.text(), {}, key.style() == ScalarStyle::plain && key.tag().empty()});
                // The member goes in with an empty value, which is then filled in place.
                if (auto r = convert(value, out.members().back().value); !r) return r;
            }
            break;
        }
    }
    // Set last, because each case above replaces `out` as a whole.
    out.set_tag(node.tag());
    out.set_position(static_cast<std::uint32_t>(node.mark().line), static_cast<std::uint32_t>(node.mark().column));
    return {};
}

}  // namespace

Result<json::Value> to_json_value(const Node& node) {
    json::Value out;
    if (auto r = convert(node, out); !r) return make_unexpected(std::move(r).error());
    return out;
}

}  // namespace common::yaml
