#include "tarvesta_models/scan_inventory/scan_status.hpp"

#include <array>

namespace tarvesta_models::scan_inventory {

namespace {
constexpr std::array<std::string_view, 5> texts = {"in_progress", "completed", "stopped", "pending", "failed"};
}

std::string_view to_string(ScanStatus s) { return texts[static_cast<std::size_t>(s)]; }

common::Result<ScanStatus> scan_status_from_str(std::string_view text) {
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text) return static_cast<ScanStatus>(i);
    return common::fail("Matching variant not found");
}

}  // namespace tarvesta_models::scan_inventory
