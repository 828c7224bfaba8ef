/*
 * Runs an external program on one container image artifact and turns the JSON file it writes into
 * scan results. create_container_image_scanner hands out a scanner only after validate_config has
 * passed. scan_repo then derives a reference from the artifact, creates the output directory,
 * takes a lock on the output path, lets the program write its standard output to that file and
 * reads the file back. The lock has to be taken before the file is opened and kept until it has
 * been read, because runs for the same reference share one path.
 */
#include "qnlscnr/scanner/container/container_image_scanner.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "common/logging/log.hpp"
#include "common/text/os_error.hpp"
#include "qnlscnr/scanner/cbom.hpp"
#include "qnlscnr/scanner/path_lock.hpp"
#include "qnlscnr/scanner/scanner_log.hpp"

namespace qnlscnr::scanner::container {

namespace {

constexpr std::string_view kTarget = "qnlscnr::scanner::container";
namespace onprem = tarvesta_models::scan_inventory::onprem;
using config::ContainerImageConfigArtifact;
using config::ContainerImageConfigOciAuthKind;
using config::ConfigValue;

// Merges several lambdas into one visitor for std::visit, which picks the overload by the
// alternative held. An alternative that no lambda accepts is a compile error, so a new artifact or
// auth kind has to be handled in each visit below.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool unspecified(const ConfigValue& v) { return v.kind() == ConfigValue::Kind::unspecified; }

// mkdir -p with 0777 under the umask; 0 or the failing errno.
int make_directories(const std::string& dir) {
    // Trailing slashes go first, so that the last prefix tried is the directory itself; a lone "/"
    // stays. An empty string skips the loop and counts as success.
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Each prefix that ends before a slash or at the end of the path is created in turn: "/a/b"
    // gives "/a" at position 2 and "/a/b" at position 4. Starting at 1 keeps the leading slash
    // from giving an empty prefix.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0777) == 0) continue;
        // Saved at once, because the stat call below can overwrite errno.
        const int err = errno;
        struct stat st {};
        // A directory that is already there is fine, also when another process has just made it or
        // when it is reached through a symbolic link, which stat follows. Any other kind of file
        // in its place gives ENOTDIR.
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            return ENOTDIR;
        }
        return err;
    }
    return 0;
}

}  // namespace

// Pairs the reference text given to the program with the resource recorded in the results. Docker
// and OCI tar files both become "file:" plus the path, while images carry name and tag, such as
// "daemon:app:1.2". The output file name is derived from the same text, so a change here moves the
// file as well.
ArtifactReference artifact_reference(const ContainerImageConfigArtifact& artifact) {
    return std::visit(
        Overloaded{
            [](const ContainerImageConfigArtifact::LocalDockerImageTar& a) {
                return ArtifactReference{"file:" + a.path, onprem::ScannedResourceTar{a.path}};
            },
            [](const ContainerImageConfigArtifact::LocalDockerImageDirectory& a) {
                return ArtifactReference{"dir:" + a.path, onprem::ScannedResourceDirectory{a.path}};
            },
            [](const ContainerImageConfigArtifact::LocalOciImageTar& a) {
                return ArtifactReference{"file:" + a.path, onprem::ScannedResourceTar{a.path}};
            },
            [](const ContainerImageConfigArtifact::OciRepositoryImage& a) {
                return ArtifactReference{"registry:" + a.image + ":" + a.image_tag, onprem::ScannedResourceImage{}};
            },
            [](const ContainerImageConfigArtifact::DaemonRepositoryImage& a) {
                return ArtifactReference{"daemon:" + a.image + ":" + a.image_tag, onprem::ScannedResourceImage{}};
            },
        },
        artifact.get());
}

// Replaces the characters that separate paths, tags and extensions, so the result is a single file
// name: "registry:repo/app:1.2" becomes "registry_repo_app_1_2.json". The mapping is not one to
// one, as "file:a.b" and "file:a_b" share a name; the lock in scan_repo works on the resulting
// path and so covers that case.
std::string output_file_name(std::string_view reference) {
    std::string name(reference);
    for (char& c : name)
        if (c == '.' || c == '/' || c == ':' || c == '\\') c = '_';
    return name + ".json";
}

