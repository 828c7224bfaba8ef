#pragma once
// The one encoder for values put into a query, a form body or a path
// segment: every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX (upper case),
// so that no value can add, override or reshape a parameter.

#include <string>
#include <string_view>

namespace common::url {

std::string percent_encode_component(std::string_view value);

// The same for a value that fills one path segment: "." and ".." are escaped
// too, so that a value cannot stand for the segment itself or its parent.
std::string percent_encode_path_segment(std::string_view value);

}  // namespace common::url
