/*
 * Brings the configured region in line with the host in the Ostra URL: a SaaS host ends up with a
 * region, any other host with none.
 */
#include "qnlscnr/lib/region.hpp"

#include "common/logging/log.hpp"
#include "common/url/url.hpp"

namespace qnlscnr {
namespace {

constexpr std::string_view kTarget = "qnlscnr";

// Only on a label boundary, so "evilostra.quintrel.com" is not ours.
bool is_saas_host(std::string_view host) {
    if (host == kSaasDomainSuffix) return true;
    // The size test comes first so that the index of the character before the suffix cannot wrap
    // below zero.
    return host.size() > kSaasDomainSuffix.size() && host.ends_with(kSaasDomainSuffix) &&
           host[host.size() - kSaasDomainSuffix.size() - 1] == '.';
}

}  // namespace

void adjust_region(config::OstraConfig& ostra) {
    const auto url = common::url::Url::parse(ostra.url);
    // A URL that does not parse gives an empty host and takes the OnPrem branch, which clears the
    // region. The view needs `url` alive.
    const std::string_view host = url ? url->hostname() : std::string_view();

    if (is_saas_host(host)) {
        QNL_LOG_INFO(kTarget, "Additional details: SaaS Ostra detected");
        // A region already configured is kept.
        if (!ostra.region) {
            ostra.region = config::OstraRegion::european_union;
            QNL_LOG_INFO(kTarget, "Additional details: Forcing region to default value", {"region", "european_union"});
        }
        return;
    }
    QNL_LOG_INFO(kTarget, "Additional details: OnPrem Ostra detected");
    if (ostra.region) {
        ostra.region.reset();
        QNL_LOG_INFO(kTarget,
                     "Additional details: A `region` was provided in the config file. Forcing it to None since we are "
                     "connecting to an OnPrem Ostra");
    }
}

}  // namespace qnlscnr
