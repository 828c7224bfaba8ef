/*
 * Holds a curve as either an enumerator or a free text, in a variant of two alternatives. One
 * macro list supplies identifiers and JSON names, so the enum cannot drift from other expansions
 * of that list. The class keeps `other` in the text alternative alone, and kind(), other_text()
 * and equality all depend on that. JSON reading and writing go through the Codec to overloads
 * compiled elsewhere, so including this header does not instantiate the large union.
 */
#pragma once
// Named elliptic curves: 99 names and `other` with a free text. Names that
// denote the same curve ("p256", "prime256_v1") are distinct values on
// purpose: each is written back exactly as it was read.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "common/json/describe.hpp"
#include "fs_scan_models/crypto_metadata/detail/json_sources.hpp"

namespace fs_scan_models::crypto_metadata {

// X(identifier, JSON name) for the named curves, O(...) for `other`, in
// declaration order (the order of names in reading errors).
#define FS_SCAN_MODELS_CURVES(X, O) \
    X(P256, "p256") \
    X(P384, "p384") \
    X(P521, "p521") \
    X(K256, "k256") \
    X(X25519, "x25519") \
    X(Ed25519, "ed25519") \
    X(X448, "x448") \
    X(Ed448, "ed448") \
    X(BrainpoolP256r1, "brainpool_p256r1") \
    X(BrainpoolP384r1, "brainpool_p384r1") \
    X(BrainpoolP512r1, "brainpool_p512r1") \
    O(Other, "other") \
    X(Prime192V1, "prime192_v1") \
    X(Prime192V2, "prime192_v2") \
    X(Prime192V3, "prime192_v3") \
    X(Prime239V1, "prime239_v1") \
    X(Prime239V2, "prime239_v2") \
    X(Prime239V3, "prime239_v3") \
    X(Prime256V1, "prime256_v1") \
    X(AnsiT163K1, "ansi_t163_k1") \
    X(AnsiT163R1, "ansi_t163_r1") \
    X(AnsiT239K1, "ansi_t239_k1") \
    X(SecT113R1, "sec_t113_r1") \
    X(SecT113R2, "sec_t113_r2") \
    X(SecP112R1, "sec_p112_r1") \
    X(SecP112R2, "sec_p112_r2") \
    X(AnsiP160R1, "ansi_p160_r1") \
    X(AnsiP160K1, "ansi_p160_k1") \
    X(AnsiP256K1, "ansi_p256_k1") \
    X(AnsiT163R2, "ansi_t163_r2") \
    X(AnsiT283K1, "ansi_t283_k1") \
    X(AnsiT283R1, "ansi_t283_r1") \
    X(SecT131R1, "sec_t131_r1") \
    X(SecT131R2, "sec_t131_r2") \
    X(AnsiT193R1, "ansi_t193_r1") \
    X(AnsiT193R2, "ansi_t193_r2") \
    X(AnsiT233K1, "ansi_t233_k1") \
    X(AnsiT233R1, "ansi_t233_r1") \
    X(SecP128R1, "sec_p128_r1") \
    X(SecP128R2, "sec_p128_r2") \
    X(AnsiP160R2, "ansi_p160_r2") \
    X(AnsiP192K1, "ansi_p192_k1") \
    X(AnsiP224K1, "ansi_p224_k1") \
    X(AnsiP224R1, "ansi_p224_r1") \
    X(AnsiP384R1, "ansi_p384_r1") \
    X(AnsiP521R1, "ansi_p521_r1") \
    X(AnsiT409K1, "ansi_t409_k1") \
    X(AnsiT409R1, "ansi_t409_r1") \
    X(AnsiT571K1, "ansi_t571_k1") \
    X(AnsiT571R1, "ansi_t571_r1") \
    X(C2Pnb163V1, "c2_pnb163_v1") \
    X(C2Pnb163V2, "c2_pnb163_v2") \
    X(C2Pnb163V3, "c2_pnb163_v3") \
    X(C2Pnb176W1, "c2_pnb176_w1") \
    X(C2Tnb191V1, "c2_tnb191_v1") \
    X(C2Tnb191V2, "c2_tnb191_v2") \
    X(C2Tnb191V3, "c2_tnb191_v3") \
    X(C2Onb191V4, "c2_onb191_v4") \
    X(C2Onb191V5, "c2_onb191_v5") \
    X(C2Pnb208W1, "c2_pnb208_w1") \
    X(C2Tnb239V1, "c2_tnb239_v1") \
    X(C2Tnb239V2, "c2_tnb239_v2") \
    X(C2Tnb239V3, "c2_tnb239_v3") \
    X(C2Onb239V4, "c2_onb239_v4") \
    X(C2Onb239V5, "c2_onb239_v5") \
    X(C2Pnb272W1, "c2_pnb272_w1") \
    X(C2Pnb304W1, "c2_pnb304_w1") \
    X(C2Tnb359V1, "c2_tnb359_v1") \
    X(C2Pnb368W1, "c2_pnb368_w1") \
    X(C2Tnb431R1, "c2_tnb431_r1") \
    X(WapWsgIdmEcidWtls1, "wap_wsg_idm_ecid_wtls1") \
    X(WapWsgIdmEcidWtls3, "wap_wsg_idm_ecid_wtls3") \
    X(WapWsgIdmEcidWtls4, "wap_wsg_idm_ecid_wtls4") \
    X(WapWsgIdmEcidWtls5, "wap_wsg_idm_ecid_wtls5") \
    X(WapWsgIdmEcidWtls6, "wap_wsg_idm_ecid_wtls6") \
    X(WapWsgIdmEcidWtls7, "wap_wsg_idm_ecid_wtls7") \
    X(WapWsgIdmEcidWtls8, "wap_wsg_idm_ecid_wtls8") \
    X(WapWsgIdmEcidWtls9, "wap_wsg_idm_ecid_wtls9") \
    X(WapWsgIdmEcidWtls10, "wap_wsg_idm_ecid_wtls10") \
    X(WapWsgIdmEcidWtls11, "wap_wsg_idm_ecid_wtls11") \
    X(WapWsgIdmEcidWtls12, "wap_wsg_idm_ecid_wtls12") \
    X(BrainpoolP160R1, "brainpool_p160_r1") \
    X(BrainpoolP160T1, "brainpool_p160_t1") \
    X(BrainpoolP192R1, "brainpool_p192_r1") \
    X(BrainpoolP192T1, "brainpool_p192_t1") \
    X(BrainpoolP224R1, "brainpool_p224_r1") \
    X(BrainpoolP224T1, "brainpool_p224_t1") \
    X(BrainpoolP256R1, "brainpool_p256_r1") \
    X(BrainpoolP256T1, "brainpool_p256_t1") \
    X(BrainpoolP320R1, "brainpool_p320_r1") \
    X(BrainpoolP320T1, "brainpool_p320_t1") \
    X(BrainpoolP384R1, "brainpool_p384_r1") \
    X(BrainpoolP384T1, "brainpool_p384_t1") \
    X(BrainpoolP512R1, "brainpool_p512_r1") \
    X(BrainpoolP512T1, "brainpool_p512_t1") \
    X(SECP256K1, "s_e_c_p256_k1") \
    X(SECP224R1, "s_e_c_p224_r1") \
    X(SECP224K1, "s_e_c_p224_k1") \
    X(SECP192R1, "s_e_c_p192_r1") \
    X(SECP192K1, "s_e_c_p192_k1")

// Each enumerator takes its value from its place in the list, P256 being 0 and Other 11, so
// inserting a name renumbers those after it. Some identifiers differ only in case: BrainpoolP256r1
// is "brainpool_p256r1", while BrainpoolP256R1 is "brainpool_p256_r1".
enum class CurveKind : std::uint8_t {
// Passed for both X and O, since the enum needs Other as an ordinary enumerator in its place; an
// expansion that must treat the free text apart can pass two different macros. The JSON name is
// dropped here.
#define FS_SCAN_MODELS_CURVE_KIND(id, name) id,
    FS_SCAN_MODELS_CURVES(FS_SCAN_MODELS_CURVE_KIND, FS_SCAN_MODELS_CURVE_KIND)
#undef FS_SCAN_MODELS_CURVE_KIND
};

// A named curve, or the text of `other`.
class Curve : public std::variant<CurveKind, std::string> {
public:
    using Kind = CurveKind;

