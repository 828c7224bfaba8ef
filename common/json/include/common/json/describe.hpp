// Record descriptions: one table per type, written once, drives reading on
// every route and writing. See json.hpp for a worked example.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace common::json {

// Argument of the description hook found by argument-dependent lookup:
//   constexpr auto json_meta(common::json::Tag<MyType>) { return common::json::record<MyType>(...); }
template <class T>
struct Tag {
  using type = T;
};

// Customisation point for types that read and write themselves:
//   template <> struct common::json::Codec<Uuid> {
//     template <class Src> static bool read(Src& src, Uuid& out);
//     static void write(std::string& out, const Uuid& v);
//   };
template <class T>
struct Codec;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

struct NoDefault {};
struct ValueDefault {};

// Equality of two byte runs of the same length, inlined: names are short and
// a library call costs more than the comparison.
[[gnu::always_inline]] constexpr bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (std::is_constant_evaluated()) {
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  // Whole words, the last one overlapping the one before; no byte loop
  // from four bytes on.
  if (n >= 8) {
    std::uint64_t x;
    std::uint64_t y;
    for (; n > 8; a += 8, b += 8, n -= 8) {
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t z;
    std::uint32_t w;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&z, a + n - 4, 4);
    std::memcpy(&w, b + n - 4, 4);
    return ((x ^ y) | (z ^ w)) == 0;
  }
  for (; n != 0; ++a, ++b, --n)
    if (*a != *b) return false;
  return true;
}

constexpr bool needs_escape(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '"' || c == '\\') return true;
  }
  return false;
}

enum class DescKind : std::uint8_t { record, external_union, internal_union, untagged_union, enumeration };
enum class VariantKind : std::uint8_t { unit, newtype, structure };

}  // namespace detail

// One member of a record.
template <class T, class M, class D = detail::NoDefault, bool Flat = false>
struct Field {
  using owner_type = T;
  using member_type = M;
  using default_type = D;

  std::string_view name;
  M T::*ptr;
  std::array<std::string_view, 3> aliases{};
  std::size_t alias_count = 0;
  D def{};
  bool omit_none = false;
  std::string_view integer_text{};  // expecting text of an integer member ("usize")
  bool name_needs_escape = false;
  bool is_secret = false;
  bool tag_as_text = false;
  bool is_write_only = false;

  static constexpr bool is_flatten = Flat;
  static constexpr bool has_default = !std::is_same_v<D, detail::NoDefault>;
  static constexpr bool is_optional = detail::is_optional<M>::value;

  // A second name under which the member is also read.
  constexpr Field alias(std::string_view a) const {
    Field f = *this;
    f.aliases[f.alias_count++] = a;
    return f;
  }
  // An absent optional member is left out when written (default: written as null).
  constexpr Field skip_if_none() const {
    Field f = *this;
    f.omit_none = true;
    return f;
  }
  // A credential: failures inside it never quote the text that was found.
  constexpr Field secret() const {
    Field f = *this;
    f.is_secret = true;
    return f;
  }
  // A union member read directly (BufferedOptions::direct_plain_scalars):
  // its plain tag is the text as written, never a variant's position.
  constexpr Field tag_as_written() const {
    Field f = *this;
    f.tag_as_text = true;
    return f;
  }
  // Written like any member but never read: its name is skipped like an
  // unknown member's. Such members come last and take no place in the array form.
  constexpr Field write_only() const {
    Field f = *this;
    f.is_write_only = true;
    return f;
  }
  // Names an integer member's width differently in messages ("usize").
  constexpr Field expecting(std::string_view text) const {
    Field f = *this;
    f.integer_text = text;
    return f;
  }
  // The member's fields stand among the enclosing object's members.
  constexpr Field<T, M, D, true> flatten() const {
    return {name, ptr, aliases, alias_count, def, omit_none, integer_text, name_needs_escape, is_secret, tag_as_text, is_write_only};
  }
  // Absent (or left off at the end of the array form): a value-initialised member.
  constexpr Field<T, M, detail::ValueDefault, Flat> defaulted() const {
    return {name, ptr, aliases, alias_count, {}, omit_none, integer_text, name_needs_escape, is_secret, tag_as_text, is_write_only};
  }
  // Absent: the member takes make().
  template <class F>
  constexpr Field<T, M, F, Flat> default_to(F make) const {
    return {name, ptr, aliases, alias_count, make, omit_none, integer_text, name_needs_escape, is_secret, tag_as_text, is_write_only};
  }

