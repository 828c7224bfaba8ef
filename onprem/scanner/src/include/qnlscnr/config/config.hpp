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
#include "qnlscnr/config/onprem.hpp"
#include "qnlscnr/config/proxy.hpp"

namespace qnlscnr::config {

enum class OstraRegion { north_america, european_union };

struct OstraConfig {
    std::string url;
    std::optional<OstraRegion> region;
    std::optional<ProxyConfig> proxy;
    OstraConfig clone() const { return *this; }
};

enum class OstraLogLevelFilter { error, warn, info, debug };

struct OstraLogConfig {
    std::string folder = "/var/log/quintrel/scanner";
    std::uint64_t file_size_mb = 50;
    std::uint32_t max_files = 5;
    OstraLogLevelFilter level = OstraLogLevelFilter::info;
    friend bool operator==(const OstraLogConfig&, const OstraLogConfig&) = default;
};

class KvxAppCredential {
public:
    struct Certificate {
        ConfigValue authentication_key;
        ConfigValue authentication_cert;
        friend bool operator==(const Certificate&, const Certificate&) = default;
    };
    using Variant = std::variant<Certificate>;
    KvxAppCredential() = default;
    KvxAppCredential(Variant v) : v_(std::move(v)) {}
    const Variant& get() const { return v_; }
    friend bool operator==(const KvxAppCredential&, const KvxAppCredential&) = default;

private:
    Variant v_;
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
    OstraConnectionCredential credential;
    KvxConfig kvx;
};

class OstraConnectionConfig {
public:
    using Variant = std::variant<OstraKvxConnectionConfig, OstraClmConnectionConfig, OstraOnPremConnectionConfig>;

    OstraConnectionConfig() = default;
    OstraConnectionConfig(Variant v) : v_(std::move(v)) {}
    const Variant& get() const { return v_; }
    Variant& get() { return v_; }
    const OstraKvxConnectionConfig* kvx() const { return std::get_if<OstraKvxConnectionConfig>(&v_); }
    const OstraClmConnectionConfig* clm() const { return std::get_if<OstraClmConnectionConfig>(&v_); }
    const OstraOnPremConnectionConfig* onprem() const { return std::get_if<OstraOnPremConnectionConfig>(&v_); }

    const common::text::Uuid& connection_id() const;
    const OstraConnectionCredential& credential() const;
    OstraConnectionConfig clone() const { return *this; }

private:
    Variant v_;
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

    Config clone() const { return *this; }
};

}  // namespace qnlscnr::config
