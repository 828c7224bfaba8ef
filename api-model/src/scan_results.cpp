#include "tarvesta_api_model/scans/scan_results.hpp"

#include "common/json/writer.hpp"
#include "tarvesta_api_model/scans/tagged.hpp"

namespace tarvesta_api_model::scans {

using common::json::write_null;
using common::json::write_string;

common::Result<void> write_members(std::string& out, const OnPremSourceCodeRepoDetails& d) {
    out += ",\"repo_url\":";
    write_string(out, d.repo_url.href());
    out += ",\"name\":";
    write_string(out, d.name);
    out += ",\"branch\":";
    write_string(out, d.branch);
    out += ",\"revision\":";
    write_string(out, d.revision);
    out += ",\"subfolder\":";
    if (d.subfolder) write_string(out, *d.subfolder);
    else write_null(out);
    return {};
}

common::Result<void> write_members(std::string& out, const OnPremScanResult& r) {
    out += ",\"resource_host_details\":";
    tarvesta_models::scan_inventory::onprem::write_json(out, r.resource_host_details);
    out += ",\"details\":[";
    for (std::size_t i = 0; i < r.details.size(); ++i) {
        if (i) out += ',';
        if (auto w = detail::write_tagged(out, r.details[i]); !w) return w;
    }
    out += ']';
    return {};
}

common::Result<void> write_json(std::string& out, const ScanResultsRequest& r) {
    const std::size_t start = out.size();
    out += "{\"items\":[";
    for (std::size_t i = 0; i < r.items.size(); ++i) {
        if (i) out += ',';
        out += "{\"details\":";
        if (auto w = detail::write_tagged(out, r.items[i].details); !w) {
            out.resize(start);
            return w;
        }
        out += '}';
    }
    out += "]}";
    return {};
}

}  // namespace tarvesta_api_model::scans
