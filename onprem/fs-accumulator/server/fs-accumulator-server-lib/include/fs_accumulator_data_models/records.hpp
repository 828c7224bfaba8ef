#pragma once
// The accumulator's stored records: an agent's summary (`ScanInfo`) and the
// events of a scan (`ScanEvent`), with the in-memory start of a scan.
//
// The records are generic over the agent's host record and the reported
// object, so that the bus, the writer and the datastore work over any pair
// (`Records<Host, Object>`). The host record needs `id`, `hostname`,
// `os_string` members, a JSON description and `debug_string(host)`; the
// object a JSON description.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/json/json.hpp"
#include "common/text/debug.hpp"
#include "common/text/uuid.hpp"
#include "model_types/json.hpp"
#include "model_types/time.hpp"

namespace fs_accumulator_data_models {

using Uuid = common::text::Uuid;
using UtcTime = model_types::time::UtcTime;

namespace events {

template <class Object>
struct ScannedObjectEvent {
    Uuid scan_id;
    Object object;
    UtcTime received_at;
};

template <class Object>
constexpr auto json_meta(common::json::Tag<ScannedObjectEvent<Object>>) {
    using namespace common::json;
    using E = ScannedObjectEvent<Object>;
    return record<E>("ScannedObjectEvent", field("scan_id", &E::scan_id), field("object", &E::object),
                     field("received_at", &E::received_at));
}

struct AgentScanCompletedEvent {
    Uuid scan_id;
    UtcTime completed_at;
};

constexpr auto json_meta(common::json::Tag<AgentScanCompletedEvent>) {
    using namespace common::json;
    using E = AgentScanCompletedEvent;
    return record<E>("AgentScanCompletedEvent", field("scan_id", &E::scan_id), field("completed_at", &E::completed_at));
}

template <class Object>
struct ScanEvent : std::variant<ScannedObjectEvent<Object>, AgentScanCompletedEvent> {
    using Base = std::variant<ScannedObjectEvent<Object>, AgentScanCompletedEvent>;
    using Base::Base;
    ScanEvent() : Base(AgentScanCompletedEvent{}) {}

    const Uuid& scan_id() const {
        return std::visit([](const auto& e) -> const Uuid& { return e.scan_id; }, static_cast<const Base&>(*this));
    }
    const AgentScanCompletedEvent* completion() const { return std::get_if<AgentScanCompletedEvent>(this); }
};

template <class Object>
constexpr auto json_meta(common::json::Tag<ScanEvent<Object>>) {
    using namespace common::json;
    return external_union<ScanEvent<Object>>("ScanEvent", newtype<ScannedObjectEvent<Object>>("ScannedObjectEvent"),
                                             newtype<AgentScanCompletedEvent>("AgentScanCompletedEvent"));
}

// Memory only: the bus hands it from the registration to the writer.
template <class Host>
struct AgentScanStartedEvent {
    Uuid scan_id;
    Uuid agent_group_id;
    Host agent_host_info;
    UtcTime started_at;
};

}  // namespace events

namespace datastore {

template <class Host>
struct ScanInfo {
    Uuid agent_group_id;
    Host agent_host_info;
    Uuid last_started_scan_id;
    std::optional<Uuid> last_completed_scan_id;
    std::optional<UtcTime> agent_first_seen_at;
    UtcTime last_scan_started_at;
    std::optional<UtcTime> last_scan_completed_at;
    std::optional<std::uint32_t> started_scans_count;
    std::optional<std::uint32_t> completed_scans_count;

    // The summary a writer starts from for one started scan.
    static ScanInfo for_started(const events::AgentScanStartedEvent<Host>& started) {
        ScanInfo info;
        info.agent_group_id = started.agent_group_id;
        info.agent_host_info = started.agent_host_info;
        info.last_started_scan_id = started.scan_id;
        info.last_scan_started_at = started.started_at;
        return info;
    }
};

template <class Host>
constexpr auto json_meta(common::json::Tag<ScanInfo<Host>>) {
    using namespace common::json;
    using S = ScanInfo<Host>;
    return record<S>("ScanInfo", field("agent_group_id", &S::agent_group_id),
                     field("agent_host_info", &S::agent_host_info),
                     field("last_started_scan_id", &S::last_started_scan_id),
                     field("last_completed_scan_id", &S::last_completed_scan_id),
                     field("agent_first_seen_at", &S::agent_first_seen_at),
                     field("last_scan_started_at", &S::last_scan_started_at),
                     field("last_scan_completed_at", &S::last_scan_completed_at),
                     field("started_scans_count", &S::started_scans_count),
                     field("completed_scans_count", &S::completed_scans_count));
}

// The summary file's text: two-space indentation, no line feed at the end.
template <class Host>
std::string to_pretty_json(const ScanInfo<Host>& info) {
    return common::json::pretty(common::json::to_json(info));
}

namespace detail {
inline std::string debug_optional_uuid(const std::optional<Uuid>& u) {
    return u ? common::text::debug_some(u->to_string()) : std::string(common::text::kDebugNone);
}
inline std::string debug_optional_time(const std::optional<UtcTime>& t) {
    return t ? common::text::debug_some(t->to_rfc3339()) : std::string(common::text::kDebugNone);
}
inline std::string debug_optional_count(const std::optional<std::uint32_t>& c) {
    return c ? common::text::debug_some(std::to_string(*c)) : std::string(common::text::kDebugNone);
}
}  // namespace detail

// ScanInfo { agent_group_id: <uuid>, agent_host_info: <host>, ... }
template <class Host>
std::string debug_string(const ScanInfo<Host>& s) {
    std::string out = "ScanInfo { agent_group_id: ";
    out += s.agent_group_id.to_string();
    out += ", agent_host_info: ";
    out += debug_string(s.agent_host_info);
    out += ", last_started_scan_id: ";
    out += s.last_started_scan_id.to_string();
    out += ", last_completed_scan_id: ";
    out += detail::debug_optional_uuid(s.last_completed_scan_id);
    out += ", agent_first_seen_at: ";
    out += detail::debug_optional_time(s.agent_first_seen_at);
    out += ", last_scan_started_at: ";
    out += s.last_scan_started_at.to_rfc3339();
    out += ", last_scan_completed_at: ";
    out += detail::debug_optional_time(s.last_scan_completed_at);
    out += ", started_scans_count: ";
    out += detail::debug_optional_count(s.started_scans_count);
    out += ", completed_scans_count: ";
    out += detail::debug_optional_count(s.completed_scans_count);
    out += " }";
    return out;
}

}  // namespace datastore

// The record types of one accumulator, named once.
template <class Host, class Object>
struct Records {
    using HostInfo = Host;
    using ScannedObject = Object;
    using ScanInfo = datastore::ScanInfo<Host>;
    using ScanEvent = events::ScanEvent<Object>;
    using ScannedObjectEvent = events::ScannedObjectEvent<Object>;
    using AgentScanCompletedEvent = events::AgentScanCompletedEvent;
    using AgentScanStartedEvent = events::AgentScanStartedEvent<Host>;
};

}  // namespace fs_accumulator_data_models
