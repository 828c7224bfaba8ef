#include "qnlscnr/scanner/container/container_image_extension.hpp"

namespace qnlscnr::scanner::container {

ContainerImageScannerExtension::ContainerImageScannerExtension(common::text::Uuid connection_id,
                                                               config::ContainerImageConfig container_images)
    : connection_id_(connection_id),
      container_images_(std::move(container_images)),
      artifact_count_(container_images_.artifacts.size()) {}

boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>>
ContainerImageScannerExtension::fetch_resource_summary() const {
    tarvesta_models::scan_inventory::ResourceSummary summary;
    summary.container_image_count = artifact_count_;
    co_return summary;
}

boost::asio::awaitable<common::Result<std::vector<std::string>>> ContainerImageScannerExtension::scan(
    const http::ostra::OstraClient&, const tarvesta_api_model::generated::Scan&) const {
    std::vector<std::string> errors;
    if (artifact_count_ > 0) errors.emplace_back("Container image scanning is not available in this build yet");
    co_return errors;
}

}  // namespace qnlscnr::scanner::container
