/*
 * Models where a container-image scan took its input as a variant of three small structs, and
 * describes it for JSON with "$type" naming the alternative. The json_meta overloads stay in the
 * namespace of their types, where argument-dependent lookup through Tag<T> can find them.
 */
#pragma once
// What a container-image result was scanned from: an image reference, an
// image archive or an unpacked image directory.

#include <string>
#include <variant>

#include "common/json/json.hpp"

namespace tarvesta_models::scan_inventory::onprem {

struct ScannedResourceImage {
    friend bool operator==(const ScannedResourceImage&, const ScannedResourceImage&) = default;
};
struct ScannedResourceTar {
    std::string path;
    friend bool operator==(const ScannedResourceTar&, const ScannedResourceTar&) = default;
};
struct ScannedResourceDirectory {
    std::string path;
    friend bool operator==(const ScannedResourceDirectory&, const ScannedResourceDirectory&) = default;
};

// Default construction holds ScannedResourceImage, the first alternative, so reordering the list
// changes what an unset value means. The inherited constructors let each of the three structs
// convert to this type directly.
struct OnPremContainerImageScannedResource
    : std::variant<ScannedResourceImage, ScannedResourceTar, ScannedResourceDirectory> {
    using variant::variant;
};

constexpr auto json_meta(common::json::Tag<ScannedResourceTar>) {
    using namespace common::json;
    return record<ScannedResourceTar>("ScannedResourceTar", field("path", &ScannedResourceTar::path));
}

constexpr auto json_meta(common::json::Tag<ScannedResourceDirectory>) {
    using namespace common::json;
    return record<ScannedResourceDirectory>("ScannedResourceDirectory",
                                            field("path", &ScannedResourceDirectory::path));
}

constexpr auto json_meta(common::json::Tag<OnPremContainerImageScannedResource>) {
    using namespace common::json;
    // Tar and directory both carry just a path, so the tag is what tells them apart: "tar" for
    // one, "directory" for the other.
    return internal_union<OnPremContainerImageScannedResource>(
        "OnPremContainerImageScannedResource", "$type", unit<ScannedResourceImage>("image"),
        struct_variant<ScannedResourceTar>("tar", "Tar"),
        struct_variant<ScannedResourceDirectory>("directory", "Directory"));
}

}  // namespace tarvesta_models::scan_inventory::onprem
