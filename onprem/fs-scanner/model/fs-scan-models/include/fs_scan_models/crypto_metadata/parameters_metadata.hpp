/*
 * Describes domain parameters as a choice within a choice: ParametersMetadata holds either an
 * elliptic-curve form or a Diffie-Hellman record, and the elliptic-curve form is itself a variant.
 * The JSON tags nest in the same way, so a named curve is reached through "elliptic_curve" and
 * then "named_curve". Changing a tag string changes the stored format, while renaming a C++ type
 * alone does not.
 */
#pragma once
// Domain parameters found in files: elliptic-curve and Diffie-Hellman.

#include <optional>
#include <variant>

#include "common/json/describe.hpp"
#include "fs_scan_models/crypto_metadata/curve.hpp"
#include "fs_scan_models/crypto_metadata/detail/read_once.hpp"
#include "fs_scan_models/crypto_metadata/key_metadata.hpp"

namespace fs_scan_models::crypto_metadata {

// Empty marker: the type itself is the information, so any two values are equal.
struct ImplicitCurve {
    friend bool operator==(const ImplicitCurve&, const ImplicitCurve&) = default;
};
// Records only that explicit parameters were present. Two files with different explicit curves
// therefore give equal values.
struct SpecifiedCurve {
    friend bool operator==(const SpecifiedCurve&, const SpecifiedCurve&) = default;
};

// The three forms of the X9.62 parameters choice; explicit parameters are not kept.
struct EllipticCurveParamsMetadata : std::variant<Curve, ImplicitCurve, SpecifiedCurve> {
    using variant::variant;
    friend bool operator==(const EllipticCurveParamsMetadata& a, const EllipticCurveParamsMetadata& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};
constexpr auto json_meta(common::json::Tag<EllipticCurveParamsMetadata>) {
    using namespace common::json;
    return external_union<EllipticCurveParamsMetadata>("EllipticCurveParamsMetadata", newtype<Curve>("named_curve"),
                                                       unit<ImplicitCurve>("implicit_curve"),
                                                       unit<SpecifiedCurve>("specified_curve"));
}

struct DiffieHellmanParamsMetadata {
    // Equality compares the bytes as stored, with no numeric normalization: {0x00, 0x17} and
    // {0x17} are unequal although they encode the same big-endian number.
    Bytes p;
    Bytes g;
    std::optional<Bytes> q;  // written null when absent
    friend bool operator==(const DiffieHellmanParamsMetadata&, const DiffieHellmanParamsMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<DiffieHellmanParamsMetadata>) {
    using namespace common::json;
    using D = DiffieHellmanParamsMetadata;
    return record<D>("DiffieHellmanParamsMetadata", field("p", &D::p), field("g", &D::g), field("q", &D::q));
}

struct ParametersMetadata : std::variant<EllipticCurveParamsMetadata, DiffieHellmanParamsMetadata> {
    using variant::variant;
    // Comparison runs down both levels: first the family, then, for elliptic curves, the form, and
    // last the curve itself.
    friend bool operator==(const ParametersMetadata& a, const ParametersMetadata& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};
constexpr auto json_meta(common::json::Tag<ParametersMetadata>) {
    using namespace common::json;
    return external_union<ParametersMetadata>("ParametersMetadata",
                                              newtype<EllipticCurveParamsMetadata>("elliptic_curve"),
                                              newtype<DiffieHellmanParamsMetadata>("diffie_hellman"));
}

}  // namespace fs_scan_models::crypto_metadata

// Read through the readers compiled once in fs_scan_models
// (fs_scan_models/crypto_metadata/detail/read_once.hpp).
#define FS_SCAN_MODELS_PARAMETERS_METADATA_RECORDS(X) \
    X(fs_scan_models::crypto_metadata::EllipticCurveParamsMetadata) \
    X(fs_scan_models::crypto_metadata::DiffieHellmanParamsMetadata) \
    X(fs_scan_models::crypto_metadata::ParametersMetadata)
FS_SCAN_MODELS_PARAMETERS_METADATA_RECORDS(FS_SCAN_MODELS_READ_ONCE)
