// The found-object union: its 14 kinds, its failure table, paths under its keys.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "fs_scan_models/crypto_metadata/cryptographic_metadata.hpp"
#include "route_support.hpp"

namespace {

namespace cm = fs_scan_models::crypto_metadata;
using namespace vocabulary_test;

// Rows hold a label, an input and the expected outcome, which is the JSON written back on success
// or the message after "error: " on failure. A fourth text is given where the error belongs to a
// variant key; it is the same message led by a path such as multiple[1].pgp.Message. The refusal
// texts spell out the 14 key names in order, so adding, renaming or reordering a kind means
// changing those rows as well as the long one.
TEST(CryptographicMetadata, Table) {
    // Output is compact and absent optional fields come back as null: {"aes":{"size":128}} is
    // written as {"aes":{"size":128,"mode":null}}. Columns are compared too, and they do not
    // uniformly point at the refused byte. With an array as key the column is 1, although the
    // bracket is byte 2, while a missing colon after "pkcs12" gives 11, the very byte found in its
    // place.
    check_rows<cm::CryptographicMetadata>({
        {"certificate", R"( { "certificate" : {"subject_cn":{"CN":"a"},"issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"fingerprint":[1]} } )",
         R"({"certificate":{"subject_cn":{"CN":"a"},"issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"fingerprint":[1]}})"},
        {"every kind in multiple", R"({"multiple":[{"symmetric_key":{"algorithm":{"aes":{"size":128}},"encryption":"unencrypted"}},{"public_key":{"algorithm":"hidden"}},{"private_key":{"algorithm":"hidden","encryption":{"encrypted":{"algorithm":{"aes":{"size":256}}}},"fingerprint":[]}},{"certificate":{"subject_cn":{"CN":"a"},"issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"fingerprint":[1]}},{"trusted_certificate":{"certificate":{"subject_cn":{"CN":"a"},"issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"fingerprint":[1]}}},{"certificate_signing_request":{"signature_algorithm":"hidden","pubkey_algorithm":"hidden"}},{"certificate_revocation_list":{"last_update":"l","signature_algorithm":"hidden","revoked_certificates":[]}},{"pkcs7":{"data":{"version":1}}},{"pkcs12":{"encrypted":true}},{"parameters":{"elliptic_curve":"implicit_curve"}},{"jwt":{"header":{"jws_header":{}},"signature":[]}},{"ssh":{"open_ssh_public_key":{"comment":"","public_key":{"algorithm":"hidden"}}}},{"pgp":{"Message":"Literal"}},{"multiple":[]}]})",
         R"({"multiple":[{"symmetric_key":{"algorithm":{"aes":{"size":128,"mode":null}},"encryption":"unencrypted"}},{"public_key":{"algorithm":"hidden"}},{"private_key":{"algorithm":"hidden","encryption":{"encrypted":{"algorithm":{"aes":{"size":256,"mode":null}}}},"fingerprint":[]}},{"certificate":{"subject_cn":{"CN":"a"},"issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"fingerprint":[1]}},{"trusted_certificate":{"certificate":{"subject_cn":{"CN":"a"},"issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"fingerprint":[1]},"extended_usage":null}},{"certificate_signing_request":{"subject_cn":null,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"}},{"certificate_revocation_list":{"issuer_cn":null,"next_update":null,"last_update":"l","signature_algorithm":"hidden","revoked_certificates":[]}},{"pkcs7":{"data":{"version":1}}},{"pkcs12":{"encrypted":true,"mac_data":null}},{"parameters":{"elliptic_curve":"implicit_curve"}},{"jwt":{"header":{"jws_header":{"algorithm":null,"jwk":null,"content_type":null,"token_type":null,"url":null,"jwk_set_url":null,"key_id":null,"critical":null,"x509_url":null,"nonce":null,"x509_certificate_chain":null,"x509_certificate_sha1_thumbprint":null,"x509_certificate_sha256_thumbprint":null}},"signature":[]}},{"ssh":{"open_ssh_public_key":{"comment":"","public_key":{"algorithm":"hidden"}}}},{"pgp":{"Message":"Literal"}},{"multiple":[]}]})"},
        {"empty multiple", R"({"multiple":[]})",
         R"({"multiple":[]})"},
        {"nothing", R"()",
         R"(error: EOF while parsing a value at line 1 column 0)"},
        {"nothing after the brace", R"({)",
         R"(error: EOF while parsing a value at line 1 column 1)"},
        {"bare known key", R"("certificate")",
         R"(error: invalid type: unit variant, expected newtype variant)", R"(error: certificate: invalid type: unit variant, expected newtype variant)"},
        {"bare unknown key", R"("x509")",
         R"(error: unknown variant `x509`, expected one of `symmetric_key`, `public_key`, `private_key`, `certificate`, `trusted_certificate`, `certificate_signing_request`, `certificate_revocation_list`, `pkcs7`, `pkcs12`, `parameters`, `jwt`, `ssh`, `pgp`, `multiple` at line 1 column 6)"},
        {"key in other case", R"({"Certificate":{}})",
         R"(error: unknown variant `Certificate`, expected one of `symmetric_key`, `public_key`, `private_key`, `certificate`, `trusted_certificate`, `certificate_signing_request`, `certificate_revocation_list`, `pkcs7`, `pkcs12`, `parameters`, `jwt`, `ssh`, `pgp`, `multiple` at line 1 column 14)"},
        {"empty object", R"({})",
         R"(error: expected value at line 1 column 2)"},
        {"key not a text", R"({5:{}})",
         R"(error: invalid type: integer `5`, expected variant identifier at line 1 column 2)"},
        {"null key", R"({null:{}})",
         R"(error: invalid type: null, expected variant identifier at line 1 column 5)"},
        {"array key", R"({[]:{}})",
         R"(error: invalid type: sequence, expected variant identifier at line 1 column 1)"},
        {"object key", R"({{}:{}})",
         R"(error: invalid type: map, expected variant identifier at line 1 column 1)"},
        {"no colon", R"({"pkcs12" {}})",
         R"(error: expected `:` at line 1 column 11)"},
        {"ends after key", R"({"pkcs12")",
         R"(error: EOF while parsing an object at line 1 column 9)"},
        {"ends after payload", R"({"pkcs12":{"encrypted":true})",
         R"(error: EOF while parsing an object at line 1 column 28)"},
        {"second member", R"({"pkcs12":{"encrypted":true},"jwt":{}})",
         R"(error: expected value at line 1 column 28)"},
        {"null", R"(null)",
         R"(error: expected value at line 1 column 1)"},
        {"array", R"([ ])",
         R"(error: expected value at line 1 column 1)"},
        {"number", R"(42)",
         R"(error: expected value at line 1 column 1)"},
        {"true", R"(true)",
         R"(error: expected value at line 1 column 1)"},
        {"payload error under its key", R"({"private_key":{"algorithm":"hidden"}})",
         R"(error: missing field `encryption` at line 1 column 37)", R"(error: private_key: missing field `encryption` at line 1 column 37)"},
        {"multiple item index", R"({"multiple":[{"pgp":{"Message":"Literal"}},{"pgp":{"Message":"literal"}}]})",
         R"(error: unknown variant `literal`, expected one of `Literal`, `Compressed`, `Signed`, `SignedOnePass`, `Encrypted` at line 1 column 70)", R"(error: multiple[1].pgp.Message: unknown variant `literal`, expected one of `Literal`, `Compressed`, `Signed`, `SignedOnePass`, `Encrypted` at line 1 column 70)"},
        {"multiple not a list", R"({"multiple":{}})",
         R"(error: invalid type: map, expected a sequence at line 1 column 12)", R"(error: multiple: invalid type: map, expected a sequence at line 1 column 12)"},
        {"trusted path", R"({"trusted_certificate":{"certificate":{"subject_cn":{"CN":"a"},"issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"rsa":{"size":2048}},"fingerprint":[1]},"extended_usage":{"allowed_usages":["server_auth",5]}}})",
         R"(error: expected value at line 1 column 300)", R"(error: trusted_certificate.extended_usage.allowed_usages[1]: expected value at line 1 column 300)"},
        {"unknown key inside multiple", R"({"multiple":[{"x509":{}}]})",
         R"(error: unknown variant `x509`, expected one of `symmetric_key`, `public_key`, `private_key`, `certificate`, `trusted_certificate`, `certificate_signing_request`, `certificate_revocation_list`, `pkcs7`, `pkcs12`, `parameters`, `jwt`, `ssh`, `pgp`, `multiple` at line 1 column 20)", R"(error: multiple[0]: unknown variant `x509`, expected one of `symmetric_key`, `public_key`, `private_key`, `certificate`, `trusted_certificate`, `certificate_signing_request`, `certificate_revocation_list`, `pkcs7`, `pkcs12`, `parameters`, `jwt`, `ssh`, `pgp`, `multiple` at line 1 column 20)"},
    });
}

