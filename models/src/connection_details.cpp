#include "tarvesta_models/scan_inventory/connection_details.hpp"

#include "common/json/writer.hpp"

namespace tarvesta_models::scan_inventory {

namespace {

using common::json::write_null;
using common::json::write_string;

void write_text(std::string& out, const TriState<std::string>& t) {
    if (t.has_value()) write_string(out, t.value());
    else write_null(out);
}

void write_uuid(std::string& out, const TriState<Uuid>& t) {
    if (t.has_value()) write_string(out, t.value().to_string());
    else write_null(out);
}

void write_url(std::string& out, const std::optional<Url>& u) {
    if (u) write_string(out, u->href());
    else write_null(out);
}

}  // namespace

void write_json(std::string& out, const KvxAgentDetailsUpdateRequest& r) {
    out += "{\"agent_hostname\":";
    write_text(out, r.agent_hostname);
    out += ",\"kvx_url\":";
    write_url(out, r.kvx_url);
    out += ",\"app_id\":";
    write_uuid(out, r.app_id);
    out += ",\"kvx_account_id\":";
    write_uuid(out, r.kvx_account_id);
    out += '}';
}

void write_json(std::string& out, const ClmProviderAgentDetailsUpdateRequest& r) {
    out += "{\"agent_hostname\":";
    write_text(out, r.agent_hostname);
    out += ",\"clm_provider_url\":";
    write_url(out, r.clm_provider_url);
    out += ",\"provider\":";
    if (r.provider) clm::write_json(out, *r.provider);
    else write_null(out);
    out += '}';
}

}  // namespace tarvesta_models::scan_inventory
