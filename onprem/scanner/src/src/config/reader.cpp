/*
 * Turns YAML nodes into strings, UUIDs and per-field node pointers, with errors that carry the key
 * path, line and column. read_fields takes a record written as a mapping or as a sequence and
 * returns one slot per declared field, null where nothing was given. The pointers refer into the
 * node passed in, which must outlive them. Mode decides whether a plain scalar such as 5 may serve
 * as text.
 */
#include "reader.hpp"

namespace qnlscnr::config::detail {

namespace {

using common::yaml::TypedScalar;
using Type = TypedScalar::Type;

common::Error invalid_length(const Path& path, std::size_t len, std::string_view expecting, std::size_t n,
                             const Node& at) {
    return error_at(path,
                    "invalid length " + std::to_string(len) + ", expected " + std::string(expecting) + " with " +
                        std::to_string(n) + (n == 1 ? " element" : " elements"),
                    at);
}

// The text of a mapping key as the record's field name, if it is one.
std::optional<std::string_view> key_name(const Node& key, Mode mode) {
    if (!key.is_scalar()) return std::nullopt;
    // An unquoted key 1 is typed as a number here, so it is no name; read_fields may still take it
    // as a field index.
    if (mode == Mode::buffered && key.typed().type != Type::string) return std::nullopt;
    return std::string_view(key.text());
}

common::Result<std::vector<const Node*>> fields_from_items(std::span<const Node> items, const Path& path,
                                                           std::string_view expecting,
                                                           std::span<const FieldSpec> fields, const Node& at) {
    if (items.size() > fields.size()) return common::make_unexpected(invalid_length(path, items.size(), expecting, fields.size(), at));
    std::vector<const Node*> out(fields.size(), nullptr);
    // Items match fields by position. With three fields of which only the last has a default, two
    // items give two pointers and a null, while one item fails with length 1.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < items.size())
            out[i] = &items[i];
        else if (!fields[i].has_default)
            return common::make_unexpected(invalid_length(path, items.size(), expecting, fields.size(), at));
    }
    return out;
}

}  // namespace

common::Error error_at(const Path& path, std::string_view what, const Node& at) {
    std::string msg;
    // At the document root the path is empty, and the message then starts without a prefix.
    if (!path.text().empty()) msg = path.text() + ": ";
    msg += what;
    msg += " at line " + std::to_string(at.mark().line) + " column " + std::to_string(at.mark().column);
    return common::Error(std::move(msg));
}

common::Error invalid_type(const Path& path, const Node& node, std::string_view expected) {
    return error_at(path, "invalid type: " + std::string(common::yaml::kind_name(node)) + ", expected " +
                              std::string(expected), node);
}

common::Error missing_field(const Path& path, std::string_view name, const Node& record) {
    return error_at(path, "missing field `" + std::string(name) + "`", record);
}

common::Result<std::string> read_text(const Node& node, Mode mode, const Path& path) {
    if (!node.is_scalar() || (mode == Mode::buffered && node.typed().type != Type::string))
        return common::make_unexpected(invalid_type(path, node, "a string"));
    return node.text();
}

common::Result<common::text::Uuid> read_uuid(const Node& node, Mode mode, const Path& path) {
    auto text = read_text(node, mode, path);
    if (!text) return common::make_unexpected(std::move(text).error());
    auto uuid = common::text::Uuid::parse(*text);
    if (!uuid) return common::make_unexpected(error_at(path, "invalid UUID: " + uuid.error().message(), node));
    return *uuid;
}

common::Result<std::vector<const Node*>> read_fields(const Node& node, Mode mode, const Path& path,
                                                     const RecordShape& shape, std::string_view skip_key) {
    const auto& fields = shape.fields;
    if (node.is_sequence()) return fields_from_items(node.items(), path, shape.expecting, fields, node);
    if (!node.is_mapping()) return common::make_unexpected(invalid_type(path, node, shape.expecting));
    std::vector<const Node*> out(fields.size(), nullptr);
    for (const auto& [key, value] : node.entries()) {
        std::optional<std::size_t> index;
        if (auto name = key_name(key, mode)) {
            // Skipped before the lookup, so this key fills no slot and cannot count as a
            // duplicate, even if a field has the same name.
            if (!skip_key.empty() && *name == skip_key) continue;
            for (std::size_t i = 0; i < fields.size() && !index; ++i)
                if (fields[i].name == *name || (!fields[i].alias.empty() && fields[i].alias == *name)) index = i;
        } else if (mode == Mode::buffered && key.is_scalar() &&
                   key.typed().type == Type::unsigned_integer && key.typed().u64 < fields.size()) {
            // Indexes count from zero in declaration order: the key 0 selects the first field.
            index = static_cast<std::size_t>(key.typed().u64);
        }
        // Unknown keys are ignored rather than refused.
        if (!index) continue;
        // Slots belong to fields, not spellings, so giving both a name and its alias is a
        // duplicate too.
        if (out[*index]) return common::make_unexpected(error_at(path, "duplicate field `" + std::string(fields[*index].name) + "`", key));
        out[*index] = &value;
    }
    // Unlike a short sequence, a mapping that lacks a required field does not fail here: the slot
    // stays null and the caller has to check it.
    return out;
}

}  // namespace qnlscnr::config::detail
