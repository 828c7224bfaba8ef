#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "korbo/api_model/generated/group.hpp"
#include "korbo/testing/account_builders.hpp"
#include "tarvesta_models/scan_inventory/kvx/kvx_conversions.hpp"

namespace tarvesta_models::scan_inventory::kvx {
namespace {

namespace gen = korbo::api_model::generated;
namespace bodies = korbo::testing::bodies;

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

// Each of the nine forms, in object and in array form, keeps its kind and
// address and nothing else; the list follows the map's keys.
TEST(KvxConversions, EveryKeyStoreFormGivesItsKindAndAddressOnly) {
    const auto acct = common::text::Uuid::parse("8c3e415d-2a07-4b19-9f61-0000000000a1").value();
    const auto group_id = common::text::Uuid::parse("8c3e415d-2a07-4b19-9f61-0000000000b2").value();
    auto connections = bodies::every_zrb_connection();
    // Given out of key order, the records still come in key order.
    std::reverse(connections.begin(), connections.end());
    auto group = common::json::read_plain<gen::Group>(bodies::group({acct, group_id, "g", connections}));
    ASSERT_TRUE(group) << group.error().text();
    const auto configs = zrb_configs_to_kvx_configs(group->zrb);
    const std::pair<const char*, bool> expected[] = {
        {"ncipher", true},  {"safenet", true},         {"aws_cloud_hsm", true},
        {"aws_kms", true},  {"quintrel", true},        {"quintrel_fips_cluster", true},
        {"azure_key_vault", true}, {"other", false},   {"gcp_key_ring", false},
    };
    ASSERT_EQ(configs.size(), 18u);
    for (std::size_t i = 0; i < configs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(to_string(configs[i].zrb_type), expected[i % 9].first);
        if (expected[i % 9].second) {
            EXPECT_EQ(configs[i].url, "https://zrb-" + std::to_string(i + 2) + ".example");
        } else {
            EXPECT_FALSE(configs[i].url);
        }
    }
    const std::string written = common::json::to_json(configs);
    for (const char* secret : {"hsm-pin", "aws-secret", "AKIA", "q-pin", "f-pin", "cred-a", "azure-secret", "c2VjcmV0LWtleQ",
                               "cHJpdmF0ZQ", "ocid1", "svc@p.iam", "eu-west-1"})
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
    EXPECT_TRUE(written.starts_with(R"([{"url":"https://zrb-2.example","zrb_type":"ncipher"},{"url":")")) << written;
    EXPECT_TRUE(zrb_configs_to_kvx_configs(std::nullopt).empty());
    EXPECT_TRUE(zrb_configs_to_kvx_configs(std::map<common::text::Uuid, gen::ZrbConfig>{}).empty());
}

// A key store's user-info is the key store's credential: the platform gets
// its address alone, as the service wrote it otherwise.
TEST(KvxConversions, KeyStoreAddressesLoseTheirUserinfo) {
    const auto acct = common::text::Uuid::parse("8c3e415d-2a07-4b19-9f61-0000000000a1").value();
    const auto group_id = common::text::Uuid::parse("8c3e415d-2a07-4b19-9f61-0000000000b2").value();
    const auto id = common::text::Uuid::parse("8c3e415d-2a07-4b19-9f61-00000000de01").value();
    struct Case {
        const char* name;
        gen::ZrbKind kind;
        const char* url;
        const char* written;
    };
    const std::vector<Case> cases = {
        {"user and password", gen::ZrbKind::Ncipher, "https://zrb-user:zrb-pw@hsm.example:8443/api",
         R"([{"url":"https://hsm.example:8443/api","zrb_type":"ncipher"}])"},
        {"password only", gen::ZrbKind::AzureKeyVault, "https://:zrb-pw@vault.example",
         R"([{"url":"https://vault.example","zrb_type":"azure_key_vault"}])"},
        {"encoded password", gen::ZrbKind::Quintrel, "https://zrb-user:zrb%7Cpw@q.example/",
         R"([{"url":"https://q.example/","zrb_type":"quintrel"}])"},
        {"not a URL", gen::ZrbKind::Safenet, "zrb-user:zrb-pw@hsm host",
         R"([{"url":"hsm host","zrb_type":"safenet"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto group = common::json::read_plain<gen::Group>(
            bodies::group({acct, group_id, "g", {{{id, bodies::zrb_connection(c.kind, false, c.url)}}}}));
        ASSERT_TRUE(group) << group.error().text();
        EXPECT_EQ(common::json::to_json(zrb_configs_to_kvx_configs(group->zrb)), c.written);
    }
}

}  // namespace
}  // namespace tarvesta_models::scan_inventory::kvx
