// Key, certificate, revocation-list, SSH and domain-parameter records on the plain and
// tracked routes: written forms, absent versus empty, union forms, array forms,
// missing and repeated members, and the paths of failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_scan_models/crypto_metadata/certificate_metadata.hpp"
#include "fs_scan_models/crypto_metadata/key_metadata.hpp"
#include "fs_scan_models/crypto_metadata/parameters_metadata.hpp"
#include "fs_scan_models/crypto_metadata/ssh_metadata.hpp"
#include "route_support.hpp"

namespace {

namespace cm = fs_scan_models::crypto_metadata;
using namespace vocabulary_test;

// Pins the exact JSON behaviour of the key, certificate, revocation-list, SSH and domain-parameter
// records. Most tests are tables passed to check_rows: a row holds a label, an input and the
// expected outcome, which is either the rewritten JSON or a text starting with "error:". A fourth
// string appears where the tracked route words the failure differently, chiefly by putting the
// member path in front. Rows are independent of each other, so they can be added or reordered
// freely. Two tests step outside the tables, one for a value the writer must refuse and one for
// very deep input.
TEST(KeyRecords, Symmetric) {
    // Columns are one-based and point at the last byte read when the failure was noticed. In the
    // row for fingerprint byte 256 the list opens at column 64, so 1 is at 65 and the last digit
    // of 256 at 69. A container of the wrong type is refused before it is opened, so the object
    // given to unencrypted is reported at the colon, column 50. A repeated member is refused as
    // soon as its name is read, at column 81, even though the first value was null. When several
    // members are missing, the first in record order is named.
    check_rows<cm::SymmetricKeyMetadata>({
        {"full", R"({"algorithm":{"aes":{"size":256,"mode":"Gcm"}},"encryption":{"encrypted":{"algorithm":"hidden"}},"fingerprint":[0,255]})",
         R"({"algorithm":{"aes":{"size":256,"mode":"Gcm"}},"encryption":{"encrypted":{"algorithm":"hidden"}},"fingerprint":[0,255]})"},
        {"minimal, unencrypted bare", R"({"algorithm":"hidden","encryption":"unencrypted"})",
         R"({"algorithm":"hidden","encryption":"unencrypted"})"},
        {"unencrypted as one-member object", R"({"encryption":{"unencrypted":null},"algorithm":"hidden","comment":{"x":[1]}})",
         R"({"algorithm":"hidden","encryption":"unencrypted"})"},
        {"empty fingerprint is present", R"({"algorithm":"hidden","encryption":"unencrypted","fingerprint":[]})",
         R"({"algorithm":"hidden","encryption":"unencrypted","fingerprint":[]})"},
        {"null fingerprint is absent", R"({"algorithm":"hidden","encryption":"unencrypted","fingerprint":null})",
         R"({"algorithm":"hidden","encryption":"unencrypted"})"},
        {"unencrypted with an object refused", R"({"algorithm":"hidden","encryption":{"unencrypted":{}}})",
         R"(error: invalid type: map, expected unit at line 1 column 50)", R"(error: encryption.unencrypted: invalid type: map, expected unit at line 1 column 50)"},
        {"bare encrypted refused", R"({"algorithm":"hidden","encryption":"encrypted"})",
         R"(error: invalid type: unit variant, expected struct variant at line 1 column 47)", R"(error: encryption.encrypted: invalid type: unit variant, expected struct variant at line 1 column 47)"},
        {"encrypted without algorithm", R"({"algorithm":"hidden","encryption":{"encrypted":{}}})",
         R"(error: missing field `algorithm` at line 1 column 50)", R"(error: encryption.encrypted: missing field `algorithm` at line 1 column 50)"},
        {"encrypted as empty array", R"({"algorithm":"hidden","encryption":{"encrypted":[]}})",
         R"(error: invalid length 0, expected struct variant EncryptionMetadata::Encrypted with 1 element at line 1 column 50)", R"(error: encryption.encrypted: invalid length 0, expected struct variant EncryptionMetadata::Encrypted with 1 element at line 1 column 50)"},
        {"encrypted as number", R"({"algorithm":"hidden","encryption":{"encrypted":5}})",
         R"(error: invalid type: integer `5`, expected struct variant EncryptionMetadata::Encrypted at line 1 column 49)", R"(error: encryption.encrypted: invalid type: integer `5`, expected struct variant EncryptionMetadata::Encrypted at line 1 column 49)"},
        {"unknown encryption name", R"({"algorithm":"hidden","encryption":"Unencrypted"})",
         R"(error: unknown variant `Unencrypted`, expected `unencrypted` or `encrypted` at line 1 column 48)", R"(error: encryption: unknown variant `Unencrypted`, expected `unencrypted` or `encrypted` at line 1 column 48)"},
        {"encryption second member", R"({"algorithm":"hidden","encryption":{"unencrypted":null,"encrypted":{}}})",
         R"(error: expected value at line 1 column 54)", R"(error: encryption: expected value at line 1 column 54)"},
        {"encryption empty object", R"({"algorithm":"hidden","encryption":{}})",
         R"(error: expected value at line 1 column 37)", R"(error: encryption: expected value at line 1 column 37)"},
        {"encryption null", R"({"algorithm":"hidden","encryption":null})",
         R"(error: expected value at line 1 column 36)", R"(error: encryption: expected value at line 1 column 36)"},
        {"neither algorithm nor encryption", R"({"fingerprint":[1]})",
         R"(error: missing field `algorithm` at line 1 column 19)"},
        {"missing encryption", R"({"algorithm":"hidden"})",
         R"(error: missing field `encryption` at line 1 column 22)"},
        {"duplicate after null", R"({"algorithm":"hidden","encryption":"unencrypted","fingerprint":null,"fingerprint":[1]})",
         R"(error: duplicate field `fingerprint` at line 1 column 81)"},
        {"fingerprint byte 256", R"({"algorithm":"hidden","encryption":"unencrypted","fingerprint":[1,256]})",
         R"(error: invalid value: integer `256`, expected u8 at line 1 column 69)", R"(error: fingerprint[1]: invalid value: integer `256`, expected u8 at line 1 column 69)"},
        {"fingerprint byte -1", R"({"algorithm":"hidden","encryption":"unencrypted","fingerprint":[-1]})",
         R"(error: invalid value: integer `-1`, expected u8 at line 1 column 66)", R"(error: fingerprint[0]: invalid value: integer `-1`, expected u8 at line 1 column 66)"},
        {"fingerprint as text", R"({"algorithm":"hidden","encryption":"unencrypted","fingerprint":"AAE="})",
         R"(error: invalid type: string "AAE=", expected a sequence at line 1 column 69)", R"(error: fingerprint: invalid type: string "AAE=", expected a sequence at line 1 column 69)"},
        {"array form", R"(["hidden","unencrypted",null])",
         R"({"algorithm":"hidden","encryption":"unencrypted"})"},
        {"array too short", R"(["hidden","unencrypted"])",
         R"(error: invalid length 2, expected struct SymmetricKeyMetadata with 3 elements at line 1 column 24)"},
        {"array too long", R"(["hidden","unencrypted",null,1])",
         R"(error: trailing characters at line 1 column 30)"},
        {"wrong type", R"("key")",
         R"(error: invalid type: string "key", expected struct SymmetricKeyMetadata at line 1 column 5)"},
    });
}

// The private key record takes the same members as the symmetric one, so this table is short: it
// checks that they read and write alike and that error texts carry this record's own type name.
// Rules for encryption and fingerprint are covered in the symmetric table; a change that makes the
// two records differ needs rows here.
TEST(KeyRecords, Private) {
    // The array form needs a slot for every member, optional ones included. Leaving out the
    // fingerprint gives length 2 and a refusal, although the object form may omit it; an array has
    // to spell the absence as null.
    check_rows<cm::PrivateKeyMetadata>({
        {"same members as symmetric", R"({"algorithm":{"rsa":{"size":4096}},"encryption":"unencrypted","fingerprint":[9]})",
         R"({"algorithm":{"rsa":{"size":4096}},"encryption":"unencrypted","fingerprint":[9]})"},
        {"two-element array", R"([{"rsa":{"size":4096}},"unencrypted"])",
         R"(error: invalid length 2, expected struct PrivateKeyMetadata with 3 elements at line 1 column 37)"},
        {"wrong type", R"(5)",
         R"(error: invalid type: integer `5`, expected struct PrivateKeyMetadata at line 1 column 1)"},
    });
}

// A public key has no encryption member, so its array form has two slots, algorithm and
// fingerprint. Unknown members such as comment are skipped in the object form and do not come back
// when the record is written.
TEST(KeyRecords, Public) {
    // A surplus array element is noticed at its first byte, after the comma: the third element
    // starts at column 26 and is reported there as trailing characters. A null in place of the
    // whole record is a type error, unlike a null for the optional fingerprint.
    check_rows<cm::PublicKeyMetadata>({
        {"full", R"({"algorithm":{"ec":{"size":256,"curve":"p256"}},"fingerprint":[1,2,3]})",
         R"({"algorithm":{"ec":{"size":256,"curve":"p256"}},"fingerprint":[1,2,3]})"},
        {"unknown member skipped", R"({"comment":"x","algorithm":"hidden"})",
         R"({"algorithm":"hidden"})"},
        {"array with the algorithm only", R"([{"rsa":{"size":1}}])",
         R"(error: invalid length 1, expected struct PublicKeyMetadata with 2 elements at line 1 column 20)"},
        {"array too long", R"([{"rsa":{"size":1}},null,null])",
         R"(error: trailing characters at line 1 column 26)"},
        {"wrong type", R"(null)",
         R"(error: invalid type: null, expected struct PublicKeyMetadata at line 1 column 4)"},
    });
}

// Absent members are written in two ways, and readers of the output depend on the difference. A
// missing subject_cn or issuer_cn comes out as an explicit null, while a missing fingerprint is
// left out altogether. Empty is distinct from absent in both cases: an empty map stays {} and an
// empty fingerprint stays []. Members are written in record order whatever the input order, as the
// minimal row shows by listing them nearly backwards.
TEST(CertificateRecords, Certificate) {
    // The instants are unsigned 64-bit, so 18446744073709551615 survives the round trip. One more
    // no longer fits an integer, is taken as floating point and fails as a wrong type, not as a
    // wrong value. That row is the one place where the routes differ in more than the path: the
    // plain route prints 18446744073709552000.0 and the tracked one 1.8446744073709552e19, so the
    // two texts must not be merged. Repeating a key inside a name map is allowed and the last
    // value wins, whereas repeating a record member is an error.
    check_rows<cm::CertificateMetadata>({
        {"full", R"({"subject_cn":{"CN":"a","O":"b"},"issuer_cn":{"CN":"ca"},"serial":"01:02","valid_from_unix_millis":0,"valid_to_unix_millis":18446744073709551615,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"ec":{"size":256,"curve":"p256"}},"fingerprint":[0,255]})",
         R"({"subject_cn":{"CN":"a","O":"b"},"issuer_cn":{"CN":"ca"},"serial":"01:02","valid_from_unix_millis":0,"valid_to_unix_millis":18446744073709551615,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"ec":{"size":256,"curve":"p256"}},"fingerprint":[0,255]})"},
        {"minimal", R"({"pubkey_algorithm":"hidden","signature_algorithm":"hidden","valid_to_unix_millis":2,"valid_from_unix_millis":1,"serial":"s","comment":[1]})",
         R"({"subject_cn":null,"issuer_cn":null,"serial":"s","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"})"},
        {"null maps, empty fingerprint", R"({"subject_cn":null,"issuer_cn":{},"serial":"s","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden","fingerprint":[]})",
         R"({"subject_cn":null,"issuer_cn":{},"serial":"s","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden","fingerprint":[]})"},
        {"repeated map key keeps the last", R"({"subject_cn":{"CN":"a","CN":"b"},"serial":"s","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"})",
         R"({"subject_cn":{"CN":"b"},"issuer_cn":null,"serial":"s","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"})"},
        {"map value not a text", R"({"subject_cn":{"CN":1},"serial":"s","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"})",
         R"(error: invalid type: integer `1`, expected a string at line 1 column 21)", R"(error: subject_cn.CN: invalid type: integer `1`, expected a string at line 1 column 21)"},
        {"without serial and pubkey_algorithm", R"({"valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden"})",
         R"(error: missing field `serial` at line 1 column 84)"},
        {"negative instant", R"({"serial":"s","valid_from_unix_millis":-1,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"})",
         R"(error: invalid value: integer `-1`, expected u64 at line 1 column 41)", R"(error: valid_from_unix_millis: invalid value: integer `-1`, expected u64 at line 1 column 41)"},
        {"instant too large", R"({"serial":"s","valid_from_unix_millis":18446744073709551616,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"})",
         R"(error: invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 59)", R"(error: valid_from_unix_millis: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 59)"},
        {"fractional instant", R"({"serial":"s","valid_from_unix_millis":1.5,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"})",
         R"(error: invalid type: floating point `1.5`, expected u64 at line 1 column 42)", R"(error: valid_from_unix_millis: invalid type: floating point `1.5`, expected u64 at line 1 column 42)"},
        {"array of 8, last null", R"([null,null,"s",1,2,"hidden","hidden",null])",
         R"({"subject_cn":null,"issuer_cn":null,"serial":"s","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"})"},
        {"array of 7", R"([null,null,"s",1,2,"hidden","hidden"])",
         R"(error: invalid length 7, expected struct CertificateMetadata with 8 elements at line 1 column 37)"},
        {"array of 9", R"([null,null,"s",1,2,"hidden","hidden",null,null])",
         R"(error: trailing characters at line 1 column 43)"},
        {"bad algorithm path", R"({"serial":"s","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":{"aes":{"size":1,"mode":"gcm"}},"pubkey_algorithm":"hidden"})",
         R"(error: unknown variant `gcm`, expected one of `Gcm`, `Cbc`, `Ctr`, `Ccm` at line 1 column 117)", R"(error: signature_algorithm.aes.mode: unknown variant `gcm`, expected one of `Gcm`, `Cbc`, `Ctr`, `Ccm` at line 1 column 117)"},
    });
}

