#pragma once
// The launcher's command line.

#include <iosfwd>
#include <string>
#include <variant>

namespace tarvesta_scanner {

struct Cli {
    enum class Subcommand { none, version, start };
    Subcommand subcommand = Subcommand::none;
    std::string config_file;  // set for `start`
};

// The process ends with this status without running anything: help (0) or a
// usage error (2). The parser has already written its output.
struct ParserExit {
    int status;
};

// Help goes to `out`, usage errors to `err`.
std::variant<Cli, ParserExit> parse_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace tarvesta_scanner
