/*
 * Holds four unsigned resource counts that start at zero, with their JSON description.
 */
#pragma once
// Resource counts an on-premises connection reports at every heartbeat.

#include <cstdint>
#include <string>

#include "common/json/json.hpp"

namespace tarvesta_models::scan_inventory {

struct ResourceSummary {
    // Being unsigned, the counts wrap on subtraction: going from 5 to 3 gives a huge number, not
    // -2, so compare before taking a difference.
    std::uint64_t database_count = 0;
    std::uint64_t source_code_repo_count = 0;
    std::uint64_t fs_known_agents_count = 0;
    std::uint64_t container_image_count = 0;
    friend bool operator==(const ResourceSummary&, const ResourceSummary&) = default;
};

constexpr auto json_meta(common::json::Tag<ResourceSummary>) {
    using namespace common::json;
    // database_count is the one field without defaulted(); the other three have it, and their
    // member initialisers make zero the default value.
    return record<ResourceSummary>("ResourceSummary", field("database_count", &ResourceSummary::database_count),
                                   field("source_code_repo_count", &ResourceSummary::source_code_repo_count).defaulted(),
                                   field("fs_known_agents_count", &ResourceSummary::fs_known_agents_count).defaulted(),
                                   field("container_image_count", &ResourceSummary::container_image_count).defaulted());
}

}  // namespace tarvesta_models::scan_inventory
