#pragma once
// Heartbeat bodies of KVX and CLM connections and the platform's replies to
// the three connection-details updates.

#include <optional>
#include <string>

#include "common/text/uuid.hpp"
#include "common/url/url.hpp"
#include "tarvesta_models/scan_inventory/clm/clm_provider.hpp"
#include "tarvesta_models/scan_inventory/resource_summary.hpp"
#include "tarvesta_models/scan_inventory/tri_state.hpp"

namespace tarvesta_models::scan_inventory {

using Uuid = common::text::Uuid;
using Url = common::url::Url;

struct KvxAgentDetailsUpdateRequest {
    TriState<std::string> agent_hostname;
    std::optional<Url> kvx_url;
    TriState<Uuid> app_id;
    TriState<Uuid> kvx_account_id;
};

struct ClmProviderAgentDetailsUpdateRequest {
    TriState<std::string> agent_hostname;
    std::optional<Url> clm_provider_url;
    std::optional<clm::ClmProvider> provider;
};

void write_json(std::string& out, const KvxAgentDetailsUpdateRequest& r);
void write_json(std::string& out, const ClmProviderAgentDetailsUpdateRequest& r);

// Replies: read only.
struct OnPremDetails {
    std::string hostname;
    ResourceSummary resource_summary;
};

struct KvxAgentDetails {
    TriState<std::string> agent_hostname;
    TriState<Uuid> app_id;
    Url kvx_url;
    TriState<Uuid> kvx_account_id;
};

struct ClmProviderAgentDetails {
    TriState<std::string> agent_hostname;
    TriState<Url> clm_provider_url;
    clm::ClmProvider provider;
};

}  // namespace tarvesta_models::scan_inventory
