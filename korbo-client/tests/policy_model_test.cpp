/*
 * Pins the JSON form of the policy, signing and format-preserving-encryption types: what each
 * reader takes, the compact text written back, and the refusal text. Many tables go through check
 * or outcome, where a result starting with "!" is a refusal and any other is the rewritten text.
 * One test goes further and hands the API's output to the platform's reader and tagged writer, to
 * show that the two models fit together. The remaining cases read a value once and look at its
 * members. The tests share no state, so their order is free.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json/testing/round_trip.hpp"
#include "korbo/api_model/generated/crypto_policy.hpp"
#include "korbo/api_model/generated/key_policies.hpp"
#include "korbo/api_model/generated/signing.hpp"
#include "model_types/public_/cryptographic_policy.hpp"

namespace {

namespace gen = korbo::api_model::generated;
namespace pt = model_types::public_;
namespace json = common::json;

using Case = common::json::testing::RoundTripCase;

// Reads the text as T and gives what the writer makes of the result, or "!" and the error text. A
// row therefore shows both what is accepted and how it is normalised.
template <class T>
std::string outcome(const std::string& text) {
    return common::json::testing::round_trip<T>(text);
}

// Runs a table of input and expected outcome. A lone "!" pins the refusal and not its wording.
template <class T>
void check(const std::vector<Case>& cases) {
    common::json::testing::check_round_trips<T>(cases);
}

// The same text read as T on the buffered route (a parsed value).
template <class T>
std::string buffered(const std::string& text) {
    // Parsing must succeed here, since this helper is about the second step; malformed text is
    // reported as a test failure and not as a "!" result.
    auto v = json::parse_value(text);
    EXPECT_TRUE(v) << text;
    if (!v) return {};
    auto r = json::read_buffered<T>(*v);
    // Marks a refusal as outcome does, so callers can test the first character.
    if (!r) return "!" + r.error().text();
    return json::to_json(*r);
}

// An array of n nulls, the positional form of a record whose fields are all absent. The comma goes
// before each element but the first, so n = 2 gives [null,null] and n = 0 gives [].
std::string nulls(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += i ? ",null" : "null";
    return s + "]";
}

// The output follows the order of the record's fields, not that of the input. Null and absent
// members are both left out, while an empty object or list is kept. key_ops is a set, so
// ["VERIFY","SIGN","SIGN"] comes back as ["SIGN","VERIFY"]; key_sizes and elliptic_curves are
// lists that keep order and repeats. Names are case-sensitive, so "AES" is an unknown member and
// is skipped with its content.
TEST(ApiCryptographicPolicy, ReadAndWrittenCompactly) {
    // The positional form needs exactly 23 elements. With 22 the text has 88 letters, 21 commas
    // and 2 brackets, so the error stands at its last column, 111. With 24 it stands at column
    // 117, where the surplus null begins: 115 columns for the bracket and 23 nulls, then a comma.
    // A repeated member is refused even when the first was null, and an empty array reads as a
    // record without fields.
    check<gen::CryptographicPolicy>({
        {"{}", "{}"},
        {nulls(23), "{}"},
        {nulls(22), "!invalid length 22, expected struct CryptographicPolicy with 23 elements at line 1 column 111"},
        {nulls(24), "!trailing characters at line 1 column 117"},
        {R"({"AES":{"key_sizes":[1]},"foo":[{}]})", "{}"},
        {R"({"aes":null,"aria":{},"des3":{"key_sizes":[],"random_iv":true}})",
         R"({"aria":{},"des3":{"key_sizes":[],"random_iv":true}})"},
        {R"({"certificate":{},"aes":{"random_iv":false}})", R"({"aes":{"random_iv":false},"certificate":{}})"},
        {R"({"key_ops":["VERIFY","SIGN","SIGN"]})", R"({"key_ops":["SIGN","VERIFY"]})"},
        {R"({"key_ops":[{"EXPORT":null}]})", R"({"key_ops":["EXPORT"]})"},
        {R"({"key_ops":[]})", R"({"key_ops":[]})"},
        {R"({"key_ops":null})", "{}"},
        {R"({"key_ops":["sign"]})", "!"},
        {R"({"key_ops":["MASKDECRYPT"]})", "!"},
        {R"({"key_sizes":[128,128,64]})", "{}"},
        {R"({"aes":{"key_sizes":[128,128,64]}})", R"({"aes":{"key_sizes":[128,128,64]}})"},
        {R"({"aes":{"key_sizes":[-1]}})", "!invalid value: integer `-1`, expected u32 at line 1 column 23"},
        {R"({"aes":{"key_sizes":[4294967296]}})", "!"},
        {R"({"hmac":{"minimum_key_length":null}})", R"({"hmac":{}})"},
        {R"({"legacy_policy":"Allowed"})",
         "!unknown variant `Allowed`, expected one of `allowed`, `prohibited`, `unprotect_only` at line 1 column 26"},
        {R"({"legacy_policy":{"prohibited":null}})", R"({"legacy_policy":"prohibited"})"},
        {R"({"dsa":{"x":1},"bls":[]})", R"({"dsa":{},"bls":{}})"},
        {R"({"dsa":[true]})", "!"},
        {R"({"dsa":5})", "!invalid type: integer `5`, expected struct DsaOptionsPolicy at line 1 column 8"},
        {R"({"aes":null,"aes":{}})", "!duplicate field `aes` at line 1 column 17"},
        {R"({"mldsa_beta":{}})", "{}"},
        {R"({"ec":{"elliptic_curves":["NistP256","NistP256","Ed25519"]}})",
         R"({"ec":{"elliptic_curves":["NistP256","NistP256","Ed25519"]}})"},
        {R"({"ec":{"elliptic_curves":["nistp256"]}})", "!"},
        {R"({"aria":[[1]]})", "!invalid length 1, expected struct AriaOptionsPolicy with 2 elements at line 1 column 13"},
        {R"({"seed":"x"})", "!invalid type: string \"x\", expected struct SeedOptionsPolicy at line 1 column 11"},
    });
}

TEST(ApiCryptographicPolicy, Rsa) {
    // Already in the writer's form: fields in record order and nothing null, so it must come back
    // unchanged.
    const std::string full =
        R"({"encryption_policy":[{"padding":{"OAEP":{"mgf":{"mgf1":{"hash":"SHA256"}}}}},{"padding":{"RAW_DECRYPT":{}}}],)"
        R"("signature_policy":[{"padding":{"PSS":{}}},{}],"minimum_key_length":2048})";
    // Encryption and signature paddings have separate vocabularies: RAW_DECRYPT is known to the
    // first alone and PSS to the second alone. A padding is an object with one key, so a bare
    // "PKCS1_V15" is refused, and its unknown members are dropped, as with mgf under PKCS1_V15. A
    // key length of 0 is a present value and is written. 1e3 is refused although it equals a whole
    // number.
    check<gen::RsaOptionsPolicy>({
        {full, full},
        {"{}", "{}"},
        {R"({"minimum_key_length":0,"encryption_policy":[]})", R"({"encryption_policy":[],"minimum_key_length":0})"},
        {"[null,null,2048]", R"({"minimum_key_length":2048})"},
        {"[null,null]", "!invalid length 2, expected struct RsaOptionsPolicy with 3 elements at line 1 column 11"},
        {R"({"encryption_policy":[{"padding":{"PKCS1_V15":{"mgf":{"mgf1":{}}}}}]})",
         R"({"encryption_policy":[{"padding":{"PKCS1_V15":{}}}]})"},
        {R"({"encryption_policy":[{"padding":{"OAEP":{"mgf":null}}},{"padding":{"OAEP":[null]}},{}]})",
         R"({"encryption_policy":[{"padding":{"OAEP":{}}},{"padding":{"OAEP":{}}},{}]})"},
        {R"({"signature_policy":[{"padding":{"PSS":{"mgf":{"mgf1":{"hash":null}}}}}]})",
         R"({"signature_policy":[{"padding":{"PSS":{"mgf":{"mgf1":{}}}}}]})"},
        {R"({"encryption_policy":[{"padding":"PKCS1_V15"}]})", "!invalid type: unit variant, expected struct variant at line 1 column 45"},
        {R"({"encryption_policy":[{"padding":{"PKCS1_V15":null}}]})", "!"},
        {R"({"encryption_policy":[{"padding":{"oaep":{}}}]})",
         "!unknown variant `oaep`, expected one of `OAEP`, `PKCS1_V15`, `RAW_DECRYPT` at line 1 column 40"},
        {R"({"signature_policy":[{"padding":{"RAW_DECRYPT":{}}}]})",
         "!unknown variant `RAW_DECRYPT`, expected `PSS` or `PKCS1_V15` at line 1 column 46"},
        {R"({"encryption_policy":[{"padding":{"OAEP":{},"PSS":{}}}]})", "!"},
        {R"({"signature_policy":[{"padding":{"PSS":{"mgf":{"mgf1":{"hash":"sha256"}}}}}]})", "!"},
        {R"({"encryption_policy":null})", "{}"},
        {R"({"encryption_policy":[null]})", "!invalid type: null, expected struct RsaEncryptionPolicy at line 1 column 26"},
        {R"({"minimum_key_length":4294967295})", R"({"minimum_key_length":4294967295})"},
        {R"({"minimum_key_length":4294967296})", "!"},
        {R"({"minimum_key_length":1e3})", "!"},
    });
    // Two paddings in one object are refused on the buffered route too. The first character alone
    // is compared, so the wording stays open.
    EXPECT_EQ(buffered<gen::RsaOptionsPolicy>(R"({"encryption_policy":[{"padding":{"OAEP":{},"PSS":{}}}]})").substr(0, 1), "!");
}

TEST(ApiPolicies, Vocabularies) {
    EXPECT_EQ(outcome<gen::DigestAlgorithm>(R"("SHA3_256")"), R"("SHA3_256")");
    EXPECT_EQ(outcome<gen::EllipticCurve>(R"("NistP521")"), R"("NistP521")");
    // The message lists the known names in a fixed order, so adding or moving a curve changes this
    // text.
    EXPECT_THAT(outcome<gen::EllipticCurve>(R"("P-521")"),
                testing::StartsWith("!unknown variant `P-521`, expected one of `X25519`, `Ed25519`, `Ed448`, `X448`, "
                                    "`SecP192K1`, `SecP224K1`, `SecP256K1`, `NistP192`, `NistP224`, `NistP256`, "
                                    "`NistP384`, `NistP521`, `Gost256A`"));
    EXPECT_EQ(outcome<gen::ObjectType>(R"("ECKCDSA")"), R"("ECKCDSA")");
    EXPECT_THAT(outcome<gen::ObjectType>(R"("Ec")"), testing::HasSubstr("`MLKEMBETA`, `CERTIFICATE`, `PBE` at"));
    // A name may also come as an object with the name as key and null as value; it is written back
    // as the plain string.
    EXPECT_EQ(outcome<gen::CipherMode>(R"({"KWP":null})"), R"("KWP")");
    EXPECT_THAT(outcome<gen::CipherMode>(R"("")"), testing::StartsWith("!unknown variant ``"));
    EXPECT_EQ(outcome<gen::MlKemParamSet>(R"("MlKem1024")"), R"("MlKem1024")");
    EXPECT_EQ(outcome<gen::MlKemParamSet>(R"("MLKEM1024")").substr(0, 1), "!");
    EXPECT_EQ(outcome<gen::BlsVariant>(R"("small_public_keys")"), R"("small_public_keys")");
    // With two known names the message joins them by "or"; longer lists use "one of" and commas.
    EXPECT_THAT(outcome<gen::Bip32Network>(R"("regtest")"),
                testing::StartsWith("!unknown variant `regtest`, expected `mainnet` or `testnet`"));
    EXPECT_THAT(outcome<gen::DigestAlgorithm>(R"("sha256")"), testing::StartsWith("!unknown variant `sha256`, expected one of `BLAKE2B256`"));

    // The operations in force know one more name; the flag words are the table's.
    auto effective = json::read_plain<gen::EffectiveKeyOperations>(R"(["MASKDECRYPT","SIGN"])");
    ASSERT_TRUE(effective);
    // SIGN is bit 0 and MASKDECRYPT bit 16: 0x1 | 0x10000 = 0x10001.
    EXPECT_EQ(effective->bits, 0x10001u);
    auto plain = json::read_plain<gen::KeyOperations>(R"(["MASKDECRYPT"])");
    ASSERT_FALSE(plain);
    // The bracket and the quoted name take 1 + 13 columns, so the refusal stands at column 14,
    // right behind the name.
    EXPECT_THAT(plain.error().text(), testing::EndsWith("`ENCAPSULATE`, `DECAPSULATE` at line 1 column 14"));
    // A single name is not taken as a set of one; the array is required.
    auto bare = json::read_plain<gen::EffectiveKeyOperations>(R"("SIGN")");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().text(), "invalid type: string \"SIGN\", expected EffectiveKeyOperations at line 1 column 6");
    // Bits 0 and 15 are set, and names are written from the lowest bit up.
    EXPECT_EQ(json::to_json(gen::KeyOperations{0x8001}), R"(["SIGN","DECAPSULATE"])");
    // The low 16 bits give 16 names. Bit 16 has no name in KeyOperations, so it leaves no trace in
    // the text.
    EXPECT_EQ(json::to_json(gen::KeyOperations{0xFFFF | 0x10000}),
              R"(["SIGN","VERIFY","ENCRYPT","DECRYPT","WRAPKEY","UNWRAPKEY","DERIVEKEY","TRANSFORM","MACGENERATE",)"
              R"("MACVERIFY","EXPORT","APPMANAGEABLE","HIGHVOLUME","AGREEKEY","ENCAPSULATE","DECAPSULATE"])");
    // The outer array is the record by position and the inner one its first field, add_key_ops.
    auto override_ = json::read_plain<gen::KeyOpsOverride>(R"([["EXPORT"]])");
    ASSERT_TRUE(override_);
    EXPECT_TRUE(override_->add_key_ops->contains(gen::key_operations::Operation::Export));
}

TEST(ApiPolicies, MetadataHistoryAndAccessReasons) {
    // The least that is accepted: all three members are required, but custom_metadata and
    // for_obj_type may be empty.
    const std::string smallest = R"({"base":{"custom_metadata":{}},"for_obj_type":{},"legacy_objects":"allowed"})";
    struct Row {
        std::string input;
        std::string error;  // empty: accepted
    };
    // A missing field is reported at the closing brace of the object that lacks it: column 46 for
    // base at the end of the text, but column 10 for custom_metadata, where the inner object
    // closes. for_obj_type may be empty but not null. A constraint needs an object around its
    // variant, so "forbidden" alone is refused, while {"required":[]} and {"required":[null]} both
    // pass. By position, the record needs all three elements.
    const std::vector<Row> metadata = {
        {smallest, ""},
        {R"({"for_obj_type":{},"legacy_objects":"allowed"})", "missing field `base` at line 1 column 46"},
        {R"({"base":{"custom_metadata":{}},"legacy_objects":"allowed"})", "missing field `for_obj_type` at line 1 column 58"},
        {R"({"base":{"custom_metadata":{}},"for_obj_type":{}})", "missing field `legacy_objects` at line 1 column 49"},
        {R"({"base":{"custom_metadata":{}},"for_obj_type":null,"legacy_objects":"allowed"})",
         "invalid type: null, expected a map at line 1 column 50"},
        {R"({"base":{},"for_obj_type":{},"legacy_objects":"allowed"})", "missing field `custom_metadata` at line 1 column 10"},
        {R"({"base":{"custom_metadata":{"owner":null}},"for_obj_type":{},"legacy_objects":"allowed"})", "!"},
        {R"({"base":{"custom_metadata":{"owner":{"required":{"allowed_values":["a","a","b"]}}},"description":{"forbidden":{"x":1}},"activation_date":{"required":{"allowed_values":{"min":{"days":1},"max":{"days":30}}}},"deactivation_date":{"required":[]}},"for_obj_type":{"RSA":{"custom_metadata":{}},"AES":{"custom_metadata":{}},"RSA":{"custom_metadata":{},"description":{"required":{}}}},"legacy_objects":{"prohibited":null}})",
         ""},
        {R"({"base":{"custom_metadata":{},"description":"forbidden"},"for_obj_type":{},"legacy_objects":"allowed"})",
         "invalid type: unit variant, expected struct variant at line 1 column 56"},
        {R"({"base":{"custom_metadata":{}},"for_obj_type":{"rsa":{"custom_metadata":{}}},"legacy_objects":"allowed"})", "!"},
        {R"({"base":{"custom_metadata":{},"activation_date":{"required":[null]}},"for_obj_type":{},"legacy_objects":"allowed"})", ""},
        {R"({"base":{"custom_metadata":{},"activation_date":{"required":{"allowed_values":{"default":{"hours":12}}}}},"for_obj_type":{},"legacy_objects":"allowed"})", ""},
        {R"([{"custom_metadata":{}},{},"unprotect_only"])", ""},
        {R"([{"custom_metadata":{}},{}])", "invalid length 2, expected struct KeyMetadataPolicy with 3 elements at line 1 column 27"},
    };
    for (const auto& row : metadata) {
        SCOPED_TRACE(row.input);
        auto r = json::read_plain<gen::KeyMetadataPolicy>(row.input);
        if (row.error.empty()) {
            EXPECT_TRUE(r) << r.error().text();
        } else {
            ASSERT_FALSE(r);
            // A lone "!" asks for a refusal of any wording; the other texts are compared whole,
            // position included.
            if (row.error != "!") {
                EXPECT_EQ(r.error().text(), row.error);
            }
        }
    }
    // Index 7 is the long row that fills most members. Rows added before it would shift the index
    // and must change it here.
    auto full = json::read_plain<gen::KeyMetadataPolicy>(metadata[7].input);
    ASSERT_TRUE(full);
    // The allowed values "a", "a", "b" become a set of two. The first member stays empty because
    // the text does not give it.
    EXPECT_EQ(full->base.custom_metadata.at("owner"),
              gen::MetadataStringConstraint(gen::MetadataStringRequired{std::nullopt, std::set<std::string>{"a", "b"}}));
    // A repeated map key keeps the later value.
    EXPECT_TRUE(full->for_obj_type.at(gen::ObjectType::Rsa).description.has_value());
    // Three entries stand in the text, RSA twice and AES once, which leaves two keys.
    EXPECT_EQ(full->for_obj_type.size(), 2u);
    EXPECT_EQ(full->legacy_objects, gen::LegacyKeyPolicy::Prohibited);
    // The bounds keep the unit they were written in, and the default is absent because the text
    // names only min and max.
    EXPECT_EQ(full->base.activation_date,
              gen::MetadataDurationConstraint(gen::MetadataDurationRequired{gen::RestrictedDuration{
                  gen::TimeSpan::of(gen::TimeSpan::Days, 1), gen::TimeSpan::of(gen::TimeSpan::Days, 30), std::nullopt}}));

    // A span is an object with exactly one unit as its key. The number must fit an unsigned 32-bit
    // integer, so -1 and 4294967296 are refused, and so is null. The unit given is the unit
    // written back.
    check<gen::TimeSpan>({
        {R"({"days":30})", R"({"days":30})"},
        {R"({"seconds":60})", R"({"seconds":60})"},
        {R"("days")", "!invalid type: unit variant, expected newtype variant"},
        {R"({"days":-1})", "!"},
        {R"({"days":4294967296})", "!"},
        {R"({"days":null})", "!"},
        {R"({"weeks":1})", "!unknown variant `weeks`, expected one of `seconds`, `minutes`, `hours`, `days` at line 1 column 8"},
        {R"({"days":1,"hours":2})", "!"},
    });
    // Sixty seconds and one minute last equally long but compare unequal, because the unit is part
    // of the value. Code that compares lengths must convert first.
    EXPECT_FALSE(gen::TimeSpan::of(gen::TimeSpan::Seconds, 60) == gen::TimeSpan::of(gen::TimeSpan::Minutes, 1));

    // The window is required, so null is refused here where an optional field would take it, while
    // 0 is an ordinary value. The largest number in the table is the greatest unsigned 64-bit
    // integer and survives the round trip exactly. 1.0 and 1e2 are refused because a fraction or
    // exponent makes them floating point.
    check<gen::KeyHistoryPolicy>({
        {R"({"undo_time_window":0})", R"({"undo_time_window":0})"},
        {R"({"undo_time_window":18446744073709551615})", R"({"undo_time_window":18446744073709551615})"},
        {R"({"undo_time_window":null})", "!invalid type: null, expected u64 at line 1 column 24"},
        {R"({})", "!missing field `undo_time_window` at line 1 column 2"},
        {R"({"undo_time_window":1.0})", "!"},
        {R"({"undo_time_window":1e2})", "!"},
    });
    // The reasons form a set: a repeated one is written once, in the order of the vocabulary
    // rather than of the input. Both members are required, and an empty list is not the same as a
    // missing one.
    check<gen::GoogleAccessReasonPolicy>({
        {R"({"allow":[],"allow_missing_reason":false})", R"({"allow":[],"allow_missing_reason":false})"},
        {R"({"allow":["THIRD_PARTY_DATA_REQUEST","REASON_UNSPECIFIED","THIRD_PARTY_DATA_REQUEST"],"allow_missing_reason":true})",
         R"({"allow":["REASON_UNSPECIFIED","THIRD_PARTY_DATA_REQUEST"],"allow_missing_reason":true})"},
        {R"({"allow":["reason_unspecified"],"allow_missing_reason":true})", "!"},
        {R"({"allow":[]})", "!missing field `allow_missing_reason` at line 1 column 12"},
        {R"([[]])", "!invalid length 1, expected struct GoogleAccessReasonPolicy with 2 elements at line 1 column 4"},
    });
}

TEST(ApiPolicies, SigningKeys) {
    struct Row {
        std::string input;
        std::string error;  // empty: accepted
    };
    // The kind selects the variant and may stand anywhere in the object, even after the members it
    // governs. By position it must come first, and the lengths in the messages count only what
    // follows it: ["stored"] has length 0 where 1 is needed, and ["fetched","u"] has length 1
    // where 2 are. The kind is compared with its letter case and may not repeat.
    const std::vector<Row> rows = {
        {R"({"kind":"stored","keys":{}})", ""},
        {R"({"keys":{"a":"AAEC","a":"AwQ="},"kind":"stored"})", ""},
        {R"({"kind":"fetched","url":"https://keys.example/jwks","cache_duration":3600})", ""},
        {R"({"kind":"fetched","url":"u"})", "missing field `cache_duration`"},
        {R"({"kind":"Stored","keys":{}})", "unknown variant `Stored`, expected `stored` or `fetched`"},
        {R"({"keys":{}})", "missing field `kind`"},
        {R"({"kind":"stored","kind":"stored","keys":{}})", "duplicate field `kind`"},
        {R"(["fetched","u",60])", ""},
        {R"(["stored"])", "invalid length 0, expected struct variant SigningKeys::Stored with 1 element"},
        {R"(["fetched","u"])", "invalid length 1, expected struct variant SigningKeys::Fetched with 2 elements"},
        {R"([])", "missing field `kind`"},
        {R"("stored")", "invalid type: string \"stored\", expected internally tagged enum SigningKeys"},
        {R"({"kind":"fetched","url":"u","cache_duration":-1})", "invalid value: integer `-1`, expected u64"},
        // An undecodable key is refused without its text.
        {R"({"kind":"stored","keys":{"k":"c2VjcmV0!!"}})", "invalid value: string, expected base64 encoded string"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        // Each row runs on both routes. Errors are compared by their start, which leaves room for
        // a position at the end.
        for (bool text_route : {true, false}) {
            SCOPED_TRACE(text_route ? "text" : "buffered");
            // Starts as an error because a result must hold something; either branch below
            // replaces it.
            common::Result<gen::SigningKeys, json::ReadError> r = common::make_unexpected(json::ReadError());
            if (text_route) {
                r = json::read_plain<gen::SigningKeys>(row.input);
            } else {
                // The parsed value is used without a check, so each row must be well-formed JSON
                // even when the record is to be refused.
                r = json::read_buffered<gen::SigningKeys>(*json::parse_value(row.input));
            }
            if (row.error.empty()) {
                EXPECT_TRUE(r) << r.error().text();
            } else {
                ASSERT_FALSE(r);
                EXPECT_THAT(r.error().text(), testing::StartsWith(row.error));
                // Runs for each refused row, so an error that quoted the encoded key text would
                // fail here.
                EXPECT_THAT(r.error().text(), testing::Not(testing::HasSubstr("c2VjcmV0")));
            }
        }
    }
    auto stored = json::read_plain<gen::SigningKeys>(rows[1].input);
    ASSERT_TRUE(stored);
    // Key "a" is given twice and the later text wins: "AwQ=" stands for the bytes 3 and 4, not the
    // 0, 1, 2 of the first.
    EXPECT_EQ(std::get<gen::StoredSigningKeys>(*stored).keys.at("a").bytes, (std::vector<std::uint8_t>{3, 4}));
    auto fetched = json::read_plain<gen::SigningKeys>(rows[7].input);
    ASSERT_TRUE(fetched);
    // Row 7 is the positional form, so this also shows the order of its elements: the URL, then
    // the cache duration.
    EXPECT_EQ(std::get<gen::FetchedSigningKeys>(*fetched), (gen::FetchedSigningKeys{"u", 60}));

    const std::string keys = R"({"kind":"stored","keys":{}})";
    auto jwt = json::read_plain<gen::AuthConfigSignedJwt>(R"({"valid_issuers":["a","a","b"],"signing_keys":)" + keys + "}");
    ASSERT_TRUE(jwt) << jwt.error().text();
    // Issuers are a set, so the repeated "a" counts once. The next two checks show that the set
    // may be empty but not null.
    EXPECT_EQ(jwt->valid_issuers, (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(json::read_plain<gen::AuthConfigSignedJwt>(R"({"valid_issuers":[],"signing_keys":)" + keys + "}"));
    EXPECT_FALSE(json::read_plain<gen::AuthConfigSignedJwt>(R"({"valid_issuers":null,"signing_keys":)" + keys + "}"));
    // The inner empty array is a valid set of issuers, so the refusal is about the missing second
    // element.
    auto short_jwt = json::read_plain<gen::AuthConfigSignedJwt>("[[]]");
    ASSERT_FALSE(short_jwt);
    EXPECT_THAT(short_jwt.error().text(), testing::StartsWith("invalid length 1, expected struct AuthConfigSignedJwt with 2 elements"));
    auto plugin = json::read_plain<gen::PluginCodeSigningPolicy>("[]");
    ASSERT_FALSE(plugin);
    EXPECT_THAT(plugin.error().text(), testing::StartsWith("invalid length 0, expected struct PluginCodeSigningPolicy with 1 element"));
    // The audiences have no default: leaving them out is an error, though the positional form
    // below shows that an empty list is accepted.
    auto provider = json::read_plain<gen::WorkspaceCseIdentityProvider>(
        R"({"name":"p","signing_keys":)" + keys + R"(,"valid_issuers":["i"]})");
    ASSERT_FALSE(provider);
    EXPECT_THAT(provider.error().text(), testing::StartsWith("missing field `valid_audiences`"));
    EXPECT_TRUE(json::read_plain<gen::WorkspaceCseIdentityProvider>(
        R"(["p",)" + keys + R"(,["i"],[]])"));

    struct Ext {
        std::string input;
        // Initialised in field order, which the rows reveal: appidExclude, appid, then the example
        // extension.
        gen::AuthenticationExtensionsClientInputs expected;
    };
    // Each member is optional, and here a short array is accepted as well: ["e"] sets the first
    // field and leaves the rest empty. This differs from CryptographicPolicy, where 22 of 23
    // elements are refused.
    const std::vector<Ext> exts = {
        {"{}", {}},
        {R"({"appid":null})", {}},
        {R"({"appid":"x","unknown":1})", {std::nullopt, "x", std::nullopt}},
        {R"({"example.extension.bool":true,"appidExclude":"e"})", {"e", std::nullopt, true}},
        {R"(["e"])", {"e", std::nullopt, std::nullopt}},
        {R"([])", {}},
    };
    for (const auto& e : exts) {
        SCOPED_TRACE(e.input);
        auto r = json::read_plain<gen::AuthenticationExtensionsClientInputs>(e.input);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, e.expected);
    }
    // Four elements for three fields: a short array is fine, a long one is not.
    auto surplus = json::read_plain<gen::AuthenticationExtensionsClientInputs>(R"([null,null,null,null])");
    EXPECT_FALSE(surplus);
}

// The API's policy, written compactly, is what the platform's reader takes;
// the platform's tagged writer then gives the scan result.
TEST(ApiCryptographicPolicy, ReadsBackAsThePlatformRecord) {
    struct Row {
        std::string api_text;
        std::string api_written;  // empty: the input unchanged
        std::string platform;     // a part of the platform's tagged write, or "!" and the whole error text
    };
    // One entry for each of the 23 members, none null, in the order the API writes them, so its
    // output must equal this text.
    const std::string all23 =
        R"({"aes":{"key_sizes":[256],"random_iv":true,"fpe":{"radix":10,"min_length":4,"max_length":19,"preserve":[]}},)"
        R"("aria":{"key_sizes":[128]},"des3":{"random_iv":false},"rsa":{"minimum_key_length":2048},)"
        R"("hmac":{"minimum_key_length":256},"ec":{"elliptic_curves":["NistP256"]},"legacy_policy":"unprotect_only",)"
        R"("key_ops":["SIGN","EXPORT"],"des":{"random_iv":true},"seed":{},"dsa":{},"kcdsa":{},"eckcdsa":{},"lms":{},)"
        R"("xmss":{},"mldsa":{},"mlkem":{},"bip32":{},"slip10":{},"bls":{},"opaque":{},"secret":{},"certificate":{}})";
    // Absent members that the API omits appear as null or as a computed default on the platform
    // side: empty constraints gain "applies_to":"all", and a description without a name is copied
    // to the name. One row passes the API and fails the platform, because "day" is no subpart
    // number. For the keys "1", "01" and "+1" the API writes "+1" first and "1" last, in byte
    // order, and the platform's result is the last one's "all".
    const std::vector<Row> rows = {
        {R"({"aes":{"fpe":{"radix":10,"min_length":4,"max_length":19,"preserve":[]}}})", "",
         R"("aes":{"key_sizes":null,"random_iv":null,"fpe":{"radix":10,"min_length":4,"max_length":19,"preserve":[],"mask":null,"luhn_check":null,"name":null}})"},
        {R"({"aes":{"fpe":{"radix":10,"min_length":4,"max_length":19,"preserve":[],"format":{"literal":[]},"mask":null}}})",
         R"({"aes":{"fpe":{"radix":10,"min_length":4,"max_length":19,"preserve":[]}}})", R"("preserve":[],"mask":null)"},
        {R"({"aes":{"fpe":{"format":{"min_length":1,"max_length":2,"char_set":[["0","9"]],"constraints":{"applies_to":{"0":"all"}}}}}})",
         "", R"("fpe":{"format":{"min_length":1,"max_length":2,"char_set":[["0","9"]],"constraints":{"applies_to":{"0":"all"}}},"description":null,"name":null})"},
        {R"({"aes":{"fpe":{"format":{"min_length":1,"max_length":2,"char_set":[],"constraints":{}},"description":"d"}}})", "",
         R"("fpe":{"format":{"min_length":1,"max_length":2,"char_set":[],"constraints":{"applies_to":"all"}},"description":"d","name":"d"})"},
        {R"({"aes":{"fpe":{"format":{"min_length":1,"max_length":2,"char_set":[],"constraints":{"applies_to":{"day":"all"}}}}}})", "",
         "!data did not match any variant of untagged enum FpeOptions at line 1 column 114"},
        // "1", "01" and "+1" are three keys to the API and one subpart to the platform.
        {R"({"aes":{"fpe":{"format":{"min_length":1,"max_length":2,"char_set":[],"constraints":{"applies_to":{"1":"all","01":{"0":"all"},"+1":"all"}}}}}})",
         R"({"aes":{"fpe":{"format":{"min_length":1,"max_length":2,"char_set":[],"constraints":{"applies_to":{"+1":"all","01":{"0":"all"},"1":"all"}}}}}})",
         R"("constraints":{"applies_to":{"1":"all"}})"},
        {R"({"aes":{"fpe":{"format_v2":{"variants":[{"sections":[{"groups":[{"codes":[{"words":{"alphabet":[["a","z"]]}}]}]}]}]}}}})", "",
         R"("fpe":{"format_v2":{"variants":[{"sections":[{"groups":[{"codes":[{"words":{"alphabet":[["a","z"]]},"min_repetitions":null,"max_repetitions":null}],"min_repetitions":null,"max_repetitions":null,"preserve":null}],"checksum":null}]}],"mode":null,"input_processing":null},"description":null})"},
        {R"({"aes":{"fpe":{"format":{"multiple":{"literal":["x"]},"max_repetitions":3}}}})", "",
         R"("fpe":{"format":{"multiple":{"literal":["x"]},"min_repetitions":null,"max_repetitions":3},"description":null,"name":null})"},
        // The platform fills in the RSA default lists.
        {R"({"rsa":{}})", "",
         R"("rsa":{"encryption_policy":[{"padding":{"OAEP":{"mgf":null}}}],"signature_policy":[{"padding":null}]})"},
        {R"({"rsa":{"encryption_policy":[{"padding":{"OAEP":{"mgf":{"mgf1":{}}}}}],"signature_policy":[{}]}})", "",
         R"("rsa":{"encryption_policy":[{"padding":{"OAEP":{"mgf":{"mgf1":{"hash":null}}}}}],"signature_policy":[{"padding":null}]})"},
        {all23, "", R"("certificate":{}})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.api_text);
        // Each row runs the whole chain: read by the API, write compactly, read that text by the
        // platform, write it with a tag. A difference shows at the first step that causes it.
        auto api = gen::read_cryptographic_policy(row.api_text);
        ASSERT_TRUE(api) << api.error().text();
        std::string written;
        gen::write_cryptographic_policy(written, *api);
        EXPECT_EQ(written, row.api_written.empty() ? row.api_text : row.api_written);
        // A second JSON library confirms that the text is well formed, so a writer error is not
        // mistaken for a refusal by the platform.
        ASSERT_TRUE(nlohmann::json::accept(written));
        auto platform = pt::read_cryptographic_policy(written);
        if (row.platform[0] == '!') {
            ASSERT_FALSE(platform);
            // The position in this text counts columns of the written form, which is what the
            // platform read.
            EXPECT_EQ(platform.error().text(), row.platform.substr(1));
            // There is no platform record to write for a refused row.
            continue;
        }
        ASSERT_TRUE(platform) << platform.error().text();
        std::string tagged;
        pt::write_cryptographic_policy(tagged, *platform, "$type", "kvx_account_cryptographic_policy");
        EXPECT_THAT(tagged, testing::HasSubstr(row.platform));
        // The tag comes first and "aes" follows at once, even in rows that set just rsa: the
        // platform writes absent members as null rather than leaving them out.
        EXPECT_THAT(tagged, testing::StartsWith(R"({"$type":"kvx_account_cryptographic_policy","aes":)"));
    }
    // With all 23 members, none is written as null on the platform side.
    auto api = gen::read_cryptographic_policy(all23);
    ASSERT_TRUE(api);
    std::string written;
    gen::write_cryptographic_policy(written, *api);
    auto platform = pt::read_cryptographic_policy(written);
    ASSERT_TRUE(platform);
    // Written without a tag, so the object holds the members alone and its size must be 23.
    const auto doc = nlohmann::json::parse(json::to_json(*platform));
    EXPECT_EQ(doc.size(), 23u);
    for (const auto& [name, value] : doc.items()) EXPECT_FALSE(value.is_null()) << name;
}

// Types both models share read the same through either name.
TEST(ApiPolicies, SharedTypesAreThePlatformsOwn) {
    // Checked when compiling: if either model gets a type of its own for one of these names, the
    // build fails, even though the readers might still behave alike.
    static_assert(std::is_same_v<gen::FpePreserveMask, pt::FpePreserveMask>);
    static_assert(std::is_same_v<gen::FpeDateConstraint, pt::FpeDateConstraint>);
    static_assert(std::is_same_v<gen::FpeWords, pt::FpeWords>);
    static_assert(std::is_same_v<gen::FpeInputProcessing, pt::FpeInputProcessing>);
    static_assert(std::is_same_v<gen::EllipticCurve, pt::EllipticCurve>);
    static_assert(std::is_same_v<gen::LegacyKeyPolicy, pt::LegacyKeyPolicy>);
    static_assert(std::is_same_v<gen::DsaOptionsPolicy, pt::DsaOptionsPolicy>);
    EXPECT_EQ(outcome<gen::FpePreserveMask>(R"({"all":null})"), R"("all")");
    EXPECT_EQ(outcome<gen::FpePreserveMask>(R"("ALL")"), "!data did not match any variant of untagged enum FpePreserveMask");
    EXPECT_EQ(outcome<gen::FpeDateConstraint>(R"({"dmy_date":{}})"), R"({"dmy_date":{}})");
    // 256 is refused, whereas the tests of FpeOptions accept month 13 and day 40: a number too
    // large for its field fails, but the calendar is not checked.
    EXPECT_EQ(outcome<gen::FpeDateConstraint>(R"({"month_day_date":{"before":{"month":256,"day":1}}})"),
              "!data did not match any variant of untagged enum FpeDateConstraint");
    // The two kinds of words exclude each other, so an object that gives both matches neither.
    EXPECT_EQ(outcome<gen::FpeWords>(R"({"alphabet":[["a","z"]],"custom":{"list":[]}})").substr(0, 1), "!");
    EXPECT_EQ(outcome<gen::FpeTokenizeMode>(R"({"preserve_format":null})"), R"("preserve_format")");
}

TEST(ApiFpeOptions, FormsWrittenWithoutAbsentMembers) {
    // An untagged enum gives this one message for any failure, however deep its cause, such as a
    // checksum in the wrong letter case. The text thus does not tell which form came closest.
    const std::string no_match = "!data did not match any variant of untagged enum FpeOptions";
    auto only = [&](const std::string& t) { return outcome<gen::FpeOptions>(t); };
    struct Row {
        std::string input;
        std::string expected;
    };
    // Forms are told apart by their members alone. An unreadable format does not block a readable
    // format_v2, and members foreign to the matched form are dropped: "concat" beside "or", or
    // "name" beside a literal format. The positional form of the basic record has seven elements.
    // A repeated applies_to key keeps its later value, and repeats in passthrough collapse because
    // it is a set. A group's preserve needs a pair: [2,1] passes and [1] does not.
    const std::vector<Row> rows = {
        {R"({"radix":10,"min_length":4,"max_length":19,"preserve":[]})", R"({"radix":10,"min_length":4,"max_length":19,"preserve":[]})"},
        {R"({"radix":10,"min_length":4,"max_length":19,"preserve":[],"mask":null,"luhn_check":true,"name":"n"})",
         R"({"radix":10,"min_length":4,"max_length":19,"preserve":[],"luhn_check":true,"name":"n"})"},
        {"[10,4,19,[],null,null,null]", R"({"radix":10,"min_length":4,"max_length":19,"preserve":[]})"},
        // No computed defaults here: the basic form needs all four.
        {R"({"radix":10})", no_match},
        {R"({"radix":4294967296,"min_length":4,"max_length":19,"preserve":[]})", no_match},
        {"{}", no_match},
        {R"({"format_v2":{"variants":[]}})", R"({"format_v2":{"variants":[]}})"},
        {R"({"format":5,"format_v2":{"variants":[]}})", R"({"format_v2":{"variants":[]}})"},
        {R"({"format":{}})", no_match},
        {R"({"format":{"literal":["x"]},"name":"n"})", R"({"format":{"literal":["x"]}})"},
        {R"({"format":{"min_length":1,"max_length":4,"char_set":[["0","9"]],"or":[]}})",
         R"({"format":{"min_length":1,"max_length":4,"char_set":[["0","9"]]}})"},
        {R"({"format":{"multiple":{"literal":["x"]},"max_repetitions":3}})", R"({"format":{"multiple":{"literal":["x"]},"max_repetitions":3}})"},
        {R"({"format":{"or":[],"concat":[]}})", R"({"format":{"or":[]}})"},
        {R"({"format":{"or":[],"preserve":"all"}})", no_match},
        {R"({"format":{"min_length":1,"max_length":4,"char_set":[],"preserve":"ALL"}})", no_match},
        {R"({"format":{"min_length":1,"max_length":4,"char_set":[],"constraints":{},"preserve":{"all":null},"mask":[-1]}})",
         R"({"format":{"min_length":1,"max_length":4,"char_set":[],"constraints":{},"preserve":"all","mask":[-1]}})"},
        {R"({"format":{"min_length":1,"max_length":4,"char_set":[],"constraints":{"date":"year","applies_to":{"k":null}}}})", no_match},
        {R"({"format":{"min_length":1,"max_length":4,"char_set":[],"constraints":{"date":"year","applies_to":{"k":"all","k":{"x":"all"}}}}})",
         R"({"format":{"min_length":1,"max_length":4,"char_set":[],"constraints":{"date":"year","applies_to":{"k":{"x":"all"}}}}})"},
        {R"({"format":{"min_length":1,"max_length":4,"char_set":[],"constraints":{"date":{"dmy_date":{}}}}})",
         R"({"format":{"min_length":1,"max_length":4,"char_set":[],"constraints":{"date":{"dmy_date":{}}}}})"},
        {R"({"format":{"min_length":1,"max_length":4,"char_set":[],"constraints":{"date":{"dmy_date":{"after":{"year":1,"month":13,"day":40}}}}}})",
         R"({"format":{"min_length":1,"max_length":4,"char_set":[],"constraints":{"date":{"dmy_date":{"after":{"year":1,"month":13,"day":40}}}}}})"},
        {R"({"format_v2":{"variants":[{"sections":[{"groups":[{"codes":[{"words":{"custom":{"list":["a"]}},"max_repetitions":2}],"preserve":[2,1]}],"checksum":"luhn"}]}],"mode":"preserve_format","input_processing":{"passthrough_specific":{"passthrough":["x","x"],"other":"strip"}}}})",
         R"({"format_v2":{"variants":[{"sections":[{"groups":[{"codes":[{"words":{"custom":{"list":["a"]}},"max_repetitions":2}],"preserve":[2,1]}],"checksum":"luhn"}]}],"mode":"preserve_format","input_processing":{"passthrough_specific":{"passthrough":["x"],"other":"strip"}}}})"},
        {R"({"format_v2":{"variants":[{"sections":[{"groups":[],"checksum":"LUHN"}]}]}})", no_match},
        {R"({"format_v2":{"variants":[{"sections":[{"groups":[{"codes":[],"preserve":[1]}]}]}]}})", no_match},
        {R"({"format_v2":{"variants":[{"sections":[{"groups":[{"codes":[{"words":{"alphabet":[],"custom":{"list":[]}}}]}]}]}]}})", no_match},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        const std::string got = only(row.input);
        if (row.expected[0] == '!') {
            // Compares just the length of the expected text, so a position after the message does
            // not matter.
            EXPECT_EQ(got.substr(0, row.expected.size()), row.expected);
        } else {
            EXPECT_EQ(got, row.expected);
        }
    }
}

// Failing trials read only their own members of the buffered value: an
// object that carries every form's members at every level costs time
// linear in its size, and a deep unknown member is skipped.
TEST(ApiFpeOptions, EveryAlternativeAtEveryLevelAndDeepUnknownMembers) {
    // Every node fails every form; each holds a member for each form.
    std::function<std::string(int)> part = [&](int depth) -> std::string {
        // Ends the recursion with a node that fails too: the literal holds a number where the
        // other rows have strings.
        if (depth == 0) return R"({"literal":[1]})";
        // The child is built once and its text used three times, so each level triples the number
        // of nodes. Depth 6 gives 1 + 3 + ... + 729 = 1093 nodes, yet a reader that went through
        // the whole subtree again for each form at each level would do far more work than that.
        const std::string child = part(depth - 1);
        return R"({"min_length":1,"max_length":1,"char_set":"x","literal":[2],"or":[)" + child + R"(],"concat":[)" +
               child + R"(],"multiple":)" + child + R"(,"constraints":{"num_gt":1}})";
    };
    // The deepest failure surfaces as the message of the outermost enum, the type that was asked
    // for.
    auto r = json::read_plain<gen::FpeOptions>(R"({"format":)" + part(6) + "}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "data did not match any variant of untagged enum FpeOptions");

    // Ten thousand nested arrays, well formed but under a name the record does not know. A skip
    // that used a stack frame for each level could run out of stack here.
    const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
    auto skipped = json::read_plain<gen::KeyHistoryPolicy>(R"({"x":)" + deep + R"(,"undo_time_window":1})");
    ASSERT_TRUE(skipped) << skipped.error().text();
    // The wanted member comes after the deep one, so reading it shows that the skip ended exactly
    // at the last closing bracket.
    EXPECT_EQ(skipped->undo_time_window, 1u);
}

}  // namespace
