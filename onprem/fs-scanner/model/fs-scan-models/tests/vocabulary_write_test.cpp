/*
 * Pins the JSON text that algorithms and curves are written as, by comparing to_json with exact
 * strings, and checks that a copied algorithm shares nothing with its source. An alternative with
 * fields becomes an object with one key, and one without fields becomes a bare string, so a reader
 * has to accept both shapes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_scan_models/crypto_metadata/vocabulary_json.hpp"

namespace {

using namespace fs_scan_models::crypto_metadata;
namespace alg = fs_scan_models::crypto_metadata::algorithm;

TEST(VocabularyWrite, AlgorithmForms) {
    struct Case {
        CryptographicAlgorithm value;
        std::string expected;
    };
    // Absent optional fields are written as null rather than dropped, and sizes are written as
    // given, from 0 up to 4294967295, the largest 32-bit unsigned value. The row with that size
    // also needs a quote, a backslash and a newline escaped.
    const std::vector<Case> cases = {
        {alg::Aes{256, AesMode::Gcm}, R"({"aes":{"size":256,"mode":"Gcm"}})"},
        {alg::Aes{128, std::nullopt}, R"({"aes":{"size":128,"mode":null}})"},
        {alg::Rsa{2048}, R"({"rsa":{"size":2048}})"},
        {alg::Ec{256, Curve(Curve::Kind::P256)}, R"({"ec":{"size":256,"curve":"p256"}})"},
        {alg::CompositeMlDsa{0, MlDsaParameter::MlDsa65, std::nullopt, 3072},
         R"({"composite_ml_dsa":{"size":0,"parameter":"ml_dsa65","curve":null,"rsa_size":3072}})"},
        {alg::Other{0, "X", std::nullopt}, R"({"other":{"size":0,"name":"X","curve":null}})"},
        {alg::Other{4294967295u, "a\"b\\\n", Curve::other("c\"")},
         R"({"other":{"size":4294967295,"name":"a\"b\\\n","curve":{"other":"c\""}}})"},
        {alg::Mgf1{}, R"("mgf1")"},
        {alg::ChaCha20Poly1305{}, R"("cha_cha20_poly1305")"},
        {alg::SlhDsa{1, SlhDsaHash::Shake}, R"({"slh_dsa":{"size":1,"hash":"shake"}})"},
        {alg::HashSlhDsa{2, SlhDsaHash::Sha2}, R"({"hash_slh_dsa":{"size":2,"hash":"sha2"}})"},
        {alg::MlDsa{3, MlDsaParameter::MlDsa87}, R"({"ml_dsa":{"size":3,"parameter":"ml_dsa87"}})"},
        {alg::EdDsa{448, Curve(Curve::Kind::Ed448)}, R"({"ed_dsa":{"size":448,"curve":"ed448"}})"},
        {alg::Ed25519{256}, R"({"ed25519":{"size":256}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(to_json(c.value), c.expected);
    }
}

TEST(VocabularyWrite, OptionalsListsAndCurves) {
    EXPECT_EQ(to_json(std::optional<CryptographicAlgorithm>()), "null");
    const std::vector<CryptographicAlgorithm> list = {alg::Sha{256}, alg::Hidden{}};
    EXPECT_EQ(to_json(std::span<const CryptographicAlgorithm>(list)), R"([{"sha":{"size":256}},"hidden"])");
    EXPECT_EQ(to_json(std::span<const CryptographicAlgorithm>()), "[]");
    // Each capital starts a new word but a digit does not, so SECP256K1 becomes s_e_c_p256_k1.
    EXPECT_EQ(to_json(Curve(Curve::Kind::SECP256K1)), R"("s_e_c_p256_k1")");
    EXPECT_EQ(to_json(Curve(Curve::Kind::BrainpoolP256r1)), R"("brainpool_p256r1")");
    EXPECT_EQ(to_json(Curve::other("")), R"({"other":""})");
    EXPECT_EQ(to_json(std::optional<Curve>()), "null");
}

TEST(VocabularyCopy, DeepAndIndependent) {
    // Texts of 100 characters exceed the usual inline string buffer, so a copy that shared heap
    // memory would show the edits below in the original.
    CryptographicAlgorithm original = alg::Other{7, std::string(100, 'n'), Curve::other(std::string(100, 'c'))};
    CryptographicAlgorithm copy = original;
    ASSERT_EQ(copy, original);
    std::get<alg::Other>(copy.value()).name[0] = 'X';
    std::get<alg::Other>(copy.value()).curve = Curve::other("changed");
    EXPECT_EQ(std::get<alg::Other>(original.value()).name, std::string(100, 'n'));
    EXPECT_EQ(std::get<alg::Other>(original.value()).curve->other_text(), std::string(100, 'c'));
    EXPECT_NE(copy, original);
}

}  // namespace
