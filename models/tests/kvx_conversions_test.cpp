#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tarvesta_models/scan_inventory/kvx/kvx_conversions.hpp"

namespace tarvesta_models::scan_inventory::kvx {
namespace {

namespace gen = korbo::api_model::generated;

// Every API value by its JSON name, so a value added to or moved in either
// enumeration shows up here.
TEST(KvxConversions, EveryObjectTypeByName) {
    const std::map<std::string, std::string> expected = {
        {"AES", "aes"}, {"ARIA", "aria"}, {"DES", "des"}, {"DES3", "des3"}, {"SEED", "seed"}, {"RSA", "rsa"},
        {"DSA", "dsa"}, {"EC", "ec"}, {"KCDSA", "kcdsa"}, {"ECKCDSA", "ec_kcdsa"}, {"BIP32", "bip32"},
        {"SLIP10", "other"}, {"BLS", "bls"}, {"OPAQUE", "opaque"}, {"HMAC", "hmac"}, {"LEDABETA", "leda_beta"},
        {"ROUND5BETA", "round5_beta"}, {"SECRET", "secret"}, {"LMS", "lms"}, {"XMSS", "other"}, {"MLDSA", "other"},
        {"MLDSABETA", "ml_dsa_beta"}, {"MLKEM", "other"}, {"MLKEMBETA", "ml_kem_beta"},
        {"CERTIFICATE", "certificate"}, {"PBE", "pbe"},
    };
    const auto& names = common::json::meta_of<gen::ObjectType>.names;
    ASSERT_EQ(names.size(), expected.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(std::string(names[i]));
        EXPECT_EQ(to_string(to_kvx_sobject_type(static_cast<gen::ObjectType>(i))), expected.at(std::string(names[i])));
    }
}

TEST(KvxConversions, EveryCurveInLowerCase) {
    const auto& names = common::json::meta_of<gen::EllipticCurve>.names;
    ASSERT_EQ(names.size(), 13u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string lower;
        for (char c : names[i]) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(to_string(to_kvx_elliptic_curve(static_cast<gen::EllipticCurve>(i))), lower);
    }
}

}  // namespace
}  // namespace tarvesta_models::scan_inventory::kvx
