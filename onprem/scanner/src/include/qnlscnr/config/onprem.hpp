#pragma once
// The records of an on-premises connection entry.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/text/uuid.hpp"
#include "fs_accumulator_server_lib/configs/accumulator_config.hpp"
#include "qnlscnr/config/config_value.hpp"
#include "qnlscnr/config/container_image.hpp"
#include "qnlscnr/config/credential.hpp"
#include "qnlscnr/config/one_of.hpp"
#include "qnlscnr/config/proxy.hpp"

namespace qnlscnr::config {

struct DatabaseCredentialKinds {
    struct Password {
        ConfigValue username;
        ConfigValue password;
        friend bool operator==(const Password&, const Password&) = default;
    };
    struct AzureCli {
        friend bool operator==(const AzureCli&, const AzureCli&) = default;
    };
    struct AzureManagedIdentity {
        friend bool operator==(const AzureManagedIdentity&, const AzureManagedIdentity&) = default;
    };
    struct AzureClientSecret {
        ConfigValue client_id;
        ConfigValue client_secret;
        ConfigValue tenant_id;
        friend bool operator==(const AzureClientSecret&, const AzureClientSecret&) = default;
    };
    struct WindowsAuthentication {
        friend bool operator==(const WindowsAuthentication&, const WindowsAuthentication&) = default;
    };
    using Variant = std::variant<Password, AzureCli, AzureManagedIdentity, AzureClientSecret, WindowsAuthentication>;
};

// The default when an entry gives no credential: a password, both values unspecified.
class DatabaseCredential : public OneOf<DatabaseCredential, DatabaseCredentialKinds> {
public:
    using OneOf::OneOf;
};

struct DatabaseConfig {
    std::string uri;  // its scheme selects the database scanner
    DatabaseCredential credential;
    // Folded into `credential` when the file is read; always absent afterwards.
    std::optional<ConfigValue> username;
    std::optional<ConfigValue> password;
    friend bool operator==(const DatabaseConfig&, const DatabaseConfig&) = default;
};

struct CodeRepoCredentialKinds {
    struct Basic {
        ConfigValue username;
        ConfigValue password;
        friend bool operator==(const Basic&, const Basic&) = default;
    };
    using Variant = std::variant<Basic>;
};

class CodeRepoCredential : public OneOf<CodeRepoCredential, CodeRepoCredentialKinds> {
public:
    using OneOf::OneOf;
};

struct CodeRepoConfig {
    std::string uri;
    std::optional<ProxyConfig> proxy;
    std::optional<std::string> branch;
    std::optional<std::string> subfolder;
    std::optional<CodeRepoCredential> credential;
    CodeRepoConfig clone() const { return *this; }
    friend bool operator==(const CodeRepoConfig&, const CodeRepoConfig&) = default;
};

using AccumulatorConfigs = fs_accumulator_server_lib::configs::accumulator_config::AccumulatorConfigs;

struct OstraOnPremConnectionConfig {
    common::text::Uuid connection_id;
    OstraConnectionCredential credential;
    std::vector<DatabaseConfig> databases;
    std::vector<CodeRepoConfig> code_repos;
    ContainerImageConfig container_images;
    // Absent: no filesystem accumulator runs for this connection.
    std::optional<AccumulatorConfigs> fs_accumulator;

    OstraOnPremConnectionConfig clone() const { return *this; }
    // Databases and code repositories keyed by their exact `uri` (the last
    // entry wins); each database's own `username` and `password` folded into
    // its credential. Cannot fail.
    void normalize();
    // Start-up report: one record per scanning section saying whether it
    // will be scanned. Resolves nothing and changes nothing.
    void validate_config() const;
};

}  // namespace qnlscnr::config
