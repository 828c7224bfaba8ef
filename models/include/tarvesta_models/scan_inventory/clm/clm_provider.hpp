#pragma once
// The kind of certificate-lifecycle provider a CLM connection talks to.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvesta_models::scan_inventory::clm {

enum class ClmProvider : std::uint8_t { Venafi, AppViewX, Keyfactor };

std::string_view to_string(ClmProvider p);
void write_json(std::string& out, ClmProvider p);

}  // namespace tarvesta_models::scan_inventory::clm
