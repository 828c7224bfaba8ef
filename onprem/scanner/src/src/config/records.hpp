#pragma once
// Readers of the configuration records, shared by the current and the legacy format.

#include "qnlscnr/config/config.hpp"
#include "qnlscnr/config/deprecated.hpp"
#include "reader.hpp"

namespace qnlscnr::config::detail {

// Read directly (the platform section), the credential's tag is taken as text.
common::Result<ProxyConfig> read_proxy(const Node& node, Mode mode, const Path& path);
// The platform credential takes a tag index wherever it is read (entries and
// the legacy layout alike).
common::Result<OstraConnectionCredential> read_ostra_credential(const Node& node, const Path& path);
common::Result<std::vector<DatabaseConfig>> read_databases(const Node& node, Mode mode, const Path& path);
common::Result<AccumulatorConfigs> read_accumulator(const Node& node, Mode mode, const Path& path);
common::Result<OstraConnectionConfig> read_connection(const Node& node, const Path& path);
common::Result<Config> read_config(const Node& root);
common::Result<deprecated::Config> read_legacy(const Node& root);

// Duplicate connection ids collapse to the last entry (in the place of the
// first), then every on-premises entry is normalised.
void finish(Config& config);

}  // namespace qnlscnr::config::detail