// `depth` nested arrays and objects: "multiple" lists around an innermost object.
std::string nested_multiple(int depth) {
    // A wrap opens two containers, an object and its list, and the innermost value supplies the
    // last two or three. Depth 126 gives 62 wraps, so 124 containers plus 2. The depth must be at
    // least 2.
    const int wraps = depth / 2 - 1;
    std::string s;
    for (int i = 0; i < wraps; ++i) s += R"({"multiple":[)";
    // Integer division drops the odd container, so the innermost value makes up for it: an empty
    // "multiple" opens two containers and the pgp value opens three. Depth 127 is therefore 62
    // wraps, 124 containers, plus 3.
    s += depth % 2 == 0 ? R"({"multiple":[]})" : R"({"pgp":{"PrivateKey":{}}})";
    for (int i = 0; i < wraps; ++i) s += "]}";
    return s;
}

// The deepest accepted nesting is 127 containers, counting objects and lists alike. Trying both
// 126 and 127 covers an innermost list and an innermost object, and 128 must then be refused.
TEST(CryptographicMetadata, NestingUpToTheLimitReadsAndWritesBack) {
    for (int depth : {126, 127}) {
        const std::string text = nested_multiple(depth);
        for (Route r : {Route::Plain, Route::Tracked, Route::Buffered}) {
            SCOPED_TRACE(std::to_string(depth) + " " + route_name(r));
            // The generated text is already compact and has no optional field left out, so a
            // successful read has to reproduce it byte for byte. A failure yields a string
            // starting with "error: " and so cannot match.
            EXPECT_EQ(outcome<cm::CryptographicMetadata>(r, text), text);
        }
    }
    // One container more fails where it opens.
    const std::string deeper = nested_multiple(128);
    // This ties the expected column to the input. The opening {"multiple":[ is 13 bytes, so 63
    // wraps take 819; the innermost bracket follows 12 bytes later at index 831, which is column
    // 832 counted from one. If the helper changes shape, this stops the test before the column
    // checks mislead.
    ASSERT_EQ(deeper[831], '[');
    EXPECT_EQ(outcome<cm::CryptographicMetadata>(Route::Plain, deeper),
              "error: recursion limit exceeded at line 1 column 832");
    // Containers 1 to 126 come from the 63 wraps, each adding one "multiple[0]." step to the path.
    // The 128th is the list of the innermost object, which fails on opening, so the path ends in
    // plain "multiple" with no index.
    std::string path;
    for (int i = 0; i < 63; ++i) path += "multiple[0].";
    EXPECT_EQ(outcome<cm::CryptographicMetadata>(Route::Tracked, deeper),
              "error: " + path + "multiple: recursion limit exceeded at line 1 column 832");
    // Far deeper input fails the same way, without running out of stack.
    std::string deep;
    // None of these lists is closed, yet the expected error is the recursion limit and not an
    // early end of input. Reading must therefore stop at the 64th bracket, again column 832,
    // without going through the remaining text.
    for (int i = 0; i < 100000; ++i) deep += R"({"multiple":[)";
    EXPECT_EQ(outcome<cm::CryptographicMetadata>(Route::Plain, deep),
              "error: recursion limit exceeded at line 1 column 832");
    // The buffered route is checked separately because the limit has to hold while the input is
    // being gathered, before any typed value is built from it. The message still carries its line
    // and column.
    EXPECT_EQ(outcome<cm::CryptographicMetadata>(Route::Buffered, deep),
              "error: recursion limit exceeded at line 1 column 832");
}