// Wraps a certificate together with optional usage lists, so the rows check nesting more than the
// certificate itself. Many inputs give the certificate in its array form to stay short; it is
// written back as an object. A missing extended_usage becomes null, but an empty object stays a
// present record whose two lists are both null, and the two cases must remain distinguishable.
TEST(CertificateRecords, Trusted) {
    // A usage is normally a bare name, and the object form with null is accepted too:
    // {"client_auth":null} is written back as "client_auth". The kind unknown is the exception, as
    // it carries a text and must be an object, so the bare word is refused. Its path still ends in
    // .unknown because the name was recognised, while Server_Auth, which matches no kind, stops at
    // allowed_usages[1]. A number is neither form and fails with "expected value" at its first
    // digit, column 96.
    check_rows<cm::TrustedCertificateMetadata>({
        {"with usages", R"({"certificate":{"subject_cn":{"CN":"a","O":"b"},"issuer_cn":{"CN":"ca"},"serial":"01:02","valid_from_unix_millis":0,"valid_to_unix_millis":18446744073709551615,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"ec":{"size":256,"curve":"p256"}},"fingerprint":[0,255]},"extended_usage":{"allowed_usages":["server_auth",{"unknown":"1.2.3"},{"client_auth":null}],"rejected_usages":[]}})",
         R"({"certificate":{"subject_cn":{"CN":"a","O":"b"},"issuer_cn":{"CN":"ca"},"serial":"01:02","valid_from_unix_millis":0,"valid_to_unix_millis":18446744073709551615,"signature_algorithm":{"rsa":{"size":2048}},"pubkey_algorithm":{"ec":{"size":256,"curve":"p256"}},"fingerprint":[0,255]},"extended_usage":{"allowed_usages":["server_auth",{"unknown":"1.2.3"},"client_auth"],"rejected_usages":[]}})"},
        {"without extended_usage", R"({"certificate":[null,null,"s",1,2,"hidden","hidden",null]})",
         R"({"certificate":{"subject_cn":null,"issuer_cn":null,"serial":"s","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"},"extended_usage":null})"},
        {"empty extended_usage", R"({"certificate":[null,null,"s",1,2,"hidden","hidden",null],"extended_usage":{}})",
         R"({"certificate":{"subject_cn":null,"issuer_cn":null,"serial":"s","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"},"extended_usage":{"allowed_usages":null,"rejected_usages":null}})"},
        {"usage path", R"({"certificate":[null,null,"s",1,2,"hidden","hidden",null],"extended_usage":{"allowed_usages":["server_auth","Server_Auth"]}})",
         R"(error: unknown variant `Server_Auth`, expected one of `server_auth`, `client_auth`, `code_signing`, `email_protection`, `time_stamping`, `ocsp_signing`, `unknown` at line 1 column 121)", R"(error: extended_usage.allowed_usages[1]: unknown variant `Server_Auth`, expected one of `server_auth`, `client_auth`, `code_signing`, `email_protection`, `time_stamping`, `ocsp_signing`, `unknown` at line 1 column 121)"},
        {"bare unknown usage", R"({"certificate":[null,null,"s",1,2,"hidden","hidden",null],"extended_usage":{"rejected_usages":["unknown"]}})",
         R"(error: invalid type: unit variant, expected newtype variant at line 1 column 105)", R"(error: extended_usage.rejected_usages[0].unknown: invalid type: unit variant, expected newtype variant at line 1 column 105)"},
        {"usage with value 1", R"({"certificate":[null,null,"s",1,2,"hidden","hidden",null],"extended_usage":{"rejected_usages":[{"server_auth":1}]}})",
         R"(error: invalid type: integer `1`, expected unit at line 1 column 111)", R"(error: extended_usage.rejected_usages[0].server_auth: invalid type: integer `1`, expected unit at line 1 column 111)"},
        {"usage as number", R"({"certificate":[null,null,"s",1,2,"hidden","hidden",null],"extended_usage":{"rejected_usages":[7]}})",
         R"(error: expected value at line 1 column 96)", R"(error: extended_usage.rejected_usages[0]: expected value at line 1 column 96)"},
        {"missing certificate", R"({"extended_usage":null})",
         R"(error: missing field `certificate` at line 1 column 23)"},
        {"array of one", R"([[null,null,"s",1,2,"hidden","hidden",null]])",
         R"(error: invalid length 1, expected struct TrustedCertificateMetadata with 2 elements at line 1 column 44)"},
        {"usages array of one", R"({"certificate":[null,null,"s",1,2,"hidden","hidden",null],"extended_usage":[null]})",
         R"(error: invalid length 1, expected struct ExtendedUsage with 2 elements at line 1 column 81)", R"(error: extended_usage: invalid length 1, expected struct ExtendedUsage with 2 elements at line 1 column 81)"},
    });
}

