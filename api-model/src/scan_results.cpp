#include "tarvesta_api_model/scans/scan_results.hpp"

#include "common/json/json.hpp"
#include "common/json/writer.hpp"
#include "model_types/json.hpp"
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

void write_json(std::string& out, const OnPremScanResultCbomComponentDetails& d) {
    std::visit(
        [&out](const auto& c) {
            out += "{\"$schema\":";
            write_string(out, c.schema_tag);
            for (const auto& [key, value] : c.properties) {
                out += ',';
                write_string(out, key);
                out += ':';
                common::json::write_value(out, value);
            }
            out += '}';
        },
        d);
}

common::Result<void> write_members(std::string& out, const OnPremSourceCodeRepoCbomComponentDetails& d) {
    out += ",\"repo_url\":";
    write_string(out, d.repo_url.href());
    out += ",\"revision\":";
    write_string(out, d.revision);
    out += ",\"details\":";
    write_json(out, d.details);
    return {};
}

common::Result<void> write_members(std::string& out, const OnPremContainerImageCbomComponentDetails& d) {
    out += ",\"image_repository\":";
    write_string(out, d.image_repository);
    out += ",\"image_tag\":";
    write_string(out, d.image_tag);
    out += ",\"image_id\":";
    write_string(out, d.image_id);
    out += ",\"details\":";
    write_json(out, d.details);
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
    // Members written through record descriptions cannot report a time
    // without text form; the check turns that into the body's failure.
    const model_types::time::TimeWriteCheck times;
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
    if (times.failed()) {
        out.resize(start);
        return times.result();
    }
    return {};
}

}  // namespace tarvesta_api_model::scans