ContainerImageScanner::ContainerImageScanner(std::vector<config::ContainerImageConfigDaemon> daemons,
                                             std::vector<config::ContainerImageConfigOciAuth> oci_auth_configs,
                                             ContainerImageConfigArtifact artifact)
    : artifact_(std::move(artifact)) {
    for (auto& d : daemons) {
        // The name is copied before the entry is moved into the map. With duplicate names the last
        // entry wins, while the name list keeps the name once, at its first position.
        std::string name = d.name;
        if (!daemons_.contains(name)) daemon_names_.push_back(name);
        daemons_.insert_or_assign(std::move(name), std::move(d));
    }
    for (auto& o : oci_auth_configs) {
        std::string name = o.name;
        if (!oci_auth_configs_.contains(name)) oci_auth_names_.push_back(name);
        oci_auth_configs_.insert_or_assign(std::move(name), std::move(o));
    }
}

// Returns the first problem found, looking at the auth configs, then the daemons, then the
// artifact. All auth configs and daemons are checked, also those the artifact does not use. The
// at() lookups cannot miss, because the constructor puts every listed name into its map.
common::Result<void> ContainerImageScanner::validate_config() const {
    for (const auto& name : oci_auth_names_) {
        if (name.empty()) return common::fail("OCI config name is required");
        const auto& auth = oci_auth_configs_.at(name).auth;
        // Here a text means a problem and nullopt means the credentials are complete.
        std::optional<std::string> error = std::visit(
            Overloaded{
                [](const ContainerImageConfigOciAuthKind::BasicCredentials& b) -> std::optional<std::string> {
                    if (unspecified(b.username)) return "Username is required";
                    if (unspecified(b.password)) return "Password is required";
                    return std::nullopt;
                },
                [](const ContainerImageConfigOciAuthKind::OauthClientCredentials& o) -> std::optional<std::string> {
                    if (o.token_url.empty()) return "Token URL is required";
                    return std::nullopt;
                },
                [](const ContainerImageConfigOciAuthKind::Bearer& b) -> std::optional<std::string> {
                    if (unspecified(b.token)) return "Token is required";
                    return std::nullopt;
                },
            },
            auth.get());
        if (error) return common::fail(std::move(*error));
    }
    for (const auto& name : daemon_names_) {
        if (name.empty()) return common::fail("Name is required");
        if (daemons_.at(name).socket.empty()) return common::fail("Socket is required");
    }
    return std::visit(
        Overloaded{
            [](const ContainerImageConfigArtifact::LocalDockerImageTar& a) -> common::Result<void> {
                if (a.path.empty()) return common::fail("Docker Image Tar is required");
                return {};
            },
            [](const ContainerImageConfigArtifact::LocalDockerImageDirectory& a) -> common::Result<void> {
                if (a.path.empty()) return common::fail("Docker Image Directory is required");
                return {};
            },
            [](const ContainerImageConfigArtifact::LocalOciImageTar& a) -> common::Result<void> {
                if (a.path.empty()) return common::fail("OCI Image Tar is required");
                return {};
            },
            [this](const ContainerImageConfigArtifact::OciRepositoryImage& a) -> common::Result<void> {
                if (a.image.empty()) return common::fail("Image is required");
                if (a.image_tag.empty()) return common::fail("Image tag is required");
                // An image without an auth name passes, so an auth config is optional; a name that
                // is given must exist.
                if (a.oci_auth_name && !oci_auth_configs_.contains(*a.oci_auth_name))
                    return common::fail(fmt::format("OCI Auth config with name {} is missing", *a.oci_auth_name));
                return {};
            },
            [this](const ContainerImageConfigArtifact::DaemonRepositoryImage& a) -> common::Result<void> {
                if (a.image.empty()) return common::fail("Image is required");
                if (a.image_tag.empty()) return common::fail("Image tag is required");
                if (!daemons_.contains(a.daemon))
                    return common::fail(fmt::format("Daemon config with name {} is missing", a.daemon));
                return {};
            },
        },
        artifact_.get());
}