// The string is refused before missing certificate fields matter: the object holds nothing but
// "serial", yet the error names the bad text and its path.
TEST(CryptographicMetadata, InvalidUtf8IsRefused) {
    // An ordinary literal is needed here, since a raw one would keep \xff as four characters. The
    // escape makes a single byte 0xFF, which cannot occur in UTF-8. It is byte 27, and the
    // reported column 28 is the closing quote after it.
    const std::string text = "{\"certificate\":{\"serial\":\"\xff\"}}";
    EXPECT_EQ(outcome<cm::CryptographicMetadata>(Route::Tracked, text),
              "error: certificate.serial: invalid unicode code point at line 1 column 28");
}

// The list is long but shallow, four containers deep at most, so its size must not run into the
// nesting limit. No time is measured; a read whose cost grew with the square of the item count
// would show up as a very slow test.
TEST(CryptographicMetadata, ManyItemsReadInOnePass) {
    std::string text = R"({"multiple":[)";
    const std::string item = R"({"pgp":{"Message":"Signed"}})";
    for (int i = 0; i < 100000; ++i) {
        // The comma goes before each item except the first, because JSON allows none after the
        // last one.
        if (i) text.push_back(',');
        text += item;
    }
    text += "]}";
    for (Route r : {Route::Plain, Route::Tracked}) {
        auto v = read_on<cm::CryptographicMetadata>(r, text);
        // A failed read has to end the test here, since the next line dereferences the result.
        ASSERT_TRUE(v) << v.error().text();
        const auto& items = std::get<cm::CryptographicMetadata::Multiple>(*v);
        EXPECT_EQ(items.size(), 100000u);
        // Comparing the whole text also proves order and content, which the item count alone would
        // not.
        EXPECT_EQ(common::json::to_json(*v), text);
    }
}

