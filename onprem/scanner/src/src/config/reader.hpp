#pragma once
// Reading the top-level configuration sections and the on-premises entry
// from the YAML tree; every other record is read through its description
// (described.hpp). The top-level sections are read directly, where a text
// field takes any scalar's text as written; connection entries are read
// buffered, where plain scalars are typed first.
// Messages are "<key path>: <what> at line L column C" and name the kind of a
// wrong value, never its content, so no secret reaches an error text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "common/yaml/node.hpp"
#include "qnlscnr/config/config_value.hpp"

// Binds `var` to the value of a Result expression, or returns its error.
#define CONFIG_TRY(var, expr)                                                            \
    auto var##_result = (expr);                                                          \
    if (!var##_result) return common::make_unexpected(std::move(var##_result).error()); \
    auto var = std::move(var##_result).value()

namespace qnlscnr::config::detail {

using common::yaml::Node;

enum class Mode { direct, buffered };

class Path {
public:
    Path() = default;
    Path key(std::string_view k) const { return Path(text_.empty() ? std::string(k) : text_ + "." + std::string(k)); }
    Path index(std::size_t i) const { return Path(text_ + "[" + std::to_string(i) + "]"); }
    const std::string& text() const { return text_; }

private:
    explicit Path(std::string t) : text_(std::move(t)) {}
    std::string text_;
};

common::Error error_at(const Path& path, std::string_view what, const Node& at);
common::Error invalid_type(const Path& path, const Node& node, std::string_view expected);

// Absent, or null (`~`, `null`, empty) where null stands for absent.
inline bool absent(const Node* n) { return n == nullptr || n->is_null(); }

common::Result<std::string> read_text(const Node& node, Mode mode, const Path& path);
common::Result<common::text::Uuid> read_uuid(const Node& node, Mode mode, const Path& path);

struct FieldSpec {
    std::string_view name;
    bool has_default = false;  // may be left off the end of the sequence form
    std::string_view alias = {};
};

struct RecordShape {
    std::string_view expecting;  // "struct OstraConfig"
    std::span<const FieldSpec> fields;
};

// The value node of each field (null when absent), from a mapping or from a
// sequence of the values in field order. Unknown keys are skipped. Read
// buffered, a key may also be the field's index.
common::Result<std::vector<const Node*>> read_fields(const Node& node, Mode mode, const Path& path,
                                                     const RecordShape& shape, std::string_view skip_key = {});

common::Error missing_field(const Path& path, std::string_view name, const Node& record);

// A required field: its value, or the missing-field error.
inline common::Result<const Node*> required(const std::vector<const Node*>& fields, std::size_t i,
                                            const FieldSpec* specs, const Path& path, const Node& record) {
    if (!fields[i]) return common::make_unexpected(missing_field(path, specs[i].name, record));
    return fields[i];
}

}  // namespace qnlscnr::config::detail
