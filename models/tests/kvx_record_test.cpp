#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tarvesta_models/scan_inventory/kvx/kvx_sobject.hpp"

namespace tarvesta_models::scan_inventory::kvx {
namespace {

TEST(ExtractOracleTdeMkId, PrefixThenLastPieceOfTheFirstToken) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"ORACLE.TDE.HSM.MK.0123ABCD", "0123ABCD"},
        {"ORACLE.TDE.HSM.MK.AB.CD rotated on friday", "CD"},
        {"ORACLE.TDE.HSM.MK", "MK"},
        {"ORACLE.TDE.HSM.MKX9", "MKX9"},
        {"ORACLE.TDE.HSM.MK.", ""},
        {"ORACLE.TDE.HSM.MK. x.y", ""},
        {"ORACLE.TDE.HSM.MK.A.B.C\tD E.F", "C\tD"},
        {"oracle.tde.hsm.mk.0123ABCD", std::nullopt},
        {"ORACLE.TDE.HSM.M", std::nullopt},
        {" ORACLE.TDE.HSM.MK.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(extract_oracle_tde_mk_id(name), expected);
    }
}

TEST(KvxSobjectKeyOperations, ReadInExactlyUpperOrLowerCaseWrittenLower) {
    using K = KvxSobjectKeyOperations;
    const std::vector<std::pair<std::string, std::optional<K>>> cases = {
        {R"("SIGN")", K::Sign},
        {R"("sign")", K::Sign},
        {R"({"sign":null})", K::Sign},
        {R"({"APPMANAGEABLE":null})", K::AppManageable},
        {R"("decapsulate")", K::Decapsulate},
        {R"("OTHER")", K::Other},
        {R"("Sign")", std::nullopt},
        {R"("sIGN")", std::nullopt},
        {R"("")", std::nullopt},
        {R"({"sign":1})", std::nullopt},
        {"3", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        auto read = common::json::read_plain<K>(json);
        ASSERT_EQ(read.has_value(), expected.has_value()) << (read ? "" : read.error().text());
        if (read) {
            EXPECT_EQ(*read, *expected);
            std::string lower;
            for (char c : common::json::to_json(*read)) lower += static_cast<char>(std::tolower(c));
            EXPECT_EQ(common::json::to_json(*read), lower);
        }
    }
    auto unknown = common::json::read_plain<K>(R"("Sign")");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text().substr(0, 34), "unknown variant `Sign`, expected o");
}

TEST(KvxSobjectKeyOperations, AListFromTheApiWriterKeepsFlagOrder) {
    EXPECT_EQ(read_key_operations(R"(["SIGN","VERIFY","EXPORT"])"),
              (std::vector<KvxSobjectKeyOperations>{KvxSobjectKeyOperations::Sign, KvxSobjectKeyOperations::Verify,
                                                    KvxSobjectKeyOperations::Export}));
    EXPECT_TRUE(read_key_operations("[]").empty());
    // A list that does not read gives no operations rather than some.
    EXPECT_TRUE(read_key_operations(R"(["SIGN","Verify"])").empty());
    EXPECT_TRUE(read_key_operations("").empty());
}

TEST(KvxEnumerations, TextForms) {
    EXPECT_EQ(to_string(KvxSobjectState::PreActive), "pre_active");
    EXPECT_EQ(to_string(KvxSobjectState::NotAvailable), "not_available");
    EXPECT_EQ(to_string(KvxSobjectType::EcKcdsa), "ec_kcdsa");
    EXPECT_EQ(to_string(KvxSobjectType::MlDsaBeta), "ml_dsa_beta");
    EXPECT_EQ(to_string(KvxSobjectType::Round5Beta), "round5_beta");
    EXPECT_EQ(to_string(KvxSobjectEllipticCurve::SecP256K1), "secp256k1");
    EXPECT_EQ(to_string(KvxSobjectEllipticCurve::Gost256A), "gost256a");
    EXPECT_EQ(to_string(KvxZrbConfigType::QuintrelFipsCluster), "quintrel_fips_cluster");
    EXPECT_EQ(to_string(KvxZrbConfigType::Other), "other");
    EXPECT_EQ(common::json::to_json(KvxSobjectOrigin::QuintrelHsm), R"("quintrel_hsm")");
}

TEST(KvxSobjectRotationPolicy, TaggedIntervalsAndCopiedKeys) {
    KvxSobjectRotationPolicy p;
    EXPECT_EQ(common::json::to_json(p),
              R"({"interval":null,"effective_at":null,"deactivate_rotated_key":false,"rotate_copied_keys":null})");
    p.interval = KvxSobjectRotationInterval(IntervalMonths{3});
    p.effective_at = Time(1706745599);
    p.deactivate_rotated_key = true;
    p.rotate_copied_keys = KvxSobjectRotateCopiedKeys::select(
        {*Uuid::parse("6b29fc40-ca47-1067-b31d-00dd010662da"), Uuid{}});
    EXPECT_EQ(common::json::to_json(p),
              R"({"interval":{"$type":"interval_months","months":3},"effective_at":"20240131T235959Z",)"
              R"("deactivate_rotated_key":true,"rotate_copied_keys":{"$type":"select","sobject_ids":)"
              R"(["6b29fc40-ca47-1067-b31d-00dd010662da","00000000-0000-0000-0000-000000000000"]}})");
    KvxSobjectRotationPolicy q;
    q.interval.emplace(IntervalDays{30});
    q.rotate_copied_keys = KvxSobjectRotateCopiedKeys::all_external();
    std::string out = common::json::to_json(q);
    EXPECT_NE(out.find(R"("interval":{"$type":"interval_days","days":30})"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("rotate_copied_keys":{"$type":"all_external"})"), std::string::npos) << out;
    q.rotate_copied_keys.kind = KvxSobjectRotateCopiedKeys::Kind::Other;
    out = common::json::to_json(q);
    EXPECT_NE(out.find(R"("rotate_copied_keys":{"$type":"other"})"), std::string::npos) << out;
}

}  // namespace
}  // namespace tarvesta_models::scan_inventory::kvx
