#pragma once
// The one place that parses a proxy URL for its scheme, so the start-up check
// and the HTTP client factory apply the same rule.

#include <string>
#include <string_view>

#include "common/utils/result.hpp"

namespace qnlscnr::config::detail {

// The parsed, lower-cased scheme of an absolute URL, or the parser's
// description of the failure.
common::Result<std::string> proxy_url_scheme(std::string_view url);

}  // namespace qnlscnr::config::detail
