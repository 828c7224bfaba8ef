/*
 * Holds the first and last sighting of an agent as unsigned millisecond counts since the Unix
 * epoch, and describes both for JSON.
 */
#pragma once
// What the platform learns of a filesystem agent beside its host record.

#include <cstdint>

#include "common/json/json.hpp"

namespace tarvesta_models::scan_inventory::onprem::filesystem {

struct OnPremFsAgentInfo {
    // Zero is both the unset value and the epoch itself, so a reader can't tell the two apart.
    std::uint64_t first_seen_at_unix_millis = 0;
    std::uint64_t last_seen_at_unix_millis = 0;
    friend bool operator==(const OnPremFsAgentInfo&, const OnPremFsAgentInfo&) = default;
};

constexpr auto json_meta(common::json::Tag<OnPremFsAgentInfo>) {
    using namespace common::json;
    using A = OnPremFsAgentInfo;
    return record<A>("OnPremFsAgentInfo", field("first_seen_at_unix_millis", &A::first_seen_at_unix_millis),
                     field("last_seen_at_unix_millis", &A::last_seen_at_unix_millis));
}

}  // namespace tarvesta_models::scan_inventory::onprem::filesystem
