// PKCS#7, PKCS#12, OpenPGP and JWT records on the plain and tracked routes.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "fs_scan_models/crypto_metadata/container_metadata.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_metadata.hpp"
#include "fs_scan_models/crypto_metadata/jwt_metadata.hpp"
#include "route_support.hpp"

namespace {

namespace cm = fs_scan_models::crypto_metadata;
using namespace vocabulary_test;

// Feeds JSON text to the readers of PKCS#7, PKCS#12, OpenPGP and JWT records and compares the
// written JSON or the error text exactly. The table tests hand rows to check_rows: a name, the
// input, the expected result and, where the tracked route words it differently, a fourth string
// for that route. That difference is a path in front of the message, such as data.version. The
// last three tests call read_on and outcome directly to cover deep copies, header kinds and the
// nesting limit. They rely on the writer's fixed form: members in declared order, with null for
// absent optional ones.
TEST(Pkcs7, Contents) {
    // Columns count from 1. A refused number is reported at its last character: in
    // {"data":{"version":-1}} the value fills columns 20 and 21, so 21 is expected. A missing
    // member is reported at the closing brace and a short array at its closing bracket, but a
    // surplus element where it starts, so the seventh element of signed_data fails at column 39.
    // When several members are absent, the first in declared order is named: {"signed_data":{}}
    // reports version, not signer_info. The bare text "data" at the root gives an error without a
    // position.
    check_rows<cm::Pkcs7Metadata>({
        {"digested data", R"({"digested_data":{"version":2}})",
         R"({"digested_data":{"version":2}})"},
        {"signed data full", R"({"signed_data":{"version":1,"encapsulated_content_type":"1.2.840.113549.1.7.1","digest_algorithms":[{"sha":{"size":256}},"hidden"],"signer_info":[{"version":1,"digest_alg":{"sha":{"size":256}},"sid":{"issuer_and_serial_number":{"name":["CN=a"],"serial_number":[1,2,3]}},"signature_alg":{"rsa":{"size":2048}},"signature":[48,130,1,10],"signed_attributes":[{"attribute_type":"1.2","values":["v"]}],"unsigned_attributes":[]}],"certificates":[{"subject_cn":null,"issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"}],"crls":[]}})",
         R"({"signed_data":{"version":1,"encapsulated_content_type":"1.2.840.113549.1.7.1","digest_algorithms":[{"sha":{"size":256}},"hidden"],"signer_info":[{"version":1,"digest_alg":{"sha":{"size":256}},"sid":{"issuer_and_serial_number":{"name":["CN=a"],"serial_number":[1,2,3]}},"signature_alg":{"rsa":{"size":2048}},"signature":[48,130,1,10],"signed_attributes":[{"attribute_type":"1.2","values":["v"]}],"unsigned_attributes":[]}],"certificates":[{"subject_cn":null,"issuer_cn":null,"serial":"1","valid_from_unix_millis":1,"valid_to_unix_millis":2,"signature_algorithm":"hidden","pubkey_algorithm":"hidden"}],"crls":[]}})"},
        {"signed data without lists", R"({"signed_data":{"signer_info":[],"digest_algorithms":[],"encapsulated_content_type":"t","version":0}})",
         R"({"signed_data":{"version":0,"encapsulated_content_type":"t","digest_algorithms":[],"signer_info":[],"certificates":null,"crls":null}})"},
        {"signed data array of six", R"({"signed_data":[0,"t",[],[],null,null]})",
         R"({"signed_data":{"version":0,"encapsulated_content_type":"t","digest_algorithms":[],"signer_info":[],"certificates":null,"crls":null}})"},
        {"signed data array of four", R"({"signed_data":[0,"t",[],[]]})",
         R"(error: invalid length 4, expected struct Pkcs7SignedDataMetadata with 6 elements at line 1 column 28)", R"(error: signed_data: invalid length 4, expected struct Pkcs7SignedDataMetadata with 6 elements at line 1 column 28)"},
        {"signed data array of seven", R"({"signed_data":[0,"t",[],[],null,null,1]})",
         R"(error: trailing characters at line 1 column 39)", R"(error: signed_data: trailing characters at line 1 column 39)"},
        {"signed data missing digest_algorithms", R"({"signed_data":{"version":0,"encapsulated_content_type":"t","signer_info":[]}})",
         R"(error: missing field `digest_algorithms` at line 1 column 77)", R"(error: signed_data: missing field `digest_algorithms` at line 1 column 77)"},
        {"signed data missing all", R"({"signed_data":{}})",
         R"(error: missing field `version` at line 1 column 17)", R"(error: signed_data: missing field `version` at line 1 column 17)"},
        {"signed data lacks type and signers", R"({"signed_data":{"version":0,"digest_algorithms":[]}})",
         R"(error: missing field `encapsulated_content_type` at line 1 column 51)", R"(error: signed_data: missing field `encapsulated_content_type` at line 1 column 51)"},
        {"content type as number", R"({"signed_data":{"version":0,"encapsulated_content_type":5,"digest_algorithms":[],"signer_info":[]}})",
         R"(error: invalid type: integer `5`, expected a string at line 1 column 57)", R"(error: signed_data.encapsulated_content_type: invalid type: integer `5`, expected a string at line 1 column 57)"},
        {"content type null", R"({"signed_data":{"version":0,"encapsulated_content_type":null,"digest_algorithms":[],"signer_info":[]}})",
         R"(error: invalid type: null, expected a string at line 1 column 60)", R"(error: signed_data.encapsulated_content_type: invalid type: null, expected a string at line 1 column 60)"},
        {"signer path", R"({"signed_data":{"version":0,"encapsulated_content_type":"t","digest_algorithms":[],"signer_info":[{"version":1,"digest_alg":"hidden","sid":{"issuer_and_serial_number":{"name":[],"serial_number":[1,2,300]}},"signature_alg":"hidden","signature":[]}]}})",
         R"(error: invalid value: integer `300`, expected u8 at line 1 column 202)", R"(error: signed_data.signer_info[0].sid.issuer_and_serial_number.serial_number[2]: invalid value: integer `300`, expected u8 at line 1 column 202)"},
        {"bare data", R"("data")",
         R"(error: invalid type: unit variant, expected newtype variant)", R"(error: data: invalid type: unit variant, expected newtype variant)"},
        {"Data", R"({"Data":{"version":1}})",
         R"(error: unknown variant `Data`, expected one of `data`, `signed_data`, `enveloped_data`, `signed_and_enveloped_data`, `digested_data`, `encrypted_data`, `data_with_attributes`, `encrypted_private_key_info` at line 1 column 7)"},
        {"signedData", R"({"signedData":{}})",
         R"(error: unknown variant `signedData`, expected one of `data`, `signed_data`, `enveloped_data`, `signed_and_enveloped_data`, `digested_data`, `encrypted_data`, `data_with_attributes`, `encrypted_private_key_info` at line 1 column 13)"},
        {"two members", R"({"data":{"version":1},"signed_data":{}})",
         R"(error: expected value at line 1 column 21)"},
        {"empty object", R"({})",
         R"(error: expected value at line 1 column 2)"},
        {"data null", R"({"data":null})",
         R"(error: invalid type: null, expected struct Pkcs7DataMetadata at line 1 column 12)", R"(error: data: invalid type: null, expected struct Pkcs7DataMetadata at line 1 column 12)"},
        {"encrypted data array", R"({"encrypted_data":[7]})",
         R"({"encrypted_data":{"version":7}})"},
        {"data empty array", R"({"data":[]})",
         R"(error: invalid length 0, expected struct Pkcs7DataMetadata with 1 element at line 1 column 10)", R"(error: data: invalid length 0, expected struct Pkcs7DataMetadata with 1 element at line 1 column 10)"},
        {"data array of two", R"({"data":[1,2]})",
         R"(error: trailing characters at line 1 column 12)", R"(error: data: trailing characters at line 1 column 12)"},
        {"data empty object", R"({"data":{}})",
         R"(error: missing field `version` at line 1 column 10)", R"(error: data: missing field `version` at line 1 column 10)"},
        {"data version twice", R"({"data":{"version":1,"version":2}})",
         R"(error: duplicate field `version` at line 1 column 30)", R"(error: data: duplicate field `version` at line 1 column 30)"},
        {"data unknown member", R"({"data":{"version":1,"note":{"a":[1]}}})",
         R"({"data":{"version":1}})"},
        {"enveloped_data short", R"({"enveloped_data":[]})",
         R"(error: invalid length 0, expected struct Pkcs7EnvelopedDataMetadata with 1 element at line 1 column 20)", R"(error: enveloped_data: invalid length 0, expected struct Pkcs7EnvelopedDataMetadata with 1 element at line 1 column 20)"},
        {"enveloped_data wrong type", R"({"enveloped_data":true})",
         R"(error: invalid type: boolean `true`, expected struct Pkcs7EnvelopedDataMetadata at line 1 column 22)", R"(error: enveloped_data: invalid type: boolean `true`, expected struct Pkcs7EnvelopedDataMetadata at line 1 column 22)"},
        {"signed_and_enveloped_data short", R"({"signed_and_enveloped_data":[]})",
         R"(error: invalid length 0, expected struct Pkcs7SignedAndEnvelopedDataMetadata with 1 element at line 1 column 31)", R"(error: signed_and_enveloped_data: invalid length 0, expected struct Pkcs7SignedAndEnvelopedDataMetadata with 1 element at line 1 column 31)"},
        {"signed_and_enveloped_data wrong type", R"({"signed_and_enveloped_data":true})",
         R"(error: invalid type: boolean `true`, expected struct Pkcs7SignedAndEnvelopedDataMetadata at line 1 column 33)", R"(error: signed_and_enveloped_data: invalid type: boolean `true`, expected struct Pkcs7SignedAndEnvelopedDataMetadata at line 1 column 33)"},
        {"data_with_attributes short", R"({"data_with_attributes":[]})",
         R"(error: invalid length 0, expected struct Pkcs7DataWithAttributesMetadata with 1 element at line 1 column 26)", R"(error: data_with_attributes: invalid length 0, expected struct Pkcs7DataWithAttributesMetadata with 1 element at line 1 column 26)"},
        {"data_with_attributes wrong type", R"({"data_with_attributes":true})",
         R"(error: invalid type: boolean `true`, expected struct Pkcs7DataWithAttributesMetadata at line 1 column 28)", R"(error: data_with_attributes: invalid type: boolean `true`, expected struct Pkcs7DataWithAttributesMetadata at line 1 column 28)"},
        {"encrypted_private_key_info short", R"({"encrypted_private_key_info":[]})",
         R"(error: invalid length 0, expected struct Pkcs7EncryptedPrivateKeyInfoMetadata with 1 element at line 1 column 32)", R"(error: encrypted_private_key_info: invalid length 0, expected struct Pkcs7EncryptedPrivateKeyInfoMetadata with 1 element at line 1 column 32)"},
        {"encrypted_private_key_info wrong type", R"({"encrypted_private_key_info":true})",
         R"(error: invalid type: boolean `true`, expected struct Pkcs7EncryptedPrivateKeyInfoMetadata at line 1 column 34)", R"(error: encrypted_private_key_info: invalid type: boolean `true`, expected struct Pkcs7EncryptedPrivateKeyInfoMetadata at line 1 column 34)"},
        {"version 4294967295", R"({"data":{"version":4294967295}})",
         R"({"data":{"version":4294967295}})"},
        {"version 4294967296", R"({"data":{"version":4294967296}})",
         R"(error: invalid value: integer `4294967296`, expected u32 at line 1 column 29)", R"(error: data.version: invalid value: integer `4294967296`, expected u32 at line 1 column 29)"},
        {"version -1", R"({"data":{"version":-1}})",
         R"(error: invalid value: integer `-1`, expected u32 at line 1 column 21)", R"(error: data.version: invalid value: integer `-1`, expected u32 at line 1 column 21)"},
        {"version 1.5", R"({"data":{"version":1.5}})",
         R"(error: invalid type: floating point `1.5`, expected u32 at line 1 column 22)", R"(error: data.version: invalid type: floating point `1.5`, expected u32 at line 1 column 22)"},
        {"version \"1\"", R"({"data":{"version":"1"}})",
         R"(error: invalid type: string "1", expected u32 at line 1 column 22)", R"(error: data.version: invalid type: string "1", expected u32 at line 1 column 22)"},
    });
}

// These rows read a signer as the root record instead of inside signed_data, so the tracked paths
// begin at sid, signature or an attribute list. Reading stops at the first bad value, while
// missing members are noticed at the closing brace. That is why {"version":4294967296} yields the
// range error at column 21 although the other six members are absent too, and why the sid and
// attribute rows can leave out members that a valid signer needs.
TEST(Pkcs7, Signers) {
    // An attribute list that is absent or null is written as null, while an empty list stays [].
    // The sid is a choice whose variants have members of their own: in
    // {"subject_key_identifier":[[1,2]]} the outer brackets list the members by position and the
    // inner ones hold the id bytes. A null sid fails at column 20, the first letter of null,
    // whereas a record given null fails at the last letter. Type names are compared letter by
    // letter, Pkcs7SignerIdentifieroMetadata included, so respelling one in the messages breaks
    // these rows.
    check_rows<cm::Pkcs7SignerInfoMetadata>({
        {"full", R"({"version":1,"digest_alg":{"sha":{"size":256}},"sid":{"issuer_and_serial_number":{"name":["CN=a"],"serial_number":[1,2,3]}},"signature_alg":{"rsa":{"size":2048}},"signature":[48,130,1,10],"signed_attributes":[{"attribute_type":"1.2","values":["v"]}],"unsigned_attributes":[]})",
         R"({"version":1,"digest_alg":{"sha":{"size":256}},"sid":{"issuer_and_serial_number":{"name":["CN=a"],"serial_number":[1,2,3]}},"signature_alg":{"rsa":{"size":2048}},"signature":[48,130,1,10],"signed_attributes":[{"attribute_type":"1.2","values":["v"]}],"unsigned_attributes":[]})"},
        {"lists absent", R"({"version":1,"digest_alg":"hidden","sid":{"subject_key_identifier":{"id":[1,2]}},"signature_alg":"hidden","signature":[],"signed_attributes":null})",
         R"({"version":1,"digest_alg":"hidden","sid":{"subject_key_identifier":{"id":[1,2]}},"signature_alg":"hidden","signature":[],"signed_attributes":null,"unsigned_attributes":null})"},
        {"array of seven", R"([1,"hidden",{"subject_key_identifier":[[1,2]]},"hidden",[],null,null])",
         R"({"version":1,"digest_alg":"hidden","sid":{"subject_key_identifier":{"id":[1,2]}},"signature_alg":"hidden","signature":[],"signed_attributes":null,"unsigned_attributes":null})"},
        {"array of six", R"([1,"hidden",{"subject_key_identifier":[[1,2]]},"hidden",[],null])",
         R"(error: invalid length 6, expected struct Pkcs7SignerInfoMetadata with 7 elements at line 1 column 64)"},
        {"array of eight", R"([1,"hidden",{"subject_key_identifier":[[1,2]]},"hidden",[],null,null,1])",
         R"(error: trailing characters at line 1 column 70)"},
        {"without version and signature", R"({"digest_alg":"hidden","sid":{"subject_key_identifier":{"id":[]}},"signature_alg":"hidden"})",
         R"(error: missing field `version` at line 1 column 91)"},
        {"signature as string", R"({"version":1,"digest_alg":"hidden","sid":{"subject_key_identifier":{"id":[]}},"signature_alg":"hidden","signature":"MII="})",
         R"(error: invalid type: string "MII=", expected a sequence at line 1 column 121)", R"(error: signature: invalid type: string "MII=", expected a sequence at line 1 column 121)"},
        {"signature byte 256", R"({"version":1,"digest_alg":"hidden","sid":{"subject_key_identifier":{"id":[]}},"signature_alg":"hidden","signature":[256]})",
         R"(error: invalid value: integer `256`, expected u8 at line 1 column 119)", R"(error: signature[0]: invalid value: integer `256`, expected u8 at line 1 column 119)"},
        {"version too large", R"({"version":4294967296})",
         R"(error: invalid value: integer `4294967296`, expected u32 at line 1 column 21)", R"(error: version: invalid value: integer `4294967296`, expected u32 at line 1 column 21)"},
        {"sid second key", R"({"version":1,"digest_alg":"hidden","sid":{"subject_key_identifier":{"id":[]},"x":1},"signature_alg":"hidden","signature":[]})",
         R"(error: expected value at line 1 column 76)", R"(error: sid: expected value at line 1 column 76)"},
        {"sid bare", R"({"version":1,"sid":"subject_key_identifier"})",
         R"(error: invalid type: unit variant, expected struct variant at line 1 column 44)", R"(error: sid.subject_key_identifier: invalid type: unit variant, expected struct variant at line 1 column 44)"},
        {"sid capitalised", R"({"version":1,"sid":{"IssuerAndSerialNumber":{}}})",
         R"(error: unknown variant `IssuerAndSerialNumber`, expected `issuer_and_serial_number` or `subject_key_identifier` at line 1 column 43)", R"(error: sid: unknown variant `IssuerAndSerialNumber`, expected `issuer_and_serial_number` or `subject_key_identifier` at line 1 column 43)"},
        {"issuer without name and serial", R"({"version":1,"sid":{"issuer_and_serial_number":{"x":null}}})",
         R"(error: missing field `name` at line 1 column 57)", R"(error: sid.issuer_and_serial_number: missing field `name` at line 1 column 57)"},
        {"issuer short array", R"({"version":1,"sid":{"issuer_and_serial_number":[[]]}})",
         R"(error: invalid length 1, expected struct variant Pkcs7SignerIdentifieroMetadata::IssuerAndSerialNumber with 2 elements at line 1 column 51)", R"(error: sid.issuer_and_serial_number: invalid length 1, expected struct variant Pkcs7SignerIdentifieroMetadata::IssuerAndSerialNumber with 2 elements at line 1 column 51)"},
        {"issuer wrong type", R"({"version":1,"sid":{"issuer_and_serial_number":5}})",
         R"(error: invalid type: integer `5`, expected struct variant Pkcs7SignerIdentifieroMetadata::IssuerAndSerialNumber at line 1 column 48)", R"(error: sid.issuer_and_serial_number: invalid type: integer `5`, expected struct variant Pkcs7SignerIdentifieroMetadata::IssuerAndSerialNumber at line 1 column 48)"},
        {"subject key short array", R"({"version":1,"sid":{"subject_key_identifier":[]}})",
         R"(error: invalid length 0, expected struct variant Pkcs7SignerIdentifieroMetadata::SubjectKeyIdentifier with 1 element at line 1 column 47)", R"(error: sid.subject_key_identifier: invalid length 0, expected struct variant Pkcs7SignerIdentifieroMetadata::SubjectKeyIdentifier with 1 element at line 1 column 47)"},
        {"subject key wrong type", R"({"version":1,"sid":{"subject_key_identifier":null}})",
         R"(error: invalid type: null, expected struct variant Pkcs7SignerIdentifieroMetadata::SubjectKeyIdentifier at line 1 column 49)", R"(error: sid.subject_key_identifier: invalid type: null, expected struct variant Pkcs7SignerIdentifieroMetadata::SubjectKeyIdentifier at line 1 column 49)"},
        {"sid null", R"({"version":1,"sid":null})",
         R"(error: expected value at line 1 column 20)", R"(error: sid: expected value at line 1 column 20)"},
        {"attribute without type", R"({"version":1,"signed_attributes":[{"values":[]}]})",
         R"(error: missing field `attribute_type` at line 1 column 47)", R"(error: signed_attributes[0]: missing field `attribute_type` at line 1 column 47)"},
        {"attribute short array", R"({"version":1,"unsigned_attributes":[["t"]]})",
         R"(error: invalid length 1, expected struct Pkcs7Attribute with 2 elements at line 1 column 41)", R"(error: unsigned_attributes[0]: invalid length 1, expected struct Pkcs7Attribute with 2 elements at line 1 column 41)"},
        {"attribute wrong type", R"({"version":1,"unsigned_attributes":[1]})",
         R"(error: invalid type: integer `1`, expected struct Pkcs7Attribute at line 1 column 37)", R"(error: unsigned_attributes[0]: invalid type: integer `1`, expected struct Pkcs7Attribute at line 1 column 37)"},
        {"wrong type", R"("s")",
         R"(error: invalid type: string "s", expected struct Pkcs7SignerInfoMetadata at line 1 column 3)"},
    });
}

// The encrypted member is required and takes a JSON boolean; 1, "true" and null are refused rather
// than converted. The mac_data member is optional, so {"encrypted":false} is written back with
// "mac_data":null. Once mac_data is an object, both of its members become required, and an empty
// object there reports algorith, the first of the two. Input order does not matter: the row that
// gives digest before algorith and mac_data before encrypted is still written in declared order.
TEST(Pkcs12, Table) {
    // The key is spelled algorith, and this is what the format accepts: a key algorithm counts as
    // unknown and is skipped, so its row ends in a missing field at column 63. Duplicates are
    // judged by the keys seen, not by the values held, so mac_data given twice as null fails at
    // column 44, the end of the second key. In the array form members have no names and the
    // tracked path shows the position instead: [false,["hidden"]] fails under [1]. Digest bytes
    // run from 0 to 255, and text is not decoded into bytes.
    check_rows<cm::Pkcs12Metadata>({
        {"unencrypted", R"({"encrypted":false})",
         R"({"encrypted":false,"mac_data":null})"},
        {"mac null", R"({"encrypted":true,"mac_data":null})",
         R"({"encrypted":true,"mac_data":null})"},
        {"mac data", R"({"mac_data":{"digest":[0,255],"algorith":{"sha":{"size":1}},"x":{"y":[]}},"encrypted":true})",
         R"({"encrypted":true,"mac_data":{"algorith":{"sha":{"size":1}},"digest":[0,255]}})"},
        {"only mac null", R"({"mac_data":null})",
         R"(error: missing field `encrypted` at line 1 column 17)"},
        {"encrypted \"true\"", R"({"encrypted":"true"})",
         R"(error: invalid type: string "true", expected a boolean at line 1 column 19)", R"(error: encrypted: invalid type: string "true", expected a boolean at line 1 column 19)"},
        {"encrypted 1", R"({"encrypted":1})",
         R"(error: invalid type: integer `1`, expected a boolean at line 1 column 14)", R"(error: encrypted: invalid type: integer `1`, expected a boolean at line 1 column 14)"},
        {"encrypted null", R"({"encrypted":null})",
         R"(error: invalid type: null, expected a boolean at line 1 column 17)", R"(error: encrypted: invalid type: null, expected a boolean at line 1 column 17)"},
        {"algorithm with m", R"({"encrypted":true,"mac_data":{"algorithm":"hidden","digest":[]}})",
         R"(error: missing field `algorith` at line 1 column 63)", R"(error: mac_data: missing field `algorith` at line 1 column 63)"},
        {"mac without digest", R"({"encrypted":true,"mac_data":{"algorith":"hidden"}})",
         R"(error: missing field `digest` at line 1 column 50)", R"(error: mac_data: missing field `digest` at line 1 column 50)"},
        {"mac without both", R"({"encrypted":true,"mac_data":{}})",
         R"(error: missing field `algorith` at line 1 column 31)", R"(error: mac_data: missing field `algorith` at line 1 column 31)"},
        {"digest empty", R"({"encrypted":true,"mac_data":{"algorith":"hidden","digest":[]}})",
         R"({"encrypted":true,"mac_data":{"algorith":"hidden","digest":[]}})"},
        {"digest [256]", R"({"encrypted":true,"mac_data":{"algorith":"hidden","digest":[256]}})",
         R"(error: invalid value: integer `256`, expected u8 at line 1 column 63)", R"(error: mac_data.digest[0]: invalid value: integer `256`, expected u8 at line 1 column 63)"},
        {"digest [-1]", R"({"encrypted":true,"mac_data":{"algorith":"hidden","digest":[-1]}})",
         R"(error: invalid value: integer `-1`, expected u8 at line 1 column 62)", R"(error: mac_data.digest[0]: invalid value: integer `-1`, expected u8 at line 1 column 62)"},
        {"digest \"AA==\"", R"({"encrypted":true,"mac_data":{"algorith":"hidden","digest":"AA=="}})",
         R"(error: invalid type: string "AA==", expected a sequence at line 1 column 65)", R"(error: mac_data.digest: invalid type: string "AA==", expected a sequence at line 1 column 65)"},
        {"digest null", R"({"encrypted":true,"mac_data":{"algorith":"hidden","digest":null}})",
         R"(error: invalid type: null, expected a sequence at line 1 column 63)", R"(error: mac_data.digest: invalid type: null, expected a sequence at line 1 column 63)"},
        {"mac twice after null", R"({"encrypted":true,"mac_data":null,"mac_data":null})",
         R"(error: duplicate field `mac_data` at line 1 column 44)"},
        {"array of two", R"([true,null])",
         R"({"encrypted":true,"mac_data":null})"},
        {"array of one", R"([true])",
         R"(error: invalid length 1, expected struct Pkcs12Metadata with 2 elements at line 1 column 6)"},
        {"array of three", R"([true,null,1])",
         R"(error: trailing characters at line 1 column 12)"},
        {"mac array", R"([false,["hidden",[1,2]]])",
         R"({"encrypted":false,"mac_data":{"algorith":"hidden","digest":[1,2]}})"},
        {"mac array of one", R"([false,["hidden"]])",
         R"(error: invalid length 1, expected struct Pkcs12MacMetadata with 2 elements at line 1 column 17)", R"(error: [1]: invalid length 1, expected struct Pkcs12MacMetadata with 2 elements at line 1 column 17)"},
        {"wrong type", R"(null)",
         R"(error: invalid type: null, expected struct Pkcs12Metadata at line 1 column 4)"},
        {"mac wrong type", R"({"encrypted":true,"mac_data":5})",
         R"(error: invalid type: integer `5`, expected struct Pkcs12MacMetadata at line 1 column 30)", R"(error: mac_data: invalid type: integer `5`, expected struct Pkcs12MacMetadata at line 1 column 30)"},
    });
}

// PrivateKey, PublicKey and Signature wrap records without members, so reading and writing them is
// lossy: a fingerprint and a size given to PublicKey are skipped and {} comes back. An object or
// an empty array is accepted as such a record. A null or a number is the wrong type, and [1] fails
// at column 15, where its surplus element stands. Variant names here begin with capitals, unlike
// the lower-case names with underscores in the other tables, and privateKey or private_key is
// therefore unknown.
TEST(OpenPgp, Table) {
    // Message carries one of five names without data. It may arrive as text or as an object with
    // that single key and null, and both are written as text: {"Message":{"Encrypted":null}}
    // becomes {"Message":"Encrypted"}. The tracked path shows how far the reader got: an unknown
    // name stops at Message, whereas a known name with a wrong value gives Message.Encrypted. For
    // that value, {}, the reported column 24 is the colon before the refused brace. A bare Message
    // is a known kind lacking its value, while a bare Key fails as an unknown name.
    check_rows<cm::PgpMetadata>({
        {"PrivateKey", R"({"PrivateKey":{}})",
         R"({"PrivateKey":{}})"},
        {"PublicKey", R"({"PublicKey":{}})",
         R"({"PublicKey":{}})"},
        {"Signature", R"({"Signature":{}})",
         R"({"Signature":{}})"},
        {"members dropped", R"({"PublicKey":{"fingerprint":"A1","size":4096}})",
         R"({"PublicKey":{}})"},
        {"signature empty array", R"({"Signature":[]})",
         R"({"Signature":{}})"},
        {"signature array of one", R"({"Signature":[1]})",
         R"(error: trailing characters at line 1 column 15)", R"(error: Signature: trailing characters at line 1 column 15)"},
        {"signature null", R"({"Signature":null})",
         R"(error: invalid type: null, expected struct PgpSignatureMetadata at line 1 column 17)", R"(error: Signature: invalid type: null, expected struct PgpSignatureMetadata at line 1 column 17)"},
        {"private key null", R"({"PrivateKey":null})",
         R"(error: invalid type: null, expected struct PgpPrivateKeyMetadata at line 1 column 18)", R"(error: PrivateKey: invalid type: null, expected struct PgpPrivateKeyMetadata at line 1 column 18)"},
        {"public key number", R"({"PublicKey":1})",
         R"(error: invalid type: integer `1`, expected struct PgpPublicKeyMetadata at line 1 column 14)", R"(error: PublicKey: invalid type: integer `1`, expected struct PgpPublicKeyMetadata at line 1 column 14)"},
        {"bare PrivateKey", R"("PrivateKey")",
         R"(error: invalid type: unit variant, expected newtype variant)", R"(error: PrivateKey: invalid type: unit variant, expected newtype variant)"},
        {"bare Message", R"("Message")",
         R"(error: invalid type: unit variant, expected newtype variant)", R"(error: Message: invalid type: unit variant, expected newtype variant)"},
        {"bare Key", R"("Key")",
         R"(error: unknown variant `Key`, expected one of `PrivateKey`, `PublicKey`, `Message`, `Signature` at line 1 column 5)"},
        {"privateKey", R"({"privateKey":{}})",
         R"(error: unknown variant `privateKey`, expected one of `PrivateKey`, `PublicKey`, `Message`, `Signature` at line 1 column 13)"},
        {"private_key", R"({"private_key":{}})",
         R"(error: unknown variant `private_key`, expected one of `PrivateKey`, `PublicKey`, `Message`, `Signature` at line 1 column 14)"},
        {"message", R"({"Message":"Encrypted"})",
         R"({"Message":"Encrypted"})"},
        {"message as object", R"({"Message":{"Encrypted":null}})",
         R"({"Message":"Encrypted"})"},
        {"message object with object", R"({"Message":{"Encrypted":{}}})",
         R"(error: invalid type: map, expected unit at line 1 column 24)", R"(error: Message.Encrypted: invalid type: map, expected unit at line 1 column 24)"},
        {"message lower case", R"({"Message":"encrypted"})",
         R"(error: unknown variant `encrypted`, expected one of `Literal`, `Compressed`, `Signed`, `SignedOnePass`, `Encrypted` at line 1 column 22)", R"(error: Message: unknown variant `encrypted`, expected one of `Literal`, `Compressed`, `Signed`, `SignedOnePass`, `Encrypted` at line 1 column 22)"},
        {"SignedOnePass", R"({"Message":"SignedOnePass"})",
         R"({"Message":"SignedOnePass"})"},
        {"SignedOnepass", R"({"Message":"SignedOnepass"})",
         R"(error: unknown variant `SignedOnepass`, expected one of `Literal`, `Compressed`, `Signed`, `SignedOnePass`, `Encrypted` at line 1 column 26)", R"(error: Message: unknown variant `SignedOnepass`, expected one of `Literal`, `Compressed`, `Signed`, `SignedOnePass`, `Encrypted` at line 1 column 26)"},
        {"Signed_One_Pass", R"({"Message":"Signed_One_Pass"})",
         R"(error: unknown variant `Signed_One_Pass`, expected one of `Literal`, `Compressed`, `Signed`, `SignedOnePass`, `Encrypted` at line 1 column 28)", R"(error: Message: unknown variant `Signed_One_Pass`, expected one of `Literal`, `Compressed`, `Signed`, `SignedOnePass`, `Encrypted` at line 1 column 28)"},
        {"message second member", R"({"Message":{"Signed":null,"Literal":null}})",
         R"(error: expected value at line 1 column 25)", R"(error: Message: expected value at line 1 column 25)"},
        {"message empty object", R"({"Message":{}})",
         R"(error: expected value at line 1 column 13)", R"(error: Message: expected value at line 1 column 13)"},
        {"message number", R"({"Message":1})",
         R"(error: expected value at line 1 column 12)", R"(error: Message: expected value at line 1 column 12)"},
        {"two kinds", R"({"PrivateKey":{},"PublicKey":{}})",
         R"(error: expected value at line 1 column 16)"},
        {"empty object", R"({})",
         R"(error: expected value at line 1 column 2)"},
        {"null", R"(null)",
         R"(error: expected value at line 1 column 1)"},
        {"key not a text", R"({1:{}})",
         R"(error: invalid type: integer `1`, expected variant identifier at line 1 column 2)"},
    });
}

// A token needs both header and signature, but the members inside a header are optional: an empty
// header is written with null for each of its 13 (JWS) or 20 (JWE) members. Protected and
// unprotected kinds take the same set of members and differ in the key around them. The JWE set
// adds seven members, among them subject and audience, and mixes them in between the shared ones.
// Array input therefore depends on the kind: the fourth position is token_type for JWS but subject
// for JWE.
TEST(Jwt, Table) {
    check_rows<cm::JwtMetadata>({
        {"jws empty header", R"({"header":{"jws_header":{}},"signature":[1]})",
         R"({"header":{"jws_header":{"algorithm":null,"jwk":null,"content_type":null,"token_type":null,"url":null,"jwk_set_url":null,"key_id":null,"critical":null,"x509_url":null,"nonce":null,"x509_certificate_chain":null,"x509_certificate_sha1_thumbprint":null,"x509_certificate_sha256_thumbprint":null}},"signature":[1]})"},
        {"protected jws", R"({"signature":[],"header":{"protected_jws_header":{"algorithm":"RS256","key_id":"k\"\u00e9"}},"extra":{"a":1}})",
         R"({"header":{"protected_jws_header":{"algorithm":"RS256","jwk":null,"content_type":null,"token_type":null,"url":null,"jwk_set_url":null,"key_id":"k\"é","critical":null,"x509_url":null,"nonce":null,"x509_certificate_chain":null,"x509_certificate_sha1_thumbprint":null,"x509_certificate_sha256_thumbprint":null}},"signature":[]})"},
        {"jwe empty header", R"({"header":{"jwe_header":{}},"signature":[]})",
         R"({"header":{"jwe_header":{"algorithm":null,"jwk":null,"content_type":null,"subject":null,"token_type":null,"url":null,"jwk_set_url":null,"key_id":null,"critical":null,"agreement_partyuinfo":null,"agreement_partyvinfo":null,"audience":null,"compression":null,"issuer":null,"content_encryption":null,"x509_url":null,"nonce":null,"x509_certificate_chain":null,"x509_certificate_sha1_thumbprint":null,"x509_certificate_sha256_thumbprint":null}},"signature":[]})"},
        {"protected jwe", R"({"header":{"protected_jwe_header":{"nonce":[],"x509_certificate_chain":[[48,130],[]],"agreement_partyuinfo":[1],"content_encryption":"A256GCM"}},"signature":[]})",
         R"({"header":{"protected_jwe_header":{"algorithm":null,"jwk":null,"content_type":null,"subject":null,"token_type":null,"url":null,"jwk_set_url":null,"key_id":null,"critical":null,"agreement_partyuinfo":[1],"agreement_partyvinfo":null,"audience":null,"compression":null,"issuer":null,"content_encryption":"A256GCM","x509_url":null,"nonce":[],"x509_certificate_chain":[[48,130],[]],"x509_certificate_sha1_thumbprint":null,"x509_certificate_sha256_thumbprint":null}},"signature":[]})"},
        {"jws full", R"({"header":{"jws_header":{"algorithm":"ES256","jwk":{"public_key":{"algorithm":{"ec":{"size":256,"curve":"p256"}}}},"content_type":"c","token_type":"JWT","url":"u","jwk_set_url":"s","key_id":"k","critical":["b64"],"x509_url":"x","nonce":[1],"x509_certificate_chain":[[1]],"x509_certificate_sha1_thumbprint":[2],"x509_certificate_sha256_thumbprint":[3]}},"signature":[255]})",
         R"({"header":{"jws_header":{"algorithm":"ES256","jwk":{"public_key":{"algorithm":{"ec":{"size":256,"curve":"p256"}}}},"content_type":"c","token_type":"JWT","url":"u","jwk_set_url":"s","key_id":"k","critical":["b64"],"x509_url":"x","nonce":[1],"x509_certificate_chain":[[1]],"x509_certificate_sha1_thumbprint":[2],"x509_certificate_sha256_thumbprint":[3]}},"signature":[255]})"},
        {"jws array of 13", R"({"header":{"jws_header":[null,null,null,null,null,null,null,null,null,null,null,null,null]},"signature":[]})",
         R"({"header":{"jws_header":{"algorithm":null,"jwk":null,"content_type":null,"token_type":null,"url":null,"jwk_set_url":null,"key_id":null,"critical":null,"x509_url":null,"nonce":null,"x509_certificate_chain":null,"x509_certificate_sha1_thumbprint":null,"x509_certificate_sha256_thumbprint":null}},"signature":[]})"},
        {"jws array of 12", R"({"header":{"jws_header":[null,null,null,null,null,null,null,null,null,null,null,null]},"signature":[]})",
         R"(error: invalid length 12, expected struct JwsHeaderMetadata with 13 elements at line 1 column 85)", R"(error: header.jws_header: invalid length 12, expected struct JwsHeaderMetadata with 13 elements at line 1 column 85)"},
        {"jws array of 14", R"({"header":{"jws_header":[null,null,null,null,null,null,null,null,null,null,null,null,null,null]},"signature":[]})",
         R"(error: trailing characters at line 1 column 91)", R"(error: header.jws_header: trailing characters at line 1 column 91)"},
        {"jwe array of 20", R"({"header":{"jwe_header":[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]},"signature":[]})",
         R"({"header":{"jwe_header":{"algorithm":null,"jwk":null,"content_type":null,"subject":null,"token_type":null,"url":null,"jwk_set_url":null,"key_id":null,"critical":null,"agreement_partyuinfo":null,"agreement_partyvinfo":null,"audience":null,"compression":null,"issuer":null,"content_encryption":null,"x509_url":null,"nonce":null,"x509_certificate_chain":null,"x509_certificate_sha1_thumbprint":null,"x509_certificate_sha256_thumbprint":null}},"signature":[]})"},
        {"jwe array of 19", R"({"header":{"jwe_header":[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]},"signature":[]})",
         R"(error: invalid length 19, expected struct JweHeaderMetadata with 20 elements at line 1 column 120)", R"(error: header.jwe_header: invalid length 19, expected struct JweHeaderMetadata with 20 elements at line 1 column 120)"},
        {"jwe array of 21", R"({"header":{"jwe_header":[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null]},"signature":[]})",
         R"(error: trailing characters at line 1 column 126)", R"(error: header.jwe_header: trailing characters at line 1 column 126)"},
        {"jws wrong type", R"({"header":{"jws_header":"x"},"signature":[]})",
         R"(error: invalid type: string "x", expected struct JwsHeaderMetadata at line 1 column 27)", R"(error: header.jws_header: invalid type: string "x", expected struct JwsHeaderMetadata at line 1 column 27)"},
        {"jwe wrong type", R"({"header":{"jwe_header":null},"signature":[]})",
         R"(error: invalid type: null, expected struct JweHeaderMetadata at line 1 column 28)", R"(error: header.jwe_header: invalid type: null, expected struct JweHeaderMetadata at line 1 column 28)"},
        {"nonce as string", R"({"header":{"jwe_header":{"nonce":"AAAA"}},"signature":[]})",
         R"(error: invalid type: string "AAAA", expected a sequence at line 1 column 39)", R"(error: header.jwe_header.nonce: invalid type: string "AAAA", expected a sequence at line 1 column 39)"},
        {"byte 1.5", R"({"header":{"jws_header":{"nonce":[1.5]}},"signature":[]})",
         R"(error: invalid type: floating point `1.5`, expected u8 at line 1 column 37)", R"(error: header.jws_header.nonce[0]: invalid type: floating point `1.5`, expected u8 at line 1 column 37)"},
        {"byte 256", R"({"header":{"jws_header":{"x509_certificate_sha1_thumbprint":[256]}},"signature":[]})",
         R"(error: invalid value: integer `256`, expected u8 at line 1 column 64)", R"(error: header.jws_header.x509_certificate_sha1_thumbprint[0]: invalid value: integer `256`, expected u8 at line 1 column 64)"},
        {"chain byte -1", R"({"header":{"jws_header":{"x509_certificate_chain":[[0],[-1]]}},"signature":[]})",
         R"(error: invalid value: integer `-1`, expected u8 at line 1 column 58)", R"(error: header.jws_header.x509_certificate_chain[1][0]: invalid value: integer `-1`, expected u8 at line 1 column 58)"},
        {"key twice after null", R"({"header":{"jwe_header":{"key_id":null,"key_id":"k"}},"signature":[]})",
         R"(error: duplicate field `key_id` at line 1 column 47)", R"(error: header.jwe_header: duplicate field `key_id` at line 1 column 47)"},
        {"capital key skipped", R"({"header":{"jwe_header":{"Algorithm":"x","extra":[{"a":[]}]}},"signature":[]})",
         R"({"header":{"jwe_header":{"algorithm":null,"jwk":null,"content_type":null,"subject":null,"token_type":null,"url":null,"jwk_set_url":null,"key_id":null,"critical":null,"agreement_partyuinfo":null,"agreement_partyvinfo":null,"audience":null,"compression":null,"issuer":null,"content_encryption":null,"x509_url":null,"nonce":null,"x509_certificate_chain":null,"x509_certificate_sha1_thumbprint":null,"x509_certificate_sha256_thumbprint":null}},"signature":[]})"},
        {"critical not strings", R"({"header":{"jws_header":{"critical":[1]}},"signature":[]})",
         R"(error: invalid type: integer `1`, expected a string at line 1 column 38)", R"(error: header.jws_header.critical[0]: invalid type: integer `1`, expected a string at line 1 column 38)"},
        {"jwk bad", R"({"header":{"jws_header":{"jwk":{"x509":{}}}},"signature":[]})",
         R"(error: unknown variant `x509`, expected one of `symmetric_key`, `public_key`, `private_key`, `certificate`, `trusted_certificate`, `certificate_signing_request`, `certificate_revocation_list`, `pkcs7`, `pkcs12`, `parameters`, `jwt`, `ssh`, `pgp`, `multiple` at line 1 column 38)", R"(error: header.jws_header.jwk: unknown variant `x509`, expected one of `symmetric_key`, `public_key`, `private_key`, `certificate`, `trusted_certificate`, `certificate_signing_request`, `certificate_revocation_list`, `pkcs7`, `pkcs12`, `parameters`, `jwt`, `ssh`, `pgp`, `multiple` at line 1 column 38)"},
        {"jwk nested error path", R"({"header":{"jws_header":{"jwk":{"jwt":{"header":{"jwe_header":{}},"signature":null}}}},"signature":[]})",
         R"(error: invalid type: null, expected a sequence at line 1 column 82)", R"(error: header.jws_header.jwk.jwt.signature: invalid type: null, expected a sequence at line 1 column 82)"},
        {"header two kinds", R"({"header":{"jws_header":{},"jwe_header":{}},"signature":[]})",
         R"(error: expected value at line 1 column 26)", R"(error: header: expected value at line 1 column 26)"},
        {"header bare kind", R"({"header":"jws_header","signature":[]})",
         R"(error: invalid type: unit variant, expected newtype variant at line 1 column 22)", R"(error: header.jws_header: invalid type: unit variant, expected newtype variant at line 1 column 22)"},
        {"header unknown", R"({"header":"jws","signature":[]})",
         R"(error: unknown variant `jws`, expected one of `jws_header`, `protected_jws_header`, `jwe_header`, `protected_jwe_header` at line 1 column 15)", R"(error: header: unknown variant `jws`, expected one of `jws_header`, `protected_jws_header`, `jwe_header`, `protected_jwe_header` at line 1 column 15)"},
        {"header other case", R"({"header":{"JWS_header":{}},"signature":[]})",
         R"(error: unknown variant `JWS_header`, expected one of `jws_header`, `protected_jws_header`, `jwe_header`, `protected_jwe_header` at line 1 column 23)", R"(error: header: unknown variant `JWS_header`, expected one of `jws_header`, `protected_jws_header`, `jwe_header`, `protected_jwe_header` at line 1 column 23)"},
        {"header empty", R"({"header":{},"signature":[]})",
         R"(error: expected value at line 1 column 12)", R"(error: header: expected value at line 1 column 12)"},
        {"header null", R"({"header":null,"signature":[]})",
         R"(error: expected value at line 1 column 11)", R"(error: header: expected value at line 1 column 11)"},
        {"without signature", R"({"header":{"jws_header":{}}})",
         R"(error: missing field `signature` at line 1 column 28)"},
        {"signature null", R"({"header":{"jws_header":{}},"signature":null})",
         R"(error: invalid type: null, expected a sequence at line 1 column 44)", R"(error: signature: invalid type: null, expected a sequence at line 1 column 44)"},
        {"without header", R"({"signature":[]})",
         R"(error: missing field `header` at line 1 column 16)"},
        {"array of two", R"([{"jwe_header":{}},[1]])",
         R"({"header":{"jwe_header":{"algorithm":null,"jwk":null,"content_type":null,"subject":null,"token_type":null,"url":null,"jwk_set_url":null,"key_id":null,"critical":null,"agreement_partyuinfo":null,"agreement_partyvinfo":null,"audience":null,"compression":null,"issuer":null,"content_encryption":null,"x509_url":null,"nonce":null,"x509_certificate_chain":null,"x509_certificate_sha1_thumbprint":null,"x509_certificate_sha256_thumbprint":null}},"signature":[1]})"},
        {"array of one", R"([{"jwe_header":{}}])",
         R"(error: invalid length 1, expected struct JwtMetadata with 2 elements at line 1 column 19)"},
        {"array of three", R"([{"jwe_header":{}},[1],1])",
         R"(error: trailing characters at line 1 column 24)"},
        {"wrong type", R"("jwt")",
         R"(error: invalid type: string "jwt", expected struct JwtMetadata at line 1 column 5)"},
    });
}