  constexpr bool matches(std::string_view key) const {
    if (is_write_only) return false;
    if (key.size() == name.size() && detail::same_bytes(key.data(), name.data(), key.size())) return true;
    for (std::size_t i = 0; i < alias_count; ++i) {
      if (key == aliases[i]) return true;
    }
    return false;
  }
  M make_default() const {
    if constexpr (std::is_same_v<D, detail::ValueDefault>) {
      return M{};
    } else if constexpr (has_default) {
      return def();
    } else {
      return M{};
    }
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*ptr) {
  Field<T, M> f{name, ptr};
  f.name_needs_escape = detail::needs_escape(name);
  return f;
}

template <class T, class... F>
struct RecordDesc {
  using type = T;
  static constexpr detail::DescKind kind = detail::DescKind::record;
  static constexpr std::size_t size = sizeof...(F);
  static constexpr bool has_flatten = (false || ... || F::is_flatten);
  std::string_view name;
  std::tuple<F...> fields;
  // Buffered route: a plain YAML key that is neither text nor an unsigned
  // integer refuses the record instead of being skipped.
  bool refuse_other_keys = false;
  // Array form: every position must be given, defaults apply to the object form only.
  bool array_every_position = false;
  // Read from objects only, and named "struct variant <name>::<variant>" in
  // messages: a form with named members of an untagged union.
  bool object_form_only = false;
  std::string_view variant{};

  // Members that are read (write-only members take no place in the array form).
  static constexpr std::size_t read_size(const std::tuple<F...>& fs) {
    return std::apply([](const auto&... f) { return (std::size_t{0} + ... + std::size_t{!f.is_write_only}); }, fs);
  }

