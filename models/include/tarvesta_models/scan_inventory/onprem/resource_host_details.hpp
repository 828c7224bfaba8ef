#pragma once
// The resource an on-premises result set is about (a database URI, an image, ...).

#include <string>

#include "common/json/json.hpp"
#include "tarvesta_models/url_value.hpp"

namespace tarvesta_models::scan_inventory::onprem {

// A database URI as posted: without its user-info.
struct OnPremResourceHostDetails {
    common::url::PublicUrl uri;
    friend bool operator==(const OnPremResourceHostDetails&, const OnPremResourceHostDetails&) = default;
};

constexpr auto json_meta(common::json::Tag<OnPremResourceHostDetails>) {
    using namespace common::json;
    return record<OnPremResourceHostDetails>("OnPremResourceHostDetails",
                                             field("uri", &OnPremResourceHostDetails::uri));
}

}  // namespace tarvesta_models::scan_inventory::onprem
