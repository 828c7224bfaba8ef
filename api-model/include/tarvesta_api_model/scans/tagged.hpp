#pragma once
// Writing of "$type"-tagged unions: each case is a struct with a `type_tag`
// and a `write_members` overload that appends ",name:value" for each member
// after the tag. Adding a case to a union is one struct, one overload and one
// entry in the union's variant.

#include <string>
#include <variant>

#include "common/json/json.hpp"
#include "common/json/writer.hpp"
#include "common/utils/result.hpp"

namespace tarvesta_api_model::scans::detail {

// A case described as a common::json record: its members after the tag.
template <class C>
    requires common::json::Described<C>
common::Result<void> write_members(std::string& out, const C& c) {
    bool first = false;
    common::json::detail::write_record_members(out, c, common::json::meta_of<C>, first);
    return {};
}

template <class... Cases>
common::Result<void> write_tagged(std::string& out, const std::variant<Cases...>& value) {
    return std::visit(
        [&out](const auto& c) -> common::Result<void> {
            out += "{\"$type\":";
            common::json::write_string(out, c.type_tag);
            if (auto r = write_members(out, c); !r) return r;
            out += '}';
            return {};
        },
        value);
}

}  // namespace tarvesta_api_model::scans::detail
