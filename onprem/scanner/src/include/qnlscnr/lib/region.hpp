#pragma once
// Fits the platform's region to the kind of platform its URL names: the
// hosted platform always has a region, an on-premises one never has.

#include <string_view>

#include "qnlscnr/config/config.hpp"

namespace qnlscnr {

// Hosts of the hosted platform are this domain or lie below it.
inline constexpr std::string_view kSaasDomainSuffix = "ostra.quintrel.com";

// Sets a missing region to european_union for the hosted platform, clears the
// region of any other, and logs the decision. Cannot fail: a URL that does
// not parse counts as on-premises.
void adjust_region(config::OstraConfig& ostra);

}  // namespace qnlscnr
