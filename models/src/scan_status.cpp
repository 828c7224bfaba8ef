#include "tarvesta_models/scan_inventory/scan_status.hpp"

#include <array>

#include "common/json/writer.hpp"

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

void write_json(std::string& out, ScanStatus s) { common::json::write_string(out, to_string(s)); }

}  // namespace tarvesta_models::scan_inventory
