#pragma once
// Heartbeat body of an on-premises connection.

#include <optional>
#include <string>

#include "tarvesta_models/scan_inventory/resource_summary.hpp"

namespace tarvesta_api_model::connection {

struct OnPremDetailsUpdateRequest {
    std::optional<std::string> hostname;
    std::optional<tarvesta_models::scan_inventory::ResourceSummary> resource_summary;
};

void write_json(std::string& out, const OnPremDetailsUpdateRequest& r);

}  // namespace tarvesta_api_model::connection
