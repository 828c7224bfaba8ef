#pragma once
// A connection's credential towards the platform.

#include <variant>

#include "qnlscnr/config/config_value.hpp"
#include "qnlscnr/config/one_of.hpp"

namespace qnlscnr::config {

struct OstraConnectionCredentialKinds {
    // A TLS client identity; the API key of the Basic authorization is then empty.
    struct Certificate {
        ConfigValue authentication_key;   // PKCS#8 PEM private key
        ConfigValue authentication_cert;  // PEM certificate followed by its chain
        friend bool operator==(const Certificate&, const Certificate&) = default;
    };
    struct Apikey {
        ConfigValue apikey;
        friend bool operator==(const Apikey&, const Apikey&) = default;
    };
    using Variant = std::variant<Certificate, Apikey>;
};

class OstraConnectionCredential : public OneOf<OstraConnectionCredential, OstraConnectionCredentialKinds> {
public:
    using OneOf::OneOf;
    const Certificate* certificate() const { return get_if<Certificate>(); }
    const Apikey* apikey() const { return get_if<Apikey>(); }
    // Same variant and equal setting values (sources, never resolved texts).
    bool eq(const OstraConnectionCredential& other) const { return *this == other; }
};

}  // namespace qnlscnr::config
