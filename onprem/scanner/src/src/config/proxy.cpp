/*
 * Accepts a proxy URL when it parses and its scheme is http or https; a parser error is passed on
 * unchanged.
 */
#include "qnlscnr/config/proxy.hpp"

#include "proxy_url.hpp"

namespace qnlscnr::config {

common::Result<void> ProxyConfig::validate_proxy_config() const {
    auto scheme = detail::proxy_url_scheme(url);
    if (!scheme) return common::fail(std::move(scheme).error());
    if (*scheme == "http" || *scheme == "https") return {};
    return common::fail("Only HTTP or HTTPS urls are supported for proxy");
}

}  // namespace qnlscnr::config
