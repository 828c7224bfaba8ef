#pragma once
// Config::from_str with the diagnostic lines sent elsewhere than standard error.

#include <string_view>

#include "qnlscnr/config/config.hpp"

namespace qnlscnr::config::detail {

common::Result<Config> read_config_text(std::string_view text, void (*diagnostics)(std::string_view));

}  // namespace qnlscnr::config::detail
