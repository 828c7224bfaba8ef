// A named table of record types, each readable on the three routes.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/json/json.hpp"

namespace json_read {

enum class Route { plain, tracked, buffered };

struct Outcome {
  bool ok = false;
  std::string text;  // the record written back compactly, or the error text
};

struct TypeEntry {
  std::string_view name;
  Outcome (*read)(Route route, std::string_view input);
};

template <class T>
Outcome read_as(Route route, std::string_view input) {
  auto finish = [](const common::json::ReadResult<T>& r) {
    if (r) return Outcome{true, common::json::to_json(*r)};
    return Outcome{false, r.error().text()};
  };
  switch (route) {
    case Route::plain: return finish(common::json::read_plain<T>(input));
    case Route::tracked: return finish(common::json::read_tracked<T>(input));
    case Route::buffered: break;
  }
  auto v = common::json::parse_value(input);
  if (!v) return Outcome{false, v.error().text()};
  return finish(common::json::read_buffered<T>(*v));
}

template <class T>
constexpr TypeEntry type(std::string_view name) {
  return TypeEntry{name, &read_as<T>};
}

std::span<const TypeEntry> types();
// The filesystem agents' records, after the framework's samples (own
// translation unit).
std::span<const TypeEntry> found_object_types();
// The key-management service's records, last (own translation unit).
std::span<const TypeEntry> key_management_types();
const TypeEntry* find_type(std::string_view name);

}  // namespace json_read
