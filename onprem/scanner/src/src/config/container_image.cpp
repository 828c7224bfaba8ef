#include <string>

#include "common/json/writer.hpp"
#include "sections.hpp"

namespace qnlscnr::config {

namespace detail {

namespace {

using Type = common::yaml::TypedScalar::Type;

// These records take only text or position keys: any other key kind refuses
// the record rather than being skipped.
common::Result<void> check_key_kinds(const Node& node, const Path& path) {
    if (!node.is_mapping()) return {};
    for (const auto& [key, value] : node.entries()) {
        if (key.is_scalar()) {
            const Type t = key.typed().type;
            if (t == Type::string || t == Type::unsigned_integer) continue;
        }
        return common::make_unexpected(invalid_type(path, key, "a field name or index"));
    }
    return {};
}

common::Result<std::vector<const Node*>> record_fields(const Node& node, const Path& path, std::string_view expecting,
                                                       std::span<const FieldSpec> fields) {
    if (auto keys = check_key_kinds(node, path); !keys) return common::make_unexpected(std::move(keys).error());
    CONFIG_TRY(f, read_fields(node, Mode::buffered, path, RecordShape{expecting, fields}));
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!f[i] && !fields[i].has_default) return common::make_unexpected(missing_field(path, fields[i].name, node));
    return f;
}

// A tagged union whose sequence form must give every field of the variant,
// also those that are optional in the mapping form.
common::Result<TaggedValue> tagged(const Node& node, const Path& path, const UnionShape& shape) {
    if (auto keys = check_key_kinds(node, path); !keys) return common::make_unexpected(std::move(keys).error());
    CONFIG_TRY(t, read_tagged(node, path, shape));
    const VariantSpec& spec = shape.variants[t.variant];
    if (node.is_sequence() && node.items().size() - 1 < spec.fields.size()) {
        const std::size_t n = spec.fields.size();
        return common::make_unexpected(error_at(path, "invalid length " + std::to_string(node.items().size() - 1) +
                                                          ", expected " + std::string(spec.expecting) + " with " +
                                                          std::to_string(n) + (n == 1 ? " element" : " elements"),
                                                node));
    }
    return t;
}

template <class T, class Read>
common::Result<std::vector<T>> read_list_of(const Node& node, const Path& path, Read&& read) {
    if (!node.is_sequence()) return common::make_unexpected(invalid_type(path, node, "a sequence"));
    std::vector<T> out;
    out.reserve(node.items().size());
    for (std::size_t i = 0; i < node.items().size(); ++i) {
        CONFIG_TRY(item, read(node.items()[i], path.index(i)));
        out.push_back(std::move(item));
    }
    return out;
}

common::Result<std::optional<std::string>> optional_text(const Node* node, const Path& path) {
    if (absent(node)) return std::optional<std::string>();
    CONFIG_TRY(text, read_text(*node, Mode::buffered, path));
    return std::optional<std::string>(std::move(text));
}

// ---- registry authentication ----

constexpr FieldSpec kBasicFields[] = {{"username"}, {"password"}};
constexpr VariantSpec kServiceCredentialVariants[] = {
    {"basic", "struct variant ContainerImageOciAuthServiceCredentials::Basic", kBasicFields},
};
constexpr FieldSpec kOauthFields[] = {{"token_url"}, {"scopes"}, {"credentials", true}};
constexpr FieldSpec kBearerFields[] = {{"token"}};
constexpr VariantSpec kAuthKindVariants[] = {
    {"basic_credentials", "struct variant ContainerImageConfigOciAuthKind::BasicCredentials", kBasicFields},
    {"oauth_client_credentials", "struct variant ContainerImageConfigOciAuthKind::OauthClientCredentials", kOauthFields},
    {"bearer", "struct variant ContainerImageConfigOciAuthKind::Bearer", kBearerFields},
};
constexpr FieldSpec kOciAuthFields[] = {{"name"}, {"auth"}};

common::Result<ContainerImageOciAuthServiceCredentials> read_service_credentials(const Node& node, const Path& path) {
    CONFIG_TRY(t, tagged(node, path, UnionShape{"ContainerImageOciAuthServiceCredentials", kServiceCredentialVariants}));
    CONFIG_TRY(username, read_config_value(*t.fields[0], path.key("username")));
    CONFIG_TRY(password, read_config_value(*t.fields[1], path.key("password")));
    return ContainerImageOciAuthServiceCredentials(
        ContainerImageOciAuthServiceCredentials::Basic{std::move(username), std::move(password)});
}

common::Result<ContainerImageConfigOciAuthKind> read_auth_kind(const Node& node, const Path& path) {
    using Kind = ContainerImageConfigOciAuthKind;
    CONFIG_TRY(t, tagged(node, path, UnionShape{"ContainerImageConfigOciAuthKind", kAuthKindVariants}));
    switch (t.variant) {
        case 0: {
            CONFIG_TRY(username, read_config_value(*t.fields[0], path.key("username")));
            CONFIG_TRY(password, read_config_value(*t.fields[1], path.key("password")));
            return Kind(Kind::BasicCredentials{std::move(username), std::move(password)});
        }
        case 1: {
            CONFIG_TRY(token_url, read_text(*t.fields[0], Mode::buffered, path.key("token_url")));
            CONFIG_TRY(scopes, read_list_of<std::string>(*t.fields[1], path.key("scopes"), [](const Node& n, const Path& p) {
                return read_text(n, Mode::buffered, p);
            }));
            std::optional<ContainerImageOciAuthServiceCredentials> credentials;
            if (!absent(t.fields[2])) {
                CONFIG_TRY(c, read_service_credentials(*t.fields[2], path.key("credentials")));
                credentials = std::move(c);
            }
            return Kind(Kind::OauthClientCredentials{std::move(token_url), std::move(scopes), std::move(credentials)});
        }
        default: {
            CONFIG_TRY(token, read_config_value(*t.fields[0], path.key("token")));
            return Kind(Kind::Bearer{std::move(token)});
        }
    }
}

common::Result<ContainerImageConfigOciAuth> read_oci_auth(const Node& node, const Path& path) {
    CONFIG_TRY(f, record_fields(node, path, "struct ContainerImageConfigOciAuth", kOciAuthFields));
    CONFIG_TRY(name, read_text(*f[0], Mode::buffered, path.key("name")));
    CONFIG_TRY(auth, read_auth_kind(*f[1], path.key("auth")));
    return ContainerImageConfigOciAuth{std::move(name), std::move(auth)};
}

// ---- daemons and artifacts ----

constexpr FieldSpec kDaemonFields[] = {{"name"}, {"socket"}};
constexpr FieldSpec kPathFields[] = {{"path"}};
constexpr FieldSpec kOciImageFields[] = {{"image"}, {"image_tag"}, {"oci_auth_name", true}};
constexpr FieldSpec kDaemonImageFields[] = {{"image"}, {"image_tag"}, {"daemon"}};
constexpr VariantSpec kArtifactVariants[] = {
    {"local_docker_image_tar", "struct variant ContainerImageConfigArtifact::LocalDockerImageTar", kPathFields},
    {"local_docker_image_directory", "struct variant ContainerImageConfigArtifact::LocalDockerImageDirectory", kPathFields},
    {"local_oci_image_tar", "struct variant ContainerImageConfigArtifact::LocalOciImageTar", kPathFields},
    {"oci_repository_image", "struct variant ContainerImageConfigArtifact::OciRepositoryImage", kOciImageFields},
    {"daemon_repository_image", "struct variant ContainerImageConfigArtifact::DaemonRepositoryImage", kDaemonImageFields},
};
constexpr FieldSpec kSectionFields[] = {{"oci_auth_configs", true}, {"daemons", true}, {"artifacts", true}};

common::Result<ContainerImageConfigDaemon> read_daemon(const Node& node, const Path& path) {
    CONFIG_TRY(f, record_fields(node, path, "struct ContainerImageConfigDaemon", kDaemonFields));
    CONFIG_TRY(name, read_text(*f[0], Mode::buffered, path.key("name")));
    CONFIG_TRY(socket, read_text(*f[1], Mode::buffered, path.key("socket")));
    return ContainerImageConfigDaemon{std::move(name), std::move(socket)};
}

common::Result<ContainerImageConfigArtifact> read_artifact(const Node& node, const Path& path) {
    using A = ContainerImageConfigArtifact;
    CONFIG_TRY(t, tagged(node, path, UnionShape{"ContainerImageConfigArtifact", kArtifactVariants}));
    auto text = [&](std::size_t i) {
        return read_text(*t.fields[i], Mode::buffered, path.key(kArtifactVariants[t.variant].fields[i].name));
    };
    if (t.variant < 3) {
        CONFIG_TRY(p, text(0));
        if (t.variant == 0) return A(A::LocalDockerImageTar{std::move(p)});
        if (t.variant == 1) return A(A::LocalDockerImageDirectory{std::move(p)});
        return A(A::LocalOciImageTar{std::move(p)});
    }
    CONFIG_TRY(image, text(0));
    CONFIG_TRY(tag, text(1));
    if (t.variant == 3) {
        CONFIG_TRY(auth_name, optional_text(t.fields[2], path.key("oci_auth_name")));
        return A(A::OciRepositoryImage{std::move(image), std::move(tag), std::move(auth_name)});
    }
    CONFIG_TRY(daemon, text(2));
    return A(A::DaemonRepositoryImage{std::move(image), std::move(tag), std::move(daemon)});
}

}  // namespace

common::Result<ContainerImageConfig> read_container_images(const Node& node, const Path& path) {
    CONFIG_TRY(f, record_fields(node, path, "struct ContainerImageConfig", kSectionFields));
    ContainerImageConfig out;
    if (f[0]) {
        CONFIG_TRY(auths, read_list_of<ContainerImageConfigOciAuth>(*f[0], path.key("oci_auth_configs"), read_oci_auth));
        out.oci_auth_configs = std::move(auths);
    }
    if (f[1]) {
        CONFIG_TRY(daemons, read_list_of<ContainerImageConfigDaemon>(*f[1], path.key("daemons"), read_daemon));
        out.daemons = std::move(daemons);
    }
    if (f[2]) {
        CONFIG_TRY(artifacts, read_list_of<ContainerImageConfigArtifact>(*f[2], path.key("artifacts"), read_artifact));
        out.artifacts = std::move(artifacts);
    }
    return out;
}

}  // namespace detail

namespace {

void member(std::string& out, std::string_view key, std::string_view value) {
    out += ',';
    common::json::write_string(out, key);
    out += ':';
    common::json::write_string(out, value);
}

}  // namespace

std::string_view ContainerImageConfigArtifact::type_name() const {
    return detail::kArtifactVariants[v_.index()].name;
}

void ContainerImageConfigArtifact::write_json(std::string& out) const {
    out += "{\"type\":";
    common::json::write_string(out, type_name());
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (requires { a.path; }) {
                member(out, "path", a.path);
            } else {
                member(out, "image", a.image);
                member(out, "image_tag", a.image_tag);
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
        v_);
    out += '}';
}

std::string ContainerImageConfigArtifact::to_json() const {
    std::string out;
    write_json(out);
    return out;
}

}  // namespace qnlscnr::config
