/*
 * Parses the text without a base URL and returns the scheme as an owned string, because `parsed`
 * ends with the call.
 */
#include "proxy_url.hpp"

#include "common/url/url.hpp"

namespace qnlscnr::config::detail {

common::Result<std::string> proxy_url_scheme(std::string_view url) {
    auto parsed = common::url::Url::parse(url);
    if (!parsed) return common::fail(std::string(common::url::to_string(parsed.error())));
    return std::string(parsed->scheme());
}

}  // namespace qnlscnr::config::detail
