/*
 * Maps YAML nodes onto the configuration structs. read_described turns a node into a buffered
 * value and reads it as T, and the json_meta overloads tell the framework which keys, tags and
 * enum names a type accepts. Setting values, the classes that hide a variant and connection
 * entries have a Codec instead. The variant classes are read through a Form type and converted by
 * FormCodec. A connection entry is chosen by its `kvx` or `clm` key, or by trying forms in turn
 * when neither is there.
 */
#pragma once
// Configuration records read through their JSON-framework descriptions, from
// the YAML tree turned into a buffered value: buffered inside connection
// entries, directly in the top-level sections and the legacy database list.
// No message quotes a value found.

#include <string>
#include <string_view>
#include <variant>

#include "common/json/json.hpp"
#include "common/yaml/json_value.hpp"
#include "qnlscnr/config/clm.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/config/config_value.hpp"
#include "qnlscnr/config/container_image.hpp"
#include "qnlscnr/config/credential.hpp"
#include "qnlscnr/config/deprecated.hpp"
#include "qnlscnr/config/onprem.hpp"
#include "qnlscnr/config/proxy.hpp"
#include "model_types/json.hpp"
#include "reader.hpp"

// A setting value in its buffered form: {value|file|env_var: text}, a
// one-entry mapping naming no text kind (unspecified), or a bare name.
template <>
struct common::json::Codec<qnlscnr::config::ConfigValue> {
    using ConfigValue = qnlscnr::config::ConfigValue;

    // The kinds that carry text. The mapping, tag and bare-name forms all test against this list,
    // so a new kind has to be added both here and in make.
    static bool text_kind(std::string_view k) { return k == "value" || k == "file" || k == "env_var"; }
    // Call only with a kind that text_kind accepts: whatever is not "value" or "file" becomes an
    // environment variable, and creating one also registers its name.
    static ConfigValue make(std::string_view kind, std::string text) {
        if (kind == "value") return ConfigValue::value(std::move(text));
        if (kind == "file") return ConfigValue::file(std::move(text));
        return ConfigValue::env_var(std::move(text));
    }

    // A setting value may be the secret itself: failures never quote it.
    template <class Src>
    static bool read(Src& src, ConfigValue& out) {
        src.begin_secret();
        // The result is held rather than returned directly, so that end_secret runs on failure too
        // and the secret state does not spill over to the next value.
        const bool ok = read_secret(src, out);
        src.end_secret();
        return ok;
    }

    template <class Src>
    static bool read_secret(Src& src, ConfigValue& out) {
        // Decided at compile time, so the calls below that need a buffered value are not
        // instantiated for other sources.
        if constexpr (!Src::buffered) {
            return src.fail_value("a setting value is read from YAML only");
        } else {
            const Value& v = src.current();
            if (v.kind() == Value::Kind::object) {
                const std::size_t n = v.members().size();
                // Exactly one key is allowed, as two would leave the source of the text unclear:
                // `{value: a, file: b}` fails with length 2 and an empty mapping with length 0.
                // The message gives the count only, not the keys.
                if (n != 1)
                    return src.fail_value("invalid length " + std::to_string(n) + ", expected a map with a single key");
                std::string_view kind;
                if (src.map_begin("a map") < 0) return false;
                src.map_next_key(kind);
                // Puts the key on the error path while its value is read. Each branch below
                // records its outcome in `ok` instead of returning, so the matching pop is always
                // reached.
                src.push_member(kind);
                bool ok = true;
                if (text_kind(kind)) {
                    std::string text;
                    ok = src.read_string(text);
                    if (ok) out = make(kind, std::move(text));
                } else if (src.read_null() == 1) {
                    out = ConfigValue::unspecified();
                } else {
                    ok = src.fail_expecting("null");
                }
                src.pop();
                return src.map_end(ok);
            }
            std::string_view name;
            if (!src.read_string_view(name, "a string or a map")) return false;
            // Read straight from the document (legacy database entries), a
            // local tag names the kind: `!value text`, `!unspecified`.
            if (!src.options().typed_scalars && v.kind() == Value::Kind::string) {
                const std::string_view tag = src.tag();
                // Drops the single "!" of a local tag: "!file" gives "file". YAML's own tags such
                // as "!!str", and a lone "!", give an empty view, which matches no kind and falls
                // through to the bare-name rules.
                const std::string_view local =
                    tag.size() >= 2 && tag[0] == '!' && tag[1] != '!' ? tag.substr(1) : std::string_view();
                if (text_kind(local)) {
                    out = make(local, std::string(name));
                    return true;
                }
                if (local == "unspecified") {
                    // These are the plain spellings of null in YAML, the empty scalar included.
                    // The scalar arrives here as text, so they are compared by hand; other text
                    // after `!unspecified` is refused.
                    if (name.empty() || name == "~" || name == "null") {
                        out = ConfigValue::unspecified();
                        return true;
                    }
                    return src.fail_value("invalid type: string, expected null");
                }
            }
            // A bare `env_var` names a kind but lacks its text, so it is an error. Other bare text
            // reads as unspecified and not as a literal value: a literal has to be written as
            // `{value: text}`.
            if (text_kind(name))
                return src.fail_value("invalid type: unit variant `" + std::string(name) +
                                      "`, expected a kind with its text");
            out = ConfigValue::unspecified();
            return true;
        }
    }
};