// Covers a value that can be built in C++ but cannot be reached by reading JSON, so it has no
// place in the tables. It contrasts the two writers on that value, then shows that the ordinary
// constructor avoids the state.
TEST(CertificateRecords, UsageOfNoVariantIsRefusedByTheWriter) {
    // The unknown kind is written with its text; held bare it has no JSON form.
    cm::ExtendedKeyUsage bare;
    // Setting the alternative directly bypasses the constructor, which would have turned the kind
    // Unknown into the form that carries a text. This is what produces the value without a JSON
    // form.
    bare.emplace<0>(cm::ExtendedKeyUsageKind::Unknown);
    // The bare value comes first and a good one follows, so the unchecked output below also shows
    // that writing carries on past the bad element.
    const cm::ExtendedUsage usage{std::vector<cm::ExtendedKeyUsage>{bare, cm::ExtendedKeyUsageKind::ServerAuth},
                                  std::nullopt};
    // The unchecked writer reports nothing and puts null in the list. That null is not a usage the
    // reader would accept, so code that needs to read its output back should use write_checked.
    EXPECT_EQ(common::json::to_json(usage), R"({"allowed_usages":[null,"server_auth"],"rejected_usages":null})");
    std::string out;
    // The checked writer returns the failure instead of a substitute, and the message names the
    // type at fault so the caller can tell which value had no variant.
    const auto refused = common::json::write_checked(out, usage);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "ExtendedKeyUsage value is none of its variants");
    // A refused write leaves no partial text in the caller's string, not even the opening of the
    // list that came before the bad element.
    EXPECT_EQ(out, "");
    // Built through the constructor, the same kind gets a text alongside it and therefore has a
    // JSON form. The only difference from the value above is how it was made.
    const cm::ExtendedUsage with_text{
        std::vector<cm::ExtendedKeyUsage>{cm::ExtendedKeyUsage(cm::ExtendedKeyUsageKind::Unknown)}, std::nullopt};
    ASSERT_TRUE(common::json::write_checked(out, with_text));
    EXPECT_EQ(out, R"({"allowed_usages":[{"unknown":""}],"rejected_usages":null})");
    // Reading the text back and comparing values, not strings, proves that the constructor's form
    // is the same one the reader produces. If the two drifted apart, equality would fail here even
    // with identical JSON.
    const auto back = common::json::read_plain<cm::ExtendedUsage>(out);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, with_text);
}

