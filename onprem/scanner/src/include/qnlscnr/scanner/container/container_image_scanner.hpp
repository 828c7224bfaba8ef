#pragma once
// The scanner of one configured container-image artifact: the artifact with
// the connection's daemons and registry logins, looked up by name, checked
// before anything runs; its run starts the container-image scanning program.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/utils/result.hpp"
#include "qnlscnr/config/container_image.hpp"
#include "qnlscnr/scanner/service_options.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"
#include "tarvesta_models/scan_inventory/onprem/container_image.hpp"

namespace qnlscnr::scanner::container {

// What the program is told to scan and what the result says was scanned.
struct ArtifactReference {
    std::string reference;  // "file:...", "dir:...", "registry:image:tag", "daemon:image:tag"
    tarvesta_models::scan_inventory::onprem::OnPremContainerImageScannedResource scanned_resource;
};
ArtifactReference artifact_reference(const config::ContainerImageConfigArtifact& artifact);

// The reference with ".", "/", ":" and "\" each made "_", plus ".json".
std::string output_file_name(std::string_view reference);

class ContainerImageScanner {
public:
    // A later entry of a name replaces an earlier one.
    ContainerImageScanner(std::vector<config::ContainerImageConfigDaemon> daemons,
                          std::vector<config::ContainerImageConfigOciAuth> oci_auth_configs,
                          config::ContainerImageConfigArtifact artifact);

    // The first faulty setting's text, checking entries in the order their
    // names first appear; reads settings' kinds only, never their values.
    common::Result<void> validate_config() const;

    // Runs the program on the artifact and reads the CBOM it wrote.
    boost::asio::awaitable<common::Result<std::vector<tarvesta_api_model::scans::ScanResult>>> scan_repo(
        const ExternalTools& tools) const;

    const config::ContainerImageConfigArtifact& artifact() const { return artifact_; }

private:
    config::ContainerImageConfigArtifact artifact_;
    std::unordered_map<std::string, config::ContainerImageConfigDaemon> daemons_;
    std::unordered_map<std::string, config::ContainerImageConfigOciAuth> oci_auth_configs_;
    std::vector<std::string> daemon_names_;  // first appearance order
    std::vector<std::string> oci_auth_names_;
};

common::Result<std::unique_ptr<ContainerImageScanner>> create_container_image_scanner(
    std::vector<config::ContainerImageConfigDaemon> daemons,
    std::vector<config::ContainerImageConfigOciAuth> oci_auth_configs, config::ContainerImageConfigArtifact artifact);

}  // namespace qnlscnr::scanner::container
