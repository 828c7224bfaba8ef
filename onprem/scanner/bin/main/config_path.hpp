#pragma once

#include <string>

namespace tarvesta_scanner {

// True when `path` (links followed) is a regular file that opens for reading.
// The file is closed again at once; nothing is read from it.
bool is_readable_regular_file(const std::string& path);

}  // namespace tarvesta_scanner
