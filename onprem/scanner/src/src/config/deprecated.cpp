/*
 * Reads the legacy format and converts it to the current Config. Values are read in direct mode,
 * so plain scalars stay as written. into_config moves the members out, which is why it can only be
 * called on an rvalue.
 */
#include "qnlscnr/config/deprecated.hpp"

#include "common/yaml/parse.hpp"
#include "described.hpp"
#include "records.hpp"

namespace qnlscnr::config {

namespace detail {

common::Result<deprecated::Config> read_legacy(const Node& root) {
    return read_described<deprecated::Config>(root, Path(), Mode::direct);
}

}  // namespace detail

namespace deprecated {

common::Result<Config> Config::from_str(std::string_view text) {
    auto root = common::yaml::parse(text);
    if (!root) return common::make_unexpected(std::move(root).error());
    return detail::read_legacy(*root);
}

qnlscnr::config::Config Config::into_config() && {
    qnlscnr::config::Config out;
    out.ostra.url = std::move(quintrel.url);
    // The legacy records have no region field, so each converted file gets this one.
    out.ostra.region = OstraRegion::european_union;
    // Initialised by position: the two empty braces leave code repositories and container images
    // empty, as the legacy format has neither.
    OstraOnPremConnectionConfig entry{quintrel.connection_id, std::move(quintrel.credential), std::move(databases),
                                      {}, {}, std::move(fs_accumulator)};
    out.connections.emplace_back(std::move(entry));
    return out;
}

}  // namespace deprecated

}  // namespace qnlscnr::config
