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

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>
#include <type_traits>

namespace common::json::detail {

constexpr std::uint32_t name_hash(std::string_view n) {
  std::uint32_t h = 2166136261u;
  for (char c : n) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// An open-addressing table of a union's variant names, built at compile time
// from its description: a name is found with one hash and about one
// comparison, where the union has many variants (algorithms have 29).
template <std::size_t N>
struct NameTable {
  static constexpr std::size_t capacity = [] {
    std::size_t c = 4;
    while (c < 2 * N) c *= 2;
    return c;
  }();
  std::int16_t slots[capacity];

  constexpr explicit NameTable(const std::array<std::string_view, N>& names) : slots{} {
    for (auto& s : slots) s = -1;
    for (std::size_t i = 0; i < N; ++i) {
      std::size_t at = name_hash(names[i]) & (capacity - 1);
      while (slots[at] >= 0) at = (at + 1) & (capacity - 1);
      slots[at] = static_cast<std::int16_t>(i);
    }
  }
};

// Below this many names a plain scan is as quick.
inline constexpr std::size_t name_table_threshold = 8;

// The names of a union's variants in declaration order.
struct UnionNames {
  std::string_view type_name;
  std::span<const std::string_view> names;
  const std::int16_t* slots = nullptr;  // a NameTable of the names, when there are many
  std::size_t mask = 0;

  int find(std::string_view n) const {
    if (slots) {
      for (std::size_t at = name_hash(n) & mask;; at = (at + 1) & mask) {
        const int i = slots[at];
        if (i < 0) return -1;
        const std::string_view name = names[static_cast<std::size_t>(i)];
        if (name.size() == n.size() && same_bytes(name.data(), n.data(), n.size())) return i;
      }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].size() == n.size() && same_bytes(names[i].data(), n.data(), n.size()))
        return static_cast<int>(i);
    }
    return -1;
  }
  std::string unknown(std::string_view n) const { return msg::unknown_variant(n, names); }
};

// The names of the description of T (a union or an enumeration), with its table.
template <class T, std::size_t N>
inline constexpr NameTable<N> name_table_of = NameTable<N>(meta_of<T>.names);

// The names of a description; with the table when they are T's own
// description's names (a reader may be handed another description).
template <class T, std::size_t N>
UnionNames names_of(std::string_view type_name, const std::array<std::string_view, N>& names) {
  UnionNames u{type_name, std::span<const std::string_view>(names.data(), N)};
  if constexpr (N >= name_table_threshold && Described<T>) {
    if constexpr (requires { meta_of<T>.names.size() == N; }) {
      if constexpr (std::tuple_size_v<std::remove_cvref_t<decltype(meta_of<T>.names)>> == N) {
        if (names.data() == meta_of<T>.names.data()) {
          u.slots = name_table_of<T, N>.slots;
          u.mask = NameTable<N>::capacity - 1;
        }
      }
    }
  }
  return u;
}

}  // namespace common::json::detail
