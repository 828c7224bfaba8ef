#pragma once
// Heartbeat body of an on-premises connection.

#include <optional>
#include <string>

#include "common/json/json.hpp"
#include "tarvesta_models/scan_inventory/resource_summary.hpp"

namespace tarvesta_api_model::connection {

struct OnPremDetailsUpdateRequest {
    std::optional<std::string> hostname;
    std::optional<tarvesta_models::scan_inventory::ResourceSummary> resource_summary;
};

// Both members always, absent ones as null.
constexpr auto json_meta(common::json::Tag<OnPremDetailsUpdateRequest>) {
    using namespace common::json;
    using R = OnPremDetailsUpdateRequest;
    return record<R>("OnPremDetailsUpdateRequest", field("hostname", &R::hostname),
                     field("resource_summary", &R::resource_summary));
}

}  // namespace tarvesta_api_model::connection