  constexpr RecordDesc keys_are_names_or_indexes() const {
    RecordDesc d = *this;
    d.refuse_other_keys = true;
    return d;
  }
  constexpr RecordDesc every_position_in_array() const {
    RecordDesc d = *this;
    d.array_every_position = true;
    return d;
  }
  // `name` is then the union's name, `variant_name` the form's.
  constexpr RecordDesc objects_only(std::string_view variant_name) const {
    RecordDesc d = *this;
    d.object_form_only = true;
    d.variant = variant_name;
    return d;
  }
};

// A record: a JSON object of named members, or an array of the member values
// in declaration order.
template <class T, class... F>
constexpr RecordDesc<T, F...> record(std::string_view name, F... fields) {
  return RecordDesc<T, F...>{name, std::tuple<F...>(fields...), false, false, false, {}};
}

// ---- union variants (alternatives of a std::variant, named by type, or by
// position where one type stands for several variants)
inline constexpr std::size_t by_type = static_cast<std::size_t>(-1);

template <class A, std::size_t P = by_type>
struct UnitAlt {
  using alt_type = A;
  static constexpr detail::VariantKind kind = detail::VariantKind::unit;
  static constexpr std::size_t position = P;
  std::string_view name;
};
template <class A>
struct UnitValueAlt {
  using alt_type = A;
  static constexpr detail::VariantKind kind = detail::VariantKind::unit;
  static constexpr std::size_t position = by_type;
  std::string_view name;
  A value;
};
template <class A, std::size_t P = by_type>
struct NewtypeAlt {
  using alt_type = A;
  static constexpr detail::VariantKind kind = detail::VariantKind::newtype;
  static constexpr std::size_t position = P;
  std::string_view name;
};
template <class A, std::size_t P = by_type>
struct StructAlt {
  using alt_type = A;
  static constexpr detail::VariantKind kind = detail::VariantKind::structure;
  static constexpr std::size_t position = P;
  std::string_view name;
  std::string_view text_name;  // the variant's name in messages ("Aes")
};

// A variant without payload held as the empty alternative A.
template <class A>
constexpr UnitAlt<A> unit(std::string_view name) { return {name}; }
// A variant without payload held as the alternative A with this value (an
// enumeration alternative can stand for many such variants).
template <class A>
constexpr UnitValueAlt<A> unit_value(std::string_view name, A value) { return {name, value}; }
// A variant with a single payload of type A.
template <class A>
constexpr NewtypeAlt<A> newtype(std::string_view name) { return {name}; }
// A variant with member payload: A is a record described on its own; its
// messages name it "struct variant <Union>::<text_name>".
template <class A>
constexpr StructAlt<A> struct_variant(std::string_view name, std::string_view text_name) { return {name, text_name}; }

// The same, held as the std::variant's alternative at position P (of type A):
// for unions whose variants share a payload type. A variant named by type
// must be the only alternative of that type.
template <std::size_t P, class A>
constexpr UnitAlt<A, P> unit_at(std::string_view name) { return {name}; }
template <std::size_t P, class A>
constexpr NewtypeAlt<A, P> newtype_at(std::string_view name) { return {name}; }
template <std::size_t P, class A>
constexpr StructAlt<A, P> struct_variant_at(std::string_view name, std::string_view text_name) {
  return {name, text_name};
}

template <class T, detail::DescKind K, class... V>
struct UnionDesc {
  using type = T;
  static constexpr detail::DescKind kind = K;
  static constexpr std::size_t size = sizeof...(V);
  std::string_view name;
  std::string_view tag;  // internally tagged unions only
  std::tuple<V...> variants;
  std::array<std::string_view, sizeof...(V)> names;
};

// Externally tagged union: a variant name as a JSON text, or an object with
// one member named after the variant holding its payload.
template <class T, class... V>
constexpr UnionDesc<T, detail::DescKind::external_union, V...> external_union(std::string_view name, V... v) {
  return {name, {}, std::tuple<V...>(v...), {v.name...}};
}
// Internally tagged union: the `tag` member names the variant; the variant's
// members stand beside it.
template <class T, class... V>
constexpr UnionDesc<T, detail::DescKind::internal_union, V...> internal_union(std::string_view name,
                                                                             std::string_view tag, V... v) {
  return {name, tag, std::tuple<V...>(v...), {v.name...}};
}

// Untagged union over a std::variant: the alternatives are tried in order.
template <class T>
struct UntaggedDesc {
  using type = T;
  static constexpr detail::DescKind kind = detail::DescKind::untagged_union;
  std::string_view name;
};
template <class T>
constexpr UntaggedDesc<T> untagged_union(std::string_view name) { return {name}; }

// Enumeration over an enum type whose values are 0..N-1 in declaration order.
template <class E, std::size_t N>
struct EnumDesc {
  using type = E;
  static constexpr detail::DescKind kind = detail::DescKind::enumeration;
  static constexpr std::size_t size = N;
  std::string_view name;
  std::array<std::string_view, N> names;
  // Read from a JSON string only, its ASCII letters matched without case;
  // an unknown name lists `listed` (written forms stay `names`).
  bool ignore_ascii_case = false;
  std::array<std::string_view, N> listed{};
  // In buffered YAML content, a plain integer key of the one-entry mapping
  // form names the value by its index (0 <= i < N).
  bool index_keys = false;

  constexpr EnumDesc ascii_case_insensitive(std::array<std::string_view, N> listed_names) const {
    EnumDesc d = *this;
    d.ignore_ascii_case = true;
    d.listed = listed_names;
    return d;
  }
  constexpr EnumDesc ascii_case_insensitive() const { return ascii_case_insensitive(names); }
  constexpr EnumDesc with_index_keys() const {
    EnumDesc d = *this;
    d.index_keys = true;
    return d;
  }
};
template <class E, class... S>
constexpr EnumDesc<E, sizeof...(S)> enumeration(std::string_view name, S... names) {
  return {name, {std::string_view(names)...}, false, {}, false};
}

// ---- lookup
template <class T>
concept Described = requires { json_meta(Tag<T>{}); };

template <class T>
inline constexpr auto meta_of = json_meta(Tag<T>{});

template <class T>
concept HasCodec = requires { sizeof(Codec<T>); };

}  // namespace common::json
