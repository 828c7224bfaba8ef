/*
 * Renders a `HostInfo` as indented JSON or as one line of debug text. The debug form is assembled
 * field by field, with the strings passed through a quoting helper.
 */
#include "fs_scan_models/host_info.hpp"

#include "common/json/json.hpp"
#include "common/text/debug.hpp"

namespace fs_scan_models::host_info {

std::string to_indented_json(const HostInfo& host) { return common::json::pretty(common::json::to_json(host)); }

std::string debug_string(const HostInfo& host) {
    std::string out = "HostInfo { id: ";
    common::text::append_debug_quoted(out, host.id);
    out += ", hostname: ";
    common::text::append_debug_quoted(out, host.hostname);
    out += ", ips: [";
    // An empty list leaves `[]`; otherwise a comma and a blank separate the entries.
    for (std::size_t i = 0; i < host.ips.size(); ++i) {
        if (i) out += ", ";
        common::text::append_debug_quoted(out, host.ips[i]);
    }
    out += "], os_string: ";
    common::text::append_debug_quoted(out, host.os_string);
    out += " }";
    return out;
}

}  // namespace fs_scan_models::host_info
