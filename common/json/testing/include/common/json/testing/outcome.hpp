#pragma once
// What a reading gives, as one text a table can hold: "ok " and the value
// written back, or the failure's whole text.

#include <string>

#include "common/json/json.hpp"

namespace common::json::testing {

template <class T>
std::string outcome(const ReadResult<T>& r) {
  if (r) return "ok " + to_json(*r);
  return r.error().text();
}

}  // namespace common::json::testing
