/*
 * Feeds short JSON texts to the group, connection, TLS, cloud credential and approval models and
 * compares each outcome, either "ok" or the exact error message, with a fixed string. Most inputs
 * sit in tables of label, input and expected outcome handed to check_both, while text_route and
 * buffered_route are called directly where the two ways of reading give different results or just
 * one is of interest. Where field values matter, read_ok supplies the parsed object. The tests
 * share constants and string builders but no changing state, so they can run in any order. Many
 * messages contain a column number, so changing the length of a shared string shifts expectations
 * further down.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korbo/api_model/generated/group.hpp"
#include "korbo/testing/account_builders.hpp"
#include "model_reading.hpp"

namespace {

namespace gen = korbo::api_model::generated;
using namespace model_reading;

// Both ids are 36 characters long and differ in the last digit. Another length would move the
// error columns expected for group() and positional().
const std::string kAcct = "8c3e415d-2a07-4b19-9f61-000000000001";
const std::string kGroup = "8c3e415d-2a07-4b19-9f61-000000000002";
// The shortest accepted "required" settings used here: client_key and client_cert are left out,
// which the object form permits. It is a bare JSON object, so it can be spliced in as a member
// value or an array element.
const std::string kTls = R"({"mode":"required","validate_hostname":true,"ca":{"ca_set":"global_roots"}})";

// Builds a group in object form with `extra` inserted just before the closing brace. A non-empty
// `extra` must therefore start with its own comma, as in `,"zrb":null`. Without it the text is 230
// characters long, so the first character of `extra` lands in column 230.
std::string group(const std::string& extra = "") {
    return R"({"acct_id":")" + kAcct + R"(","client_configurations":{},"created_at":"20240131T235959Z",)" +
           R"("creator":{"app":")" + kAcct + R"("},"group_id":")" + kGroup + R"(","name":"keys")" + extra + "}";
}

// Each null brings its own leading comma, so the result can follow an existing element directly,
// and zero gives an empty string that leaves the array unchanged.
std::string nulls(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += ",null";
    return s;
}

// The positional form up to `name`, then `tail` more elements.
std::string positional(int optional_after_name = 0) {
    // Six leading elements, six nulls, the group id, six more nulls and the name make twenty
    // elements, which puts the name at index 19. An argument of 1 fills the last of the 21 places,
    // and 2 goes one past the end.
    return R"([")" + kAcct + R"(",null,null,{},"20240131T235959Z","system")" + nulls(6) + R"(,")" + kGroup + R"(")" +
           nulls(6) + R"(,"keys")" + nulls(optional_after_name) + "]";
}

TEST(ApiGroup, ObjectAndPositionalForms) {
    const auto g = read_ok<gen::Group>(group());
    EXPECT_EQ(g.name, "keys");
    EXPECT_FALSE(g.zrb);
    // Leaving off the 21st element must give the same group as writing null there.
    EXPECT_EQ(read_ok<gen::Group>(positional(1)), read_ok<gen::Group>(positional()));
    // A missing member is reported at the closing brace, hence column 230 for the renamed `name`.
    // For the bad UUID, the comma is at 230, `"zrb"` ends at 235, the colon and brace take 236 and
    // 237, and `"hsm-1"` ends at 244. In the array rows the reported length is the index of the
    // first element that may not be left off: after two elements, index 2 may be absent but index
    // 3 may not, so the message says 3.
    check_both<gen::Group>({
        {"empty object", "{}", "missing field `acct_id` at line 1 column 2"},
        {"required only", group(), "ok"},
        {"name is case-sensitive", group().replace(group().find("\"name\""), 6, "\"Name\""),
         "missing field `name` at line 1 column 230"},
        {"unknown members skipped", group(R"(,"extra":{"a":[1,{"b":[]}]})"), "ok"},
        {"zrb null", group(R"(,"zrb":null)"), "ok"},
        {"zrb empty", group(R"(,"zrb":{})"), "ok"},
        {"zrb key not a UUID", group(R"(,"zrb":{"hsm-1":{"kind":"OciVault"}})"),
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `h` at 1 at line 1 column 244"},
        {"metadata value not text", group(R"(,"custom_metadata":{"a":1})"),
         "invalid type: integer `1`, expected a string at line 1 column 254"},
        {"twenty elements", positional(), "ok"},
        {"twenty-one elements", positional(1), "ok"},
        {"two elements", R"([")" + kAcct + R"(",null])",
         "invalid length 3, expected struct Group with 21 elements at line 1 column 45"},
        {"nineteen elements", positional().substr(0, positional().rfind(",\"keys\"")) + "]",
         "invalid length 19, expected struct Group with 21 elements at line 1 column 180"},
        {"other kinds", "5", "invalid type: integer `5`, expected struct Group at line 1 column 1"},
    });
    // A repeated member is refused even when both values are null. Column 262 is the end of the
    // second key, so the error comes before its value is read.
    EXPECT_EQ(text_route<gen::Group>(group(R"(,"description":null,"description":null)")),
              "duplicate field `description` at line 1 column 262");
    // With 22 elements the text reader takes 21 and then objects to what follows; column 193 is
    // the first character of the extra null. Collected values have a known count, so the buffered
    // route names 22 instead.
    EXPECT_EQ(text_route<gen::Group>(positional(2)), "trailing characters at line 1 column 193");
    EXPECT_EQ(buffered_route<gen::Group>(positional(2)), "invalid length 22, expected 21 elements in sequence");
    // Keys inside a map follow another rule than members of a struct: a repeated key is accepted
    // and the later value replaces the earlier one.
    const auto later = read_ok<gen::Group>(group(R"(,"custom_metadata":{"a":"1","a":"2"})"));
    EXPECT_EQ(later.custom_metadata->at("a"), "2");
}

TEST(ApiGroup, GetGroupPath) {
    using korbo::operations::OperationGetGroup;
    // The id is parsed from upper case to show that the path is written in lower case whatever the
    // input looked like.
    auto id = common::text::Uuid::parse("8C3E415D-2A07-4B19-9F61-0000000000AB").value();
    EXPECT_EQ(OperationGetGroup::path(id, std::nullopt), "/sys/v1/groups/8c3e415d-2a07-4b19-9f61-0000000000ab");
    // A default-constructed id is still written out in full as zeros, so the path keeps its shape
    // and no segment goes missing.
    EXPECT_EQ(OperationGetGroup::path(common::text::Uuid(), std::nullopt),
              "/sys/v1/groups/00000000-0000-0000-0000-000000000000");
}

// Tries the array form of each listed connection kind at every length from no members to one too
// many, working out the expected message from the table instead of spelling out each combination.
TEST(ApiGroup, ConnectionFormsAndTheirPositionalLengths) {
    const std::string t = kTls;
    const std::string u = R"("https://hsm.example")";
    // The fragments are pasted into the array as they are, so text values must already carry their
    // JSON quotes.
    const std::string id = "\"" + kAcct + "\"";
    const std::string azure_auth = R"({"mode":"client_secret","client_secret":"s"})";
    // One row per connection kind. `needed` must be in ascending order and not empty, because the
    // loop below takes its last entry as the highest required index and its first match as the one
    // reported.
    struct Form {
        const char* kind;
        std::vector<std::string> elements;  // every member, in order
        std::vector<std::size_t> needed;    // positions the array form may not leave off
    };
    // The indexes count from the element after the kind. Being needed concerns presence, not
    // content: the last OciVault element must be there but may be null, and the object form may
    // omit it altogether. AzureKeyVault skips index 7, yet its array cannot stop there because
    // index 8 is needed.
    const std::vector<Form> forms = {
        {"Ncipher", {u, t, "7", R"("1234")", "1"}, {0, 1, 2}},
        {"Safenet", {u, t, "7", R"("1234")", "1"}, {0, 1, 2}},
        {"AwsCloudHsm", {u, t, "7", R"("1234")", "1"}, {0, 1, 2}},
        {"AwsKms", {u, t, R"("AK")", R"("SK")", R"("eu-west-1")", R"("kms-fips")", R"("123")",
                    R"("aws_key_material_maps_to_sobject")"}, {0, 1}},
        {"Quintrel", {u, t, R"("1234")"}, {0, 1}},
        {"QuintrelFipsCluster", {u, t, R"("1234")", R"(["c1"])", "-1"}, {0, 1}},
        {"AzureKeyVault", {u, t, azure_auth, R"("s")", id, id, id, R"("PREMIUM")",
                           R"({"management":"m","key_vault":"k","key_vault_managed_hsm":"h","iam":"i"})"},
         {0, 1, 2, 3, 4, 5, 6, 8}},
        {"OciVault", {R"("eu")", R"("ocid1")", id, R"("v")"}, {0, 1, 2, 3}},
        {"GcpKeyRing", {R"("a@b")", R"("p")", R"("global")", R"("ring")", R"("AAEC")"}, {0, 1, 2, 3, 4}},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.kind);
        const std::size_t members = f.elements.size();
        // GcpKeyRing errors name a struct of its own, while the other kinds are reported as
        // variants of ZrbConfig, so the expected text has to differ here.
        const std::string type = std::string(f.kind) == "GcpKeyRing" ? "struct GcpKeyRingConfig"
                                                                     : "struct variant ZrbConfig::" + std::string(f.kind);
        // Running to members + 1 includes one array that is too long. For a kind with five
        // members, n goes from 0 to 6.
        for (std::size_t n = 0; n <= members + 1; ++n) {
            SCOPED_TRACE(n);
            std::string in = R"([")" + std::string(f.kind) + R"(")";
            // The one element past the declared members is null, which shows that even an empty
            // surplus value is refused.
            for (std::size_t i = 0; i < n; ++i) in += "," + (i < members ? f.elements[i] : std::string("null"));
            in += "]";
            std::string expected = "ok";
            // The kind is not counted in this length: six elements after "Ncipher" give "invalid
            // length 6, expected 5 elements in sequence".
            if (n > members) {
                expected = "invalid length " + std::to_string(n) + ", expected " + std::to_string(members) +
                           " elements in sequence";
            } else if (n <= f.needed.back()) {
                // The initial zero is always overwritten, since this branch is entered with n no
                // greater than the last needed index and the loop is bound to find a match.
                std::size_t missing = 0;
                for (std::size_t p : f.needed) {
                    // Picks the first needed index that the array does not reach. AzureKeyVault
                    // with 7 elements holds indexes 0 to 6; index 7 may be absent, so the error
                    // says 8, not 7.
                    if (p >= n) {
                        missing = p;
                        break;
                    }
                }
                expected = "invalid length " + std::to_string(missing) + ", expected " + type + " with " +
                           std::to_string(members) + " elements";
            }
            // Stripping the position lets one expected string serve both routes, as the buffered
            // message is compared without any. The input is printed on failure because it is
            // assembled in the loop.
            EXPECT_EQ(without_position(text_route<gen::ZrbConfig>(in)), expected) << in;
            EXPECT_EQ(buffered_route<gen::ZrbConfig>(in), expected) << in;
        }
    }
}

// Covers the choice of connection kind, the accessors on the result, and the errors raised for the
// tag and for the members of the chosen kind.
TEST(ApiGroup, Connections) {
    const std::string quintrel = R"({"kind":"Quintrel","url":"https://q","tls":)" + kTls + "}";
    const auto q = read_ok<gen::ZrbConfig>(quintrel);
    EXPECT_EQ(q.kind(), gen::ZrbKind::Quintrel);
    EXPECT_EQ(q.url(), "https://q");
    EXPECT_FALSE(std::get<gen::ZrbQuintrelConfig>(q).pin);
    // OciVault declares no url, so the one given here is skipped like any unknown member and url()
    // comes back empty instead of returning "x".
    const auto oci = read_ok<gen::ZrbConfig>(R"({"kind":"OciVault","url":"x","region":"r","compartment_ocid":"c","credential_id":")" + kAcct + R"("})");
    EXPECT_EQ(oci.kind(), gen::ZrbKind::OciVault);
    EXPECT_EQ(oci.url(), std::nullopt);
    const auto ncipher = read_ok<gen::ZrbConfig>(R"(["Ncipher","https://n",)" + kTls + ",7]");
    // Fixes Ncipher as the first alternative of the variant. Reordering the alternatives would
    // break code that reaches them by index, as the next line does.
    EXPECT_EQ(ncipher.index(), 0u);
    EXPECT_EQ(std::get<0>(ncipher).slot, 7u);
    // Safenet takes the same elements as Ncipher, so the leading name alone decides which kind
    // results.
    EXPECT_EQ(read_ok<gen::ZrbConfig>(R"(["Safenet","https://n",)" + kTls + ",7]").kind(), gen::ZrbKind::Safenet);
    // The number rows probe the limits: 2147483648 is one more than an i32 can hold, while -1 is a
    // valid order but not a valid slot, which is unsigned. In "azure eight elements" the array
    // ends at index 7, so required index 8 is missing. The duplicate tag is caught at column 25,
    // the end of the second `"kind"`.
    check_both<gen::ZrbConfig>({
        {"quintrel", quintrel, "ok"},
        {"tag case", R"({"kind":"quintrel"})",
         "unknown variant `quintrel`, expected one of `Ncipher`, `Safenet`, `AwsCloudHsm`, `AwsKms`, `Quintrel`, "
         "`QuintrelFipsCluster`, `AzureKeyVault`, `OciVault`, `GcpKeyRing` at line 1 column 18"},
        {"no tag", R"({"url":"https://q","tls":{"mode":"disabled"}})", "missing field `kind` at line 1 column 45"},
        {"bare name", R"("Ncipher")", "invalid type: string \"Ncipher\", expected internally tagged enum ZrbConfig at line 1 column 9"},
        {"no slot", R"({"kind":"Ncipher","url":"u","tls":{"mode":"disabled"}})", "missing field `slot`"},
        {"no url nor tls", R"({"kind":"Ncipher","slot":1})", "missing field `url`"},
        {"aws kms minimal", R"({"kind":"AwsKms","url":"u","tls":{"mode":"disabled"}})", "ok"},
        {"hsm order range", R"(["Ncipher","u",{"mode":"disabled"},1,null,2147483648])",
         "invalid value: integer `2147483648`, expected i32"},
        {"hsm order minus one", R"(["Ncipher","u",{"mode":"disabled"},1,null,-1])", "ok"},
        {"slot minus one", R"(["Ncipher","u",{"mode":"disabled"},-1])",
         "invalid value: integer `-1`, expected u64"},
        {"undeclared member", R"({"kind":"OciVault","url":"x","region":"r","compartment_ocid":"c","credential_id":")" + kAcct + R"("})", "ok"},
        {"duplicate member", R"({"kind":"Quintrel","url":"a","url":"b","tls":{"mode":"disabled"}})",
         "duplicate field `url`"},
        {"duplicate tag", R"({"kind":"Quintrel","kind":"Quintrel"})", "duplicate field `kind` at line 1 column 25"},
        {"azure eight elements", R"(["AzureKeyVault","u",{"mode":"disabled"},["client_secret","s"],null,")" + kAcct +
                                     R"(",")" + kAcct + R"(",")" + kAcct + R"(",null])",
         "invalid length 8, expected struct variant ZrbConfig::AzureKeyVault with 9 elements"},
        {"azure auth by index", R"(["AzureKeyVault","u",{"mode":"disabled"},[1,"AAEC","AAEC"],null,")" + kAcct + R"(",")" +
                                    kAcct + R"(",")" + kAcct + R"(",null,null])",
         "ok"},
        {"azure auth index out of range", R"(["AzureKeyVault","u",{"mode":"disabled"},[2],null,")" + kAcct + R"(",")" +
                                              kAcct + R"(",")" + kAcct + R"(",null,null])",
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"gcp bad base64 key", R"(["GcpKeyRing","a","p","l",null,"!!"])",
         "invalid value: string, expected base64 encoded string"},
    });
    // Read straight from the text, the tag is a name only.
    EXPECT_EQ(text_route<gen::ZrbConfig>(R"({"kind":0})"),
              "invalid type: integer `0`, expected variant identifier at line 1 column 9");
    // Inside a connection the TLS mode may be an index; elsewhere not.
    EXPECT_EQ(text_route<gen::ZrbConfig>(R"(["Quintrel","u",{"mode":2,"validate_hostname":true,"ca":{"ca_set":"global_roots"}}])"), "ok");
    // Three modes give the indexes 0 to 2, so 3 is the first one refused. The message has no
    // position even on the text route, unlike the error for the connection's own tag.
    EXPECT_EQ(text_route<gen::ZrbConfig>(R"(["Quintrel","u",{"mode":3}])"),
              "invalid value: integer `3`, expected variant index 0 <= i < 3");
    // The same UUID appears twice as a key, first with a Quintrel object and then with an OciVault
    // array. The map keeps one entry and the later connection wins, even though it is of another
    // kind and written in another form.
    const auto twice = read_ok<gen::Group>(group(R"(,"zrb":{")" + kAcct + R"(":)" + quintrel + R"(,")" + kAcct + R"(":["OciVault","r","c",")" +
                                                 kAcct + R"(",null]})"));
    // This has to be an ASSERT, because the next line dereferences begin() and would be undefined
    // on an empty map.
    ASSERT_EQ(twice.zrb->size(), 1u);
    EXPECT_EQ(twice.zrb->begin()->second.kind(), gen::ZrbKind::OciVault);
    // A value without content can be written as its name or as an object holding that name with
    // null. The spelling must match exactly in case.
    check_both<gen::ZrbRedundancyScheme>({
        {"text", R"("PriorityFailover")", "ok"},
        {"object", R"({"PriorityFailover":null})", "ok"},
        {"case", R"("priorityFailover")", "unknown variant `priorityFailover`, expected `PriorityFailover` at line 1 column 18"},
    });
}

TEST(ApiGroup, TlsSettings) {
    // The mode decides which members are looked at: with "disabled", a number for
    // validate_hostname does no harm, while with "required" the wrong type is an error. In array
    // form the mode is not counted, so `["disabled",1]` has length 1. The two client entries may
    // be absent from the object but must be present, if only as null, in a "required" array;
    // stopping after `ca` leaves index 2 missing.
    check_both<gen::TlsConfig>({
        {"disabled", R"({"mode":"disabled"})", "ok"},
        {"disabled skips any member", R"({"mode":"disabled","validate_hostname":5,"ca":[]})", "ok"},
        {"mode case", R"({"mode":"Required"})",
         "unknown variant `Required`, expected one of `disabled`, `opportunistic`, `required` at line 1 column 18"},
        {"no mode", R"({"validate_hostname":true,"ca":{"ca_set":"global_roots"},"client_key":null,"client_cert":null})",
         "missing field `mode` at line 1 column 94"},
        {"bare text", R"("required")", "invalid type: string \"required\", expected internally tagged enum TlsConfig at line 1 column 10"},
        {"null", "null", "invalid type: null, expected internally tagged enum TlsConfig at line 1 column 4"},
        {"required", kTls, "ok"},
        {"no validate_hostname", R"({"mode":"required","ca":{"ca_set":"global_roots"}})",
         "missing field `validate_hostname`"},
        {"no ca", R"({"mode":"required","validate_hostname":true})", "missing field `ca`"},
        {"validate_hostname as text", R"({"mode":"required","validate_hostname":"true","ca":{"ca_set":"global_roots"}})",
         "invalid type: string \"true\", expected a boolean"},
        {"ca as bare name", R"({"mode":"required","validate_hostname":true,"ca":"ca_set"})",
         "invalid type: unit variant, expected newtype variant"},
        {"ca with two members", R"({"mode":"required","validate_hostname":true,"ca":{"ca_set":"global_roots","pinned":[]}})",
         "invalid value: map, expected map with a single key"},
        {"ca null", R"({"mode":"required","validate_hostname":true,"ca":null})",
         "invalid type: null, expected string or map"},
        {"pinned empty", R"({"mode":"required","validate_hostname":true,"ca":{"pinned":[]}})", "ok"},
        {"pinned not a list", R"({"mode":"required","validate_hostname":true,"ca":{"pinned":"x"}})",
         "invalid type: string \"x\", expected a sequence"},
        {"pinned bad base64", R"({"mode":"required","validate_hostname":true,"ca":{"pinned":["!"]}})",
         "invalid value: string, expected base64 encoded string"},
        {"ca set case", R"({"mode":"required","validate_hostname":true,"ca":{"ca_set":"GLOBAL_ROOTS"}})",
         "unknown variant `GLOBAL_ROOTS`, expected `global_roots`"},
        {"ca set object", R"({"mode":"required","validate_hostname":true,"ca":{"ca_set":{"global_roots":null}}})", "ok"},
        {"array", R"(["required",true,{"ca_set":"global_roots"},null,null])", "ok"},
        {"array short", R"(["required",true,{"ca_set":"global_roots"}])",
         "invalid length 2, expected struct variant TlsConfig::Required with 4 elements"},
        {"disabled array with more", R"(["disabled",1])", "invalid length 1, expected 0 elements in sequence"},
        {"opportunistic array", R"(["opportunistic"])", "ok"},
    });
    // Read on its own from text, the mode must be a name; the same index 2 is accepted when these
    // settings sit inside a connection.
    EXPECT_EQ(text_route<gen::TlsConfig>(R"({"mode":2,"validate_hostname":true,"ca":{"ca_set":"global_roots"}})"),
              "invalid type: integer `2`, expected variant identifier at line 1 column 9");
    // The repeated member is refused here as well, but the message carries no position, in
    // contrast to the tag error above.
    EXPECT_EQ(text_route<gen::TlsConfig>(
                  R"({"mode":"required","validate_hostname":true,"validate_hostname":true,"ca":{"ca_set":"global_roots"}})"),
              "duplicate field `validate_hostname`");
}

TEST(ApiGroup, CloudSettings) {
    check_both<gen::AwskmsService>({
        {"fips", R"("kms-fips")", "ok"},
        {"underscore", R"("kms_fips")", "unknown variant `kms_fips`, expected `kms` or `kms-fips` at line 1 column 10"},
    });
    // Read only from collected values, where an empty object names a value too.
    EXPECT_EQ(buffered_route<gen::AzureKeyVaultType>(R"({"PREMIUM":{}})"), "ok");
    EXPECT_EQ(buffered_route<gen::AzureKeyVaultType>(R"({"PREMIUM":1})"), "invalid type: integer `1`, expected unit");
    // An object standing for a value must have exactly one key, so an empty one is refused before
    // any name is compared.
    EXPECT_EQ(buffered_route<gen::AzureKeyVaultType>("{}"), "invalid value: map, expected map with a single key");
    // Positions are not accepted in place of names for this type, even on the buffered route.
    EXPECT_EQ(buffered_route<gen::AzureKeyVaultType>("0"), "invalid type: integer `0`, expected string or map");
    EXPECT_EQ(buffered_route<gen::AzureKeyVaultType>(R"("standard")"),
              "unknown variant `standard`, expected one of `STANDARD`, `PREMIUM`, `MANAGED`");
    check_both<gen::AzureServiceEndpoints>({
        {"no managed hsm", R"({"management":"m","key_vault":"k","iam":"i"})",
         "missing field `key_vault_managed_hsm` at line 1 column 44"},
        {"three texts", R"(["m","k","i"])", "invalid length 3, expected struct AzureServiceEndpoints with 4 elements at line 1 column 13"},
    });
    // Members belonging to the other mode are not checked: client_key may be the number 5 while
    // the mode is client_secret. The tag is the snake-case name, so "ClientSecret" is unknown.
    check_both<gen::AzureAuthConfig>({
        {"client secret", R"({"mode":"client_secret","client_secret":"s","client_key":5})", "ok"},
        {"token without cert", R"({"mode":"token_auth_config","client_key":"AAEC"})",
         "missing field `client_cert`"},
        {"no mode", R"({"client_secret":"s"})", "missing field `mode` at line 1 column 21"},
        {"form name as tag", R"({"mode":"ClientSecret"})",
         "unknown variant `ClientSecret`, expected `client_secret` or `token_auth_config` at line 1 column 22"},
    });
    // When several members are absent, the error names the first in declared order, here
    // service_account_email, wherever the given member stands. The fifth element may be null but
    // not left off.
    check_both<gen::GcpKeyRingConfig>({
        {"required only", R"({"service_account_email":"a","project_id":"p","location":"l","key_ring":null})", "ok"},
        {"first missing", R"({"location":"l"})", "missing field `service_account_email` at line 1 column 16"},
        {"four elements", R"(["a","p","l",null])", "invalid length 4, expected struct GcpKeyRingConfig with 5 elements at line 1 column 18"},
        {"five elements", R"(["a","p","l",null,null])", "ok"},
    });
    // The private key is kept as plain text, so "!!" passes here although the GcpKeyRing
    // connection rejects it as bad base64. Index 3 may be absent but index 4 may not, so three
    // elements already report length 4. With four, "e" is taken as the private key and the email
    // at index 4 is still missing.
    check_both<gen::GoogleServiceAccountKey>({
        {"no key", R"({"type":"service_account","project_id":"p","private_key_id":"k","client_email":"e"})", "ok"},
        {"key is text", R"({"type":"x","project_id":"p","private_key_id":"k","private_key":"!!","client_email":"e"})", "ok"},
        {"no key id", R"({"type":"x","project_id":"p","client_email":"e"})", "missing field `private_key_id` at line 1 column 48"},
        {"three elements", R"(["t","p","k"])", "invalid length 4, expected struct GoogleServiceAccountKey with 5 elements at line 1 column 13"},
        {"four elements", R"(["t","p","k","e"])", "invalid length 4, expected struct GoogleServiceAccountKey with 5 elements at line 1 column 17"},
        {"five elements", R"(["t","p","k",null,"e"])", "ok"},
    });
}

TEST(ApiGroup, ApprovalPoliciesAndQuorum) {
    const std::string u1 = "\"" + kAcct + "\"";
    // The quorum is written beside protect_permissions in the JSON but ends up in the inner
    // `policy` object, and require_2fa likewise ends up in the quorum's `auth`. The three members
    // cover a user, an app and a nested quorum.
    const auto policy = read_ok<gen::GroupApprovalPolicy>(
        R"({"quorum":{"n":2,"require_2fa":true,"members":[{"user":)" + u1 + R"(},{"app":)" + u1 +
        R"(},{"quorum":{"n":1,"members":[]}}]},"protect_permissions":["GET_SOBJECTS","UPDATE_KEY_OPS"]})");
    ASSERT_TRUE(policy.policy.quorum);
    EXPECT_EQ((*policy.policy.quorum)->n, 2u);
    EXPECT_EQ((*policy.policy.quorum)->auth.require_2fa, true);
    EXPECT_FALSE((*policy.policy.quorum)->auth.require_password);
    // Stops the test on a wrong count, since the next line indexes member 2 directly.
    ASSERT_EQ((*policy.policy.quorum)->members.size(), 3u);
    EXPECT_EQ((*(*policy.policy.quorum)->members[2].quorum)->n, 1u);
    // The list of names is folded into one mask: two permissions set two bits, 0x2000 and 0x0001.
    EXPECT_EQ(policy.protect_permissions->bits, 0x2001u);
    check_both<gen::GroupApprovalPolicy>({
        {"empty", "{}", "ok"},
        {"array form refused", "[]", "invalid type: sequence, expected struct GroupApprovalPolicy at line 1 column 0"},
        {"permission case", R"({"protect_permissions":["get_sobjects"]})", "!"},
        {"permission as text", R"({"protect_permissions":"GET_SOBJECTS"})",
         "invalid type: string \"GET_SOBJECTS\", expected QuorumGroupPermissions at line 1 column 37"},
    });
    // Column 29 is the closing brace, so a repeated `quorum` is noticed only once the whole object
    // has been read. The repeated protect_permissions below is caught at column 47, the end of its
    // second key, because it belongs to the outer struct itself.
    EXPECT_EQ(text_route<gen::GroupApprovalPolicy>(R"({"quorum":null,"quorum":null})"),
              "duplicate field `quorum` at line 1 column 29");
    EXPECT_EQ(text_route<gen::GroupApprovalPolicy>(R"({"protect_permissions":[],"protect_permissions":[]})"),
              "duplicate field `protect_permissions` at line 1 column 47");
    // A quorum must be an object, and both `n` and `members` are required even though the list may
    // be empty.
    check_both<gen::Quorum>({
        {"members only", R"({"members":[]})", "missing field `n` at line 1 column 14"},
        {"n only", R"({"n":1})", "missing field `members` at line 1 column 7"},
        {"array refused", "[1,[]]", "invalid type: sequence, expected struct Quorum at line 1 column 0"},
    });
    // Unlike the quorum inside it, this type does accept an array, and an empty one too, since
    // none of its places has to be filled.
    check_both<gen::QuorumPolicy>({{"empty array", "[]", "ok"}, {"user and app", "[null," + u1 + "," + u1 + "]", "ok"}});
    // As an object the policy alone is enough, but as an array the last place must be filled: five
    // elements leave index 5 missing.
    check_both<gen::AccountApprovalPolicy>({
        {"policy only", R"({"policy":{"user":)" + u1 + "}}", "ok"},
        {"empty", "{}", "missing field `policy` at line 1 column 2"},
        {"six elements", R"([{"app":)" + u1 + "},true,null,null,null,false]", "ok"},
        {"five elements", R"([{"app":)" + u1 + "},true,null,null,null]",
         "invalid length 5, expected struct AccountApprovalPolicy with 6 elements at line 1 column 68"},
    });
}

// Pins the exact depth at which reading gives up, so a change in how many levels a policy may nest
// shows up here.
TEST(ApiGroup, DeepQuorumTreesStopAtTheNestingLimit) {
    using korbo::testing::bodies::quorum_tree;
    EXPECT_EQ(text_route<gen::QuorumPolicy>(quorum_tree(42)), "ok");
    // The first 24 characters are exactly "recursion limit exceeded"; cutting there leaves out the
    // rest of the message, and the full text is printed on failure.
    const std::string deep = text_route<gen::QuorumPolicy>(quorum_tree(43));
    EXPECT_EQ(deep.substr(0, 24), "recursion limit exceeded") << deep;
    // A tree far past the limit must end in the same ordinary error, which shows that reading
    // stops at the limit and does not recurse through all 100000 levels.
    EXPECT_EQ(text_route<gen::QuorumPolicy>(quorum_tree(100000)).substr(0, 24), "recursion limit exceeded");
}

}  // namespace
