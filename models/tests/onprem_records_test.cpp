#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "tarvesta_models/scan_inventory/onprem/key.hpp"
#include "tarvesta_models/scan_inventory/onprem/ms_sql.hpp"
#include "tarvesta_models/scan_inventory/onprem/oracle.hpp"

namespace {

using namespace tarvesta_models::scan_inventory::onprem;
using model_types::time::Time;

TEST(OnPremEncryptionAlgorithm, HundredAndSevenUniqueTextsInOrder) {
    constexpr auto& names = common::json::meta_of<key::OnPremEncryptionAlgorithm>.names;
    static_assert(names.size() == 107);
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 107u);
    EXPECT_EQ(as_str(key::OnPremEncryptionAlgorithm::aes), "aes");
    EXPECT_EQ(as_str(static_cast<key::OnPremEncryptionAlgorithm>(86)), "aead_aes256_cbc_hmac_sha256");
    EXPECT_EQ(as_str(static_cast<key::OnPremEncryptionAlgorithm>(105)), "hidden");
    EXPECT_EQ(as_str(static_cast<key::OnPremEncryptionAlgorithm>(106)), "unknown");
    EXPECT_EQ(as_str(key::OnPremEncryptionAlgorithm::tdes3_key168), "tdes3_key168");
    EXPECT_EQ(common::json::to_json(key::OnPremEncryptionAlgorithm::x_cha_cha20_poly1305),
              R"("x_cha_cha20_poly1305")");
}

TEST(OnPremTextEnumerations, TextOperationAndJsonAgree) {
    EXPECT_EQ(as_str(OnPremKeySource::oracle_key_vault), "oracle_key_vault");
    EXPECT_EQ(common::json::to_json(OnPremKeySource::other), R"("other")");
    EXPECT_EQ(as_str(key::OnPremKeyStatus::expired), "expired");
    EXPECT_EQ(as_str(key::OnPremKeyCategory::asymmetric_key), "asymmetric_key");
    EXPECT_EQ(as_str(ms_sql::OnPremMsSqlDatabaseEncryptionKeyUse::column_level), "column_level");
    EXPECT_EQ(as_str(oracle::OnPremOracleDatabaseEncryptionKeyUse::tde), "tde");
    EXPECT_EQ(as_str(oracle::OnPremOracleDatabaseEncryptionWalletStatus::open_unknown_master_key_status),
              "open_unknown_master_key_status");
    EXPECT_EQ(common::json::to_json(ms_sql::OnPremMsSqlDatabaseEncryptionStatus::protection_change_in_progress),
              R"("protection_change_in_progress")");
}

TEST(OnPremKeyRotationStatus, TagFirstAndOnlyRotatedHasAMember) {
    EXPECT_EQ(common::json::to_json(key::OnPremKeyRotationStatus{key::KeyRotationUnknown{}}), R"({"$type":"unknown"})");
    EXPECT_EQ(common::json::to_json(key::OnPremKeyRotationStatus{key::KeyRotationNotRotated{}}),
              R"({"$type":"not_rotated"})");
    EXPECT_EQ(common::json::to_json(key::OnPremKeyRotationStatus{key::KeyRotationRotated{Time(86400)}}),
              R"({"$type":"rotated","last_rotated_at":"19700102T000000Z"})");
}

TEST(OnPremMsSqlRecords, EveryMemberWrittenInPlace) {
    ms_sql::OnPremMsSqlDatabaseEncryptionKey bare;
    bare.id = "";
    bare.key_rotation_status = key::KeyRotationUnknown{};
    EXPECT_EQ(common::json::to_json(bare),
              R"({"id":"","name":null,"version":null,"status":"valid","created_at":null,"regenerated_at":null,)"
              R"("expires_at":null,"key_category":"data_encryption_key","key_source":"other",)"
              R"("encryption_algorithm":"unknown","key_rotation_status":{"$type":"unknown"}})");

    ms_sql::OnPremMsSqlDatabaseEncryptionKey full;
    full.id = "AB";
    full.name = "q\"\\\x01";
    full.version = "2";
    full.status = key::OnPremKeyStatus::expired;
    full.created_at = Time(0);
    full.regenerated_at = Time(1700000000);
    full.expires_at = Time(Time::max_formattable);
    full.key_category = key::OnPremKeyCategory::master_key;
    full.key_source = OnPremKeySource::azure_kv;
    full.encryption_algorithm = key::OnPremEncryptionAlgorithm::rsa4096;
    full.key_rotation_status = key::KeyRotationRotated{Time(1700000000)};
    EXPECT_EQ(common::json::to_json(full),
              R"({"id":"AB","name":"q\"\\\u0001","version":"2","status":"expired","created_at":"19700101T000000Z",)"
              R"("regenerated_at":"20231114T221320Z","expires_at":"99991231T235959Z","key_category":"master_key",)"
              R"("key_source":"azure_kv","encryption_algorithm":"rsa4096",)"
              R"("key_rotation_status":{"$type":"rotated","last_rotated_at":"20231114T221320Z"}})");

    ms_sql::OnPremMsSqlDatabase db{"Sales", "Sales", ms_sql::OnPremMsSqlDatabaseEncryptionStatus::no_encryption_key, {}};
    EXPECT_EQ(common::json::to_json(db),
              R"({"database_id":"Sales","database_name":"Sales","encrypted":"no_encryption_key",)"
              R"("encryption_key_details":[]})");
    db.encryption_key_details = {{"K1", ms_sql::OnPremMsSqlDatabaseEncryptionKeyUse::tde},
                                 {"K2", ms_sql::OnPremMsSqlDatabaseEncryptionKeyUse::column_level}};
    EXPECT_EQ(common::json::to_json(db.encryption_key_details),
              R"([{"encryption_key_id":"K1","encryption_key_use":"tde"},)"
              R"({"encryption_key_id":"K2","encryption_key_use":"column_level"}])");
}

TEST(OnPremOracleKey, SourceBeforeCategoryAndConnectionIdLast) {
    oracle::OnPremOracleDatabaseEncryptionKey k;
    k.id = "id";
    k.created_at = Time(60);
    k.activated_at = Time(120);
    k.key_source = OnPremKeySource::oracle_key_vault;
    k.key_category = key::OnPremKeyCategory::master_key;
    k.encryption_algorithm = key::OnPremEncryptionAlgorithm::aes256;
    k.key_rotation_status = key::KeyRotationNotRotated{};
    k.connection_id = "c";
    EXPECT_EQ(common::json::to_json(k),
              R"({"id":"id","name":null,"version":null,"status":"valid","created_at":"19700101T000100Z",)"
              R"("activated_at":"19700101T000200Z","expires_at":null,"key_source":"oracle_key_vault",)"
              R"("key_category":"master_key","encryption_algorithm":"aes256",)"
              R"("key_rotation_status":{"$type":"not_rotated"},"connection_id":"c"})");
}

}  // namespace
