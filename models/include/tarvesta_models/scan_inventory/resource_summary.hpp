#pragma once
// Resource counts an on-premises connection reports at every heartbeat.

#include <cstdint>
#include <string>

namespace tarvesta_models::scan_inventory {

struct ResourceSummary {
    std::uint64_t database_count = 0;
    std::uint64_t source_code_repo_count = 0;
    std::uint64_t fs_known_agents_count = 0;
    std::uint64_t container_image_count = 0;
    friend bool operator==(const ResourceSummary&, const ResourceSummary&) = default;
};

void write_json(std::string& out, const ResourceSummary& r);

}  // namespace tarvesta_models::scan_inventory
