#pragma once
// Building blocks of requests to the platform's discovery API: the URL root, the region
// segment and the Authorization header. Pure text work, no I/O.

#include <optional>
#include <string>
#include <string_view>

#include "common/utils/result.hpp"
#include "qnlscnr/config/config.hpp"

namespace qnlscnr::http::ostra {

inline constexpr std::string_view discovery_path = "/api/v1/discovery/";
// "Quintrel TQ Scanner/" followed by the release version.
std::string_view user_agent();

// The configured URL without trailing Unicode white space, then without every
// trailing "/". Nothing else is touched; the text is not parsed here.
std::string trim_base_url(std::string_view url);

// "na/", "eu/" or nothing.
std::string_view region_segment(const std::optional<config::OstraRegion>& region);

// base URL + discovery root + region segment + operation path, plain concatenation.
std::string discovery_url(std::string_view base_url, const std::optional<config::OstraRegion>& region,
                          std::string_view operation_path);

// The URL must be an absolute URL made of URI characters only; a blank, a
// control character or a character such as '"' or '{' is refused.
common::Result<void> check_request_uri(std::string_view url);

// "Basic " + standard Base64 of "<connection id>:<api key>".
std::string basic_authorization(std::string_view connection_id, std::string_view api_key);

}  // namespace qnlscnr::http::ostra
