#pragma once
// The identifier of a key or an encrypted column that has none of its own.

#include <string>
#include <string_view>

namespace qnlscnr::scanner::database {

// SHA-256 of the text's bytes, 64 upper-case hexadecimal digits.
std::string key_id_digest(std::string_view text);

}  // namespace qnlscnr::scanner::database
