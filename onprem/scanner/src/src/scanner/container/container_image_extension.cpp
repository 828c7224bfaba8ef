/*
 * Scans the configured container images one after another and posts what each scan finds. For each
 * artifact a scanner is created, which checks the configuration, and then run; its items go to the
 * client in separate requests. A failure in any of these steps adds a text to the returned list
 * and the loop goes on, so one bad image does not stop the others. The caller has to look at that
 * list, since the result itself is a success even when every artifact failed.
 */
#include "qnlscnr/scanner/container/container_image_extension.hpp"

#include <fmt/format.h>

#include "common/logging/log.hpp"
#include "qnlscnr/scanner/container/container_image_scanner.hpp"

namespace qnlscnr::scanner::container {

namespace {
constexpr std::string_view kTarget = "qnlscnr::scanner::container";
}

ContainerImageScannerExtension::ContainerImageScannerExtension(common::text::Uuid connection_id,
                                                               config::ContainerImageConfig container_images,
                                                               ExternalTools tools)
    : connection_id_(connection_id), container_images_(std::move(container_images)), tools_(std::move(tools)) {}

boost::asio::awaitable<common::Result<tarvesta_models::scan_inventory::ResourceSummary>>
ContainerImageScannerExtension::fetch_resource_summary() const {
    tarvesta_models::scan_inventory::ResourceSummary summary;
    // Counts configured artifacts without contacting a registry or daemon, so images that later
    // fail to scan are included.
    summary.container_image_count = container_images_.artifacts.size();
    co_return summary;
}

boost::asio::awaitable<common::Result<std::vector<std::string>>> ContainerImageScannerExtension::scan(
    const http::ostra::OstraClient& client, const tarvesta_api_model::generated::Scan& scan) const {
    // One artifact at a time, inside this call: the list needs no lock.
    std::vector<std::string> errors;
    const std::string connection = connection_id_.to_string();
    for (const auto& artifact : container_images_.artifacts) {
        // This method is const and can run again, so each scanner gets its own copy of the
        // daemons, the auth configs and the artifact.
        auto created = create_container_image_scanner(container_images_.daemons, container_images_.oci_auth_configs,
                                                      artifact.clone());
        if (!created) {
            QNL_LOG_ERROR(kTarget, "Create container image scanner error", {"connection", connection},
                          {"error", created.error()});
            errors.push_back(created.error().message());
            continue;
        }
        const std::unique_ptr<ContainerImageScanner> scanner = std::move(created).value();
        const std::string artifact_json = artifact.to_json();
        QNL_LOG_INFO(kTarget, "Scanning container image", {"connection", connection},
                     {"artifact", common::logging::RawJson{artifact_json}});
        auto items = co_await scanner->scan_repo(tools_);
        if (!items) {
            errors.push_back(items.error().message());
            continue;
        }
        // The same reference that scan_repo hands to the program, for example "registry:app:1.2",
        // so the error text and the scan name the image alike.
        const std::string reference = artifact_reference(artifact).reference;
        bool listed = false;
        // With one item per request, a failed post loses only that item and the later ones are
        // still tried. Every failure is logged, but the returned list gets one text per artifact.
        for (auto& item : *items) {
            std::vector<tarvesta_api_model::scans::ScanResult> one;
            one.push_back(std::move(item));
            auto posted = co_await client.post_scan_results(scan.scan_id, std::move(one));
            if (posted) continue;
            QNL_LOG_ERROR(kTarget, "Posting scan results failed", {"connection", connection},
                          {"artifact", common::logging::RawJson{artifact_json}}, {"error", posted.error()});
            // The scan must not look complete: its first lost item is listed.
            if (!listed) {
                errors.push_back(fmt::format("Posting scan results for container image {} failed: {}", reference,
                                             posted.error().message()));
                listed = true;
            }
        }
    }
    co_return errors;
}

}  // namespace qnlscnr::scanner::container
