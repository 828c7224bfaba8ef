/*
 * Reads the container image section and writes its artifacts as JSON. type_name looks up the tag
 * of the artifact's active variant, and write_json appends that tag and the variant's fields to
 * the caller's string. to_json does the same into a new string.
 */
#include <string>

#include "common/json/writer.hpp"
#include "described.hpp"
#include "sections.hpp"

namespace qnlscnr::config {

namespace detail {

namespace {

// In the order of the artifact variants.
constexpr std::string_view kArtifactNames[] = {"local_docker_image_tar", "local_docker_image_directory",
                                               "local_oci_image_tar", "oci_repository_image",
                                               "daemon_repository_image"};

}  // namespace

common::Result<ContainerImageConfig> read_container_images(const Node& node, const Path& path) {
    return read_described<ContainerImageConfig>(node, path);
}

}  // namespace detail

namespace {

// Begins with a comma, so something must already stand in the object; write_json puts "type" first
// for that reason.
void member(std::string& out, std::string_view key, std::string_view value) {
    out += ',';
    common::json::write_string(out, key);
    out += ':';
    common::json::write_string(out, value);
}

}  // namespace

std::string_view ContainerImageConfigArtifact::type_name() const {
    // The variant's index is used directly on the table. Adding or reordering a variant needs the
    // same change in kArtifactNames, otherwise artifacts get wrong names or the read runs past the
    // end.
    return detail::kArtifactNames[get().index()];
}

void ContainerImageConfigArtifact::write_json(std::string& out) const {
    out += "{\"type\":";
    common::json::write_string(out, type_name());
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            // Chosen at compile time by shape: a variant with a `path` member writes only that,
            // and the others must have `image` and `image_tag`.
            if constexpr (requires { a.path; }) {
                member(out, "path", a.path);
            } else {
                member(out, "image", a.image);
                member(out, "image_tag", a.image_tag);
                // The last field differs by type. An unset auth name is written as null, so the
                // key is present either way, while any other image variant must have `daemon`.
                if constexpr (std::is_same_v<T, OciRepositoryImage>) {
                    if (a.oci_auth_name)
                        member(out, "oci_auth_name", *a.oci_auth_name);
                    else
                        out += ",\"oci_auth_name\":null";
                } else {
                    member(out, "daemon", a.daemon);
                }
            }
        },
        get());
    out += '}';
}

std::string ContainerImageConfigArtifact::to_json() const {
    std::string out;
    write_json(out);
    return out;
}

}  // namespace qnlscnr::config
