#include "tarvesta_models/scan_inventory/onprem/resource_host_details.hpp"

#include "common/json/writer.hpp"

namespace tarvesta_models::scan_inventory::onprem {

void write_json(std::string& out, const OnPremResourceHostDetails& d) {
    out += "{\"uri\":";
    common::json::write_string(out, d.uri);
    out += '}';
}

}  // namespace tarvesta_models::scan_inventory::onprem