// The signing request has an optional member in front of two required ones. The optional subject
// is written as null when absent, and an absent signature_algorithm is reported at the closing
// brace, column 29 in that row.
TEST(CertificateRecords, SigningRequest) {
    // In the array form position decides the member, so the leading null stands for the subject
    // and cannot be dropped. With two elements the pubkey_algorithm slot is the one left unfilled,
    // and the length check reports 2 of 3.
    check_rows<cm::CertificateSigningRequest>({
        {"full", R"({"subject_cn":{"CN":"x"},"signature_algorithm":"hidden","pubkey_algorithm":{"rsa":{"size":1}}})",
         R"({"subject_cn":{"CN":"x"},"signature_algorithm":"hidden","pubkey_algorithm":{"rsa":{"size":1}}})"},
        {"without subject", R"({"signature_algorithm":"hidden","pubkey_algorithm":"hidden"})",
         R"({"subject_cn":null,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"})"},
        {"without signature_algorithm", R"({"pubkey_algorithm":"hidden"})",
         R"(error: missing field `signature_algorithm` at line 1 column 29)"},
        {"array of two", R"([null,"hidden"])",
         R"(error: invalid length 2, expected struct CertificateSigningRequest with 3 elements at line 1 column 15)"},
    });
}

// The list record requires last_update, signature_algorithm and revoked_certificates, and writes
// null for a missing issuer_cn or next_update. An empty revoked_certificates list satisfies the
// requirement, but leaving it out does not. Entries may be objects or two-element arrays, even
// mixed in one list, and all are written back as objects.
TEST(RevocationLists, Table) {
    // Member names are case-sensitive. Last_update is skipped like any unknown member, so the
    // complaint is about the missing last_update and comes at the end of the object, column 76.
    // The duplicate issuer_cn is instead caught early, at the closing quote of the second name,
    // column 29, before its value is looked at. Failures of an entry itself end the path at
    // revoked_certificates[0], as the entry lacks a member or has the wrong shape and no single
    // member is to blame.
    check_rows<cm::CertificateRevocationList>({
        {"full", R"({"issuer_cn":{"CN":"ca"},"next_update":"2025-01-01","last_update":"2024-01-01","signature_algorithm":"hidden","revoked_certificates":[{"serial":"1","revoked_at":"t"},["2","u"]]})",
         R"({"issuer_cn":{"CN":"ca"},"next_update":"2025-01-01","last_update":"2024-01-01","signature_algorithm":"hidden","revoked_certificates":[{"serial":"1","revoked_at":"t"},{"serial":"2","revoked_at":"u"}]})"},
        {"required only", R"({"last_update":"l","signature_algorithm":"hidden","revoked_certificates":[]})",
         R"({"issuer_cn":null,"next_update":null,"last_update":"l","signature_algorithm":"hidden","revoked_certificates":[]})"},
        {"empty map kept", R"({"issuer_cn":{},"last_update":"l","signature_algorithm":"hidden","revoked_certificates":[]})",
         R"({"issuer_cn":{},"next_update":null,"last_update":"l","signature_algorithm":"hidden","revoked_certificates":[]})"},
        {"missing last_update and revoked", R"({"signature_algorithm":"hidden"})",
         R"(error: missing field `last_update` at line 1 column 32)"},
        {"other case is unknown", R"({"Last_update":"l","signature_algorithm":"hidden","revoked_certificates":[]})",
         R"(error: missing field `last_update` at line 1 column 76)"},
        {"null then map", R"({"issuer_cn":null,"issuer_cn":{},"last_update":"l","signature_algorithm":"hidden","revoked_certificates":[]})",
         R"(error: duplicate field `issuer_cn` at line 1 column 29)"},
        {"number for text", R"({"last_update":5,"signature_algorithm":"hidden","revoked_certificates":[]})",
         R"(error: invalid type: integer `5`, expected a string at line 1 column 16)", R"(error: last_update: invalid type: integer `5`, expected a string at line 1 column 16)"},
        {"revoked entry missing revoked_at", R"({"last_update":"l","signature_algorithm":"hidden","revoked_certificates":[{"serial":"1"}]})",
         R"(error: missing field `revoked_at` at line 1 column 88)", R"(error: revoked_certificates[0]: missing field `revoked_at` at line 1 column 88)"},
        {"revoked entry short array", R"({"last_update":"l","signature_algorithm":"hidden","revoked_certificates":[["1"]]})",
         R"(error: invalid length 1, expected struct RevokedCertificate with 2 elements at line 1 column 79)", R"(error: revoked_certificates[0]: invalid length 1, expected struct RevokedCertificate with 2 elements at line 1 column 79)"},
        {"revoked entry wrong type", R"({"last_update":"l","signature_algorithm":"hidden","revoked_certificates":[null]})",
         R"(error: invalid type: null, expected struct RevokedCertificate at line 1 column 78)", R"(error: revoked_certificates[0]: invalid type: null, expected struct RevokedCertificate at line 1 column 78)"},
        {"array of five", R"([null,null,"l","hidden",[]])",
         R"({"issuer_cn":null,"next_update":null,"last_update":"l","signature_algorithm":"hidden","revoked_certificates":[]})"},
        {"array of four", R"([null,null,"l","hidden"])",
         R"(error: invalid length 4, expected struct CertificateRevocationList with 5 elements at line 1 column 24)"},
        {"wrong type", R"(null)",
         R"(error: invalid type: null, expected struct CertificateRevocationList at line 1 column 4)"},
    });
}

