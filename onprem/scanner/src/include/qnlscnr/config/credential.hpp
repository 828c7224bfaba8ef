#pragma once
// A connection's credential towards the platform.

#include <variant>

#include "qnlscnr/config/config_value.hpp"

namespace qnlscnr::config {

class OstraConnectionCredential {
public:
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

    OstraConnectionCredential() = default;
    OstraConnectionCredential(Variant v) : v_(std::move(v)) {}
    const Variant& get() const { return v_; }
    const Certificate* certificate() const { return std::get_if<Certificate>(&v_); }
    const Apikey* apikey() const { return std::get_if<Apikey>(&v_); }

    OstraConnectionCredential clone() const { return *this; }
    // Same variant and equal setting values (sources, never resolved texts).
    bool eq(const OstraConnectionCredential& other) const { return v_ == other.v_; }
    friend bool operator==(const OstraConnectionCredential& a, const OstraConnectionCredential& b) { return a.eq(b); }

private:
    Variant v_;
};

}  // namespace qnlscnr::config
