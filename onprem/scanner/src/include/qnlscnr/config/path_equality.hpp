#pragma once
// Paths compared as paths, without touching the file system.

#include <string_view>

namespace qnlscnr::config {

// Equal component by component: repeated and trailing separators and "."
// components after the first make no difference; "..", links and letter
// case are kept.
bool same_path(std::string_view a, std::string_view b);

}  // namespace qnlscnr::config
