/*
 * Holds the two directions of a connection's heartbeat: request records that are only written and
 * detail records that are only read. Each has a json_meta overload tying its members to JSON keys.
 * Requests carry URLs as PublicUrl while replies carry them as UrlValue, so a reply cannot simply
 * be copied into the next request. TriState keeps "missing", "null" and "has a value" apart, a
 * difference that survives reading but not writing.
 */
#pragma once
// Heartbeat bodies of KVX and CLM connections and the platform's replies to
// the three connection-details updates.

#include <optional>
#include <string>

#include "common/text/uuid.hpp"
#include "common/url/url.hpp"
#include "model_types/json.hpp"
#include "tarvesta_models/url_value.hpp"
#include "tarvesta_models/scan_inventory/clm/clm_provider.hpp"
#include "tarvesta_models/scan_inventory/resource_summary.hpp"
#include "tarvesta_models/scan_inventory/tri_state.hpp"

namespace tarvesta_models::scan_inventory {

using Uuid = common::text::Uuid;
using Url = common::url::Url;

// The URLs the platform is told hold no user-info (PublicUrl).
struct KvxAgentDetailsUpdateRequest {
    // Absent and empty come out the same in the request, so the platform cannot tell from the body
    // which of the two was meant.
    TriState<std::string> agent_hostname;
    std::optional<common::url::PublicUrl> kvx_url;
    TriState<Uuid> app_id;
    TriState<Uuid> kvx_account_id;
};

// Unlike in the reply, the provider is optional here and can be sent as null.
struct ClmProviderAgentDetailsUpdateRequest {
    TriState<std::string> agent_hostname;
    std::optional<common::url::PublicUrl> clm_provider_url;
    std::optional<clm::ClmProvider> provider;
};

// Every member is written, absent and empty ones as null.
constexpr auto json_meta(common::json::Tag<KvxAgentDetailsUpdateRequest>) {
    using namespace common::json;
    using R = KvxAgentDetailsUpdateRequest;
    return record<R>("KvxAgentDetailsUpdateRequest", field("agent_hostname", &R::agent_hostname),
                     field("kvx_url", &R::kvx_url), field("app_id", &R::app_id),
                     field("kvx_account_id", &R::kvx_account_id));
}

constexpr auto json_meta(common::json::Tag<ClmProviderAgentDetailsUpdateRequest>) {
    using namespace common::json;
    using R = ClmProviderAgentDetailsUpdateRequest;
    return record<R>("ClmProviderAgentDetailsUpdateRequest", field("agent_hostname", &R::agent_hostname),
                     field("clm_provider_url", &R::clm_provider_url), field("provider", &R::provider));
}

// Replies: read only. Tri-state members are absent when missing, empty when null.
struct OnPremDetails {
    // Neither member is marked as defaulted in the description below, in contrast to the tri-state
    // members of the other replies.
    std::string hostname;
    ResourceSummary resource_summary;
};

struct KvxAgentDetails {
    TriState<std::string> agent_hostname;
    TriState<Uuid> app_id;
    // The only member here without a "missing" state; it is also the only one whose field is not
    // defaulted.
    UrlValue kvx_url;
    TriState<Uuid> kvx_account_id;
};

struct ClmProviderAgentDetails {
    TriState<std::string> agent_hostname;
    // Tri-state here, though the KVX reply has a plain UrlValue, so check for a value before using
    // it.
    TriState<UrlValue> clm_provider_url;
    // The initializer is only the value before reading; the field is not defaulted, so do not take
    // Venafi as the meaning of a reply without a provider.
    clm::ClmProvider provider = clm::ClmProvider::Venafi;
};

constexpr auto json_meta(common::json::Tag<OnPremDetails>) {
    using namespace common::json;
    return record<OnPremDetails>("OnPremDetails", field("hostname", &OnPremDetails::hostname),
                                 field("resource_summary", &OnPremDetails::resource_summary));
}

// defaulted() lets a key be left out of the reply, which leaves its TriState in the absent state.
// Dropping it from a field would lose the difference between missing and null.
constexpr auto json_meta(common::json::Tag<KvxAgentDetails>) {
    using namespace common::json;
    return record<KvxAgentDetails>("KvxAgentDetails", field("agent_hostname", &KvxAgentDetails::agent_hostname).defaulted(),
                                   field("app_id", &KvxAgentDetails::app_id).defaulted(),
                                   field("kvx_url", &KvxAgentDetails::kvx_url),
                                   field("kvx_account_id", &KvxAgentDetails::kvx_account_id).defaulted())
        .every_position_in_array();
}

// The URL may be left out as well; only the provider is not defaulted.
constexpr auto json_meta(common::json::Tag<ClmProviderAgentDetails>) {
    using namespace common::json;
    return record<ClmProviderAgentDetails>(
        "ClmProviderAgentDetails", field("agent_hostname", &ClmProviderAgentDetails::agent_hostname).defaulted(),
        field("clm_provider_url", &ClmProviderAgentDetails::clm_provider_url).defaulted(),
        field("provider", &ClmProviderAgentDetails::provider))
        .every_position_in_array();
}

}  // namespace tarvesta_models::scan_inventory
