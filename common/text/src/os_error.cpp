#include "common/text/os_error.hpp"

#include <cstring>

namespace common::text {

std::string os_error_description(int errnum) {
    char buf[256];
    // GNU strerror_r: returns either buf or a static string.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return std::string(text);
}

std::string os_error_text(int errnum) {
    std::string out = os_error_description(errnum);
    out += " (os error ";
    out += std::to_string(errnum);
    out += ')';
    return out;
}

}  // namespace common::text
