#pragma once
// Relays what an external scanning program prints into the agent's log. A
// line in the programs' own layout ("[main] LEVEL logger - message") keeps its
// level and message; any other line is logged whole at INFO.

#include <string>
#include <string_view>
#include <vector>

namespace qnlscnr::scanner {

// Writes one record of `target` per line of `text`; cannot fail.
void relay_scanner_log(std::string_view target, std::string_view text);

// What to mask in a program's relayed lines, each added to `secrets`.
// For a credential the program was handed: the value and its URL encodings.
void add_secret_forms(std::vector<std::string>& secrets, std::string_view value);
// For the user name and password of a URL text it was handed: as written,
// decoded, and encoded as above.
void add_userinfo_forms(std::vector<std::string>& secrets, std::string_view url_text);
// The values of the agent's variables that settings are read from (raw and
// resolved): every program inherits them.
void add_inherited_secrets(std::vector<std::string>& secrets);

}  // namespace qnlscnr::scanner

namespace qnlscnr::scanner::container {
void parse_scanner_log(std::string_view text);
}

namespace qnlscnr::scanner::source_code {
void parse_scanner_log(std::string_view text);
}
