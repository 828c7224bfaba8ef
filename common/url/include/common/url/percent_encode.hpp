#pragma once
// The one encoder for values put into a query, a form body or a path
// segment: every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX (upper case),
// so that no value can add, override or reshape a parameter.

#include <string>
#include <string_view>
#include <vector>

namespace common::url {

std::string percent_encode_component(std::string_view value);

// The same for a value that fills one path segment: "." and ".." are escaped
// too, so that a value cannot stand for the segment itself or its parent.
std::string percent_encode_path_segment(std::string_view value);

// Each %XX decoded (either case of hex); other bytes, and a "%" not followed
// by two hex digits, as they are.
std::string percent_decode(std::string_view value);

// The texts a program may print for `value` once it has put it into a URL:
// the value itself, encoded as above and as URL user-info, each with upper-
// and lower-case hex. No two alike.
std::vector<std::string> url_encoded_forms(std::string_view value);

}  // namespace common::url