namespace qnlscnr::config::detail {

// Reads a section's node as T, buffered (plain scalars typed first) or
// directly (a plain scalar is the text as written wherever text is read).
// Messages carry `path` before the section's own member path, and the
// position of the value that failed. No message quotes a value found.
template <class T>
common::Result<T> read_described(const Node& node, const Path& path, Mode mode = Mode::buffered) {
    auto value = common::yaml::to_json_value(node);
    // A node that cannot be converted returns its own error, without the `path` prefix that
    // reading errors get below.
    if (!value) return common::make_unexpected(std::move(value).error());
    common::json::BufferedOptions options;
    // The only option that depends on `mode`. In direct mode a plain scalar such as 0123 keeps its
    // spelling where text is wanted; in buffered mode it is typed first.
    options.direct_plain_scalars = mode == Mode::direct;
    options.positions = true;
    options.track_path = true;
    // Applies to the whole section, not just its setting values, so a secret typed under the wrong
    // key is not quoted either.
    options.secret = true;
    auto read = common::json::read_buffered<T>(*value, options);
    if (read) return std::move(read).value();
    // Puts the section's place in the document before the member path the reader tracked, so the
    // message names the full path to the fault.
    return common::fail(read.error().text_under(path.text()));
}

// The credentials keep their variant private; the framework reads unions
// into a std::variant, so each has a form that the codec below converts.
struct ClmCredentialForm : ScannerClmProviderCredential::Variant {
    using variant::variant;
};
// Being a type of its own rather than an alias, each form can have its own json_meta. The
// inherited constructors let it be built from any of the variant's alternatives.
struct KvxCredentialForm : KvxAppCredential::Variant {
    using variant::variant;
};
struct ProxyCredentialForm : ProxyCredential::Variant {
    using variant::variant;
};
struct OstraCredentialForm : OstraConnectionCredential::Variant {
    using variant::variant;
};
struct CodeRepoCredentialForm : CodeRepoCredential::Variant {
    using variant::variant;
};
struct DatabaseCredentialForm : DatabaseCredential::Variant {
    using variant::variant;
};
struct ServiceCredentialsForm : ContainerImageOciAuthServiceCredentials::Variant {
    using variant::variant;
};
struct OciAuthKindForm : ContainerImageConfigOciAuthKind::Variant {
    using variant::variant;
};
struct ArtifactForm : ContainerImageConfigArtifact::Variant {
    using variant::variant;
};

// The codec shared by the classes that keep their variant private. C must name its variant type
// `Variant` and be constructible from it.
template <class Form, class C>
struct FormCodec {
    template <class Src>
    static bool read(Src& src, C& out) {
        Form form;
        // Reads into a local form first, so `out` keeps its old value when reading fails.
        if (!common::json::read_value(src, form)) return false;
        // Casts the form to its std::variant base, the type C is built from, and moves the chosen
        // alternative across without copying the credential.
        out = C(static_cast<typename C::Variant&&>(std::move(form)));
        return true;
    }
};

}  // namespace qnlscnr::config::detail

