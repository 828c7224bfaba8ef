/*
 * Parses the arguments, then prints the version or checks the config file and runs the scanner. An
 * unreadable config file still ends with status 0.
 */
#include "launcher.hpp"

#include <cstdio>
#include <iostream>
#include <variant>

#include "cli.hpp"
#include "config_path.hpp"
#include "library.hpp"

namespace tarvesta_scanner {

int main(int argc, const char* const* argv) {
    auto parsed = parse_cli(argc, argv, std::cout, std::cerr);
    if (const auto* exit = std::get_if<ParserExit>(&parsed)) return exit->status;
    const Cli& cli = std::get<Cli>(parsed);

    // This covers a call without a subcommand too, which prints the version.
    if (cli.subcommand != Cli::Subcommand::start) {
        std::cout << QNL_VERSION << '\n' << std::flush;
        return 0;
    }

    if (!is_readable_regular_file(cli.config_file)) {
        std::cout << cli.config_file << " does not exist or is not readable.\n" << std::flush;
        return 0;
    }

    // Sends out buffered text before the scanner starts writing its own.
    std::cout.flush();
    run_scanner(cli.config_file, search_directories(), stderr);
    // Only the parser sets a non-zero status.
    return 0;
}

}  // namespace tarvesta_scanner
