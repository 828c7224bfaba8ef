#pragma once
// The platform's answer to the pending-scans query.

#include <vector>

#include "common/json/json.hpp"
#include "tarvesta_api_model/generated/scan.hpp"

namespace tarvesta_api_model::scans {

struct GetAllScansResponse {
    std::vector<generated::Scan> items;
};

constexpr auto json_meta(common::json::Tag<GetAllScansResponse>) {
    using namespace common::json;
    return record<GetAllScansResponse>("GetAllScansResponse", field("items", &GetAllScansResponse::items));
}

}  // namespace tarvesta_api_model::scans
