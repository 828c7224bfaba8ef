// A pointer-width unsigned integer: 64 bits wide like u64, but named "usize"
// in messages wherever it stands (list elements included, which a member's
// .expecting() cannot reach).
#pragma once

#include <cstdint>
#include <string>

#include "common/json/describe.hpp"
#include "common/json/writer.hpp"

namespace common::json {

struct Usize {
  std::uint64_t value = 0;
  constexpr Usize() = default;
  constexpr Usize(std::uint64_t v) : value(v) {}
  constexpr operator std::uint64_t() const { return value; }
};

inline constexpr std::string_view usize_name = "usize";

template <>
struct Codec<Usize> {
  template <class Src>
  static bool read(Src& src, Usize& out) {
    return src.read_int(out.value, usize_name);
  }
  static void write(std::string& out, const Usize& v) { write_integer(out, v.value); }
};

}  // namespace common::json