namespace qnlscnr::config {

constexpr auto json_meta(common::json::Tag<ScannerClmProviderCredential::Secret>) {
    using namespace common::json;
    using S = ScannerClmProviderCredential::Secret;
    // Fields are listed in the order that sequence forms and position keys use, so reordering them
    // changes what a file means. client_id may be left out here; validate_config reports it later
    // if it is still missing.
    return record<S>("ScannerClmProviderCredential::Secret", field("username", &S::username),
                     field("password", &S::password), field("client_id", &S::client_id).defaulted());
}

namespace detail {
// Declared in `detail` because json_meta is found by argument-dependent lookup, through the
// namespace of the type inside the tag. Moved next to the record above, it would no longer be
// found for the form.
constexpr auto json_meta(common::json::Tag<ClmCredentialForm>) {
    using namespace common::json;
    // The tag sits among the credential's own keys: `{type: secret, username: ..., password:
    // ...}`. The tag is needed even though there is only one alternative.
    return internal_union<ClmCredentialForm>(
        "ScannerClmProviderCredential", "type",
        struct_variant<ScannerClmProviderCredential::Secret>("secret", "Secret"));
}
}  // namespace detail

constexpr auto json_meta(common::json::Tag<KvxAppCredential::Certificate>) {
    using namespace common::json;
    using C = KvxAppCredential::Certificate;
    // Both halves of the key pair are described, and neither is marked as defaulted.
    return record<C>("KvxAppCredential::Certificate", field("authentication_key", &C::authentication_key),
                     field("authentication_cert", &C::authentication_cert));
}
constexpr auto json_meta(common::json::Tag<OstraConnectionCredential::Certificate>) {
    using namespace common::json;
    using C = OstraConnectionCredential::Certificate;
    // Same keys as the certificate of KvxAppCredential, but a separate type, so a change to one
    // does not carry over to the other.
    return record<C>("OstraConnectionCredential::Certificate", field("authentication_key", &C::authentication_key),
                     field("authentication_cert", &C::authentication_cert));
}
constexpr auto json_meta(common::json::Tag<OstraConnectionCredential::Apikey>) {
    using namespace common::json;
    using A = OstraConnectionCredential::Apikey;
    // The key has the same name as the union's tag, so a full credential reads `{type: apikey,
    // apikey: ...}`.
    return record<A>("OstraConnectionCredential::Apikey", field("apikey", &A::apikey));
}
constexpr auto json_meta(common::json::Tag<ProxyCredential::Basic>) {
    using namespace common::json;
    using B = ProxyCredential::Basic;
    return record<B>("ProxyCredential::Basic", field("username", &B::username), field("password", &B::password));
}
constexpr auto json_meta(common::json::Tag<ProxyCredential::Token>) {
    using namespace common::json;
    using T = ProxyCredential::Token;
    return record<T>("ProxyCredential::Token", field("token", &T::token));
}

namespace detail {
constexpr auto json_meta(common::json::Tag<KvxCredentialForm>) {
    using namespace common::json;
    // `certificate` is the only tag described, so another kind of login needs a new alternative
    // both here and in the credential's variant.
    return internal_union<KvxCredentialForm>(
        "KvxAppCredential", "type", struct_variant<KvxAppCredential::Certificate>("certificate", "Certificate"));
}
constexpr auto json_meta(common::json::Tag<OstraCredentialForm>) {
    using namespace common::json;
    // `type` alone decides which record is read; the other keys are not used to guess it. `{type:
    // certificate, apikey: ...}` is therefore read as a certificate and not as an API key.
    return internal_union<OstraCredentialForm>(
        "OstraConnectionCredential", "type",
        struct_variant<OstraConnectionCredential::Certificate>("certificate", "Certificate"),
        struct_variant<OstraConnectionCredential::Apikey>("apikey", "Apikey"));
}
constexpr auto json_meta(common::json::Tag<ProxyCredentialForm>) {
    using namespace common::json;
    // `type: basic` goes on to read `username` and `password`, and `type: token` goes on to read
    // `token`.
    return internal_union<ProxyCredentialForm>("ProxyCredential", "type",
                                               struct_variant<ProxyCredential::Basic>("basic", "Basic"),
                                               struct_variant<ProxyCredential::Token>("token", "Token"));
}
}  // namespace detail

// Read directly (the platform section), the credential's tag is the text as
// written; inside an entry it may be the variant's position.
constexpr auto json_meta(common::json::Tag<ProxyConfig>) {
    using namespace common::json;
    return record<ProxyConfig>("ProxyConfig", field("url", &ProxyConfig::url),
                               field("credential", &ProxyConfig::credential).tag_as_written());
}

constexpr auto json_meta(common::json::Tag<DatabaseCredential::Password>) {
    using namespace common::json;
    using P = DatabaseCredential::Password;
    return record<P>("DatabaseCredential::Password", field("username", &P::username), field("password", &P::password));
}
constexpr auto json_meta(common::json::Tag<DatabaseCredential::AzureCli>) {
    // No fields: the tag alone selects this login, so `{type: azure_cli}` is a complete
    // credential.
    return common::json::record<DatabaseCredential::AzureCli>("DatabaseCredential::AzureCli");
}
constexpr auto json_meta(common::json::Tag<DatabaseCredential::AzureManagedIdentity>) {
    // Also without fields, so there is no key here for choosing a particular identity.
    return common::json::record<DatabaseCredential::AzureManagedIdentity>("DatabaseCredential::AzureManagedIdentity");
}
constexpr auto json_meta(common::json::Tag<DatabaseCredential::AzureClientSecret>) {
    using namespace common::json;
    using A = DatabaseCredential::AzureClientSecret;
    // Unlike the other two Azure logins, this one carries its own settings.
    return record<A>("DatabaseCredential::AzureClientSecret", field("client_id", &A::client_id),
                     field("client_secret", &A::client_secret), field("tenant_id", &A::tenant_id));
}
constexpr auto json_meta(common::json::Tag<DatabaseCredential::WindowsAuthentication>) {
    // Another login that is complete with its tag alone.
    return common::json::record<DatabaseCredential::WindowsAuthentication>("DatabaseCredential::WindowsAuthentication");
}
namespace detail {
constexpr auto json_meta(common::json::Tag<DatabaseCredentialForm>) {
    using namespace common::json;
    using D = DatabaseCredential;
    // The alternatives without fields are told apart only by `type`, so these tag texts are part
    // of the file format: renaming one breaks existing files.
    return internal_union<DatabaseCredentialForm>(
        "DatabaseCredential", "type", struct_variant<D::Password>("password", "Password"),
        struct_variant<D::AzureCli>("azure_cli", "AzureCli"),
        struct_variant<D::AzureManagedIdentity>("azure_managed_identity", "AzureManagedIdentity"),
        struct_variant<D::AzureClientSecret>("azure_client_secret", "AzureClientSecret"),
        struct_variant<D::WindowsAuthentication>("windows_authentication", "WindowsAuthentication"));
}
}  // namespace detail
// The same for the credential of a database entry (read directly in the
// legacy format).
constexpr auto json_meta(common::json::Tag<DatabaseConfig>) {
    using namespace common::json;
    using D = DatabaseConfig;
    // Only `uri` has no default. The login may stand in `credential` or beside it as `username`
    // and `password`; this step accepts either, both or neither and does not reconcile them.
    return record<D>("DatabaseConfig", field("uri", &D::uri),
                     field("credential", &D::credential).defaulted().tag_as_written(),
                     field("username", &D::username).defaulted(), field("password", &D::password).defaulted());
}
constexpr auto json_meta(common::json::Tag<CodeRepoCredential::Basic>) {
    using namespace common::json;
    using B = CodeRepoCredential::Basic;
    return record<B>("CodeRepoCredential::Basic", field("username", &B::username), field("password", &B::password));
}
namespace detail {
constexpr auto json_meta(common::json::Tag<CodeRepoCredentialForm>) {
    using namespace common::json;
    // The tag keeps the same shape as the other credentials, so `{type: basic, username: ...,
    // password: ...}` is expected even with a single alternative.
    return internal_union<CodeRepoCredentialForm>("CodeRepoCredential", "type",
                                                  struct_variant<CodeRepoCredential::Basic>("basic", "Basic"));
}
}  // namespace detail
constexpr auto json_meta(common::json::Tag<CodeRepoConfig>) {
    using namespace common::json;
    using R = CodeRepoConfig;
    // None of these fields is marked as defaulted, unlike the login fields of a database entry.
    return record<R>("CodeRepoConfig", field("uri", &R::uri), field("proxy", &R::proxy), field("branch", &R::branch),
                     field("subfolder", &R::subfolder), field("credential", &R::credential));
}

// The container-image records refuse keys that are neither names nor
// positions, and their sequence forms give every field.
constexpr auto json_meta(common::json::Tag<ContainerImageOciAuthServiceCredentials::Basic>) {
    using namespace common::json;
    using B = ContainerImageOciAuthServiceCredentials::Basic;
    // Shaped like BasicCredentials of ContainerImageConfigOciAuthKind below, but a type of its own
    // with the tag `basic` instead of `basic_credentials`.
    return record<B>("ContainerImageOciAuthServiceCredentials::Basic", field("username", &B::username),
                     field("password", &B::password))
        .keys_are_names_or_indexes();
}
constexpr auto json_meta(common::json::Tag<ContainerImageConfigOciAuthKind::BasicCredentials>) {
    using namespace common::json;
    using B = ContainerImageConfigOciAuthKind::BasicCredentials;
    return record<B>("ContainerImageConfigOciAuthKind::BasicCredentials", field("username", &B::username),
                     field("password", &B::password))
        .keys_are_names_or_indexes();
}
constexpr auto json_meta(common::json::Tag<ContainerImageConfigOciAuthKind::OauthClientCredentials>) {
    using namespace common::json;
    using O = ContainerImageConfigOciAuthKind::OauthClientCredentials;
    // `credentials` is a nested value with its own description, so its faults are reported under
    // that member's path.
    return record<O>("ContainerImageConfigOciAuthKind::OauthClientCredentials", field("token_url", &O::token_url),
                     field("scopes", &O::scopes), field("credentials", &O::credentials))
        .keys_are_names_or_indexes();
}
constexpr auto json_meta(common::json::Tag<ContainerImageConfigOciAuthKind::Bearer>) {
    using namespace common::json;
    using B = ContainerImageConfigOciAuthKind::Bearer;
    return record<B>("ContainerImageConfigOciAuthKind::Bearer", field("token", &B::token)).keys_are_names_or_indexes();
}
constexpr auto json_meta(common::json::Tag<ContainerImageConfigOciAuth>) {
    using namespace common::json;
    using A = ContainerImageConfigOciAuth;
    // `auth` is a union with its own `type` key, nested under the entry, so the tag does not mix
    // with `name`.
    return record<A>("ContainerImageConfigOciAuth", field("name", &A::name), field("auth", &A::auth))
        .keys_are_names_or_indexes();
}
constexpr auto json_meta(common::json::Tag<ContainerImageConfigDaemon>) {
    using namespace common::json;
    using D = ContainerImageConfigDaemon;
    return record<D>("ContainerImageConfigDaemon", field("name", &D::name), field("socket", &D::socket))
        .keys_are_names_or_indexes();
}
// Shared by the artifact kinds that consist of a path alone. A kind that gains a second field
// needs its own record, and write_json would need to change as well, since it writes only `path`
// for such types.
template <class P>
constexpr auto path_record(std::string_view name) {
    using namespace common::json;
    return record<P>(name, field("path", &P::path)).keys_are_names_or_indexes();
}
constexpr auto json_meta(common::json::Tag<ContainerImageConfigArtifact::LocalDockerImageTar>) {
    return path_record<ContainerImageConfigArtifact::LocalDockerImageTar>("ContainerImageConfigArtifact::LocalDockerImageTar");
}
constexpr auto json_meta(common::json::Tag<ContainerImageConfigArtifact::LocalDockerImageDirectory>) {
    return path_record<ContainerImageConfigArtifact::LocalDockerImageDirectory>(
        "ContainerImageConfigArtifact::LocalDockerImageDirectory");
}
constexpr auto json_meta(common::json::Tag<ContainerImageConfigArtifact::LocalOciImageTar>) {
    return path_record<ContainerImageConfigArtifact::LocalOciImageTar>("ContainerImageConfigArtifact::LocalOciImageTar");
}
constexpr auto json_meta(common::json::Tag<ContainerImageConfigArtifact::OciRepositoryImage>) {
    using namespace common::json;
    using I = ContainerImageConfigArtifact::OciRepositoryImage;
    // oci_auth_name is optional in the struct, and write_json prints an unset one as null.
    return record<I>("ContainerImageConfigArtifact::OciRepositoryImage", field("image", &I::image),
                     field("image_tag", &I::image_tag), field("oci_auth_name", &I::oci_auth_name))
        .keys_are_names_or_indexes();
}
constexpr auto json_meta(common::json::Tag<ContainerImageConfigArtifact::DaemonRepositoryImage>) {
    using namespace common::json;
    using I = ContainerImageConfigArtifact::DaemonRepositoryImage;
    // Differs from the registry image only in its last field, which is why the kind is chosen by
    // `type` and not by the keys present.
    return record<I>("ContainerImageConfigArtifact::DaemonRepositoryImage", field("image", &I::image),
                     field("image_tag", &I::image_tag), field("daemon", &I::daemon))
        .keys_are_names_or_indexes();
}
namespace detail {
constexpr auto json_meta(common::json::Tag<ServiceCredentialsForm>) {
    using namespace common::json;
    return internal_union<ServiceCredentialsForm>(
        "ContainerImageOciAuthServiceCredentials", "type",
        struct_variant<ContainerImageOciAuthServiceCredentials::Basic>("basic", "Basic"));
}
constexpr auto json_meta(common::json::Tag<OciAuthKindForm>) {
    using namespace common::json;
    using K = ContainerImageConfigOciAuthKind;
    // The tag also decides how deep the login is: `bearer` holds just a token, while
    // `oauth_client_credentials` holds a further credentials value.
    return internal_union<OciAuthKindForm>(
        "ContainerImageConfigOciAuthKind", "type", struct_variant<K::BasicCredentials>("basic_credentials", "BasicCredentials"),
        struct_variant<K::OauthClientCredentials>("oauth_client_credentials", "OauthClientCredentials"),
        struct_variant<K::Bearer>("bearer", "Bearer"));
}
constexpr auto json_meta(common::json::Tag<ArtifactForm>) {
    using namespace common::json;
    using A = ContainerImageConfigArtifact;
    // These tags match kArtifactNames in spelling and order, so type_name gives back the text that
    // was read. Keep the two lists in step when adding a kind.
    return internal_union<ArtifactForm>(
        "ContainerImageConfigArtifact", "type",
        struct_variant<A::LocalDockerImageTar>("local_docker_image_tar", "LocalDockerImageTar"),
        struct_variant<A::LocalDockerImageDirectory>("local_docker_image_directory", "LocalDockerImageDirectory"),
        struct_variant<A::LocalOciImageTar>("local_oci_image_tar", "LocalOciImageTar"),
        struct_variant<A::OciRepositoryImage>("oci_repository_image", "OciRepositoryImage"),
        struct_variant<A::DaemonRepositoryImage>("daemon_repository_image", "DaemonRepositoryImage"));
}
}  // namespace detail
constexpr auto json_meta(common::json::Tag<ContainerImageConfig>) {
    using namespace common::json;
    using C = ContainerImageConfig;
    // Every list may be left out, so an empty section is valid. If `artifacts` is empty,
    // validate_config warns that there is nothing to scan, even when logins or daemons are given.
    return record<C>("ContainerImageConfig", field("oci_auth_configs", &C::oci_auth_configs).defaulted(),
                     field("daemons", &C::daemons).defaulted(), field("artifacts", &C::artifacts).defaulted())
        .keys_are_names_or_indexes();
}

constexpr auto json_meta(common::json::Tag<KvxConfig>) {
    using namespace common::json;
    // `credential` here is the one for KVX itself; the connection entry around this section has
    // its own under the same key.
    return record<KvxConfig>("KvxConfig", field("url", &KvxConfig::url), field("proxy", &KvxConfig::proxy),
                             field("app_id", &KvxConfig::app_id), field("credential", &KvxConfig::credential));
}

constexpr auto json_meta(common::json::Tag<OstraRegion>) {
    // The names carry no enumerators, so they pair with them by position: the first name goes with
    // the first enumerator. Reordering the enum without this list would silently swap the regions.
    return common::json::enumeration<OstraRegion>("OstraRegion", "north_america", "european_union");
}
constexpr auto json_meta(common::json::Tag<OstraLogLevelFilter>) {
    // Paired by position like the regions. Only these four levels have a name, so a level such as
    // "trace" cannot be given.
    return common::json::enumeration<OstraLogLevelFilter>("OstraLogLevelFilter", "error", "warn", "info", "debug");
}
constexpr auto json_meta(common::json::Tag<OstraConfig>) {
    using namespace common::json;
    using O = OstraConfig;
    // Legacy files do not reach this record: into_config fills the url and region itself.
    return record<O>("OstraConfig", field("url", &O::url), field("region", &O::region), field("proxy", &O::proxy));
}
constexpr auto json_meta(common::json::Tag<OstraLogConfig>) {
    using namespace common::json;
    using L = OstraLogConfig;
    // Config marks the whole `log` section as defaulted, so these fields matter only when the
    // section is present.
    return record<L>("OstraLogConfig", field("folder", &L::folder), field("file_size_mb", &L::file_size_mb),
                     field("max_files", &L::max_files), field("level", &L::level));
}

constexpr auto json_meta(common::json::Tag<OstraOnPremConnectionConfig>) {
    using namespace common::json;
    using E = OstraOnPremConnectionConfig;
    // Everything that can be scanned is defaulted, so an id and a credential make a valid entry
    // that scans nothing. Because so little is needed, the entry codec checks for the other forms'
    // keys before it tries this one.
    return record<E>("OstraOnPremConnectionConfig", field("connection_id", &E::connection_id),
                     field("credential", &E::credential), field("databases", &E::databases).defaulted(),
                     field("code_repos", &E::code_repos).defaulted(),
                     field("container_images", &E::container_images).defaulted(),
                     field("fs_accumulator", &E::fs_accumulator).alias("accumulator").defaulted());
}
constexpr auto json_meta(common::json::Tag<Config>) {
    using namespace common::json;
    // Only `ostra` must be present. A file without `connections` reads as one with an empty list.
    return record<Config>("Config", field("ostra", &Config::ostra), field("log", &Config::log).defaulted(),
                          field("connections", &Config::connections).defaulted());
}

namespace deprecated {
constexpr auto json_meta(common::json::Tag<QuintrelConfig>) {
    using namespace common::json;
    using Q = QuintrelConfig;
    // One section holds what the current format splits in two: into_config sends the url to
    // `ostra` and the id and credential to a single connection entry.
    return record<Q>("QuintrelConfig", field("url", &Q::url), field("connection_id", &Q::connection_id),
                     field("credential", &Q::credential));
}
constexpr auto json_meta(common::json::Tag<Config>) {
    using namespace common::json;
    // The legacy accumulator key has no alias, unlike in the current on-premises entry.
    return record<Config>("Config", field("quintrel", &Config::quintrel),
                          field("databases", &Config::databases).defaulted(),
                          field("fs_accumulator", &Config::fs_accumulator).defaulted());
}
}  // namespace deprecated

constexpr auto json_meta(common::json::Tag<ClmConfig>) {
    using namespace common::json;
    // None of the fields is defaulted. An empty `url` still reads as text and is reported later by
    // validate_config.
    return record<ClmConfig>("ClmConfig", field("url", &ClmConfig::url), field("provider", &ClmConfig::provider),
                             field("credential", &ClmConfig::credential));
}

constexpr auto json_meta(common::json::Tag<OstraKvxConnectionConfig>) {
    using namespace common::json;
    using E = OstraKvxConnectionConfig;
    // `kvx` is also the key by which the entry codec recognises this form, so renaming it here
    // means changing has_key's argument in that codec.
    return record<E>("OstraKvxConnectionConfig", field("connection_id", &E::connection_id),
                     field("credential", &E::credential), field("kvx", &E::kvx));
}
constexpr auto json_meta(common::json::Tag<OstraClmConnectionConfig>) {
    using namespace common::json;
    using E = OstraClmConnectionConfig;
    // The same link holds for `clm`: the entry codec looks for this exact key.
    return record<E>("OstraClmConnectionConfig", field("connection_id", &E::connection_id),
                     field("credential", &E::credential), field("clm", &E::clm));
}

}  // namespace qnlscnr::config

