// What a record or union reader expects, turned into message text only when
// a reading fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json/describe.hpp"
#include "common/json/error.hpp"

namespace common::json::detail {

struct RecordTexts {
  std::string_view type_name;
  std::string_view variant;  // non-empty: a union variant's members
  std::size_t fields = 0;

  std::string expecting() const {
    return variant.empty() ? msg::struct_text(type_name) : msg::struct_variant_text(type_name, variant);
  }
  std::string array_expecting() const {
    return variant.empty() ? msg::struct_array_text(type_name, fields)
                           : msg::struct_variant_array_text(type_name, variant, fields);
  }
};

}  // namespace common::json::detail

#include <cstring>
#include <span>

namespace common::json::detail {

// The names of a union's variants in declaration order.
struct UnionNames {
  std::string_view type_name;
  std::span<const std::string_view> names;

  int find(std::string_view n) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].size() == n.size() && same_bytes(names[i].data(), n.data(), n.size()))
        return static_cast<int>(i);
    }
    return -1;
  }
  std::string unknown(std::string_view n) const { return msg::unknown_variant(n, names); }
};

}  // namespace common::json::detail
