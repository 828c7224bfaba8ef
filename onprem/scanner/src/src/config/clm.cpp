/*
 * Reads a CLM section into ClmConfig through its JSON description, in buffered mode.
 */
#include "described.hpp"
#include "sections.hpp"

namespace qnlscnr::config::detail {

common::Result<ClmConfig> read_clm(const Node& node, const Path& path) { return read_described<ClmConfig>(node, path); }

}  // namespace qnlscnr::config::detail
