/*
 * Turns the arguments into either a Cli to act on or a ParserExit whose output has already been
 * written. Options are bound to local variables first, parsing then fills them, and only
 * afterwards are the subcommands looked at, with help taking precedence.
 */
#include "cli.hpp"

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

#include "common/text/utf8.hpp"

namespace tarvesta_scanner {
namespace {

constexpr int usage_error_status = 2;

// The error, then the usage line of the subcommand it concerns.
std::string usage_failure(const CLI::App* app, const CLI::Error& e) {
    std::string name = app->get_name();
    const CLI::App* context = app;
    // Lists the subcommands that were parsed, so a mistake after start gets the usage line of
    // start.
    for (const CLI::App* sub : app->get_subcommands()) {
        context = sub;
        name += " " + sub->get_name();
    }
    return std::string("error: ") + e.what() + "\n\n" + CLI::Formatter().make_usage(context, name) +
           "\nFor more information, try '--help'.\n";
}

}  // namespace

std::variant<Cli, ParserExit> parse_cli(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Cli cli;
    CLI::App app{"", "tarvesta-scanner"};
    app.failure_message(usage_failure);
    // Giving no subcommand is accepted and leaves Subcommand::none in the result.
    app.require_subcommand(0, 1);

    CLI::App* version = app.add_subcommand("version");
    CLI::App* start = app.add_subcommand("start");
    // The value is stored through a reference to cli during parsing. A repeated option is an error
    // instead of one value silently winning.
    start->add_option("-c,--config-file", cli.config_file)
        ->type_name("CONFIGFILE")
        ->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->check(CLI::Validator(
            [](std::string& value) {
                // An empty string tells CLI11 that the value passed; other text becomes the error.
                return common::text::is_valid_utf8(value) ? std::string() : std::string("invalid UTF-8");
            },
            "", "UTF-8"));

    // The parser offers no `help` subcommand of its own; `help [SUBCOMMAND]` prints the same help as -h.
    std::string help_topic;
    CLI::App* help = app.add_subcommand("help");
    help->add_option("subcommand", help_topic)->check(CLI::IsMember({"version", "start", "help"}));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help arrives as a parse "error" too; CLI11's own exit codes are not ours.
        const bool help_requested = e.get_name() == "CallForHelp" || e.get_name() == "CallForAllHelp";
        // This call prints the help or the failure message; its return value is dropped on
        // purpose.
        app.exit(e, out, err);
        return ParserExit{help_requested ? 0 : usage_error_status};
    }

    if (help->parsed()) {
        if (help_topic.empty()) {
            out << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
        } else {
            out << app.get_subcommand(help_topic)->help(app.get_name());
        }
        return ParserExit{0};
    }
    if (version->parsed()) cli.subcommand = Cli::Subcommand::version;
    if (start->parsed()) cli.subcommand = Cli::Subcommand::start;
    return cli;
}

}  // namespace tarvesta_scanner
