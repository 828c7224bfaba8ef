#pragma once
// An HTTP proxy for outgoing requests and its credential.

#include <optional>
#include <string>
#include <variant>

#include "common/utils/result.hpp"
#include "qnlscnr/config/config_value.hpp"
#include "qnlscnr/config/one_of.hpp"

namespace qnlscnr::config {

struct ProxyCredentialKinds {
    struct Basic {
        ConfigValue username;
        ConfigValue password;
        friend bool operator==(const Basic&, const Basic&) = default;
    };
    struct Token {
        ConfigValue token;
        friend bool operator==(const Token&, const Token&) = default;
    };
    using Variant = std::variant<Basic, Token>;
};

class ProxyCredential : public OneOf<ProxyCredential, ProxyCredentialKinds> {
public:
    using OneOf::OneOf;
    const Basic* basic() const { return get_if<Basic>(); }
    const Token* token() const { return get_if<Token>(); }
};

struct ProxyConfig {
    // Kept exactly as written; not parsed while the file is read.
    std::string url;
    std::optional<ProxyCredential> credential;

    // Start-up check of the platform's proxy: the URL parses and its
    // (lower-cased) scheme is http or https.
    common::Result<void> validate_proxy_config() const;

    ProxyConfig clone() const { return *this; }
    friend bool operator==(const ProxyConfig&, const ProxyConfig&) = default;
};

}  // namespace qnlscnr::config
