// A JSON value kept as its compact text: one buffer where a buffered value
// would be a tree of small allocations (large opaque documents, values copied
// through unread). Read on every route as the writer writes the value read
// (members in order, duplicates included; the nesting limit applies as to a
// buffered value), and written back as it stands.
#pragma once

#include <string>
#include <utility>

#include "common/json/describe.hpp"
#include "common/json/value.hpp"

namespace common::json {

class RawJson {
 public:
  RawJson() : text_("null") {}
  // The compact text of a buffered value.
  RawJson(const Value& v) { write_buffered(text_, v); }

  const std::string& text() const { return text_; }
  // For readers that build the text themselves; it must stay one JSON value.
  std::string& text() { return text_; }

  friend bool operator==(const RawJson&, const RawJson&) = default;

 private:
  std::string text_;
};

template <>
struct Codec<RawJson> {
  template <class Src>
  static bool read(Src& src, RawJson& out) {
    out.text().clear();
    return src.compact(out.text());
  }
  static void write(std::string& out, const RawJson& v) { out += v.text(); }
};

}  // namespace common::json
