/*
 * Checks the JSON of on-premises database results: the wallet kinds by themselves, a request
 * mixing SQL Server and Oracle entries, and requests holding a time that cannot be formatted. The
 * first group goes through to_json; the requests go through write_checked, which reports failure
 * instead of giving a partial body. Expected texts are complete, so tags, member order and
 * defaults are all pinned.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json/json.hpp"
#include "model_types/json.hpp"
#include "model_types/time.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"

namespace {

using namespace tarvesta_api_model::scans;
namespace ms_sql = tarvesta_models::scan_inventory::onprem::ms_sql;
namespace oracle = tarvesta_models::scan_inventory::onprem::oracle;
namespace key = tarvesta_models::scan_inventory::onprem::key;
using model_types::time::Time;
using model_types::time::write_checked;

// Kinds without members are written as the tag alone, while file_system_key_store and other keep
// their string member even when it is empty.
TEST(OracleWallet, KindsWithTheirMembersEvenWhenEmpty) {
    struct Case {
        const char* name;
        OnPremOracleDatabaseEncryptionWalletType type;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"hsm", WalletTypeHsm{}, R"({"$type":"hsm"})"},
        {"quintrel", WalletTypeQuintrel{}, R"({"$type":"quintrel"})"},
        {"okv", WalletTypeOracleKeyVault{}, R"({"$type":"oracle_key_vault"})"},
        {"file empty", WalletTypeFileSystemKeyStore{}, R"({"$type":"file_system_key_store","location":""})"},
        {"file", WalletTypeFileSystemKeyStore{"/u01/wallet"}, R"({"$type":"file_system_key_store","location":"/u01/wallet"})"},
        {"other empty", WalletTypeOther{}, R"({"$type":"other","value":""})"},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since all cases share the one assertion below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(common::json::to_json(c.type), c.expected);
    }
}

TEST(ScanResultsRequest, DatabaseItemsInTheirPlacesOfTheUnion) {
    // The first braces fill the host details with the uri; the second leave the list of details
    // empty for the entries added below.
    OnPremScanResult result{{"mssql://db:1433"}, {}};
    ms_sql::OnPremMsSqlDatabaseEncryptionKey k;
    k.id = "A";
    k.key_rotation_status = key::KeyRotationUnknown{};
    result.details.emplace_back(ms_sql::OnPremMsSqlDatabase{"a]b", "a]b", ms_sql::OnPremMsSqlDatabaseEncryptionStatus::encrypted, {}});
    OnPremOracleDatabase tablespace{"1", "USERS", std::nullopt};
    // Stores a copy, so the wallet assigned next does not reach this entry: it is written with
    // "encryption_wallet":null and the following one with a wallet object.
    result.details.emplace_back(tablespace);
    tablespace.encryption_wallet =
        OnPremOracleDatabaseEncryptionWallet{WalletTypeOther{}, "w", OnPremOracleDatabaseEncryptionWalletOrder::primary,
                                             {}, oracle::OnPremOracleDatabaseEncryptionWalletStatus::open};
    result.details.emplace_back(tablespace);
    // Added last although it was built first; the output follows the order of insertion.
    result.details.emplace_back(k);
    ScanResultsRequest body;
    body.items.push_back({result});
    std::string out;
    ASSERT_TRUE(write_checked(out, body));
    EXPECT_EQ(out,
              R"({"items":[{"details":{"$type":"on_prem","resource_host_details":{"uri":"mssql://db:1433"},"details":[)"
              R"({"$type":"ms_sql_database","database_id":"a]b","database_name":"a]b","encrypted":"encrypted",)"
              R"("encryption_key_details":[]},)"
              R"({"$type":"oracle_database","database_id":"1","database_name":"USERS","encryption_wallet":null},)"
              R"({"$type":"oracle_database","database_id":"1","database_name":"USERS","encryption_wallet":)"
              R"({"wallet_type":{"$type":"other","value":""},"name":"w","order":"primary","encryption_key_details":[],)"
              R"("status":"open"}},)"
              R"({"$type":"ms_sql_database_encryption_key","id":"A","name":null,"version":null,"status":"valid",)"
              R"("created_at":null,"regenerated_at":null,"expires_at":null,"key_category":"data_encryption_key",)"
              R"("key_source":"other","encryption_algorithm":"unknown","key_rotation_status":{"$type":"unknown"}}]}}]})");
}

// A single bad time, however deep in the body, fails the whole write.
TEST(ScanResultsRequest, TimePast9999FailsTheWholeBody) {
    OnPremScanResult result{{"mssql://db:1433"}, {}};
    oracle::OnPremOracleDatabaseEncryptionKey k;
    k.created_at = Time(Time::max_formattable + 1);
    // This time is valid, which leaves created_at as the one value that can cause the failure.
    k.key_rotation_status = key::KeyRotationRotated{Time(1)};
    result.details.emplace_back(k);
    ScanResultsRequest body;
    body.items.push_back({result});
    // Filled beforehand to show that a failed write leaves the caller's string as it was, although
    // the opening of the body comes before the bad time.
    std::string out = "kept";
    auto w = write_checked(out, body);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), "date/time value too far into the future");
    EXPECT_EQ(out, "kept");

    ms_sql::OnPremMsSqlDatabaseEncryptionKey m;
    // Here the bad time sits inside the rotation status, one level below the key's own members.
    m.key_rotation_status = key::KeyRotationRotated{Time(Time::max_formattable + 1)};
    // Replaces the earlier item; if it stayed, its bad created_at would fail the write and hide
    // the result for this one.
    body.items[0] = {OnPremScanResult{{"u"}, {m}}};
    EXPECT_FALSE(write_checked(out, body));
}

}  // namespace
