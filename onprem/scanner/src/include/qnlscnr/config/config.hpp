/*
 * Gives the settings their in-memory form. from_file reads the text and goes on as from_str, which
 * tries the current layout and then the legacy one, so both end as the same Config. A connection
 * entry is a union of three record kinds that share a connection_id and a platform credential but
 * carry different sections. Secrets are held as ConfigValue sources and resolved at use, not
 * during reading.
 */
#pragma once
// The configuration file: the platform section, the log section and the
// connection entries.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/text/uuid.hpp"
#include "common/utils/result.hpp"
#include "qnlscnr/config/clm.hpp"
#include "qnlscnr/config/config_value.hpp"
#include "qnlscnr/config/credential.hpp"
#include "qnlscnr/config/one_of.hpp"
#include "qnlscnr/config/onprem.hpp"
#include "qnlscnr/config/proxy.hpp"

namespace qnlscnr::config {

enum class OstraRegion { north_america, european_union };

struct OstraConfig {
    std::string url;
    // The legacy layout has no region field; its conversion sets european_union.
    std::optional<OstraRegion> region;
    std::optional<ProxyConfig> proxy;
    OstraConfig clone() const { return *this; }
};

enum class OstraLogLevelFilter { error, warn, info, debug };

// These initialisers are the default log section, which a legacy file also gets, as that layout
// has no log settings.
struct OstraLogConfig {
    std::string folder = "/var/log/quintrel/scanner";
    std::uint64_t file_size_mb = 50;
    std::uint32_t max_files = 5;
    OstraLogLevelFilter level = OstraLogLevelFilter::info;
    friend bool operator==(const OstraLogConfig&, const OstraLogConfig&) = default;
};

struct KvxAppCredentialKinds {
    struct Certificate {
        ConfigValue authentication_key;
        ConfigValue authentication_cert;
        friend bool operator==(const Certificate&, const Certificate&) = default;
    };
    using Variant = std::variant<Certificate>;
};

// With a single alternative, a default-constructed credential already holds a Certificate, both
// values unspecified.
class KvxAppCredential : public OneOf<KvxAppCredential, KvxAppCredentialKinds> {
public:
    using OneOf::OneOf;
};

struct KvxConfig {
    std::string url;
    std::optional<ProxyConfig> proxy;
    std::optional<common::text::Uuid> app_id;
    KvxAppCredential credential;
    KvxConfig clone() const { return *this; }
};

struct OstraKvxConnectionConfig {
    common::text::Uuid connection_id;
    // Authenticates towards the platform; kvx.credential is a separate one.
    OstraConnectionCredential credential;
    KvxConfig kvx;
};

struct OstraConnectionConfigKinds {
    using Variant = std::variant<OstraKvxConnectionConfig, OstraClmConnectionConfig, OstraOnPremConnectionConfig>;
};

class OstraConnectionConfig : public OneOf<OstraConnectionConfig, OstraConnectionConfigKinds> {
public:
    using OneOf::OneOf;
    // Each of these three gives null unless its kind is held. A default-constructed entry holds
    // the Kvx kind, so kvx() is not null there.
    const OstraKvxConnectionConfig* kvx() const { return get_if<OstraKvxConnectionConfig>(); }
    const OstraClmConnectionConfig* clm() const { return get_if<OstraClmConnectionConfig>(); }
    const OstraOnPremConnectionConfig* onprem() const { return get_if<OstraOnPremConnectionConfig>(); }

    const common::text::Uuid& connection_id() const;
    const OstraConnectionCredential& credential() const;
};

struct Config {
    OstraConfig ostra;
    OstraLogConfig log;
    std::vector<OstraConnectionConfig> connections;

    // Reads the file's text (current format, then the legacy format). Writes
    // the reader's diagnostic lines to standard error, since logging is set
    // up only after the file has been read.
    static common::Result<Config> from_str(std::string_view text);
    // Reads the file whole (blocking) and then as from_str.
    static common::Result<Config> from_file(const std::filesystem::path& path);

    // Copies value sources, not resolved texts, so a copy still sees later changes to a secret's
    // file.
    Config clone() const { return *this; }
};

}  // namespace qnlscnr::config
