#pragma once
// The status of a scan on the platform.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "common/utils/result.hpp"

namespace tarvesta_models::scan_inventory {

enum class ScanStatus : std::uint8_t { InProgress, Completed, Stopped, Pending, Failed };

std::string_view to_string(ScanStatus s);
// Exact, case-sensitive; "Matching variant not found" otherwise. Read through
// this (not as an enumeration) for that message.
common::Result<ScanStatus> scan_status_from_str(std::string_view text);

}  // namespace tarvesta_models::scan_inventory

template <>
struct common::json::Codec<tarvesta_models::scan_inventory::ScanStatus> {
    template <class Src>
    static bool read(Src& src, tarvesta_models::scan_inventory::ScanStatus& out) {
        std::string_view text;
        if (!src.read_string_view(text, common::json::msg::a_string)) return false;
        auto s = tarvesta_models::scan_inventory::scan_status_from_str(text);
        if (!s) return src.fail_value(s.error().message());
        out = *s;
        return true;
    }
    static void write(std::string& out, tarvesta_models::scan_inventory::ScanStatus s) {
        common::json::write_string(out, tarvesta_models::scan_inventory::to_string(s));
    }
};
