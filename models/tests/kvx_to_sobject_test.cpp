// A listed security object turned into the KVX inventory record: ids,
// defaults, rotation, links, key operations and the metadata keys naming
// the external key behind the object.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "korbo/api_model/generated/sobject.hpp"
#include "tarvesta_models/scan_inventory/kvx/kvx_conversions.hpp"

namespace tarvesta_models::scan_inventory::kvx {
namespace {

namespace gen = korbo::api_model::generated;
using Metadata = std::map<std::string, std::string>;

Uuid id(const char* text) { return *Uuid::parse(text); }

gen::Sobject object() {
    gen::Sobject o;
    o.acct_id = id("a1c0ffee-0000-4000-8000-000000000001");
    o.created_at = korbo::api_model::Time(1706745599);
    o.obj_type = gen::ObjectType::Aes;
    return o;
}

TEST(ToKvxSobject, AbsentMembersTakeTheRecordsDefaults) {
    const KvxSobject a = to_kvx_sobject(object());
    const KvxSobject b = to_kvx_sobject(object());
    // No kid: a fresh random id each time.
    EXPECT_EQ(a.sobject_id.version(), 4u);
    EXPECT_EQ(a.sobject_id.variant(), Uuid::Variant::Rfc4122);
    EXPECT_NE(a.sobject_id, b.sobject_id);
    EXPECT_EQ(a.name, "");
    EXPECT_EQ(a.state, KvxSobjectState::NotAvailable);
    EXPECT_TRUE(a.kvx_group_id.is_nil());
    EXPECT_FALSE(a.custom_metadata);
    EXPECT_FALSE(a.rotation_policy);
    EXPECT_FALSE(a.key_links);
    EXPECT_TRUE(a.key_operations.empty());
    EXPECT_EQ(a.creation_date, Time(1706745599));
    EXPECT_EQ(common::json::to_json(a.analysis), R"({"crypto_policy_compliance":null,"is_source_key":false})");

    gen::Sobject o = object();
    o.kid = id("6b29fc40-ca47-1067-b31d-00dd010662da");
    o.group_id = id("00000000-0000-4000-9000-000000000002");
    o.name = "k";
    o.state = gen::SobjectState::Compromised;
    o.origin = gen::ObjectOrigin::External;
    o.deletion_date = korbo::api_model::Time(5);
    o.key_size = 256;
    o.enabled = true;
    const KvxSobject c = to_kvx_sobject(std::move(o));
    EXPECT_EQ(c.sobject_id, id("6b29fc40-ca47-1067-b31d-00dd010662da"));
    EXPECT_EQ(c.kvx_group_id, id("00000000-0000-4000-9000-000000000002"));
    EXPECT_EQ(c.name, "k");
    EXPECT_EQ(c.state, KvxSobjectState::Compromised);
    EXPECT_EQ(c.origin, KvxSobjectOrigin::External);
    EXPECT_EQ(c.deletion_date, Time(5));
    EXPECT_EQ(c.key_size, 256u);
    EXPECT_TRUE(c.is_enabled);
}

TEST(ToKvxSobject, KeyOperationsInFlagOrderInLowerCase) {
    namespace ko = gen::key_operations;
    gen::Sobject o = object();
    o.key_ops = ko::KeyOperations::of(ko::Operation::Decapsulate) | ko::KeyOperations::of(ko::Operation::Export) |
                ko::KeyOperations::of(ko::Operation::Sign);
    EXPECT_EQ(common::json::to_json(to_kvx_sobject(std::move(o)).key_operations), R"(["sign","export","decapsulate"])");
}

TEST(ToKvxSobject, RotationPolicyAndLinks) {
    // Policies are filled in place: g++ 12 warns falsely on copies of a
    // variant holding a vector inside an optional.
    struct Case {
        const char* name;
        void (*fill)(gen::RotationPolicy&);
        std::string json;
    };
    const std::vector<Case> cases = {
        {"empty", [](gen::RotationPolicy&) {},
         R"({"interval":null,"effective_at":null,"deactivate_rotated_key":false,"rotate_copied_keys":null})"},
        {"days, all external",
         [](gen::RotationPolicy& p) {
             p.interval = gen::RotationInterval::of(gen::RotationInterval::Days, 30);
             p.rotate_copied_keys.emplace().emplace<0>();
         },
         R"({"interval":{"$type":"interval_days","days":30},"effective_at":null,"deactivate_rotated_key":false,)"
         R"("rotate_copied_keys":{"$type":"all_external"}})"},
        {"months, select",
         [](gen::RotationPolicy& p) {
             p.interval = gen::RotationInterval::of(gen::RotationInterval::Months, 2);
             p.deactivate_rotated_key = true;
             p.effective_at = korbo::api_model::Time(1706745599);
             p.rotate_copied_keys.emplace().emplace<1>().push_back(id("6b29fc40-ca47-1067-b31d-00dd010662da"));
         },
         R"({"interval":{"$type":"interval_months","months":2},"effective_at":"20240131T235959Z",)"
         R"("deactivate_rotated_key":true,"rotate_copied_keys":{"$type":"select",)"
         R"("sobject_ids":["6b29fc40-ca47-1067-b31d-00dd010662da"]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gen::Sobject o = object();
        c.fill(o.rotation_policy.emplace());
        const KvxSobject r = to_kvx_sobject(std::move(o));
        ASSERT_TRUE(r.rotation_policy);
        EXPECT_EQ(common::json::to_json(*r.rotation_policy), c.json);
    }

    gen::Sobject o = object();
    o.links.emplace();
    o.links->copied_from = id("00000000-0000-4000-8000-000000000003");
    o.links->copied_to = std::vector<Uuid>{id("00000000-0000-4000-8000-000000000002"),
                                           id("00000000-0000-4000-8000-000000000001")};
    o.links->subkeys = std::vector<Uuid>{};
    EXPECT_EQ(common::json::to_json(to_kvx_sobject(std::move(o)).key_links),
              R"({"replacement":null,"replaced":null,"copied_from":"00000000-0000-4000-8000-000000000003",)"
              R"("copied_to":["00000000-0000-4000-8000-000000000002","00000000-0000-4000-8000-000000000001"],)"
              R"("subkeys":[],"parent":null,"wrapping_key":null})");
}

TEST(ToKvxSobject, ExternalKeysAndOracleMasterKeysGoIntoTheMetadata) {
    const std::string gcp_label = "projects/p/locations/l/keyRings/r/cryptoKeys/k";
    enum class Store { none, aws, azure, gcp, oci };
    struct Case {
        const char* name;
        std::optional<Metadata> metadata;
        Store store;
        std::string object_name;
        std::optional<Metadata> expected;
    };
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, Store::none, "k", std::nullopt},
        {"own metadata only", Metadata{{"team", "a"}}, Store::none, "k", Metadata{{"team", "a"}}},
        {"aws replaces a key of its own", Metadata{{"tq-aws-key-id", "mine"}, {"team", "a"}}, Store::aws, "k",
         Metadata{{"team", "a"}, {"tq-aws-key-arn", "arn:aws:kms:eu:1:key/x"}, {"tq-aws-key-id", "x"}}},
        {"azure version in 32 lower-case hex digits", std::nullopt, Store::azure, "k",
         Metadata{{"tq-azure-key-name", "vault-key"}, {"tq-azure-key-version", "0a1b2c3d4e5f406182739485a6b7c8d9"}}},
        {"gcp version under its key", std::nullopt, Store::gcp, "k",
         Metadata{{"tq-gcp-key-name", gcp_label}, {"tq-gcp-key-version", gcp_label + "/cryptoKeyVersions/7"}}},
        {"another store: an empty map", std::nullopt, Store::oci, "k", Metadata{}},
        {"oracle master key", std::nullopt, Store::none, "ORACLE.TDE.HSM.MK.0612AB34CD rest",
         Metadata{{"tq-orcl-tde-mk-id", "0612AB34CD"}}},
        {"oracle master key beside an external key", Metadata{{"tq-orcl-tde-mk-id", "old"}}, Store::oci,
         "ORACLE.TDE.HSM.MK.a.b", Metadata{{"tq-orcl-tde-mk-id", "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gen::Sobject o = object();
        if (c.metadata) o.custom_metadata.emplace().entries = *c.metadata;
        // Filled in place: g++ 12 warns falsely on copies of these variants.
        if (c.store != Store::none) {
            auto& info = o.external.emplace();
            info.hsm_group_id = id("00000000-0000-4000-9000-000000000001");
            switch (c.store) {
                case Store::aws: {
                    auto& key = info.id.emplace<gen::ExternalKeyIdAwsKms>();
                    key.key_arn = "arn:aws:kms:eu:1:key/x";
                    key.key_id = "x";
                    break;
                }
                case Store::azure: {
                    auto& key = info.id.emplace<gen::ExternalKeyIdAzureKeyVault>();
                    key.version = id("0A1B2C3D-4E5F-4061-8273-9485A6B7C8D9");
                    key.label = "vault-key";
                    break;
                }
                case Store::gcp: {
                    auto& key = info.id.emplace<gen::ExternalKeyIdGcpKeyRing>();
                    key.version = 7;
                    key.label = gcp_label;
                    break;
                }
                case Store::oci: {
                    auto& key = info.id.emplace<gen::ExternalKeyIdOciVault>();
                    key.oci_key_id = "ocid1.key";
                    key.oci_key_version = "v1";
                    break;
                }
                case Store::none: break;
            }
        }
        o.name = c.object_name;
        EXPECT_EQ(to_kvx_sobject(std::move(o)).custom_metadata, c.expected);
    }
}

}  // namespace
}  // namespace tarvesta_models::scan_inventory::kvx