// The SSH record is a union of three kinds, written as an object with exactly one member whose
// name selects the payload type. Which members are known depends on that kind: private_key and
// version inside open_ssh_public_key are skipped, even with values that another kind would refuse.
// A second member after the payload is an error, reported at the payload's closing brace, column
// 86.
TEST(SshRecords, Table) {
    // The PuTTY version is unsigned 32-bit: 4294967295 is kept, 4294967296 and -1 are invalid
    // values, and 1.5 is an invalid type. The rows with a lone bad version also lack every other
    // required member, yet the version is reported, because a bad value stops the reading before
    // missing members are checked. A kind given as a bare string at the top level fails without
    // any line and column. The same mistake inside a record member or a list does have a position,
    // as the encryption and usage rows show.
    check_rows<cm::SshMetadata>({
        {"public key", R"({"open_ssh_public_key":{"comment":"me@host","public_key":{"algorithm":{"rsa":{"size":2048}}},"private_key":1,"version":2}})",
         R"({"open_ssh_public_key":{"comment":"me@host","public_key":{"algorithm":{"rsa":{"size":2048}}}}})"},
        {"private key as array", R"({"open_ssh_private_key":["",{"algorithm":{"rsa":{"size":2048}}},{"algorithm":{"rsa":{"size":2048}},"encryption":"unencrypted"}]})",
         R"({"open_ssh_private_key":{"comment":"","public_key":{"algorithm":{"rsa":{"size":2048}}},"private_key":{"algorithm":{"rsa":{"size":2048}},"encryption":"unencrypted"}}})"},
        {"private key array of two", R"({"open_ssh_private_key":["",{"algorithm":{"rsa":{"size":2048}}}]})",
         R"(error: invalid length 2, expected struct OpenSshPrivateKeyMetadata with 3 elements at line 1 column 64)", R"(error: open_ssh_private_key: invalid length 2, expected struct OpenSshPrivateKeyMetadata with 3 elements at line 1 column 64)"},
        {"putty", R"({"putty_key":{"private_mac":"m","private_key":{"algorithm":{"rsa":{"size":2048}},"encryption":"unencrypted"},"public_key":{"algorithm":{"rsa":{"size":2048}}},"comment":"c","version":4294967295}})",
         R"({"putty_key":{"version":4294967295,"comment":"c","public_key":{"algorithm":{"rsa":{"size":2048}}},"private_key":{"algorithm":{"rsa":{"size":2048}},"encryption":"unencrypted"},"private_mac":"m"}})"},
        {"putty version too large", R"({"putty_key":{"version":4294967296,"comment":"c","public_key":{"algorithm":{"rsa":{"size":2048}}},"private_key":{"algorithm":{"rsa":{"size":2048}},"encryption":"unencrypted"},"private_mac":"m"}})",
         R"(error: invalid value: integer `4294967296`, expected u32 at line 1 column 34)", R"(error: putty_key.version: invalid value: integer `4294967296`, expected u32 at line 1 column 34)"},
        {"putty version fractional", R"({"putty_key":{"version":1.5}})",
         R"(error: invalid type: floating point `1.5`, expected u32 at line 1 column 27)", R"(error: putty_key.version: invalid type: floating point `1.5`, expected u32 at line 1 column 27)"},
        {"putty version negative", R"({"putty_key":{"version":-1}})",
         R"(error: invalid value: integer `-1`, expected u32 at line 1 column 26)", R"(error: putty_key.version: invalid value: integer `-1`, expected u32 at line 1 column 26)"},
        {"putty without comment and mac", R"({"putty_key":{"version":1,"public_key":{"algorithm":{"rsa":{"size":2048}}},"private_key":{"algorithm":{"rsa":{"size":2048}},"encryption":"unencrypted"}}})",
         R"(error: missing field `comment` at line 1 column 152)", R"(error: putty_key: missing field `comment` at line 1 column 152)"},
        {"putty short array", R"({"putty_key":[1,"c"]})",
         R"(error: invalid length 2, expected struct PuTTYKeyMetadata with 5 elements at line 1 column 20)", R"(error: putty_key: invalid length 2, expected struct PuTTYKeyMetadata with 5 elements at line 1 column 20)"},
        {"private key missing inside", R"({"putty_key":{"version":1,"comment":"c","public_key":{"algorithm":{"rsa":{"size":2048}}},"private_key":{"algorithm":"hidden"},"private_mac":"m"}})",
         R"(error: missing field `encryption` at line 1 column 125)", R"(error: putty_key.private_key: missing field `encryption` at line 1 column 125)"},
        {"bare kind", R"("putty_key")",
         R"(error: invalid type: unit variant, expected newtype variant)", R"(error: putty_key: invalid type: unit variant, expected newtype variant)"},
        {"kind in other case", R"({"Putty_key":{}})",
         R"(error: unknown variant `Putty_key`, expected one of `open_ssh_public_key`, `open_ssh_private_key`, `putty_key` at line 1 column 12)"},
        {"kind cut short", R"({"open_ssh":{}})",
         R"(error: unknown variant `open_ssh`, expected one of `open_ssh_public_key`, `open_ssh_private_key`, `putty_key` at line 1 column 11)"},
        {"second member", R"({"open_ssh_public_key":{"comment":"","public_key":{"algorithm":{"rsa":{"size":2048}}}},"putty_key":{}})",
         R"(error: expected value at line 1 column 86)"},
        {"payload of wrong type", R"({"putty_key":"x"})",
         R"(error: invalid type: string "x", expected struct PuTTYKeyMetadata at line 1 column 16)", R"(error: putty_key: invalid type: string "x", expected struct PuTTYKeyMetadata at line 1 column 16)"},
    });
}

