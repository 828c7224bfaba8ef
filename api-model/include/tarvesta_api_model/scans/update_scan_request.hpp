#pragma once
// Body of a scan's status update.

#include <optional>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "tarvesta_models/scan_inventory/scan_status.hpp"

namespace tarvesta_api_model::scans {

struct UpdateScanRequest {
    std::optional<tarvesta_models::scan_inventory::ScanStatus> scan_status;
    std::optional<std::vector<std::string>> scan_errors;
};

// Both members always, absent ones as null.
constexpr auto json_meta(common::json::Tag<UpdateScanRequest>) {
    using namespace common::json;
    return record<UpdateScanRequest>("UpdateScanRequest", field("scan_status", &UpdateScanRequest::scan_status),
                                     field("scan_errors", &UpdateScanRequest::scan_errors));
}

}  // namespace tarvesta_api_model::scans
