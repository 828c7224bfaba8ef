#pragma once
// The status of a scan on the platform.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/utils/result.hpp"

namespace tarvesta_models::scan_inventory {

enum class ScanStatus : std::uint8_t { InProgress, Completed, Stopped, Pending, Failed };

std::string_view to_string(ScanStatus s);
// Exact, case-sensitive; "Matching variant not found" otherwise.
common::Result<ScanStatus> scan_status_from_str(std::string_view text);

void write_json(std::string& out, ScanStatus s);

}  // namespace tarvesta_models::scan_inventory
