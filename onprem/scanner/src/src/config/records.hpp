#pragma once
// Reading the configuration document, in the current and the legacy format.

#include "qnlscnr/config/config.hpp"
#include "qnlscnr/config/deprecated.hpp"
#include "reader.hpp"

namespace qnlscnr::config::detail {

common::Result<Config> read_config(const Node& root);
common::Result<deprecated::Config> read_legacy(const Node& root);

// Duplicate connection ids collapse to the last entry (in the place of the
// first), then every on-premises entry is normalised.
void finish(Config& config);

}  // namespace qnlscnr::config::detail
