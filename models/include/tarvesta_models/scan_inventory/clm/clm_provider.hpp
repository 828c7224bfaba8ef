#pragma once
// The kind of certificate-lifecycle provider a CLM connection talks to.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/json.hpp"

namespace tarvesta_models::scan_inventory::clm {

enum class ClmProvider : std::uint8_t { Venafi, AppViewX, Keyfactor };

std::string_view to_string(ClmProvider p);

constexpr auto json_meta(common::json::Tag<ClmProvider>) {
    // A configuration may also name the provider by its index: {0: ~}.
    return common::json::enumeration<ClmProvider>("ClmProvider", "venafi", "app_view_x", "keyfactor").with_index_keys();
}

}  // namespace tarvesta_models::scan_inventory::clm
