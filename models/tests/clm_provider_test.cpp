#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tarvesta_models/scan_inventory/clm/clm_provider_display.hpp"

namespace tarvesta_models::scan_inventory::clm {
namespace {

TEST(ClmProvider, JsonTextAndDisplayName) {
    const std::vector<std::tuple<ClmProvider, std::string, std::string>> cases = {
        {ClmProvider::Venafi, "\"venafi\"", "Venafi"},
        {ClmProvider::AppViewX, "\"app_view_x\"", "AppViewX"},
        {ClmProvider::Keyfactor, "\"keyfactor\"", "Keyfactor"},
    };
    for (const auto& [provider, json, display] : cases) {
        SCOPED_TRACE(display);
        EXPECT_EQ(common::json::to_json(provider), json);
        EXPECT_EQ(display_name(provider), display);
    }
}

}  // namespace
}  // namespace tarvesta_models::scan_inventory::clm