boost::asio::awaitable<common::Result<std::vector<tarvesta_api_model::scans::ScanResult>>>
ContainerImageScanner::scan_repo(const ExternalTools& tools) const {
    ArtifactReference ref = artifact_reference(artifact_);
    std::optional<std::string> docker_host;
    // Only a daemon image needs a host address. validate_config rejects an unknown daemon, so the
    // lookup can miss only for a scanner that was not checked; it is then logged and the scan goes
    // on without the option.
    if (const auto* d = std::get_if<ContainerImageConfigArtifact::DaemonRepositoryImage>(&artifact_.get())) {
        const auto it = daemons_.find(d->daemon);
        if (it == daemons_.end()) {
            QNL_LOG_ERROR(kTarget, "Daemon config is missing", {"daemon_name", d->daemon});
        } else {
            docker_host = it->second.socket;
        }
    }

    common::process::Command command;
    command.program = tools.settings.container_image_program;
    // The order of the arguments matters: subcommand, option, then the reference, which is added
    // further down. A daemon image ends up as "image --docker_host <socket> daemon:app:1.2".
    command.arguments.push_back("image");
    if (docker_host) {
        command.arguments.push_back("--docker_host");
        command.arguments.push_back(*docker_host);
    }

    const std::string& dir = tools.settings.cbom_directory;
    if (const int err = make_directories(dir); err != 0) {
        const std::string text = common::text::os_error_text(err);
        QNL_LOG_ERROR(kTarget, "Failed to create output CBOM directory", {"error", text});
        co_return common::fail("Unable to create output CBOM directory: " + text);
    }
    // Joined without a separator, so the configured directory carries its own trailing slash:
    // "/out/" and "registry:app:1" give "/out/registry_app_1.json".
    const std::string path = dir + output_file_name(ref.reference);
    // Runs of other connections that write this file wait for this one, also
    // when this one is abandoned while its program still writes the file.
    PathLocks::Guard taken = co_await PathLocks::process().lock(path);
    // Shared between this coroutine and command.hold; the lock is released when the last of the
    // two lets go. The local copy keeps it held while read_cbom reads the file, after the command
    // is done.
    const auto guard = std::make_shared<PathLocks::Guard>(std::move(taken));

    // O_TRUNC empties the file on opening, so this must come after the lock, or it could wipe
    // output that another run is still writing or reading. O_CLOEXEC keeps the descriptor from
    // leaking into programs started elsewhere in the process.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        const std::string text = common::text::os_error_text(errno);
        QNL_LOG_ERROR(kTarget, "Unable to create output CBOM file", {"error", text});
        co_return common::fail("Unable to create output CBOM file: " + text);
    }
    command.arguments.push_back(ref.reference);
    command.standard_output = common::process::Output::file(common::process::UniqueFd(fd));
    // The program inherits the agent's environment and is handed the daemon's
    // address: what it prints of either is masked.
    std::vector<std::string> secrets;
    add_inherited_secrets(secrets);
    if (docker_host) add_userinfo_forms(secrets, *docker_host);
    command.standard_error = common::process::Output::lines([](std::string_view line) { parse_scanner_log(line); },
                                                            std::move(secrets));
    command.hold = guard;

    auto status = co_await tools.runner->run(std::move(command));
    // An error here means the run itself gave no status; a program that ran and failed is handled
    // next.
    if (!status) co_return common::fail(status.error().message());
    if (!status->success()) {
        // Without an exit code the log carries null, so that the field is present in both cases.
        if (status->code) {
            QNL_LOG_ERROR(kTarget, "Scan command exited unsuccessfully", {"exit_code", *status->code});
        } else {
            QNL_LOG_ERROR(kTarget, "Scan command exited unsuccessfully", {"exit_code", nullptr});
        }
        co_return common::fail(
            fmt::format("Scanning artifact {} failed with exit status {}", ref.reference, status->debug_code()));
    }
    // The resource is moved out of ref only now, after the last use of ref. This point is reached
    // only after a successful exit, so the output of a failed run is not parsed.
    CbomForm form = ContainerCbom{std::move(ref.scanned_resource)};
    auto items = co_await read_cbom(path, std::move(form), *tools.host);
    co_return items;
}

common::Result<std::unique_ptr<ContainerImageScanner>> create_container_image_scanner(
    std::vector<config::ContainerImageConfigDaemon> daemons,
    std::vector<config::ContainerImageConfigOciAuth> oci_auth_configs, ContainerImageConfigArtifact artifact) {
    auto scanner = std::make_unique<ContainerImageScanner>(std::move(daemons), std::move(oci_auth_configs),
                                                           std::move(artifact));
    // On a failed check the scanner is destroyed here and the caller gets only the error.
    if (auto checked = scanner->validate_config(); !checked) return common::fail(std::move(checked).error());
    return scanner;
}

}  // namespace qnlscnr::scanner::container
