#pragma once
// The resource an on-premises result set is about (a database URI, an image, ...).

#include <string>

#include "common/json/json.hpp"

namespace tarvesta_models::scan_inventory::onprem {

struct OnPremResourceHostDetails {
    std::string uri;
    friend bool operator==(const OnPremResourceHostDetails&, const OnPremResourceHostDetails&) = default;
};

constexpr auto json_meta(common::json::Tag<OnPremResourceHostDetails>) {
    using namespace common::json;
    return record<OnPremResourceHostDetails>("OnPremResourceHostDetails",
                                             field("uri", &OnPremResourceHostDetails::uri));
}

}  // namespace tarvesta_models::scan_inventory::onprem
