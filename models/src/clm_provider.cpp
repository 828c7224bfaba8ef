#include "tarvesta_models/scan_inventory/clm/clm_provider.hpp"

#include "common/json/writer.hpp"

namespace tarvesta_models::scan_inventory::clm {

std::string_view to_string(ClmProvider p) {
    switch (p) {
        case ClmProvider::Venafi: return "venafi";
        case ClmProvider::AppViewX: return "app_view_x";
        case ClmProvider::Keyfactor: return "keyfactor";
    }
    return "venafi";
}

void write_json(std::string& out, ClmProvider p) { common::json::write_string(out, to_string(p)); }

}  // namespace tarvesta_models::scan_inventory::clm
