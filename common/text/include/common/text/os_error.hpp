#pragma once
// Display text of an operating-system error number.

#include <string>

namespace common::text {

// The system's description followed by " (os error N)",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);

// The system's description alone, e.g. "No such file or directory".
std::string os_error_description(int errnum);

}  // namespace common::text
