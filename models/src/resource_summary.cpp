#include "tarvesta_models/scan_inventory/resource_summary.hpp"

#include "common/json/writer.hpp"

namespace tarvesta_models::scan_inventory {

void write_json(std::string& out, const ResourceSummary& r) {
    using common::json::write_u64;
    out += "{\"database_count\":";
    write_u64(out, r.database_count);
    out += ",\"source_code_repo_count\":";
    write_u64(out, r.source_code_repo_count);
    out += ",\"fs_known_agents_count\":";
    write_u64(out, r.fs_known_agents_count);
    out += ",\"container_image_count\":";
    write_u64(out, r.container_image_count);
    out += '}';
}

}  // namespace tarvesta_models::scan_inventory
