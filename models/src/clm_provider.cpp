#include "tarvesta_models/scan_inventory/clm/clm_provider.hpp"

namespace tarvesta_models::scan_inventory::clm {

// The names come from the description, so the text and the JSON agree.
std::string_view to_string(ClmProvider p) {
    const auto& names = common::json::meta_of<ClmProvider>.names;
    const auto i = static_cast<std::size_t>(p);
    return i < names.size() ? names[i] : names[0];
}

}  // namespace tarvesta_models::scan_inventory::clm
