#pragma once
// Query parameters of the key-management list requests.

#include <string_view>

namespace korbo::api_model::generated {

// The direction of a list's sort: "asc" or "desc" in the query.
enum class SortOrder { Ascending, Descending };
constexpr std::string_view to_string(SortOrder o) { return o == SortOrder::Ascending ? "asc" : "desc"; }

}  // namespace korbo::api_model::generated
