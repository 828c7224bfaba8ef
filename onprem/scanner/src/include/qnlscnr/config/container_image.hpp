/*
 * Models the settings as three flat lists tied together by plain names: an artifact may name a
 * registry login or a daemon, and a name without a matching entry still passes reading. Unions
 * built on OneOf choose the login method and the image source; each holds exactly one alternative
 * and starts as its first. User names, passwords and tokens are ConfigValue sources resolved at
 * use, while URLs, paths and image names are literal text.
 */
#pragma once
// The container-image section of an on-premises connection: registry logins,
// container daemons and the images to scan. The reader checks shapes only;
// references between the lists are the container-image scanner's to resolve.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qnlscnr/config/config_value.hpp"
#include "qnlscnr/config/one_of.hpp"

namespace qnlscnr::config {

struct ContainerImageOciAuthServiceCredentialsKinds {
    struct Basic {
        ConfigValue username;
        ConfigValue password;
        friend bool operator==(const Basic&, const Basic&) = default;
    };
    using Variant = std::variant<Basic>;
};

class ContainerImageOciAuthServiceCredentials
    : public OneOf<ContainerImageOciAuthServiceCredentials, ContainerImageOciAuthServiceCredentialsKinds> {
public:
    using OneOf::OneOf;
};

struct ContainerImageConfigOciAuthKindKinds {
    struct BasicCredentials {
        ConfigValue username;
        ConfigValue password;
        friend bool operator==(const BasicCredentials&, const BasicCredentials&) = default;
    };
    // token_url and scopes are taken literally; only the inner username and password can come from
    // a file or an environment variable.
    struct OauthClientCredentials {
        std::string token_url;
        std::vector<std::string> scopes;
        // Absent is not the same as present with both values unspecified: the two compare unequal.
        std::optional<ContainerImageOciAuthServiceCredentials> credentials;
        friend bool operator==(const OauthClientCredentials&, const OauthClientCredentials&) = default;
    };
    struct Bearer {
        ConfigValue token;
        friend bool operator==(const Bearer&, const Bearer&) = default;
    };
    using Variant = std::variant<BasicCredentials, OauthClientCredentials, Bearer>;
};

// Default-constructed, this holds BasicCredentials with both values unspecified, so putting
// another alternative first in Variant would change the default.
class ContainerImageConfigOciAuthKind
    : public OneOf<ContainerImageConfigOciAuthKind, ContainerImageConfigOciAuthKindKinds> {
public:
    using OneOf::OneOf;
};

// Artifacts of kind OciRepositoryImage refer to an entry by its `name`.
struct ContainerImageConfigOciAuth {
    std::string name;
    ContainerImageConfigOciAuthKind auth;
    ContainerImageConfigOciAuth clone() const { return *this; }
    friend bool operator==(const ContainerImageConfigOciAuth&, const ContainerImageConfigOciAuth&) = default;
};

struct ContainerImageConfigDaemon {
    // The name that a DaemonRepositoryImage gives in its daemon field.
    std::string name;
    std::string socket;  // handed unchanged to the scanning program as its daemon host
    ContainerImageConfigDaemon clone() const { return *this; }
    friend bool operator==(const ContainerImageConfigDaemon&, const ContainerImageConfigDaemon&) = default;
};

struct ContainerImageConfigArtifactKinds {
    // path compares as plain text, unlike the path of a ConfigValue file: "/img//a.tar" and
    // "/img/a.tar" are different here.
    struct LocalDockerImageTar {
        std::string path;
        friend bool operator==(const LocalDockerImageTar&, const LocalDockerImageTar&) = default;
    };
    struct LocalDockerImageDirectory {
        std::string path;
        friend bool operator==(const LocalDockerImageDirectory&, const LocalDockerImageDirectory&) = default;
    };
    // Has the same field as LocalDockerImageTar but is a type of its own, so two artifacts with
    // the same path stay unequal when their kinds differ.
    struct LocalOciImageTar {
        std::string path;
        friend bool operator==(const LocalOciImageTar&, const LocalOciImageTar&) = default;
    };
    struct OciRepositoryImage {
        std::string image;
        std::string image_tag;
        // Absent means that the artifact names no login entry.
        std::optional<std::string> oci_auth_name;
        friend bool operator==(const OciRepositoryImage&, const OciRepositoryImage&) = default;
    };
    struct DaemonRepositoryImage {
        std::string image;
        std::string image_tag;
        // Not optional, unlike oci_auth_name: an image of this kind needs a daemon entry to refer
        // to.
        std::string daemon;
        friend bool operator==(const DaemonRepositoryImage&, const DaemonRepositoryImage&) = default;
    };
    using Variant = std::variant<LocalDockerImageTar, LocalDockerImageDirectory, LocalOciImageTar, OciRepositoryImage,
                                 DaemonRepositoryImage>;
};

class ContainerImageConfigArtifact : public OneOf<ContainerImageConfigArtifact, ContainerImageConfigArtifactKinds> {
public:
    using OneOf::OneOf;
    // The variant's `type` name ("local_docker_image_tar", ...).
    std::string_view type_name() const;
    // A JSON object: `type`, then the variant's fields; an absent
    // `oci_auth_name` is null.
    void write_json(std::string& out) const;
    std::string to_json() const;
};

struct ContainerImageConfig {
    std::vector<ContainerImageConfigOciAuth> oci_auth_configs;
    std::vector<ContainerImageConfigDaemon> daemons;
    std::vector<ContainerImageConfigArtifact> artifacts;  // scanned in this order
    ContainerImageConfig clone() const { return *this; }
    // Lists compare element by element, so the same artifacts in another order make two sections
    // unequal.
    friend bool operator==(const ContainerImageConfig&, const ContainerImageConfig&) = default;
};

}  // namespace qnlscnr::config
