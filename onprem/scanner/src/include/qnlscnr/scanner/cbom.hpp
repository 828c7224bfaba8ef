#pragma once
// Reading the CycloneDX CBOM a scanning program left behind into result items:
// one record for the scanned image or repository, one per component.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/utils/host_name.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/onprem.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"
#include "tarvesta_models/scan_inventory/onprem/container_image.hpp"

namespace qnlscnr::scanner {

// Container form: the image record first, then one item per 50 components.
struct ContainerCbom {
    tarvesta_models::scan_inventory::onprem::OnPremContainerImageScannedResource scanned_resource;
};

// Source-code form: one item with the repository record and every component.
struct SourceCodeCbom {
    const config::CodeRepoConfig* repo = nullptr;  // uri, branch, subfolder
};

using CbomForm = std::variant<ContainerCbom, SourceCodeCbom>;

inline constexpr std::size_t kCbomComponentsPerItem = 50;

// The file read whole on the blocking pool of the calling context.
boost::asio::awaitable<common::Result<std::vector<tarvesta_api_model::scans::ScanResult>>> read_cbom(
    std::string path, CbomForm form, const common::utils::HostName& host);

// The same on the calling thread.
common::Result<std::vector<tarvesta_api_model::scans::ScanResult>> read_cbom_file(
    const std::string& path, const CbomForm& form, const common::utils::HostName& host);

// From the file's bytes; `path` names the file in shape errors.
common::Result<std::vector<tarvesta_api_model::scans::ScanResult>> read_cbom_text(
    std::string text, std::string_view path, const CbomForm& form, const common::utils::HostName& host);

}  // namespace qnlscnr::scanner
