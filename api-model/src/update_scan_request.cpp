#include "tarvesta_api_model/scans/update_scan_request.hpp"

#include "common/json/writer.hpp"

namespace tarvesta_api_model::scans {

void write_json(std::string& out, const UpdateScanRequest& r) {
    out += "{\"scan_status\":";
    if (r.scan_status) tarvesta_models::scan_inventory::write_json(out, *r.scan_status);
    else common::json::write_null(out);
    out += ",\"scan_errors\":";
    if (r.scan_errors) {
        out += '[';
        for (std::size_t i = 0; i < r.scan_errors->size(); ++i) {
            if (i) out += ',';
            common::json::write_string(out, (*r.scan_errors)[i]);
        }
        out += ']';
    } else {
        common::json::write_null(out);
    }
    out += '}';
}

}  // namespace tarvesta_api_model::scans
