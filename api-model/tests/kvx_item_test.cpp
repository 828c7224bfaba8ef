/*
 * Checks the exact JSON of scan results from a KVX agent, for its two kinds of details: an object
 * that belongs to an account, and an account's cryptographic policy. Object tests fill a
 * KvxSobject, wrap it with object_item and render it with body_of, which puts the item into a
 * one-element request. The last test calls write_checked directly, because body_of expects the
 * write to succeed and this one must fail.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "model_types/json.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"

namespace {

namespace kvx = tarvesta_models::scan_inventory::kvx;
using namespace tarvesta_api_model::scans;
using common::text::Uuid;

// object_item dereferences the parse result without a check, so this must stay a valid UUID.
constexpr const char* kAccount = "a1c0ffee-0000-4000-8000-000000000001";

// Renders a request with this single item and returns its text, so that callers compare complete
// bodies, envelope included.
std::string body_of(ScanResult item) {
    ScanResultsRequest body;
    body.items.push_back(std::move(item));
    std::string out;
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
    // function that returns a string.
    EXPECT_TRUE(model_types::time::write_checked(out, body));
    // A second JSON library has to accept the text as well, so a malformed body is reported as
    // such and not just as a difference from the expected string.
    EXPECT_TRUE(nlohmann::ordered_json::accept(out)) << out;
    return out;
}

// Adds the two layers around an object: the kvx_object layer with the account id, and the
// kvx_agent layer outside it.
ScanResult object_item(kvx::KvxSobject object) {
    return ScanResult{KvxAgentScanResult{
        KvxAgentScanResultDetails(KvxObject{*Uuid::parse(kAccount), kvx::KvxObjectDetails(std::move(object))})}};
}

// Sets just four members, so the rest of the expected text shows the defaults: null for optional
// values, "" for names, [] for lists, not_available for the state and the all-zero UUID for the
// group.
TEST(KvxAgentItem, MinimalObject) {
    kvx::KvxSobject o;
    o.sobject_id = *Uuid::parse("6b29fc40-ca47-4067-b31d-00dd010662da");
    // Zero seconds is a real time, written as 19700101T000000Z, and is not treated as an unset
    // date.
    o.creation_date = kvx::Time(0);
    o.object_type = kvx::KvxSobjectType::Secret;
    o.origin = kvx::KvxSobjectOrigin::External;
    EXPECT_EQ(body_of(object_item(o)),
              R"({"items":[{"details":{"$type":"kvx_agent","details":{"$type":"kvx_object",)"
              R"("kvx_account_id":"a1c0ffee-0000-4000-8000-000000000001","details":{"$type":"kvx_sobject",)"
              R"("sobject_id":"6b29fc40-ca47-4067-b31d-00dd010662da","name":"","description":null,)"
              R"("state":"not_available","activation_date":null,"creation_date":"19700101T000000Z",)"
              R"("deactivation_date":null,"deletion_date":null,"destruction_date":null,"compromise_date":null,)"
              R"("custom_metadata":null,"object_type":"secret","origin":"external","kcv":null,)"
              R"("rotation_policy":null,"is_enabled":false,"elliptic_curve":null,"key_size":null,)"
              R"("key_links":null,"key_operations":[],"kvx_group_id":"00000000-0000-0000-0000-000000000000",)"
              R"("kvx_group_name":"","zrb_configs":[],)"
              R"("analysis":{"crypto_policy_compliance":null,"is_source_key":false}}}}}]})");
}

TEST(KvxAgentItem, FullObject) {
    kvx::KvxSobject o;
    o.sobject_id = *Uuid::parse("6b29fc40-ca47-4067-b31d-00dd010662da");
    o.name = "ORACLE.TDE.HSM.MK.0123ABCD";
    o.description = "master \"key\"";
    o.state = kvx::KvxSobjectState::Active;
    // The six dates are consecutive seconds around a month's end, so two swapped members would
    // change the text. 1706745599 is 20240131T235959Z, and one second more gives 20240201T000000Z.
    o.activation_date = kvx::Time(1706745599);
    o.creation_date = kvx::Time(1706745598);
    o.deactivation_date = kvx::Time(1706745600);
    o.deletion_date = kvx::Time(1706745601);
    o.destruction_date = kvx::Time(1706745602);
    o.compromise_date = kvx::Time(1706745603);
    // The keys are given out of order on purpose of the comparison: std::map sorts them, so
    // tq-orcl-tde-mk-id is written before z.
    o.custom_metadata = std::map<std::string, std::string>{{"z", "last"}, {"tq-orcl-tde-mk-id", "0123ABCD"}};
    o.object_type = kvx::KvxSobjectType::Ec;
    o.origin = kvx::KvxSobjectOrigin::QuintrelHsm;
    o.kcv = "a1b2c3";
    // The policy must be engaged before its members are set through the arrow. Members left alone
    // still appear: effective_at as null and deactivate_rotated_key as false.
    o.rotation_policy.emplace();
    o.rotation_policy->interval.emplace(kvx::IntervalDays{90});
    o.rotation_policy->rotate_copied_keys = kvx::KvxSobjectRotateCopiedKeys::all_external();
    o.is_enabled = true;
    o.elliptic_curve = kvx::KvxSobjectEllipticCurve::NistP256;
    o.key_size = 256;
    kvx::KvxSobjectKeyLinks links;
    links.replaced = *Uuid::parse("00000000-0000-4000-8000-000000000002");
    // An engaged but empty list is written as [], while a link that was never set, such as
    // copied_from, is written as null.
    links.copied_to = std::vector<Uuid>{};
    links.subkeys = std::vector<Uuid>{*Uuid::parse("00000000-0000-4000-8000-000000000003")};
    o.key_links = links;
    o.key_operations = {kvx::KvxSobjectKeyOperations::Sign, kvx::KvxSobjectKeyOperations::Verify};
    o.kvx_group_id = *Uuid::parse("00000000-0000-4000-9000-000000000000");
    o.kvx_group_name = "payments";
    // The second entry has no url, which is written as null and not left out.
    o.zrb_configs = {kvx::KvxZrbConfig{"https://hsm.example:8443", kvx::KvxZrbConfigType::Safenet},
                     kvx::KvxZrbConfig{std::nullopt, kvx::KvxZrbConfigType::GcpKeyRing}};
    EXPECT_EQ(body_of(object_item(o)),
              R"({"items":[{"details":{"$type":"kvx_agent","details":{"$type":"kvx_object",)"
              R"("kvx_account_id":"a1c0ffee-0000-4000-8000-000000000001","details":{"$type":"kvx_sobject",)"
              R"("sobject_id":"6b29fc40-ca47-4067-b31d-00dd010662da","name":"ORACLE.TDE.HSM.MK.0123ABCD",)"
              R"("description":"master \"key\"","state":"active","activation_date":"20240131T235959Z",)"
              R"("creation_date":"20240131T235958Z","deactivation_date":"20240201T000000Z",)"
              R"("deletion_date":"20240201T000001Z","destruction_date":"20240201T000002Z",)"
              R"("compromise_date":"20240201T000003Z","custom_metadata":{"tq-orcl-tde-mk-id":"0123ABCD",)"
              R"("z":"last"},"object_type":"ec","origin":"quintrel_hsm","kcv":"a1b2c3",)"
              R"("rotation_policy":{"interval":{"$type":"interval_days","days":90},"effective_at":null,)"
              R"("deactivate_rotated_key":false,"rotate_copied_keys":{"$type":"all_external"}},)"
              R"("is_enabled":true,"elliptic_curve":"nistp256","key_size":256,"key_links":{"replacement":null,)"
              R"("replaced":"00000000-0000-4000-8000-000000000002","copied_from":null,"copied_to":[],)"
              R"("subkeys":["00000000-0000-4000-8000-000000000003"],"parent":null,"wrapping_key":null},)"
              R"("key_operations":["sign","verify"],"kvx_group_id":"00000000-0000-4000-9000-000000000000",)"
              R"("kvx_group_name":"payments","zrb_configs":[{"url":"https://hsm.example:8443",)"
              R"("zrb_type":"safenet"},{"url":null,"zrb_type":"gcp_key_ring"}],)"
              R"("analysis":{"crypto_policy_compliance":null,"is_source_key":false}}}}}]})");
}

// Unlike an object, the policy has no "details" level or account id of its own: its members stand
// beside the "$type" tag in the same JSON object, and unset ones are written as null.
TEST(KvxAgentItem, AllNullPolicyFollowsTheTagWithItsTwentyThreeMembers) {
    const std::string out = body_of(ScanResult{KvxAgentScanResult{
        KvxAgentScanResultDetails(model_types::public_::CryptographicPolicy{})}});
    EXPECT_EQ(out,
              R"({"items":[{"details":{"$type":"kvx_agent","details":{"$type":"kvx_account_cryptographic_policy",)"
              R"("aes":null,"aria":null,"des3":null,"rsa":null,"hmac":null,"ec":null,"legacy_policy":null,)"
              R"("key_ops":null,"des":null,"seed":null,"dsa":null,"kcdsa":null,"eckcdsa":null,"lms":null,)"
              R"("xmss":null,"mldsa":null,"mlkem":null,"bip32":null,"slip10":null,"bls":null,"opaque":null,)"
              R"("secret":null,"certificate":null}}}]})");
}

TEST(KvxAgentItem, ATimeBeyondTheYear9999FailsTheBody) {
    kvx::KvxSobject o;
    // One second past the last time that can be formatted, the smallest value that has to fail.
    o.creation_date = kvx::Time(kvx::Time::max_formattable + 1);
    ScanResultsRequest body;
    body.items.push_back(object_item(o));
    std::string out;
    auto written = model_types::time::write_checked(out, body);
    // Stops here if the write succeeded, since there would be no error to read on the next line.
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "date/time value too far into the future");
}

}  // namespace