// Changes made at several depths of a copy must not show in the original. The input puts values
// behind the nested lists, the optional fingerprint and the jwk inside a JWT header, so a shallow
// copy at one of these levels would be caught.
TEST(CryptographicMetadata, CopiesShareNothing) {
    const std::string text =
        R"({"multiple":[{"multiple":[{"public_key":{"algorithm":{"other":{"size":1,"name":"n","curve":null}},"fingerprint":[1]}}]},)"
        R"({"jwt":{"header":{"jwe_header":{"jwk":{"multiple":[{"pgp":{"PublicKey":{}}}]}}},"signature":[]}}]})";
    auto original = read_on<cm::CryptographicMetadata>(Route::Plain, text);
    ASSERT_TRUE(original) << original.error().text();
    // The original is recorded as text before the copy exists, so the later check does not depend
    // on comparing the two objects with each other.
    const std::string before = common::json::to_json(*original);
    cm::CryptographicMetadata copy = *original;
    auto& items = std::get<cm::CryptographicMetadata::Multiple>(copy);
    auto& inner = std::get<cm::CryptographicMetadata::Multiple>(items[0]);
    // This reference points into the inner list and is used up before emplace_back below, which
    // may reallocate the list and leave it dangling. Keep the edits through it ahead of that call.
    auto& key = std::get<cm::PublicKeyMetadata>(inner[0]);
    std::get<cm::algorithm::Other>(key.algorithm).name = "changed";
    key.fingerprint->push_back(2);
    inner.emplace_back(cm::PgpMetadata(cm::PgpMessageMetadata::Literal));
    // Alternative 2 of the header is the one read from "jwe_header". The reference lives inside
    // items[1], so it must not be used after pop_back.
    auto& header = std::get<2>(std::get<cm::JwtMetadata>(items[1]).header);
    // Emptying the jwk list leaves no trace in the copy's final text, because the whole JWT item
    // is removed next. Its purpose shows in the check on the original, which would lose its pgp
    // entry if the two shared the jwk.
    std::get<cm::CryptographicMetadata::Multiple>(**header.jwk).clear();
    items.pop_back();
    EXPECT_EQ(common::json::to_json(*original), before);
    // The copy must show the edits that remain: the new name, fingerprint [1,2], the appended pgp
    // message and no JWT. This confirms that the changes really took effect, without which the
    // check on the original would prove nothing.
    EXPECT_EQ(common::json::to_json(copy),
              R"({"multiple":[{"multiple":[{"public_key":{"algorithm":{"other":{"size":1,"name":"changed","curve":null}},"fingerprint":[1,2]}},{"pgp":{"Message":"Literal"}}]}]})");
}

}  // namespace
