// Text forms used inside messages; the shared text helpers provide them.
#pragma once

#include <string>
#include <string_view>

namespace common::json::detail {

std::string debug_quote(std::string_view s);
std::string float_plain(double v);
std::string float_exponent(double v);

}  // namespace common::json::detail