// jwt -> jws_header.jwk -> jwt -> jwe_header.jwk -> public key.
const std::string kTokenChain =
    R"({"jwt":{"header":{"jws_header":{"algorithm":null,"jwk":{"jwt":{"header":{"protected_jwe_header":{"algorithm":null,)"
    R"("jwk":{"public_key":{"algorithm":{"rsa":{"size":2048}}}},"content_type":null,"subject":null,"token_type":null,)"
    R"("url":null,"jwk_set_url":null,"key_id":null,"critical":null,"agreement_partyuinfo":null,"agreement_partyvinfo":null,)"
    R"("audience":null,"compression":null,"issuer":null,"content_encryption":null,"x509_url":null,"nonce":null,)"
    R"("x509_certificate_chain":null,"x509_certificate_sha1_thumbprint":null,"x509_certificate_sha256_thumbprint":null}},)"
    R"("signature":[2]}},"content_type":null,"token_type":null,"url":null,"jwk_set_url":null,"key_id":null,"critical":null,)"
    R"("x509_url":null,"nonce":null,"x509_certificate_chain":null,"x509_certificate_sha1_thumbprint":null,)"
    R"("x509_certificate_sha256_thumbprint":null}},"signature":[1]}})";

// A record can contain itself through jwk, which makes a copy that shares its nested parts
// possible by mistake. The test reads a token whose key is another token, copies the result,
// changes the innermost key in the copy and writes both. With shared nested records the change
// would also show up in the original.
TEST(Jwt, KeysNestThroughHeadersAndCopyDeeply) {
    // The result can be compared with the input itself because kTokenChain is already in the
    // writer's form: members in declared order and explicit nulls. If a header gains a member, the
    // constant has to gain it too, or this and the later comparisons fail.
    for (Route r : {Route::Plain, Route::Tracked}) EXPECT_EQ(outcome<cm::CryptographicMetadata>(r, kTokenChain), kTokenChain);
    auto original = read_on<cm::CryptographicMetadata>(Route::Plain, kTokenChain);
    // The dereference on the next line needs a value, so a failed read has to end the test here.
    // The reader's own message is printed to show where the chain stopped matching.
    ASSERT_TRUE(original) << original.error().text();
    // The copy is a separate, non-const object because the steps below write into it. It is taken
    // before the change, so both sides start out equal.
    cm::CryptographicMetadata copy = *original;
    // References are used from here down to the key. Binding a plain auto at one of these steps
    // would make another copy, and the later assignment would then change neither of the two
    // records being compared.
    auto& outer = std::get<cm::JwtMetadata>(copy);
    // The kind is checked before the header is opened by index. With another kind, std::get<0>
    // below would throw std::bad_variant_access instead of giving a readable failure.
    ASSERT_EQ(outer.header.kind(), cm::JwtHeaderKind::JwsHeader);
    // The two stars pass two layers: jwk may be absent, and a type that contains itself needs an
    // indirection to the nested record. That indirection is what a copy must duplicate. Index 0
    // matches the jws_header kind just checked.
    auto& inner = std::get<cm::JwtMetadata>(**std::get<0>(outer.header).jwk);
    // The inner token uses a different kind from the outer one, so the copy is followed through
    // both a JWS and a JWE header.
    ASSERT_EQ(inner.header.kind(), cm::JwtHeaderKind::ProtectedJweHeader);
    // Index 3 is the protected JWE header, the fourth kind in the order that the unknown-variant
    // messages list. The unprotected JWE kind before it is a separate alternative, so reading the
    // same header through index 2 would throw.
    auto& key = std::get<cm::PublicKeyMetadata>(**std::get<3>(inner.header).jwk);
    // The new size has to differ from the 2048 in the chain, otherwise the two comparisons below
    // could not tell a shared key from a copied one.
    key.algorithm = cm::algorithm::Rsa{4096};
    // The original is written after the change, not before. A key shared between the two values
    // would now print 4096 here and fail the comparison.
    EXPECT_EQ(common::json::to_json(*original), kTokenChain);
    std::string changed = kTokenChain;
    // The digits 2048 occur once in the chain, so find lands on the key size. If an edit removed
    // them, find would return npos and replace would throw std::out_of_range. A second, earlier
    // 2048 would be replaced instead of the right one.
    changed.replace(changed.find("2048"), 4, "4096");
    // This proves more than the change itself: every other member, both signatures and both
    // headers included, must have survived the copy, since the whole text is compared.
    EXPECT_EQ(common::json::to_json(copy), changed);
}

