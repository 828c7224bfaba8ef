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

// `line` with every occurrence of each non-empty secret replaced by "***".
std::string mask_secrets(std::string line, const std::vector<std::string>& secrets);

}  // namespace qnlscnr::scanner

namespace qnlscnr::scanner::container {
void parse_scanner_log(std::string_view text);
}

namespace qnlscnr::scanner::source_code {
void parse_scanner_log(std::string_view text);
}