    // The same value that the variant's own default would give, as P256 is enumerator 0. A default
    // Curve is therefore a real curve and no sign of absence; holders use std::optional for that.
    Curve() : variant(Kind::P256) {}
    // Kind::Other gets the empty text.
    Curve(Kind kind) : variant(kind) {
        // Moves to the text alternative so that Kind::Other does not stay in alternative 0.
        // Otherwise Curve(Kind::Other) and Curve::other("") would have the same kind() and text
        // but compare unequal. Code that emplaces alternative 0 directly has to keep this rule.
        if (kind == Kind::Other) emplace<1>();
    }
    // The one named way to store a text, which is kept as given and not matched against the known
    // names: Curve::other("p256") has kind Other and is not equal to Curve(Kind::P256).
    static Curve other(std::string text) {
        Curve c;
        // Replaces the P256 that the default constructor put there; the move hands over the
        // caller's text without another copy.
        c.emplace<1>(std::move(text));
        return c;
    }

    // Alternative 1 has no enumerator stored, so Other is derived from the index; for alternative
    // 0 the stored enumerator is the answer.
    Kind kind() const { return index() == 1 ? Kind::Other : std::get<0>(*this); }
    // The text of `other`; empty for the named curves.
    const std::string& other_text() const {
        // Static because the function returns a reference, which must outlive the call. For
        // `other` the reference points into this Curve instead, and is valid only until the Curve
        // is changed or destroyed.
        static const std::string empty;
        return index() == 1 ? std::get<1>(*this) : empty;
    }

    // Compares the alternative first, then the enumerator or the text. As a CurveKind converts
    // implicitly to Curve, `curve == CurveKind::P384` works too. The casts keep the call from
    // selecting this operator again.
    friend bool operator==(const Curve& a, const Curve& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};

namespace json_detail {
// Read and written in one translation unit: the 100-name union is costly to
// instantiate in every reader of a record that holds a curve.
bool read(common::json::detail::TextSource<false>& src, Curve& out);
bool read(common::json::detail::TextSource<true>& src, Curve& out);
bool read(common::json::detail::ValueSource<false>& src, Curve& out);
bool read(common::json::detail::ValueSource<true>& src, Curve& out);
void write(std::string& out, const Curve& value);
}  // namespace json_detail

}  // namespace fs_scan_models::crypto_metadata

// Lets records describe a Curve member like any other value. It has to be declared before the
// first use of this Codec, or the primary template would be chosen there.
template <>
struct common::json::Codec<fs_scan_models::crypto_metadata::Curve> {
    template <class Src>
    static bool read(Src& src, fs_scan_models::crypto_metadata::Curve& out) {
        // The qualified name reaches the overloads in json_detail rather than this member, which
        // is also called read and would hide them.
        return fs_scan_models::crypto_metadata::json_detail::read(src, out);
    }
    static void write(std::string& out, const fs_scan_models::crypto_metadata::Curve& value) {
        fs_scan_models::crypto_metadata::json_detail::write(out, value);
    }
};
