#pragma once
// Body of a scan's status update.

#include <optional>
#include <string>
#include <vector>

#include "tarvesta_models/scan_inventory/scan_status.hpp"

namespace tarvesta_api_model::scans {

struct UpdateScanRequest {
    std::optional<tarvesta_models::scan_inventory::ScanStatus> scan_status;
    std::optional<std::vector<std::string>> scan_errors;
};

// Both members always, absent ones as null.
void write_json(std::string& out, const UpdateScanRequest& r);

}  // namespace tarvesta_api_model::scans
