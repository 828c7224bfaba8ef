/*
 * Builds the TLS choice from the inside out: a set of authorities or pinned certificates forms
 * CaConfig, which TlsRequired holds beside the client credentials, and TlsConfig selects one of
 * three modes by its "mode" tag. Only the required mode carries settings, so a caller must find
 * out which alternative is held before asking for authorities or credentials.
 */
#pragma once
// TLS settings of the connections that key-management records describe
// (external key stores, sign-in directories, log servers). Only read.

#include <optional>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "korbo/api_model/base.hpp"
#include "korbo/api_model/read_once.hpp"

namespace korbo::api_model::generated {

// With a single enumerator, a value-initialised CaSet is GlobalRoots, and so is the content of a
// default-constructed CaConfig.
enum class CaSet { GlobalRoots };
constexpr auto json_meta(common::json::Tag<CaSet>) {
    return common::json::enumeration<CaSet>("CaSet", "global_roots");
}

// Which authorities a connection trusts: a named set, or pinned certificates.
struct CaConfig : std::variant<CaSet, std::vector<Blob>> {
    using variant::variant;
    // Names for the result of index(): CaSetForm is 0 and Pinned is 1. They must follow the order
    // of the variant's alternatives. The enum is unscoped, so its values compare with a
    // std::size_t without a cast.
    enum Form : std::size_t { CaSetForm, Pinned };
};
constexpr auto json_meta(common::json::Tag<CaConfig>) {
    using namespace common::json;
    // The name of the form is the key around the value, with no separate tag member, as in
    // {"ca_set":"global_roots"}.
    return external_union<CaConfig>("CaConfig", newtype<CaSet>("ca_set"), newtype<std::vector<Blob>>("pinned"));
}

struct TlsDisabled {
    friend bool operator==(const TlsDisabled&, const TlsDisabled&) = default;
};
struct TlsOpportunistic {
    friend bool operator==(const TlsOpportunistic&, const TlsOpportunistic&) = default;
};
struct TlsRequired {
    bool validate_hostname = false;
    CaConfig ca;
    // Optional independently of client_cert, so code that needs the pair must check both. The
    // description marks this field, and only this one, with secret(); keep the mark when the field
    // is renamed or moved.
    std::optional<Blob> client_key;  // a client credential
    std::optional<Blob> client_cert;
    friend bool operator==(const TlsRequired&, const TlsRequired&) = default;
};
constexpr auto json_meta(common::json::Tag<TlsRequired>) {
    using namespace common::json;
    using T = TlsRequired;
    return record<T>("Required", field("validate_hostname", &T::validate_hostname), field("ca", &T::ca),
                     field("client_key", &T::client_key).secret(), field("client_cert", &T::client_cert));
}

struct TlsConfig : std::variant<TlsDisabled, TlsOpportunistic, TlsRequired> {
    using variant::variant;
    // Compares the variant base: equal when both hold the same mode and, for TlsRequired, when all
    // its members match. A default-constructed value is TlsDisabled.
    friend bool operator==(const TlsConfig&, const TlsConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<TlsConfig>) {
    using namespace common::json;
    return internal_union<TlsConfig>("TlsConfig", "mode", unit<TlsDisabled>("disabled"),
                                     unit<TlsOpportunistic>("opportunistic"),
                                     struct_variant<TlsRequired>("required", "Required"));
}

}  // namespace korbo::api_model::generated

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_TLS_RECORDS(X) \
    X(CaConfig) X(TlsRequired) X(TlsConfig)
// CaSet is not listed since it is an enumeration, and the two modes without members need no reader
// of their own.
KORBO_TLS_RECORDS(KORBO_READ_ONCE)
