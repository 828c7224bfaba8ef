#include "qnlscnr/http/ostra/discovery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qnlscnr::config::OstraRegion;
using qnlscnr::http::ostra::basic_authorization;
using qnlscnr::http::ostra::check_request_uri;
using qnlscnr::http::ostra::discovery_url;
using qnlscnr::http::ostra::trim_base_url;

TEST(TrimBaseUrl, RemovesTrailingWhiteSpaceThenEverySlash) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one slash", "https://platform.example.com/", "https://platform.example.com"},
        {"three slashes and two blanks", "https://platform.example.com///  ", "https://platform.example.com"},
        {"path kept", "https://platform.example.com/tenant/", "https://platform.example.com/tenant"},
        {"tabs and line breaks", "https://p.example.com/\t\r\n", "https://p.example.com"},
        {"no-break and ideographic spaces", "https://p.example.com/\u00a0\u3000\u2028", "https://p.example.com"},
        {"slash between blanks: blanks first, then slashes only",
         "https://p.example.com/ /", "https://p.example.com/ "},
        {"leading blanks kept", "  https://p.example.com", "  https://p.example.com"},
        {"non-space trailing letter kept", "https://p.example.com/\u00e9", "https://p.example.com/\u00e9"},
        {"zero-width space is not white space", "https://p.example.com/\u200b", "https://p.example.com/\u200b"},
        {"only slashes", "///", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_base_url(c.input), c.expected);
    }
}

TEST(BasicAuthorization, EncodesConnectionIdColonKey) {
    const char* id = "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    // printf '%s' '2f1c...:secret' | base64
    EXPECT_EQ(basic_authorization(id, "secret"),
              "Basic MmYxYzdhNmUtM2I0ZC00ZTVmLThhOWItMGMxZDJlM2Y0YTViOnNlY3JldA==");
    EXPECT_EQ(basic_authorization(id, ""), "Basic MmYxYzdhNmUtM2I0ZC00ZTVmLThhOWItMGMxZDJlM2Y0YTViOg==");
}

TEST(DiscoveryUrl, PlainConcatenationWithTheRegionSegment) {
    EXPECT_EQ(discovery_url("https://p.example.com", OstraRegion::north_america, "scans?limit=1"),
              "https://p.example.com/api/v1/discovery/na/scans?limit=1");
    EXPECT_EQ(discovery_url("https://p.example.com/t", OstraRegion::european_union, "scans/x/results"),
              "https://p.example.com/t/api/v1/discovery/eu/scans/x/results");
    EXPECT_EQ(discovery_url("https://p.example.com", std::nullopt, "connections/c/on_prem_details"),
              "https://p.example.com/api/v1/discovery/connections/c/on_prem_details");
    EXPECT_EQ(qnlscnr::http::ostra::user_agent(), "Quintrel TQ Scanner/3.25.1533");
}

TEST(CheckRequestUri, RefusesWhatNoUriHolds) {
    struct Case {
        const char* name;
        std::string url;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"plain", "https://p.example.com/api/v1/discovery/scans?limit=1", ""},
        {"port and path", "https://localhost:8443/t/api/v1/discovery/scans/x", ""},
        {"blank in host", "https://p.exa mple.com/api", "invalid uri character"},
        {"blank in path", "https://p.example.com/te nant/api", "invalid uri character"},
        {"tab", "https://p.example.com/\tx", "invalid uri character"},
        {"brace", "https://p.example.com/{x}", "invalid uri character"},
        {"non-ASCII", "https://p.example.com/\u00e9", "invalid uri character"},
        {"no scheme", "p.example.com/api", "relative URL without a base"},
        {"bad port", "https://p.example.com:99999/api", "invalid port number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check_request_uri(c.url);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().message();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

}  // namespace
