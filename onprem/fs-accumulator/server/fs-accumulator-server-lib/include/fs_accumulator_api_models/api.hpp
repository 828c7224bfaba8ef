/*
 * Describes the JSON of each call as a plain struct plus a constexpr `json_meta` overload that
 * ties every key to a member. The calls are linked by one value: the `scan_permit` answered to a
 * registration is what an agent sends back with each scanned object and with the final completion.
 * A key's string is the wire format, so changing it breaks deployed agents, while a C++ member can
 * be renamed freely.
 */
#pragma once
// The bodies of the accumulator's three agent calls.

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "fs_scan_models/filesystem_scanned_object.hpp"
#include "fs_scan_models/host_info.hpp"
#include "model_types/json.hpp"

namespace fs_accumulator_api_models::api {

using common::text::Uuid;

struct RegisterNewScanRequest {
    Uuid agent_group_id;
    fs_scan_models::host_info::HostInfo agent_host_info;
};
// Found by argument-dependent lookup through the type inside `Tag`, so each overload has to stay
// in the namespace of its struct.
constexpr auto json_meta(common::json::Tag<RegisterNewScanRequest>) {
    using namespace common::json;
    using R = RegisterNewScanRequest;
    return record<R>("RegisterNewScanRequest", field("agent_group_id", &R::agent_group_id),
                     field("agent_host_info", &R::agent_host_info));
}

struct RegisterNewScanResponse {
    Uuid scan_permit;
};
constexpr auto json_meta(common::json::Tag<RegisterNewScanResponse>) {
    using namespace common::json;
    return record<RegisterNewScanResponse>("RegisterNewScanResponse",
                                           field("scan_permit", &RegisterNewScanResponse::scan_permit));
}

struct AccumulateMetadataRequest {
    Uuid scan_permit;
    fs_scan_models::filesystem_scanned_object::OnPremAgentScannedObject scanned_object;
};
constexpr auto json_meta(common::json::Tag<AccumulateMetadataRequest>) {
    using namespace common::json;
    using R = AccumulateMetadataRequest;
    return record<R>("AccumulateMetadataRequest", field("scan_permit", &R::scan_permit),
                     field("scanned_object", &R::scanned_object));
}

struct ReportScanCompletedRequest {
    Uuid scan_permit;
};
constexpr auto json_meta(common::json::Tag<ReportScanCompletedRequest>) {
    using namespace common::json;
    return record<ReportScanCompletedRequest>("ReportScanCompletedRequest",
                                              field("scan_permit", &ReportScanCompletedRequest::scan_permit));
}

}  // namespace fs_accumulator_api_models::api