// These specialisations inherit the static read of FormCodec. C++ requires each to be declared
// before anything instantiates the codec for its type, so they belong in this header and not in a
// source file that reads a section.
template <>
struct common::json::Codec<qnlscnr::config::ScannerClmProviderCredential>
    : qnlscnr::config::detail::FormCodec<qnlscnr::config::detail::ClmCredentialForm,
                                         qnlscnr::config::ScannerClmProviderCredential> {};
template <>
struct common::json::Codec<qnlscnr::config::KvxAppCredential>
    : qnlscnr::config::detail::FormCodec<qnlscnr::config::detail::KvxCredentialForm, qnlscnr::config::KvxAppCredential> {};
template <>
struct common::json::Codec<qnlscnr::config::OstraConnectionCredential>
    : qnlscnr::config::detail::FormCodec<qnlscnr::config::detail::OstraCredentialForm,
                                         qnlscnr::config::OstraConnectionCredential> {};
template <>
struct common::json::Codec<qnlscnr::config::CodeRepoCredential>
    : qnlscnr::config::detail::FormCodec<qnlscnr::config::detail::CodeRepoCredentialForm,
                                         qnlscnr::config::CodeRepoCredential> {};
template <>
struct common::json::Codec<qnlscnr::config::ContainerImageOciAuthServiceCredentials>
    : qnlscnr::config::detail::FormCodec<qnlscnr::config::detail::ServiceCredentialsForm,
                                         qnlscnr::config::ContainerImageOciAuthServiceCredentials> {};
