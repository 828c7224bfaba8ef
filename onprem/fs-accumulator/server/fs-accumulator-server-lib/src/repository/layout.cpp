/*
 * Fixes where the files of a datastore lie and creates the subdirectories they need. Paths are
 * joined by plain concatenation, so the datastore path must end in a slash, which datastore_dir
 * provides.
 */
#include "fs_accumulator_server_lib/repository/file_agent_scans_and_objects.hpp"

namespace fs_accumulator_server_lib::repository::file_agent_scans_and_objects {

// With path "/d/", id "h" and a scan printed as "7", PastScan gives "/d/past_scans/h.7.xz".
std::string get_file_path(std::string_view datastore_path, const Entity& e) {
    std::string out(datastore_path);
    const std::string scan = e.scan.to_string();
    switch (e.kind) {
        case Entity::Kind::HostInfoFile: out += "host_" + e.id + ".info"; break;
        case Entity::Kind::ScanObjects: out += "host_" + e.id + "_scan_" + scan + ".objects"; break;
        case Entity::Kind::OngoingScan: out += "ongoing/" + e.id + "." + scan; break;
        case Entity::Kind::CancelledScan: out += "cancelled/" + e.id + "." + scan; break;
        case Entity::Kind::PastScan: out += "past_scans/" + e.id + "." + scan + ".xz"; break;
        case Entity::Kind::VanishedHostInfoFile: out += "vanished_hosts/host_" + e.id + ".info"; break;
        case Entity::Kind::VanishedScan: out += "vanished_hosts/" + e.id + "." + scan; break;
    }
    return out;
}

std::string datastore_dir(std::string path) {
    // Adds a slash only when one is missing, so applying it twice changes nothing.
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

Result<void> ensure_db_dirs(FileSystem& fs, const std::string& dir) {
    for (const char* name : {"ongoing", "cancelled", "past_scans", "vanished_hosts"}) {
        // The last component is ignored by ensure_parent_dirs, so dummy_file is never created; it
        // only makes the subdirectory count as a parent.
        if (auto made = ensure_parent_dirs(fs, dir + name + "/dummy_file"); !made) return made;
    }
    return {};
}

}  // namespace fs_accumulator_server_lib::repository::file_agent_scans_and_objects
