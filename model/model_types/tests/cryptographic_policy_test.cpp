/*
 * Checks how a cryptographic policy is read from JSON and written back. Accepted texts go through
 * round_trip, which reads, writes, reads again and compares, and the tests then look for the
 * expected piece in the written form. Refused texts come as a table, mostly with the whole
 * expected message, position included. A last test makes sure that very deep nesting ends in an
 * error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model_types/public_/cryptographic_policy.hpp"

namespace {

using namespace model_types::public_;
namespace json = common::json;

const char* const tag = "kvx_account_cryptographic_policy";

std::string written(const CryptographicPolicy& p) {
    std::string out;
    write_cryptographic_policy(out, p, "$type", tag);
    return out;
}

// Expected output with the 23 members in the order they are written, each null. A member named by
// head would be left without a value; the empty head used below matches no name.
std::string all_null_after(std::string_view head) {
    static const char* const names[] = {"aes",  "aria",  "des3",    "rsa",  "hmac",  "ec",     "legacy_policy", "key_ops",
                                        "des",  "seed",  "dsa",     "kcdsa", "eckcdsa", "lms", "xmss",          "mldsa",
                                        "mlkem", "bip32", "slip10", "bls",  "opaque", "secret", "certificate"};
    std::string out = std::string("{\"$type\":\"") + tag + "\"";
    for (const char* n : names) out += std::string(",\"") + n + "\":" + (head == n ? "" : "null");
    return out + "}";
}

// Reads, writes, and checks that the written text reads back equal and parses elsewhere.
CryptographicPolicy round_trip(const std::string& text) {
    auto r = read_cryptographic_policy(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().text());
    // The expectation above does not stop the test, so an empty policy is returned instead of
    // reading a missing value.
    if (!r) return {};
    const std::string out = written(*r);
    // The tag is the caller's; the rest reads back as the same record.
    nlohmann::json obj;
    // A second, independent parser must accept the output, which shows that it is valid JSON and
    // not just readable by its own reader.
    EXPECT_NO_THROW(obj = nlohmann::json::parse(out)) << out;
    obj.erase("$type");
    auto again = read_cryptographic_policy(obj.dump());
    EXPECT_TRUE(again) << out;
    // Passed-through values may come back with their members in another order.
    if (again) {
        EXPECT_EQ(nlohmann::json::parse(written(*again)), nlohmann::json::parse(out)) << out;
    }
    return *r;
}

TEST(CryptographicPolicy, GoldenWrites) {
    EXPECT_EQ(written(round_trip("{}")), all_null_after(""));
    std::string nulls = "[";
    // The array form gives members by position, so all 23 are listed; the refusals below show what
    // an empty array gets.
    for (int i = 0; i < 23; ++i) nulls += i ? ",null" : "null";
    EXPECT_EQ(round_trip(nulls + "]"), CryptographicPolicy{});

    auto rsa = round_trip(R"({"rsa":{}})");
    // An empty object draws the RSA defaults: one encryption policy with OAEP and no mgf, one
    // signature policy without padding. The absent minimum_key_length is left out here, whereas
    // hmac writes its own as null.
    EXPECT_THAT(written(rsa), testing::HasSubstr(
        R"("rsa":{"encryption_policy":[{"padding":{"OAEP":{"mgf":null}}}],"signature_policy":[{"padding":null}]},"hmac":null)"));
    EXPECT_THAT(written(round_trip(R"({"rsa":{"minimum_key_length":2048}})")), testing::HasSubstr(R"(,"minimum_key_length":2048})"));
    EXPECT_THAT(written(round_trip(R"({"hmac":{}})")), testing::HasSubstr(R"("hmac":{"minimum_key_length":null})"));
    EXPECT_THAT(written(round_trip(R"({"aes":{"key_sizes":[128,256]}})")),
                testing::HasSubstr(R"("aes":{"key_sizes":[128,256],"random_iv":null,"fpe":null})"));
    // The dsa record keeps nothing of what it is given: its members are read past and {} is
    // written.
    EXPECT_THAT(written(round_trip(R"({"dsa":{"a":1,"b":[{}]},"bls":[]})")), testing::HasSubstr(R"("dsa":{})"));
    // mldsa_beta is a second name for mldsa; giving both counts as a duplicate, as the refusals
    // show.
    EXPECT_THAT(written(round_trip(R"({"mldsa_beta":{}})")), testing::HasSubstr(R"("mldsa":{})"));
    EXPECT_THAT(written(round_trip(R"({"key_ops":[]})")), testing::HasSubstr(R"("key_ops":[])"));
    // Names in other letter cases are accepted, sign and SIGN merge into one, and the output
    // follows a fixed order, not that of the input.
    EXPECT_THAT(written(round_trip(R"({"key_ops":["verify","SIGN","Decapsulate","sign"]})")),
                testing::HasSubstr(R"("key_ops":["SIGN","VERIFY","DECAPSULATE"])"));
    // A variant without data may be given as its name or as an object holding null; the name is
    // what is written.
    EXPECT_THAT(written(round_trip(R"({"legacy_policy":{"prohibited":null}})")),
                testing::HasSubstr(R"("legacy_policy":"prohibited")"));
    EXPECT_THAT(written(round_trip(R"({"ec":{"elliptic_curves":["NistP256",{"Ed25519":null}]}})")),
                testing::HasSubstr(R"("ec":{"elliptic_curves":["NistP256","Ed25519"]})"));
    // Shows several lenient spots together: a hash name in lower case, a policy given as an array
    // of one, unknown members, and an empty array for a variant without members.
    EXPECT_THAT(written(round_trip(R"({"rsa":{"encryption_policy":[{"padding":{"OAEP":{"mgf":{"mgf1":{"hash":"sha256"}}}}},[null],{"padding":{"PKCS1_V15":{"x":1}}}],"signature_policy":[{"padding":{"PSS":[null]}},{"padding":{"PKCS1_V15":[]}}]}})")),
                testing::HasSubstr(R"("encryption_policy":[{"padding":{"OAEP":{"mgf":{"mgf1":{"hash":"SHA256"}}}}},{"padding":null},{"padding":{"PKCS1_V15":{}}}],"signature_policy":[{"padding":{"PSS":{"mgf":null}}},{"padding":{"PKCS1_V15":{}}}])"));
    // Unknown members are skipped together with everything in them, and null equals absent.
    EXPECT_EQ(round_trip(R"({"zz":[{"a":[1,{}]}],"aes":null})"), CryptographicPolicy{});
    auto fpe = round_trip(R"({"aes":{"fpe":{"radix":10,"min_length":4}}})");
    ASSERT_TRUE(fpe.aes && fpe.aes->fpe);
}

TEST(CryptographicPolicy, RefusedTexts) {
    struct Case {
        std::string text;
        std::string error;  // the whole message, position included
    };
    // The column points at the character where reading stopped: in {"hmac":[]} it is 10, the
    // closing bracket, and an empty text gives column 0. A row with an empty error only asks for a
    // refusal with some message.
    const std::vector<Case> cases = {
        {"[]", "invalid length 0, expected struct CryptographicPolicy with 23 elements at line 1 column 2"},
        {"5", "invalid type: integer `5`, expected struct CryptographicPolicy at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {R"({"mldsa":{},"mldsa_beta":{}})", "duplicate field `mldsa` at line 1 column 24"},
        {R"({"aes":null,"aes":null})", "duplicate field `aes` at line 1 column 17"},
        {R"({"dsa":[1]})", "trailing characters at line 1 column 9"},
        {R"({"dsa":5})", "invalid type: integer `5`, expected struct DsaOptionsPolicy at line 1 column 8"},
        {R"({"rsa":{"encryption_policy":null}})", "invalid type: null, expected a sequence at line 1 column 32"},
        {R"({"rsa":[[],[]]})", "invalid length 2, expected struct RsaOptionsPolicy with 3 elements at line 1 column 14"},
        {R"({"aes":{"key_sizes":[-1]}})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
        {R"({"aes":{"key_sizes":[4294967296]}})", "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
        {R"({"hmac":[]})", "invalid length 0, expected struct HmacOptionsPolicy with 1 element at line 1 column 10"},
        {R"({"legacy_policy":"never"})",
         "unknown variant `never`, expected one of `allowed`, `prohibited`, `unprotect_only` at line 1 column 24"},
        {R"({"key_ops":{}})", "invalid type: map, expected KeyOperations at line 1 column 11"},
        {R"({"key_ops":["SIGN","FLY"]})",
         "unknown variant `FLY`, expected one of `SIGN`, `VERIFY`, `ENCRYPT`, `DECRYPT`, `WRAPKEY`, `UNWRAPKEY`, "
         "`DERIVEKEY`, `TRANSFORM`, `MACGENERATE`, `MACVERIFY`, `EXPORT`, `APPMANAGEABLE`, `HIGHVOLUME`, `AGREEKEY`, "
         "`ENCAPSULATE`, `DECAPSULATE` at line 1 column 24"},
        {R"({"key_ops":[1]})", "invalid type: integer `1`, expected a string at line 1 column 13"},
        {R"({"rsa":{"encryption_policy":[{"padding":"PKCS1_V15"}]}})",
         "invalid type: unit variant, expected struct variant at line 1 column 52"},
        {R"({"rsa":{"encryption_policy":[{"padding":{"oaep":{}}}]}})",
         "unknown variant `oaep`, expected one of `OAEP`, `PKCS1_V15`, `RAW_DECRYPT` at line 1 column 47"},
        {R"({"rsa":{"encryption_policy":[{"padding":{"OAEP":[]}}]}})",
         "invalid length 0, expected struct variant RsaEncryptionPaddingPolicy::Oaep with 1 element at line 1 column 50"},
        {R"({"rsa":{"encryption_policy":[{"padding":{}}]}})", ""},
        {R"({"rsa":{"encryption_policy":[{"padding":{"OAEP":{},"PSS":{}}}]}})", ""},
        {R"({"rsa":{"encryption_policy":[[]]}})",
         "invalid length 0, expected struct RsaEncryptionPolicy with 1 element at line 1 column 31"},
        {R"({"rsa":{"encryption_policy":[{"padding":{"OAEP":{"mgf":{"mgf1":{"hash":"MD5"}}}}}]}})",
         "unknown variant `MD5`, expected one of `Blake2b256`, `Blake2b384`, `Blake2b512`, `Blake2s256`, `Ripemd160`, "
         "`Ssl3`, `Sha1`, `Sha224`, `Sha256`, `Sha384`, `Sha512`, `Streebog256`, `Streebog512`, `Sha3_224`, "
         "`Sha3_256`, `Sha3_384`, `Sha3_512` at line 1 column 76"},
        {R"({"rsa":{"signature_policy":[{"padding":{"PSS":{"mgf":"mgf1"}}}]}})",
         "invalid type: unit variant, expected struct variant at line 1 column 60"},
        {R"({"ec":{"elliptic_curves":["nistp256"]}})", ""},
        {R"({"ec":{"elliptic_curves":[{"NistP256":{}}]}})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = read_cryptographic_policy(c.text);
        // Ends the test at the first text wrongly accepted, because the lines below read its
        // error.
        ASSERT_FALSE(r);
        if (!c.error.empty()) {
            EXPECT_EQ(r.error().text(), c.error);
        } else {
            EXPECT_FALSE(r.error().text().empty());
        }
    }
}

TEST(CryptographicPolicy, DeepNestingIsRefusedWithoutCrashing) {
    // 2 levels of policy, then the passed-through FPE value.
    std::string deep = R"({"aes":{"fpe":)" + std::string(200, '[') + std::string(200, ']') + "}}";
    // The 200 arrays go well past the depth the reader allows; the FPE tests pin the exact limit,
    // at 127 levels.
    auto r = read_cryptographic_policy(deep);
    ASSERT_FALSE(r);
    // Only the start is compared, so the position may vary.
    EXPECT_THAT(r.error().text(), testing::StartsWith("recursion limit exceeded"));
}

}  // namespace