template <>
struct common::json::Codec<qnlscnr::config::ContainerImageConfigOciAuthKind>
    : qnlscnr::config::detail::FormCodec<qnlscnr::config::detail::OciAuthKindForm,
                                         qnlscnr::config::ContainerImageConfigOciAuthKind> {};
template <>
struct common::json::Codec<qnlscnr::config::ContainerImageConfigArtifact>
    : qnlscnr::config::detail::FormCodec<qnlscnr::config::detail::ArtifactForm,
                                         qnlscnr::config::ContainerImageConfigArtifact> {};
template <>
struct common::json::Codec<qnlscnr::config::DatabaseCredential>
    : qnlscnr::config::detail::FormCodec<qnlscnr::config::detail::DatabaseCredentialForm,
                                         qnlscnr::config::DatabaseCredential> {};
template <>
struct common::json::Codec<qnlscnr::config::ProxyCredential>
    : qnlscnr::config::detail::FormCodec<qnlscnr::config::detail::ProxyCredentialForm, qnlscnr::config::ProxyCredential> {};

// A connection entry is typed first and tried as each form. An entry with a
// `kvx` or `clm` key is only that form, so a fault in that section is
// reported rather than turning the entry into an on-premises one.
template <>
struct common::json::Codec<qnlscnr::config::OstraConnectionConfig> {
    using Entry = qnlscnr::config::OstraConnectionConfig;