// Domain parameters are a union whose elliptic_curve payload is itself a union, so a path can hold
// two kind names in a row, as in elliptic_curve.named_curve. Curve forms without data may be bare
// or an object with null, and are written bare. The named form needs a curve, which can be a known
// name or an object carrying other text.
TEST(DomainParameters, Table) {
    // In diffie_hellman p and g are required and q is optional. Null for q means absent and is
    // written as null, an empty list stays empty, and null for p is a type error because a
    // sequence is needed. The array form takes three slots, so [[1],[2],null] reads and the
    // version without the null does not. A fourth slot fails at its first byte, column 33. The
    // bare number 42 is refused at column 1, its first digit: a union looks for a string or an
    // object and does not read the number, while a record names the wrong type.
    check_rows<cm::ParametersMetadata>({
        {"named curve", R"({"elliptic_curve":{"named_curve":"brainpool_p256r1"}})",
         R"({"elliptic_curve":{"named_curve":"brainpool_p256r1"}})"},
        {"other curve", R"({"elliptic_curve":{"named_curve":{"other":"x"}}})",
         R"({"elliptic_curve":{"named_curve":{"other":"x"}}})"},
        {"implicit bare", R"({"elliptic_curve":"implicit_curve"})",
         R"({"elliptic_curve":"implicit_curve"})"},
        {"specified as object", R"({"elliptic_curve":{"specified_curve":null}})",
         R"({"elliptic_curve":"specified_curve"})"},
        {"bare named_curve", R"({"elliptic_curve":"named_curve"})",
         R"(error: invalid type: unit variant, expected newtype variant)", R"(error: elliptic_curve.named_curve: invalid type: unit variant, expected newtype variant)"},
        {"unknown curve form", R"({"elliptic_curve":"explicit"})",
         R"(error: unknown variant `explicit`, expected one of `named_curve`, `implicit_curve`, `specified_curve` at line 1 column 28)", R"(error: elliptic_curve: unknown variant `explicit`, expected one of `named_curve`, `implicit_curve`, `specified_curve` at line 1 column 28)"},
        {"dh without q", R"({"diffie_hellman":{"p":[23],"g":[5]}})",
         R"({"diffie_hellman":{"p":[23],"g":[5],"q":null}})"},
        {"dh empty q", R"({"diffie_hellman":{"q":[],"g":[5],"p":[23]}})",
         R"({"diffie_hellman":{"p":[23],"g":[5],"q":[]}})"},
        {"dh only g and q", R"({"diffie_hellman":{"g":[5],"q":[1]}})",
         R"(error: missing field `p` at line 1 column 35)", R"(error: diffie_hellman: missing field `p` at line 1 column 35)"},
        {"dh only q", R"({"diffie_hellman":{"q":null}})",
         R"(error: missing field `p` at line 1 column 28)", R"(error: diffie_hellman: missing field `p` at line 1 column 28)"},
        {"dh p null", R"({"diffie_hellman":{"p":null,"g":[5]}})",
         R"(error: invalid type: null, expected a sequence at line 1 column 27)", R"(error: diffie_hellman.p: invalid type: null, expected a sequence at line 1 column 27)"},
        {"dh array of two", R"({"diffie_hellman":[[1],[2]]})",
         R"(error: invalid length 2, expected struct DiffieHellmanParamsMetadata with 3 elements at line 1 column 27)", R"(error: diffie_hellman: invalid length 2, expected struct DiffieHellmanParamsMetadata with 3 elements at line 1 column 27)"},
        {"dh array of three", R"({"diffie_hellman":[[1],[2],null]})",
         R"({"diffie_hellman":{"p":[1],"g":[2],"q":null}})"},
        {"dh array of four", R"({"diffie_hellman":[[1],[2],null,[]]})",
         R"(error: trailing characters at line 1 column 33)", R"(error: diffie_hellman: trailing characters at line 1 column 33)"},
        {"dh wrong type", R"({"diffie_hellman":"p"})",
         R"(error: invalid type: string "p", expected struct DiffieHellmanParamsMetadata at line 1 column 21)", R"(error: diffie_hellman: invalid type: string "p", expected struct DiffieHellmanParamsMetadata at line 1 column 21)"},
        {"bare diffie_hellman", R"("diffie_hellman")",
         R"(error: invalid type: unit variant, expected newtype variant)", R"(error: diffie_hellman: invalid type: unit variant, expected newtype variant)"},
        {"bare elliptic_curve", R"("elliptic_curve")",
         R"(error: invalid type: unit variant, expected newtype variant)", R"(error: elliptic_curve: invalid type: unit variant, expected newtype variant)"},
        {"second member", R"({"diffie_hellman":{"p":[1],"g":[2]},"elliptic_curve":"implicit_curve"})",
         R"(error: expected value at line 1 column 35)"},
        {"number", R"(42)",
         R"(error: expected value at line 1 column 1)"},
    });
}

