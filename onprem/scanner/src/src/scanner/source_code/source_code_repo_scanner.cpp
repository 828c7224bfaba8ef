/*
 * Runs an external program over one configured repository and turns the cbom.json it leaves behind
 * into scan results. The program gets its input through environment variables, and the credentials
 * among them are collected as secrets on the way so that its relayed output can be masked. The
 * directories are named after the last segment of the repository path, so a lock on that name
 * covers the stretch from deleting the old result file to reading the new one. A failure before
 * the lock leaves the directories untouched.
 */
#include "qnlscnr/scanner/source_code/source_code_repo_scanner.hpp"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "common/text/os_error.hpp"
#include "common/url/url.hpp"
#include "qnlscnr/scanner/cbom.hpp"
#include "qnlscnr/scanner/path_lock.hpp"
#include "qnlscnr/scanner/scanner_log.hpp"

namespace qnlscnr::scanner::source_code {

using config::ConfigValue;

// Looks at the kind of the two values without resolving them, so a value that cannot be fetched
// passes here and fails later in scan_repo. A repository without a credential passes. The username
// is checked first, so it alone is named when both are unset.
common::Result<void> SourceCodeRepoScanner::validate_credential() const {
    if (!repo_.credential) return {};
    const auto& basic = std::get<config::CodeRepoCredential::Basic>(repo_.credential->get());
    if (basic.username.kind() == ConfigValue::Kind::unspecified) return common::fail("Username is required");
    if (basic.password.kind() == ConfigValue::Kind::unspecified) return common::fail("Password is required");
    return {};
}

boost::asio::awaitable<common::Result<std::vector<tarvesta_api_model::scans::ScanResult>>>
SourceCodeRepoScanner::scan_repo(const ExternalTools& tools) const {
    // Texts and records name the repository without its user-info.
    const std::string shown = common::url::strip_userinfo_text(repo_.uri);
    auto url = common::url::Url::parse(repo_.uri);
    if (!url) co_return common::fail(common::url::to_error(url.error()));
    if (url->has_opaque_path()) co_return common::fail(fmt::format("Repository URI {} has no hierarchical path", shown));
    const std::string_view path = url->pathname();
    // For the path "/org/app" rfind gives 4 and the name is "app". Without a slash, npos + 1 wraps
    // to 0 and the whole path is the name; a path ending in a slash gives an empty one.
    const std::string name(path.substr(path.rfind('/') + 1));
    // An empty name would point the program at the shared directories themselves.
    if (name.empty()) co_return common::fail(fmt::format("Repository URI {} has no name in its path", shown));

    // Masked in relayed lines: every form of what the program is handed or
    // inherits that is a credential, the user-info of the URLs included.
    std::vector<std::string> secrets;
    add_userinfo_forms(secrets, repo_.uri);
    add_inherited_secrets(secrets);

    common::process::Command command;
    command.program = tools.settings.source_code_program;
    auto& env = command.environment;
    if (repo_.proxy) {
        add_userinfo_forms(secrets, repo_.proxy->url);
        env.emplace_back("PROXY_URL", repo_.proxy->url);
        if (repo_.proxy->credential) {
            // With a proxy credential of another kind the program gets the URL alone.
            if (const auto* basic = repo_.proxy->credential->basic()) {
                auto user = co_await basic->username.get();
                if (!user) co_return common::fail(std::move(user).error());
                // Has to come before the move below, which gives the string away.
                add_secret_forms(secrets, *user);
                env.emplace_back("PROXY_USER", std::move(*user));
                auto password = co_await basic->password.get();
                if (!password) co_return common::fail(std::move(password).error());
                add_secret_forms(secrets, *password);
                env.emplace_back("PROXY_PASSWORD", std::move(*password));
            }
        }
    }
    // Joined as plain text, so both directory settings have to bring their own trailing slash.
    const std::string clone_dir = tools.settings.workspace_directory + name;
    const std::string cbom_dir = tools.settings.cbom_directory + name;
    env.emplace_back("PROJECT_URL", repo_.uri);
    env.emplace_back("CLONE_DIRECTORY", clone_dir);
    env.emplace_back("GITHUB_WORKSPACE", clone_dir);
    env.emplace_back("CBOMKIT_OUTPUT_DIR", cbom_dir);
    if (repo_.branch) env.emplace_back("CBOM_SCANNER_BRANCH", *repo_.branch);
    if (repo_.subfolder) env.emplace_back("CBOM_SCANNER_DIRECTORY", *repo_.subfolder);
    if (repo_.credential) {
        const auto& basic = std::get<config::CodeRepoCredential::Basic>(repo_.credential->get());
        auto user = co_await basic.username.get();
        if (!user) co_return common::fail(std::move(user).error());
        add_secret_forms(secrets, *user);
        env.emplace_back("CBOM_SCANNER_USERNAME", std::move(*user));
        auto password = co_await basic.password.get();
        if (!password) co_return common::fail(std::move(password).error());
        add_secret_forms(secrets, *password);
        env.emplace_back("CBOM_SCANNER_PASSWORD", std::move(*password));
    }

    // Runs of other connections on a repository of this name wait for this
    // one, also when this one is abandoned while its program still runs.
    PathLocks::Guard taken = co_await PathLocks::process().lock(cbom_dir);
    // Shared between this coroutine and the command. The lock opens when the last copy goes, so it
    // also covers reading the file after the program has ended.
    const auto guard = std::make_shared<PathLocks::Guard>(std::move(taken));

    // A run that writes nothing must not post an earlier run's assets.
    const std::string cbom_file = cbom_dir + "/cbom.json";
    // ENOENT is the normal case of a first run. Any other error ends the scan, since the old file
    // could still be there.
    if (::unlink(cbom_file.c_str()) != 0 && errno != ENOENT)
        co_return common::fail(common::text::os_error_text(errno));

    const auto relay = [](std::string_view line) { parse_scanner_log(line); };
    // The first stream copies the secrets and the second takes them over, so these two lines
    // cannot change places as they stand.
    command.standard_output = common::process::Output::lines(relay, secrets);
    command.standard_error = common::process::Output::lines(relay, std::move(secrets));
    command.hold = guard;
    auto status = co_await tools.runner->run(std::move(command));
    if (!status) co_return common::fail(status.error().message());
    if (!status->success())
        co_return common::fail(
            fmt::format("Scanning repository {} failed with exit status {}", shown, status->debug_code()));
    // Points at the member repo_, so this scanner has to stay alive until read_cbom is done.
    CbomForm form = SourceCodeCbom{&repo_};
    auto items = co_await read_cbom(cbom_file, std::move(form), *tools.host);
    co_return items;
}

}  // namespace qnlscnr::scanner::source_code
