#pragma once
// Readers of the container-image and CLM sections, read buffered inside a
// connection entry.

#include "qnlscnr/config/clm.hpp"
#include "qnlscnr/config/container_image.hpp"
#include "reader.hpp"

namespace qnlscnr::config::detail {

common::Result<ContainerImageConfig> read_container_images(const Node& node, const Path& path);
common::Result<ClmConfig> read_clm(const Node& node, const Path& path);

}  // namespace qnlscnr::config::detail
