#include "tarvesta_models/scan_inventory/clm/clm_provider_display.hpp"

namespace tarvesta_models::scan_inventory::clm {

std::string_view display_name(ClmProvider p) {
    switch (p) {
        case ClmProvider::Venafi: return "Venafi";
        case ClmProvider::AppViewX: return "AppViewX";
        case ClmProvider::Keyfactor: return "Keyfactor";
    }
    return "Venafi";
}

}  // namespace tarvesta_models::scan_inventory::clm
