#include "tarvesta_api_model/connection/on_prem_details_update_request.hpp"

#include "common/json/writer.hpp"

namespace tarvesta_api_model::connection {

void write_json(std::string& out, const OnPremDetailsUpdateRequest& r) {
    out += "{\"hostname\":";
    if (r.hostname) common::json::write_string(out, *r.hostname);
    else common::json::write_null(out);
    out += ",\"resource_summary\":";
    if (r.resource_summary) tarvesta_models::scan_inventory::write_json(out, *r.resource_summary);
    else common::json::write_null(out);
    out += '}';
}

}  // namespace tarvesta_api_model::connection
