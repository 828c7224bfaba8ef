/*
 * Checks how JSON for authentication settings and WebAuthn messages is read into the generated
 * model types, down to the error text and column. Cases go to check_both as rows of name, JSON and
 * expected outcome, read_ok hands back the parsed value where a test must look inside it, and
 * text_route or buffered_route is called directly where one way of reading is pinned on its own.
 * Many of the types accept an object or a positional array, and the two forms treat absent members
 * differently, which many rows pin. The tests share nothing but constant JSON snippets, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korbo/api_model/generated/auth_config.hpp"
#include "korbo/api_model/generated/webauthn.hpp"
#include "model_reading.hpp"

namespace {

namespace gen = korbo::api_model::generated;
using namespace model_reading;

// Spliced unquoted into raw strings, so each use has to supply the surrounding JSON quotes itself.
// It must stay a parseable UUID, because the role tests rely on it being taken as an id and not as
// a role name.
const std::string kId = "8c3e415d-2a07-4b19-9f61-000000000001";
const std::string kTls = R"({"mode":"disabled"})";

// Builds a positional JSON array from the first `elements` of ten fixed values, so that a test can
// cut the list at a chosen place. The argument must lie between 0 and 10, since a larger one would
// index past the vector. Changing the length of a value shifts the expected columns: nine elements
// take 67 characters plus 8 commas and 2 brackets, which gives the column 77 expected below.
std::string oauth_array(int elements) {
    const std::vector<std::string> all = {R"("idp")", R"("icon")", R"("auth")", R"("token")", R"("info")",
                                          "false",    kTls,       R"("cid")",  R"("secret")", "null"};
    std::string s = "[";
    for (int i = 0; i < elements; ++i) s += (i ? "," : "") + all[static_cast<std::size_t>(i)];
    return s + "]";
}

TEST(ApiAuthConfig, MembersAndForms) {
    const std::string password = R"({"require_2fa":true,"administrators_only":false})";
    // The columns are 1-based and name the last character consumed when the error arises. In
    // {"password":1} that is the 1 itself, at 13; for a missing member it is the closing brace of
    // the object that lacks it, so {"vcd":{}} gives 9 and not 10.
    check_both<gen::AuthConfig>({
        {"empty object", "{}", "ok"},
        {"empty array", "[]", "ok"},
        {"all null", R"({"password":null,"saml":null,"oauth":null,"ldap":null,"signed_jwt":null,"vcd":null})", "ok"},
        {"password wrong kind", R"({"password":1})", "invalid type: integer `1`, expected struct AuthConfigPassword at line 1 column 13"},
        {"two elements", R"([null,"saml"])", "ok"},
        {"ldap empty", R"({"ldap":{}})", "ok"},
        {"ldap key", R"({"ldap":{"x":{}}})",
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
         "found `x` at 1 at line 1 column 12"},
        {"password short", R"({"password":[true]})",
         "invalid length 1, expected struct AuthConfigPassword with 2 elements at line 1 column 18"},
        {"password", R"({"password":)" + password + "}", "ok"},
        {"vcd without tls", R"({"vcd":{"idp_name":"i","idp_authorization_endpoint":"e","org":"o"}})",
         "missing field `tls` at line 1 column 66"},
        {"vcd empty", R"({"vcd":{}})", "missing field `idp_name` at line 1 column 9"},
        {"signed jwt", R"({"signed_jwt":{"valid_issuers":["a","a","a"],"signing_keys":{"kind":"fetched","url":"u","cache_duration":1}}})", "ok"},
    });
    // A seventh element is over-long: trailing characters in the text, the
    // over-long-sequence error on the buffered route.
    EXPECT_EQ(text_route<gen::AuthConfig>("[null,null,null,null,null,null,null]"), "trailing characters at line 1 column 32");
    // Column 32 in the text result above is the start of the seventh null: one bracket, six nulls
    // of four characters and six commas fill the first 31.
    EXPECT_EQ(buffered_route<gen::AuthConfig>("[null,null,null,null,null,null,null]"),
              "invalid length 7, expected 6 elements in sequence");
    const auto jwt = read_ok<gen::AuthConfig>(
        R"({"signed_jwt":{"valid_issuers":["a","a","a"],"signing_keys":{"kind":"fetched","url":"u","cache_duration":1}}})");
    // Three equal issuers collapse to one, so the size is 1 and not 3. The prompt list in the next
    // test, by contrast, keeps its duplicates.
    EXPECT_EQ(jwt.signed_jwt->valid_issuers.size(), 1u);
    // A TLS mode index is refused outside a key-store connection.
    EXPECT_EQ(text_route<gen::AuthConfigVcd>(R"(["i","e","o",{"mode":2,"validate_hostname":true,"ca":{"ca_set":"global_roots"}}])"),
              "invalid type: integer `2`, expected variant identifier at line 1 column 22");
}

TEST(ApiAuthConfig, Oauth) {
    // The length in these errors is the index of the first required element that is absent, not
    // the number of elements given. With four elements, index 4 has a default and is skipped, then
    // index 5 is required and missing, so the message says 5. With three, index 3 is itself
    // required and the message says 3.
    check_both<gen::AuthConfigOauth>({
        {"ten elements", oauth_array(10), "ok"},
        {"nine elements", oauth_array(9), "invalid length 9, expected struct AuthConfigOauth with 10 elements at line 1 column 77"},
        {"four elements: the defaulted fifth is passed over", oauth_array(4),
         "invalid length 5, expected struct AuthConfigOauth with 10 elements at line 1 column 29"},
        {"three elements", oauth_array(3), "invalid length 3, expected struct AuthConfigOauth with 10 elements at line 1 column 21"},
        {"empty object", "{}", "missing field `idp_name` at line 1 column 2"},
        {"basic auth as text",
         R"({"idp_name":"i","idp_icon_url":"u","idp_authorization_endpoint":"a","idp_token_endpoint":"t","idp_requires_basic_auth":"true","tls":{"mode":"disabled"},"client_id":"c","client_secret":"s"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 125"},
        {"no icon", R"({"idp_name":"i"})", "missing field `idp_icon_url` at line 1 column 16"},
    });
    // All members may be left out of the object form, but the array form needs its first element:
    // [] fails while [null] passes, because only the second and third have defaults there. The
    // max_age rows separate two failures: -1 is a whole number out of range (invalid value), 1.5
    // is the wrong kind of number (invalid type).
    check_both<gen::OauthAuthenticationParameters>({
        {"empty object", "{}", "ok"},
        {"three nulls", "[null,null,null]", "ok"},
        {"one null", "[null]", "ok"},
        {"prompt only", R"([["login","consent"]])", "ok"},
        {"empty array", "[]", "invalid length 0, expected struct OauthAuthenticationParameters with 3 elements at line 1 column 2"},
        {"max age range", R"({"max_age":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 13"},
        {"max age fraction", R"({"max_age":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 14"},
        {"display object", R"({"display":{"popup":null}})", "ok"},
        {"display case", R"({"display":"Popup"})",
         "unknown variant `Popup`, expected one of `page`, `popup`, `touch`, `wap` at line 1 column 18"},
    });
    const auto p = read_ok<gen::OauthAuthenticationParameters>(R"({"prompt":["none","none"]})");
    // The prompt is a plain sequence, so a repeated value is kept and the size stays 2.
    EXPECT_EQ(p.prompt->size(), 2u);
}

// Left without its closing brace on purpose: each case appends further members, or nothing, and
// then closes the object. The text is 108 characters long and the columns below build on that, for
// example 108 + 29 = 137 for the service account without a password.
const std::string kLdap =
    R"({"name":"n","icon_url":"i","ldap_url":"ldaps://d","dn_resolution":{"method":"upn"},"tls":{"mode":"disabled"})";

TEST(ApiAuthConfig, Ldap) {
    // When several members are missing, the error names the first in member order, so an object
    // with only icon_url reports `name` and not `tls`. In the array form five elements are enough,
    // as the last four have defaults. In the authorization array [0,null], index 2 is defaulted
    // and index 3 is not, hence "invalid length 3" for two elements. The search-by-mail row cuts
    // kLdap before dn_resolution so that the key appears once.
    check_both<gen::AuthConfigLdap>({
        {"required only", kLdap + "}", "ok"},
        {"no icon", R"({"name":"n","ldap_url":"l","dn_resolution":["upn"],"tls":["disabled"]})",
         "missing field `icon_url` at line 1 column 70"},
        {"no name nor tls", R"({"icon_url":"i"})", "missing field `name` at line 1 column 16"},
        {"search by mail with members", kLdap.substr(0, kLdap.find("\"dn_resolution\"")) +
                                            R"("dn_resolution":{"method":"search-by-mail","x":1},"tls":["disabled"]})",
         "ok"},
        {"construct without format", kLdap + R"(,"dn_resolution":{"method":"construct"}})", "!"},
        {"five elements", R"(["n","i","l",["upn"],["disabled"]])", "ok"},
        {"four elements", R"(["n","i","l",["upn"]])", "invalid length 4, expected struct AuthConfigLdap with 9 elements at line 1 column 21"},
        {"service account without password", kLdap + R"(,"service_account":{"dn":"d"}})",
         "missing field `password` at line 1 column 137"},
        {"authorization empty", kLdap + R"(,"authorization":{}})", "missing field `valid_for` at line 1 column 127"},
        {"authorization valid_for only", kLdap + R"(,"authorization":{"valid_for":0}})", "ok"},
        {"authorization two elements", kLdap + R"(,"authorization":[0,null]})",
         "invalid length 3, expected struct LdapAuthorizationConfig with 4 elements at line 1 column 133"},
        {"authorization four elements", kLdap + R"(,"authorization":[0,null,null,null]})", "ok"},
    });
    // Errors about the tag carry a position, but errors about the members of the chosen variant do
    // not when the tagged value is the whole document. The array form puts the tag first and
    // counts only what follows it, which is why ["construct"] has length 0 and not 1.
    check_both<gen::LdapDnResolution>({
        {"construct", R"({"method":"construct","domain_format":{}})", "ok"},
        {"construct without format", R"({"method":"construct"})", "missing field `domain_format`"},
        {"method case", R"({"method":"Construct"})",
         "unknown variant `Construct`, expected one of `construct`, `search-by-mail`, `upn` at line 1 column 21"},
        {"no method", R"({"domain_format":{}})", "missing field `method` at line 1 column 20"},
        {"format value not text", R"({"method":"construct","domain_format":{"a":1}})",
         "invalid type: integer `1`, expected a string"},
        {"construct array short", R"(["construct"])",
         "invalid length 0, expected struct variant LdapDnResolution::Construct with 1 element"},
    });
}

TEST(ApiAuthConfig, LdapRolesAndTheirFormOrder) {
    using Config = gen::LdapAuthorizationConfig;
    // ADMIN_USER occurs twice around a UUID key. The later value replaces the earlier one, so two
    // entries remain and the legacy name maps to cn=c.
    const auto c = read_ok<Config>(R"({"valid_for":1,"require_role":{"ADMIN_USER":"cn=a",")" + kId +
                                   R"(":"cn=b","ADMIN_USER":"cn=c"}})");
    ASSERT_EQ(c.require_role->size(), 2u);
    EXPECT_EQ(c.require_role->at(gen::LdapAccountRole(gen::LegacyLdapAccountRole::AdminUser)), "cn=c");
    EXPECT_EQ(c.require_role->at(gen::LdapAccountRole(common::text::Uuid::parse(kId).value())), "cn=b");
    // A key has to match a legacy name exactly or parse as a UUID. The lower-case name does
    // neither, and the error stands at column 43, the closing quote of that key.
    check_both<Config>({
        {"lower-case legacy name", R"({"valid_for":1,"require_role":{"admin_user":"x"}})",
         "data did not match any variant of untagged enum LdapAccountRole at line 1 column 43"},
        {"empty map is present", R"({"valid_for":1,"require_role":{}})", "ok"},
    });
    // Mixes the forms a role can take: a flag, a role name, a UUID, a repeated role name, and a
    // name written as an object with a null value. The repeat is dropped, which leaves four of the
    // five.
    const auto roles = read_ok<gen::LdapFixedRole>(R"({"role":["STATEENABLED","ACCOUNTMEMBER",")" + kId + R"(","ACCOUNTMEMBER",{"ACCOUNTAUDITOR":null}]})");
    ASSERT_EQ(roles.role.size(), 4u);
    std::vector<std::size_t> forms;
    for (const auto& r : roles.role) forms.push_back(r.index());
    // Iteration goes by form and not by input order: the flag (0), the two role names (1), then
    // the UUID (2), although the UUID came third in the JSON.
    EXPECT_EQ(forms, (std::vector<std::size_t>{0, 1, 1, 2}));
    // Here the tagged value sits inside another object, so errors in its members do get a
    // position, that of the outer closing brace: in {"role_assignment":{"$type":"Fixed"}} the
    // inner object ends at column 36 and the error says 37. A wrong tag is reported at the tag
    // itself, at column 35 for "fixed". With a single known variant the message says "expected
    // `Fixed`", without "one of".
    check_both<gen::LdapUserSelfProvisioningConfig>({
        {"fixed", R"({"role_assignment":{"$type":"Fixed","role":[]}})", "ok"},
        {"fixed array", R"({"role_assignment":["Fixed",["PENDINGINVITE"]]})", "ok"},
        {"fixed array without role", R"({"role_assignment":["Fixed"]})",
         "invalid length 0, expected struct variant LdapUserSelfProvisioningRole::Fixed with 1 element at line 1 column 29"},
        {"tag case", R"({"role_assignment":{"$type":"fixed","role":[]}})",
         "unknown variant `fixed`, expected `Fixed` at line 1 column 35"},
        {"no role", R"({"role_assignment":{"$type":"Fixed"}})", "missing field `role` at line 1 column 37"},
        {"role as text", R"({"role_assignment":{"$type":"Fixed","role":"ACCOUNTMEMBER"}})",
         "invalid type: string \"ACCOUNTMEMBER\", expected a sequence at line 1 column 60"},
        {"legacy LDAP name as a user role", R"({"role_assignment":{"$type":"Fixed","role":["ADMIN_USER"]}})",
         "data did not match any variant of untagged enum UserAccountFlagOrRole at line 1 column 59"},
        {"number as a user role", R"({"role_assignment":{"$type":"Fixed","role":[1]}})",
         "data did not match any variant of untagged enum UserAccountFlagOrRole at line 1 column 48"},
        {"no assignment", R"({"x":1})", "missing field `role_assignment` at line 1 column 7"},
        {"empty array", "[]", "invalid length 0, expected struct LdapUserSelfProvisioningConfig with 1 element at line 1 column 2"},
    });
    check_both<gen::LdapRoleConflictResolution>({
        {"object form", R"({"disregard_exclusive_roles":null})", "ok"},
        {"upper case", R"("BACKCOMPAT_LEGACY_ROLES_ONLY")", "!"},
    });
}

TEST(ApiAuthConfig, WorkspaceCse) {
    // auth_method may be absent from the object form, yet the array form must spell it out:
    // [[],[],null] passes and [[],[]] does not. With exactly two variants the error joins them
    // with "or", where longer lists elsewhere use "one of".
    check_both<gen::WorkspaceCseConfig>({
        {"no providers", R"({"identity_providers":[],"authorization_providers":[]})", "ok"},
        {"no identity providers", "{}", "missing field `identity_providers` at line 1 column 2"},
        {"auth method", R"({"identity_providers":[],"authorization_providers":[],"auth_method":"App"})", "ok"},
        {"auth method case", R"({"identity_providers":[],"authorization_providers":[],"auth_method":"app"})",
         "unknown variant `app`, expected `User` or `App` at line 1 column 73"},
        {"auth method object", R"({"identity_providers":[],"authorization_providers":[],"auth_method":{"User":null}})", "ok"},
        {"array of three", "[[],[],null]", "ok"},
        {"array of two", "[[],[]]", "invalid length 2, expected struct WorkspaceCseConfig with 3 elements at line 1 column 7"},
        {"cache duration", R"({"identity_providers":[],"authorization_providers":[["n","u",-1,[],[]]]})",
         "invalid value: integer `-1`, expected u64 at line 1 column 63"},
        {"identity provider without keys", R"({"identity_providers":[{"name":"n","valid_issuers":[],"valid_audiences":[]}],"authorization_providers":[]})",
         "missing field `signing_keys` at line 1 column 75"},
    });
}

// ---- WebAuthn and challenges

const std::string kUser = R"({"name":"u","id":"AAEC","displayName":"U"})";
// Built at start-up from kUser, which therefore has to stay defined above it in this file.
// excludeCredentials and attestation come last because a later case cuts the text before the first
// of them and closes the object again.
const std::string kCreation = R"({"rp":{"name":"r"},"user":)" + kUser +
                              R"(,"challenge":"AAEC","pubKeyCredParams":[{"type":"public-key","alg":-7}],"excludeCredentials":[],"attestation":"none"})";

// A transport is first matched against the known names and otherwise kept as text. The match is
// case-sensitive, so "NFC" is stored as a string just like "hybrid", and an empty id is accepted
// and gives no bytes.
TEST(ApiWebAuthn, Vocabulary) {
    const auto d = read_ok<gen::PublicKeyCredentialDescriptor>(R"({"type":"public-key","id":"","transports":["usb","hybrid","NFC"]})");
    ASSERT_EQ(d.transports->size(), 3u);
    EXPECT_EQ((*d.transports)[0], gen::AuthenticatorTransport(gen::AuthenticatorTransportInner::Usb));
    EXPECT_EQ((*d.transports)[1], gen::AuthenticatorTransport(std::string("hybrid")));
    EXPECT_EQ((*d.transports)[2], gen::AuthenticatorTransport(std::string("NFC")));
    EXPECT_TRUE(d.id.bytes.empty());
    // The third element, the transports, has a default in the array form, so two elements are
    // enough and one is not.
    check_both<gen::PublicKeyCredentialDescriptor>({
        {"transport number", R"({"type":"public-key","id":"","transports":[1]})",
         "data did not match any variant of untagged enum AuthenticatorTransport at line 1 column 45"},
        {"type case", R"({"type":"Public-Key","id":""})", "unknown variant `Public-Key`, expected `public-key` at line 1 column 20"},
        {"array of two", R"(["public-key","AAEC"])", "ok"},
        {"array of one", R"(["public-key"])",
         "invalid length 1, expected struct PublicKeyCredentialDescriptor with 3 elements at line 1 column 14"},
    });
    // The algorithm is read as a signed integer first and checked against the supported values
    // afterwards. That is why -257 is an invalid value while the text "-7" is already an invalid
    // type.
    check_both<gen::PublicKeyCredentialParameters>({
        {"es256", R"({"type":"public-key","alg":-7})", "ok"},
        {"other alg", R"({"type":"public-key","alg":-257})",
         "invalid value: integer `-257`, expected a signing algo value from IANA COSE Algorithms registry that is "
         "supported by KVX at line 1 column 31"},
        {"alg as text", R"({"type":"public-key","alg":"-7"})", "invalid type: string \"-7\", expected i64 at line 1 column 31"},
    });
    // The two members use the same three words but list them in opposite order in their errors, so
    // their expected texts can't be merged.
    check_both<gen::AuthenticatorSelectionCriteria>({
        {"resident key", R"({"residentKey":"required"})", "ok"},
        {"null member", R"({"requireResidentKey":null})", "ok"},
        {"verification order", R"({"userVerification":"Preferred"})",
         "unknown variant `Preferred`, expected one of `required`, `preferred`, `discouraged` at line 1 column 31"},
        {"resident key order", R"({"residentKey":"Preferred"})",
         "unknown variant `Preferred`, expected one of `discouraged`, `preferred`, `required` at line 1 column 26"},
    });
    using User = korbo::api_model::fido::PublicKeyCredentialEntity<gen::PublicKeyCredentialUserEntity>;
    using Rp = korbo::api_model::fido::PublicKeyCredentialEntity<gen::PublicKeyCredentialRpEntity>;
    const auto user = read_ok<User>(kUser);
    // "AAEC" is base64 for the bytes 0, 1, 2. The id is reached through `kind`, although in the
    // JSON it stands beside the name.
    EXPECT_EQ(user.kind.id.bytes, (std::vector<std::uint8_t>{0, 1, 2}));
    // Member names are case-sensitive: displayname counts as an unknown member and displayName is
    // then missing. Unlike the other structs tested here, this one refuses the array form
    // outright, with column 0.
    check_both<User>({
        {"no display name", R"({"name":"u","id":"AAEC","displayname":"U"})", "missing field `displayName` at line 1 column 42"},
        {"array", R"(["u","AAEC","U"])", "invalid type: sequence, expected struct PublicKeyCredentialEntity at line 1 column 0"},
    });
    check_both<Rp>({{"name only", R"({"name":"r"})", "ok"}, {"id only", R"({"id":"r"})", "missing field `name` at line 1 column 10"}});
}

TEST(ApiWebAuthn, CreationAndRequestOptions) {
    // Of the nine positions, index 4, 6 and 8 have defaults in the array form. Six elements
    // therefore pass over index 6 and fail at 7, four pass over 4 and fail at 5, and eight are
    // enough because only index 8 is left.
    check_both<gen::PublicKeyCredentialCreationOptions>({
        {"minimal", kCreation, "ok"},
        {"no exclude list", kCreation.substr(0, kCreation.find(",\"excludeCredentials\"")) + R"(,"attestation":"none"})",
         "!"},
        {"six elements", R"([{"name":"r"},)" + kUser + R"(,"AAEC",[],null,[]])",
         "invalid length 7, expected struct PublicKeyCredentialCreationOptions with 9 elements at line 1 column 75"},
        {"four elements", R"([{"name":"r"},)" + kUser + R"(,"AAEC",[]])",
         "invalid length 5, expected struct PublicKeyCredentialCreationOptions with 9 elements at line 1 column 67"},
        {"eight elements", R"([{"name":"r"},)" + kUser + R"(,"AAEC",[],null,[],null,"direct"])", "ok"},
    });
    // The challenge is the sole required member in both forms, so ["AAEC"] is complete although
    // the type has six elements.
    check_both<gen::PublicKeyCredentialRequestOptions>({
        {"challenge only", R"({"challenge":"AAEC"})", "ok"},
        {"no challenge", R"({"timeout":1,"rpId":"r","allowCredentials":[]})", "missing field `challenge` at line 1 column 46"},
        {"timeout negative", R"({"challenge":"AAEC","timeout":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 32"},
        {"array of one", R"(["AAEC"])", "ok"},
        {"empty array", "[]", "invalid length 0, expected struct PublicKeyCredentialRequestOptions with 6 elements at line 1 column 2"},
    });
    // Both alphabets and optional padding give the same bytes.
    EXPECT_EQ(read_ok<gen::PublicKeyCredentialRequestOptions>(R"({"challenge":"-_8"})").challenge.bytes,
              read_ok<gen::PublicKeyCredentialRequestOptions>(R"({"challenge":"+/8="})").challenge.bytes);
}

TEST(ApiWebAuthn, ChallengeFormsInOrder) {
    const std::string u2f = R"({"u2f_challenge":"c","u2f_keys":[{"keyHandle":"h","version":"U2F_V2"},["h2","U2F_V2"]]})";
    // The two keys in this input are written differently, one as an object and one as an array,
    // and both land in the same list.
    const auto c = read_ok<gen::MfaChallengeResponse>(u2f);
    ASSERT_EQ(c.index(), 0u);
    EXPECT_EQ(std::get<0>(c).u2f_keys.size(), 2u);
    // Fits both creation and request options: creation comes first.
    const auto both = read_ok<gen::MfaChallengeResponse>(kCreation);
    // The outer index chooses between U2F and WebAuthn, this inner one between creation (0) and
    // request (1). Reordering the alternatives would change which type an ambiguous answer is read
    // as.
    EXPECT_EQ(std::get<gen::Fido2MfaChallengeResponse>(both).index(), 0u);
    // Fits only request options.
    const auto request = read_ok<gen::MfaChallengeResponse>(R"({"challenge":"AAEC"})");
    // Without rp and user the creation form fails, and the reader then falls through to the
    // request form.
    EXPECT_EQ(std::get<gen::Fido2MfaChallengeResponse>(request).index(), 1u);
    // U2F members beside WebAuthn ones: U2F wins.
    EXPECT_EQ(read_ok<gen::MfaChallengeResponse>(R"({"challenge":"AAEC","u2f_challenge":"c","u2f_keys":[]})").index(), 0u);
    // When no form fits, the reasons of the single forms are dropped, so quite different inputs
    // give this one text, without a position when the union is the whole document.
    const std::string none = "data did not match any variant of untagged enum MfaChallengeResponse";
    // The version is free text, as "v" passes in the positional row, but keyHandle must be spelled
    // in camel case.
    check_both<gen::MfaChallengeResponse>({
        {"u2f", u2f, "ok"},
        {"u2f positional", R"(["c",[["h","v"]]])", "ok"},
        {"u2f without keys", R"({"u2f_challenge":"c"})", none},
        {"snake-case key handle", R"({"u2f_challenge":"c","u2f_keys":[{"key_handle":"h","version":"v"}]})",
         none},
        {"null", "null", none},
        {"number", "5", none},
        {"text", R"("c")", none},
    });
    // Cut off: the syntax error, not the union's text.
    EXPECT_EQ(text_route<gen::MfaChallengeResponse>(R"({"u2f_challenge":"c","u2f_keys":[)"),
              "EOF while parsing a list at line 1 column 33");
}

}  // namespace
