#pragma once
// One scan as the platform lists it.

#include <optional>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "model_types/json.hpp"
#include "model_types/time.hpp"
#include "model_types/time_uuid.hpp"
#include "tarvesta_models/scan_inventory/scan_status.hpp"

namespace tarvesta_api_model::generated {

struct Scan {
    common::text::Uuid acct_id;
    common::text::Uuid connection_id;
    model_types::time::Time created_at;
    std::optional<model_types::time::Time> ended_at;
    common::text::Uuid group_id;
    model_types::time::Time last_updated_at;
    std::vector<std::string> scan_errors;
    time_uuid::TimeUuid scan_id;
    tarvesta_models::scan_inventory::ScanStatus scan_status = tarvesta_models::scan_inventory::ScanStatus::Pending;
};

constexpr auto json_meta(common::json::Tag<Scan>) {
    using namespace common::json;
    return record<Scan>("Scan", field("acct_id", &Scan::acct_id),
                        field("connection_id", &Scan::connection_id).alias("cloud_connection_id"),
                        field("created_at", &Scan::created_at), field("ended_at", &Scan::ended_at).defaulted(),
                        field("group_id", &Scan::group_id), field("last_updated_at", &Scan::last_updated_at),
                        field("scan_errors", &Scan::scan_errors).defaulted(), field("scan_id", &Scan::scan_id),
                        field("scan_status", &Scan::scan_status));
}

}  // namespace tarvesta_api_model::generated