    // An exact, linear search that looks at the key only, so `kvx: null` also counts. It runs
    // before the value's kind is checked, so arrays pass through here as well.
    static bool has_key(const Value& v, std::string_view key) {
        for (const auto& m : v.members())
            if (m.key == key) return true;
        return false;
    }

    // Reads from the entry's own source, so a failure is reported with its real cause and path.
    // Used once a key has settled the form and no other will be tried.
    template <class Form, class Src>
    static bool commit(Src& src, Entry& out) {
        Form form;
        if (!read_value(src, form)) return false;
        out = Entry(std::move(form));
        return true;
    }

    // Tries one form without committing to it: the sub-source reports into a local sink that is
    // dropped on return, so a failed try leaves no error behind and `out` unchanged.
    template <class Form, class Src>
    static bool attempt(Src& src, const Value& v, Entry& out) {
        detail::ErrorSink local;
        auto sub = src.sub(v, local);
        Form form;
        if (!read_value(sub, form)) return false;
        out = Entry(std::move(form));
        return true;
    }

    template <class Src>
    static bool read(Src& src, Entry& out) {
        using namespace qnlscnr::config;
        if constexpr (!Src::buffered) {
            return src.fail_value("a connection entry is read from YAML only");
        } else {
            return src.read_untagged([&](const Value& v) {
                // With both keys present `kvx` wins, as it is tested first. A misspelled key
                // inside `kvx` is then reported as a fault in that section.
                if (has_key(v, "kvx")) return commit<OstraKvxConnectionConfig>(src, out);
                if (has_key(v, "clm")) return commit<OstraClmConnectionConfig>(src, out);
                // A sequence has no keys to decide by, so the forms are tried in turn and the
                // first that reads wins. The order therefore matters if a sequence could fit more
                // than one form.
                if (v.kind() == Value::Kind::array &&
                    (attempt<OstraKvxConnectionConfig>(src, v, out) || attempt<OstraClmConnectionConfig>(src, v, out)))
                    return true;
                // For a mapping without either key this is the only form tried.
                if (attempt<OstraOnPremConnectionConfig>(src, v, out)) return true;
                // The attempts have dropped their own errors, so an on-premises entry with, say,
                // no connection_id ends in this general message and not in one naming the missing
                // key.
                return src.fail_value("data did not match any variant of untagged enum OstraConnectionConfig");
            });
        }
    }
};
