#pragma once

#include <string_view>

namespace common::http {

// The registered reason phrase of a status code, or "<unknown status code>".
std::string_view reason_phrase(unsigned status);

}  // namespace common::http
