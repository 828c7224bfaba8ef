#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/logging/testing/capture.hpp"
#include "qnlscnr/lib/region.hpp"

namespace qnlscnr {
namespace {

using config::OstraRegion;

std::string record(const std::string& message, const std::string& region = "") {
    const std::string key = region.empty() ? "" : R"(,"region":")" + region + "\"";
    return R"({"level":"INFO","message":")" + message + "\"" + key + R"(,"timestamp":"1970-01-01 00:00:00.000"})";
}

const std::string kSaas = record("Additional details: SaaS Ostra detected");
const std::string kDefault = record("Additional details: Forcing region to default value", "european_union");
const std::string kOnPrem = record("Additional details: OnPrem Ostra detected");
const std::string kCleared = record(
    "Additional details: A `region` was provided in the config file. Forcing it to None since we are connecting "
    "to an OnPrem Ostra");

TEST(AdjustRegion, FitsTheRegionToTheHost) {
    struct Case {
        std::string name, url;
        std::optional<OstraRegion> before, after;
        std::vector<std::string> records;
    };
    const auto na = OstraRegion::north_america;
    const auto eu = OstraRegion::european_union;
    const std::vector<Case> cases = {
        {"the domain itself", "https://ostra.quintrel.com", std::nullopt, eu, {kSaas, kDefault}},
        {"a host below the domain", "https://eu.ostra.quintrel.com/api", std::nullopt, eu, {kSaas, kDefault}},
        {"configured region kept", "https://us.ostra.quintrel.com", na, na, {kSaas}},
        {"upper case host, lower-cased by the parser", "https://US.OSTRA.Quintrel.COM:8443/x", na, na, {kSaas}},
        {"user info and port are not the host", "https://a:b@eu.ostra.quintrel.com:8443", eu, eu, {kSaas}},
        {"letters in front without a dot", "https://evilostra.quintrel.com", eu, std::nullopt, {kOnPrem, kCleared}},
        {"domain followed by a trailing dot", "https://ostra.quintrel.com.", std::nullopt, std::nullopt, {kOnPrem}},
        {"domain inside a longer host", "https://ostra.quintrel.com.example.net", na, std::nullopt,
         {kOnPrem, kCleared}},
        {"domain only in the path", "https://onprem.example.com/ostra.quintrel.com", std::nullopt, std::nullopt,
         {kOnPrem}},
        {"no scheme does not parse", "ostra.quintrel.com", eu, std::nullopt, {kOnPrem, kCleared}},
        {"empty url", "", std::nullopt, std::nullopt, {kOnPrem}},
        {"IPv4 address", "https://10.1.2.3", na, std::nullopt, {kOnPrem, kCleared}},
        {"IPv6 address", "https://[::1]:8443", std::nullopt, std::nullopt, {kOnPrem}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        common::logging::testing::ScopedCapture logs;
        config::OstraConfig ostra;
        ostra.url = c.url;
        ostra.region = c.before;
        ostra.proxy = config::ProxyConfig{"http://proxy.example:3128", std::nullopt};
        adjust_region(ostra);
        EXPECT_EQ(ostra.region, c.after);
        EXPECT_EQ(logs.lines(), c.records);
        for (const auto& r : logs.records()) EXPECT_EQ(r.target, "qnlscnr");
        // Only the region is ever changed.
        EXPECT_EQ(ostra.url, c.url);
        EXPECT_EQ(ostra.proxy, (config::ProxyConfig{"http://proxy.example:3128", std::nullopt}));
    }
}

}  // namespace
}  // namespace qnlscnr