// The kind is the one thing that separates a protected header from an unprotected one, as their
// members are the same. A reader or writer that mixed up two kinds would still give valid JSON, so
// the key itself is compared after a round trip.
TEST(Jwt, EveryHeaderKindKeepsItsName) {
    // These are the four names that the reader lists for an unknown header kind. A new kind has to
    // be added here by hand to be covered.
    for (const char* kind : {"jws_header", "protected_jws_header", "jwe_header", "protected_jwe_header"}) {
        // The assertions below are the same for each pass, so the trace is what tells which kind
        // failed.
        SCOPED_TRACE(kind);
        // For jwe_header this gives {"header":{"jwe_header":{"key_id":"k"}},"signature":[]}. The
        // key_id member exists in both header forms, so one template serves the four kinds.
        const std::string input = std::string(R"({"header":{")") + kind + R"(":{"key_id":"k"}},"signature":[]})";
        auto v = read_on<cm::JwtMetadata>(Route::Plain, input);
        // A failed assertion leaves the whole test, not just this pass, so the kinds after the
        // failing one are not tried in that run.
        ASSERT_TRUE(v) << v.error().text();
        const std::string written = common::json::to_json(*v);
        // Calling rfind with position 0 can match at the start alone, which makes this a prefix
        // test. The prefix ends after "algorithm":null because that member comes first in both
        // header forms; it is written although the input gave only key_id. What follows differs
        // between JWS and JWE and is left to the next check.
        EXPECT_EQ(written.rfind(std::string(R"({"header":{")") + kind + R"(":{"algorithm":null,)", 0), 0u) << written;
        // The written text, unlike the input, has its nulls filled in, so reading and writing it
        // again must change nothing. Using the tracked route here checks that it accepts what was
        // read on the plain route and written.
        EXPECT_EQ(outcome<cm::JwtMetadata>(Route::Tracked, written), written);
    }
}

// Looks at both sides of the limit: 31 levels must be read, copied and written, and 32 must be
// refused with the same position on both routes. The expected column and path are computed from
// the text of one level, so the pieces in the helper and the arithmetic further down have to
// change together.
TEST(Jwt, KeyChainsUpToTheNestingLimit) {
    // Each jwt level opens four objects: 31 levels and the innermost record
    // make 127, one level more passes the limit at its header's brace.
    auto chain = [](int levels) {
        std::string text;
        // Each pass leaves four objects open and stops right after the jwk key, where a value is
        // due. The next pass, or the innermost record, supplies that value.
        for (int i = 0; i < levels; ++i) text += R"({"jwt":{"header":{"jws_header":{"jwk":)";
        // The innermost record adds three more objects, so chain(31) reaches 31 * 4 + 3 = 127. A
        // record with fewer or more braces would move the limit away from 31 levels.
        text += R"({"pgp":{"Signature":{}}})";
        // The first two braces close the header's members and the object naming its kind. The
        // signature then falls inside the jwt record, where it is required, and the last two
        // braces close that record and its wrapper. Four are closed for the four opened.
        for (int i = 0; i < levels; ++i) text += R"(}},"signature":[]}})";
        return text;
    };
    const std::string deepest = chain(31);
    // The deepest accepted text goes through the tracked route here and, once rewritten, through
    // the plain route below, so both are shown to accept a depth of 127.
    auto v = read_on<cm::CryptographicMetadata>(Route::Tracked, deepest);
    ASSERT_TRUE(v) << v.error().text();
    // The nested records are copied through all 31 levels, and from here on the copy is written
    // instead of the value that was read. A copy that lost an inner level would give shorter text,
    // though still readable.
    const cm::CryptographicMetadata copy = *v;
    // The result is longer than deepest, since the writer adds null for the absent header members.
    // Comparing it with deepest would therefore fail.
    const std::string written = common::json::to_json(copy);
    // The added nulls open no objects, so the written text has the same depth as the input and
    // must still be readable. Reading it back unchanged shows that the writer does not produce
    // something the reader refuses.
    EXPECT_EQ(outcome<cm::CryptographicMetadata>(Route::Plain, written), written);
    const std::string deeper = chain(32);
    // One opening piece is 38 characters long and its fourth brace is the 32nd. After 31 full
    // levels that brace of the next level stands at 31 * 38 + 32 = 1210. It is the 128th object,
    // counting 31 * 4 + 4.
    const std::size_t column = 31 * std::string(R"({"jwt":{"header":{"jws_header":{"jwk":)").size() + 32;
    // Columns count from 1 and string indexes from 0, hence the subtraction. This guards the
    // arithmetic: if the pieces in the helper change, the test stops here instead of reporting a
    // confusing column mismatch.
    ASSERT_EQ(deeper[column - 1], '{');
    // The error points at the brace that would open one object too many, not at the end of the
    // text or the innermost record, so the reader gives up on the way down.
    EXPECT_EQ(outcome<cm::CryptographicMetadata>(Route::Plain, deeper),
              "error: recursion limit exceeded at line 1 column " + std::to_string(column));
    std::string path;
    // Each accepted level adds four steps to the path and ends in a dot, so that the next level
    // can be appended directly.
    for (int i = 0; i < 31; ++i) path += "jwt.header.jws_header.jwk.";
    // The last level contributes jwt.header.jws_header without jwk, because its header is refused
    // at the opening brace, before a key inside it is read. Apart from this path the message
    // equals the one on the plain route, the column included.
    EXPECT_EQ(outcome<cm::CryptographicMetadata>(Route::Tracked, deeper),
              "error: " + path + "jwt.header.jws_header: recursion limit exceeded at line 1 column " +
                  std::to_string(column));
}

}  // namespace
