#pragma once
// Reader of the container-image section, read buffered inside a connection
// entry.

#include "qnlscnr/config/container_image.hpp"
#include "reader.hpp"

namespace qnlscnr::config::detail {

common::Result<ContainerImageConfig> read_container_images(const Node& node, const Path& path);

}  // namespace qnlscnr::config::detail
