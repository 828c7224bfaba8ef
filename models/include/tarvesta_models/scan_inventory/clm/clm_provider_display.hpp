#pragma once
// How a CLM provider is named in messages.

#include <string_view>

#include "tarvesta_models/scan_inventory/clm/clm_provider.hpp"

namespace tarvesta_models::scan_inventory::clm {

// "Venafi", "AppViewX", "Keyfactor".
std::string_view display_name(ClmProvider p);

}  // namespace tarvesta_models::scan_inventory::clm
