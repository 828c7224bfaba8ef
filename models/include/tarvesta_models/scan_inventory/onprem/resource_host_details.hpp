#pragma once
// The resource an on-premises result set is about (a database URI, an image, ...).

#include <string>

namespace tarvesta_models::scan_inventory::onprem {

struct OnPremResourceHostDetails {
    std::string uri;
    friend bool operator==(const OnPremResourceHostDetails&, const OnPremResourceHostDetails&) = default;
};

void write_json(std::string& out, const OnPremResourceHostDetails& d);

}  // namespace tarvesta_models::scan_inventory::onprem
