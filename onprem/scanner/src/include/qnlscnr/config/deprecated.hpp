#pragma once
// The earlier layout: one on-premises connection described at the top level.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/config.hpp"

namespace qnlscnr::config::deprecated {

struct QuintrelConfig {
    std::string url;
    common::text::Uuid connection_id;
    OstraConnectionCredential credential;
};

struct Config {
    QuintrelConfig quintrel;
    std::vector<DatabaseConfig> databases;
    std::optional<AccumulatorConfigs> fs_accumulator;

    // One YAML document in the legacy layout.
    static common::Result<Config> from_str(std::string_view text);
    // The current form: one on-premises connection, the platform forced to
    // the EU region, the default log section.
    qnlscnr::config::Config into_config() &&;
};

}  // namespace qnlscnr::config::deprecated