// The ignored member x holds 200000 nested arrays, with brackets balanced so that the text is
// valid JSON. A skip that made one call per level could run out of stack at this depth, and a
// fixed nesting limit would refuse the input.
TEST(CertificateRecords, DeeplyNestedIgnoredMembersAreSkipped) {
    // Outside "$type" unions a skipped member is not buffered: any depth reads.
    const std::string text =
        R"({"serial":"s","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden",)"
        R"("pubkey_algorithm":"hidden","x":)" +
        std::string(200000, '[') + std::string(200000, ']') + "}";
    // The expected text has no trace of x and is otherwise the plain minimal certificate, which
    // shows that reading resumed correctly at the brace after the skipped value.
    const std::string written =
        R"({"subject_cn":null,"issuer_cn":null,"serial":"s","valid_from_unix_millis":1,"valid_to_unix_millis":2,)"
        R"("signature_algorithm":"hidden","pubkey_algorithm":"hidden"})";
    // Both routes are checked because each has to get past the nested value, and keeping track of
    // paths must not bring in a depth limit of its own.
    EXPECT_EQ(outcome<cm::CertificateMetadata>(Route::Plain, text), written);
    EXPECT_EQ(outcome<cm::CertificateMetadata>(Route::Tracked, text), written);
}

}  // namespace
