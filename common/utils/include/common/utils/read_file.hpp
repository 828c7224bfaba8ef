#pragma once
// The whole content of a file, read in one blocking loop; callers word the
// failure themselves from the `errno` value.

#include <string>

#include "common/utils/result.hpp"

namespace common::utils {

Result<std::string, int> read_file(const std::string& path);

}  // namespace common::utils
