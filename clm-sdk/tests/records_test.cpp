/*
 * Checks how the venafi records are read from JSON and how the credentials are written. Each
 * reading test is a table of bodies that check() parses as one record type; the outcome, either a
 * one-line summary or the error text, is compared with the expected string. The summaries make
 * absent, empty and defaulted members look different, and the error texts include the column, so a
 * change in where the reader gives up also fails a test. A last test feeds null to the records
 * through the buffered reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "tarvesta_clm_sdk/venafi/records.hpp"

namespace tarvesta_clm_sdk::venafi {
namespace {

// One string serves for both outcomes, so a row that should fail cannot pass by being read, unless
// the summary happened to equal the error text.
struct Case {
    const char* name;
    std::string body;
    std::string expected;  // a summary of the record read, or the error text
};

// The quotes keep an empty string, shown as "", apart from an absent one, shown as a dash.
std::string show(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; }

std::string summary(const VenafiSdkListCertificatesResponse& r) {
    std::string out = "certs";
    for (const auto& c : r.certificates) out += " " + c.guid;
    out += "; links";
    for (const auto& l : r.links) out += " " + show(l.next);
    return out + "; total " + std::to_string(r.total_count);
}

// The members are joined in a fixed order with bars between them, so a value that lands in the
// wrong member changes the line.
std::string summary(const VenafiSdkAuthResponse& r) {
    return r.access_token + "|" + r.refresh_token + "|" + std::to_string(r.expires_in) + "|" +
           std::to_string(r.expires) + "|" + r.token_type + "|" + r.scope + "|" + r.identity + "|" +
           std::to_string(r.refresh_until);
}

// Seconds since 1970 in UTC, followed by the offset only when it is not zero.
// 2024-01-01T01:00:00+01:00 gives 1704067200@3600, and the same instant written with Z gives
// 1704067200.
std::string when(const std::optional<VenafiDateTime>& t) {
    if (!t) return "-";
    return std::to_string(t->value.unix_seconds) + (t->value.offset_seconds ? "@" + std::to_string(t->value.offset_seconds) : "");
}

// Says "no details" or "no processing" when the optional is empty, which makes visible whether an
// empty object was read as absent or as a record full of defaults. Not every member of the details
// appears, so a row can only prove what is printed here.
std::string summary(const VenafiSdkCertificate& c) {
    std::string out = c.guid + " " + c.name;
    if (c.certificate_details) {
        const auto& d = *c.certificate_details;
        out += "; details " + d.thumbprint + " " + d.domain_name + " from " + when(d.valid_from) + " to " +
               when(d.valid_to) + " size " + std::to_string(d.key_size) + " curve " + show(d.elliptic_curve) +
               " oid " + d.signature_algorithm_oid + " dns";
        for (const auto& s : d.sans_dns) out += " " + s;
        out += " upn";
        for (const auto& s : d.sans_upn) out += " " + s;
        // The enumerator is printed as its number, so the expected texts depend on the order of
        // the enumeration: "Pending" shows as 3, and an unlisted name such as "Revoked" as 5.
        out += " revocation " +
               (d.revocation_status ? std::to_string(static_cast<int>(*d.revocation_status)) : std::string("-"));
    } else {
        out += "; no details";
    }
    if (c.processing_details) {
        const auto& p = *c.processing_details;
        // The two flags print as adjacent digits, in_error first: "10" means in error and not in
        // process.
        out += "; processing " + std::to_string(p.in_error) + std::to_string(p.in_process) + " " + show(p.status);
    } else {
        out += "; no processing";
    }
    out += "; consumers " + std::to_string(c.consumers.size()) + " fields " + std::to_string(c.custom_fields.size()) +
           " created " + when(c.created_on) + " disabled " + std::to_string(c.disabled);
    return out;
}

// T picks both the reader and, by overload, the summary function. A record type therefore needs a
// summary() overload declared above before it can be used here.
template <class T>
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = common::json::read_plain<T>(c.body);
        EXPECT_EQ(r ? summary(*r) : r.error().text(), c.expected);
    }
}

// The output is compared byte for byte, so the order of members matters too. An empty password or
// client id is still written. In the second body the quote, backslash and newline are escaped,
// while the two bytes of the accented letter pass through unchanged as UTF-8.
TEST(VenafiSecretCredentials, GoldenBodies) {
    VenafiSecretCredentials none{"user", "", "", std::string(VenafiSecretCredentials::default_scope)};
    EXPECT_EQ(write_json(none),
              R"({"username":"user","password":"","client_id":"","scope":"certificate:discover,manage;configuration:manage"})");
    VenafiSecretCredentials odd{"u\"s", "p\\\"w\xc3\xa9\n", "app", std::string(VenafiSecretCredentials::default_scope)};
    EXPECT_EQ(write_json(odd),
              "{\"username\":\"u\\\"s\",\"password\":\"p\\\\\\\"w\xc3\xa9\\n\",\"client_id\":\"app\","
              "\"scope\":\"certificate:discover,manage;configuration:manage\"}");
}

// The members stand without their braces so that rows can put others before or after them. The
// text is 168 characters long, which the columns in the rows below depend on. refresh_until is
// 2^64 - 1, the largest value that a u64 can hold.
const std::string token_members =
    R"("access_token":"tok","refresh_token":"ref","expires_in":3600,"expires":1700000000,"token_type":"Bearer","scope":"s","identity":"id","refresh_until":18446744073709551615)";

// Values are checked as they are read: the row with -1 lacks most members, yet the error is about
// the number and not about a missing field. A duplicate is reported at the end of its second name:
// one brace, 168 characters of members and 13 for the comma and the quoted name make column 182. A
// number given as the token is refused without repeating its value, so that token material stays
// out of error texts. An array is read as a record by position, hence the "invalid length" for an
// empty one.
TEST(VenafiSdkAuthResponse, Reading) {
    check<VenafiSdkAuthResponse>({
        {"all eight", "{" + token_members + "}", "tok|ref|3600|1700000000|Bearer|s|id|18446744073709551615"},
        {"extra members ignored", "{\"x\":[1,{}]," + token_members + ",\"y\":null}",
         "tok|ref|3600|1700000000|Bearer|s|id|18446744073709551615"},
        {"identity missing",
         R"({"access_token":"tok","refresh_token":"ref","expires_in":1,"expires":2,"token_type":"B","scope":"s","refresh_until":3})",
         "missing field `identity` at line 1 column 118"},
        {"negative count", R"({"access_token":"t","refresh_token":"r","expires_in":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 55"},
        {"duplicate", "{" + token_members + ",\"expires_in\":1}", "duplicate field `expires_in` at line 1 column 182"},
        {"count with fraction",
         R"({"access_token":"t","refresh_token":"r","expires_in":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 56"},
        {"token not shown in errors", R"({"access_token":12345})", "invalid type: integer, expected a string at line 1 column 21"},
        {"trailing text", "{" + token_members + "} x", "trailing characters at line 1 column 172"},
        {"array at top", "[]", "invalid length 0, expected struct VenafiSdkAuthResponse with 8 elements at line 1 column 2"},
    });
}

// Each outer member has two spellings that fill the same field, so giving both is a duplicate and
// not a second value. Guid has just the one, and "guid" counts as missing. Only the certificates
// are required: links default to an empty list and the total to 0. An entry with a null or absent
// next stays in the list as an empty link, which list_certificates() then skips.
TEST(VenafiSdkListCertificatesResponse, Reading) {
    check<VenafiSdkListCertificatesResponse>({
        {"lower names",
         R"({"certificates":[{"Guid":"{a}"},{"Guid":"{b}","x":1}],"links":[{"next":"/n?x=1"}],"total_count":7})",
         "certs {a} {b}; links \"/n?x=1\"; total 7"},
        {"upper names",
         R"({"Certificates":[{"Guid":"{a}"},{"Guid":"{b}","x":1}],"_links":[{"Next":"/n?x=1"}],"TotalCount":7})",
         "certs {a} {b}; links \"/n?x=1\"; total 7"},
        {"only certificates", R"({"Certificates":[]})", "certs; links; total 0"},
        {"null and absent next", R"({"certificates":[],"links":[{"next":null},{},{"Next":"/b"}]})",
         "certs; links - - \"/b\"; total 0"},
        {"no certificates", R"({"links":[]})", "missing field `certificates` at line 1 column 12"},
        {"both spellings", R"({"certificates":[],"Certificates":[]})",
         "duplicate field `certificates` at line 1 column 33"},
        {"guid is case-sensitive", R"({"certificates":[{"guid":"a"}]})", "missing field `Guid` at line 1 column 29"},
        {"negative total", R"({"certificates":[],"TotalCount":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 34"},
        {"fractional total", R"({"certificates":[],"TotalCount":2.5})",
         "invalid type: floating point `2.5`, expected u64 at line 1 column 35"},
        {"largest total", R"({"certificates":[],"total_count":18446744073709551615})",
         "certs; links; total 18446744073709551615"},
        {"html", "<html>", "expected value at line 1 column 1"},
        {"truncated", R"({"certificates":[{"Guid":"a"})", "EOF while parsing a list at line 1 column 29"},
        {"white space only", " \n ", "EOF while parsing a value at line 2 column 1"},
    });
}

// The extra members must begin with a comma, because they follow the Name directly. That fixed
// start is 24 characters long, so extras begin at column 25, and the columns in the errors below
// can be worked out from there.
std::string cert(const std::string& members) { return R"({"Guid":"{g}","Name":"n")" + members + "}"; }
// Enough members for the details to be accepted. KeyAlgorithm, ValidTo, KeySize, the name lists
// and the revocation members are left out, which shows that they may be absent. Rows that need a
// member renamed or set to null replace it within a copy of this text.
const std::string details =
    R"("Thumbprint":"T","DomainName":"d","Issuer":"i","Subject":"s","ValidFrom":"2024-01-01T00:00:00Z","Serial":"1","SignatureAlgorithm":"sa","SignatureAlgorithmName":"san","KeyUsage":"ku","PkixParameterSet":"p","SignatureAlgorithmOid":"o")";
// With no extra members the details object closes at column 280. Each extra moves that by its own
// length: the 13 characters of ,"KeySize":-1 give 293.
std::string with_details(const std::string& extra) { return cert(",\"CertificateDetails\":{" + details + extra + "}"); }

// Errors depend on where they arise. A wrong value in the outer record is reported as such, at its
// own place. Wrong content inside CertificateDetails or ProcessingDetails becomes one general
// refusal at the closing character of the value. A syntax error inside them is still reported
// where it occurs, as in the row with "tru".
TEST(VenafiSdkCertificate, Reading) {
    // An empty object and null for either nested record must both give this line, the same as
    // leaving the member out.
    const std::string bare = "{g} n; no details; no processing; consumers 0 fields 0 created - disabled 0";
    // The summary for the plain details. Null for ValidTo, EllipticCurve, RevocationDate or
    // RevocationStatus gives the same line, as does CN in place of DomainName. Giving both names
    // is refused as a duplicate.
    const std::string full_details =
        "{g} n; details T d from 1704067200 to - size 0 curve - oid o dns upn revocation -; no processing; consumers 0 "
        "fields 0 created - disabled 0";
    // The column is added by each row. For details holding only "x":1 it is 53: the 24 fixed
    // characters, 22 for the comma, name and colon, and 7 for the object itself.
    const std::string refused = "object, empty object or null at line 1 column ";
    // Some rows need their arithmetic. The leap second 23:59:60 reads as 1483228799, the second
    // before midnight. KeySize holds up to 4294967295, and one more is refused. An array for
    // ProcessingDetails is read by position, so [true] sets in_error. Unknown members alone give a
    // processing record with defaults, but make the details fail. Nesting is limited in a member
    // that is read: the outer object and 127 brackets reach level 128, at column 172, while the
    // unknown member with 128 brackets is skipped without an error.
    check<VenafiSdkCertificate>({
        {"bare", cert(""), bare},
        {"details {}", cert(R"(,"CertificateDetails":{})"), bare},
        {"details null", cert(R"(,"CertificateDetails":null)"), bare},
        {"details of unknown members only", cert(R"(,"CertificateDetails":{"x":1})"), refused + "53"},
        {"details", with_details(""), full_details},
        {"details without thumbprint", cert(R"(,"CertificateDetails":{"DomainName":"d"})"), refused + "64"},
        {"CN for DomainName",
         cert(",\"CertificateDetails\":{" + std::string(details).replace(details.find("\"DomainName\""), 12, "\"CN\"") + "}"),
         full_details},
        {"CN and DomainName", with_details(R"(,"CN":"c")"), refused + "289"},
        {"SignatureAlgorithmOID beside SignatureAlgorithmOid",
         with_details(R"(,"SubjectAltNameDNS":["a","b"],"SubjectAltNameOtherNameUPN":["u"],"SignatureAlgorithmOID":"x")"),
         refused + "373"},
        {"lists", with_details(R"(,"SubjectAltNameDNS":["a","b"],"SansUpn":["u"])"),
         "{g} n; details T d from 1704067200 to - size 0 curve - oid o dns a b upn u revocation -; no processing; "
         "consumers 0 fields 0 created - disabled 0"},
        {"null list", with_details(R"(,"SansDns":null)"), refused + "295"},
        {"null text", with_details(R"(,"KeyAlgorithm":null)"), refused + "300"},
        {"nullable members", with_details(R"(,"ValidTo":null,"EllipticCurve":null,"RevocationDate":null,"RevocationStatus":null)"),
         full_details},
        {"ValidTo with offset", with_details(R"(,"ValidTo":"2024-01-01T01:00:00+01:00 ","EllipticCurve":"P-256")"),
         "{g} n; details T d from 1704067200 to 1704067200@3600 size 0 curve \"P-256\" oid o dns upn revocation -; "
         "no processing; consumers 0 fields 0 created - disabled 0"},
        {"ValidTo a leap second", with_details(R"(,"ValidTo":"2016-12-31T23:59:60Z")"),
         "{g} n; details T d from 1704067200 to 1483228799 size 0 curve - oid o dns upn revocation -; "
         "no processing; consumers 0 fields 0 created - disabled 0"},
        {"ValidTo without offset", with_details(R"(,"ValidTo":"2024-01-01T00:00:00")"), refused + "312"},
        {"ValidFrom null", cert(",\"CertificateDetails\":{" +
                                std::string(details).replace(details.find("\"2024-01-01T00:00:00Z\""), 22, "null") + "}"),
         refused + "262"},
        {"KeySize largest", with_details(R"(,"KeySize":4294967295)"),
         "{g} n; details T d from 1704067200 to - size 4294967295 curve - oid o dns upn revocation -; no processing; "
         "consumers 0 fields 0 created - disabled 0"},
        {"KeySize too large", with_details(R"(,"KeySize":4294967296)"), refused + "301"},
        {"KeySize negative", with_details(R"(,"KeySize":-1)"), refused + "293"},
        {"KeySize fraction", with_details(R"(,"KeySize":2048.5)"), refused + "297"},
        {"revocation texts", with_details(R"(,"RevocationStatus":"Revoked")"),
         "{g} n; details T d from 1704067200 to - size 0 curve - oid o dns upn revocation 5; no processing; "
         "consumers 0 fields 0 created - disabled 0"},
        {"revocation object", with_details(R"(,"RevocationStatus":{"Pending":null})"),
         "{g} n; details T d from 1704067200 to - size 0 curve - oid o dns upn revocation 3; no processing; "
         "consumers 0 fields 0 created - disabled 0"},
        {"revocation object with a value", with_details(R"(,"RevocationStatus":{"Pending":1})"), refused + "313"},
        {"revocation number", with_details(R"(,"RevocationStatus":1)"), refused + "301"},
        {"processing {}", cert(R"(,"ProcessingDetails":{})"), bare},
        {"processing with status", cert(R"(,"ProcessingDetails":{"Status":"x"})"),
         "{g} n; no details; processing 00 \"x\"; consumers 0 fields 0 created - disabled 0"},
        {"processing of unknown members", cert(R"(,"ProcessingDetails":{"y":true})"),
         "{g} n; no details; processing 00 \"\"; consumers 0 fields 0 created - disabled 0"},
        {"processing InError yes", cert(R"(,"ProcessingDetails":{"InError":"yes"})"), refused + "62"},
        {"processing of another type", cert(R"(,"ProcessingDetails":[true])"),
         "{g} n; no details; processing 10 \"\"; consumers 0 fields 0 created - disabled 0"},
        {"syntax error inside details", cert(R"(,"ProcessingDetails":{"InError":tru})"),
         "expected ident at line 1 column 60"},
        {"Disabled null", cert(R"(,"Disabled":null)"), "invalid type: null, expected a boolean at line 1 column 40"},
        {"Disabled", cert(R"(,"Disabled":true,"Consumers":["a"],"CustomFields":[{"Name":"n"},{}])"),
         "{g} n; no details; no processing; consumers 1 fields 2 created - disabled 1"},
        {"Consumers null", cert(R"(,"Consumers":null)"), "invalid type: null, expected a sequence at line 1 column 41"},
        {"custom field of another type", cert(R"(,"CustomFields":[1])"),
         "invalid type: integer `1`, expected struct VenafiSdkCustomFields at line 1 column 42"},
        {"custom field twice", cert(R"(,"CustomFields":[{"Name":"a","Name":"b"}])"),
         "duplicate field `Name` at line 1 column 59"},
        {"CreatedOn null", cert(R"(,"CreatedOn":null)"), bare},
        {"CreatedOn", cert(R"(,"CreatedOn":"1969-12-31T23:00:00-01:00")"),
         "{g} n; no details; no processing; consumers 0 fields 0 created 0@-3600 disabled 0"},
        {"CreatedOn month 13", cert(R"(,"CreatedOn":"2024-13-01T00:00:00Z")"),
         "invalid RFC 3339 date and time: a field is out of range at line 1 column 59"},
        {"CreatedOn without offset", cert(R"(,"CreatedOn":"2024-01-01T00:00:00")"), "invalid RFC 3339 date and time: text ends too early at line 1 column 58"},
        {"CreatedOn trailing text", cert(R"(,"CreatedOn":"2024-01-01T00:00:00Z x")"), "invalid RFC 3339 date and time: text continues after the end at line 1 column 61"},
        {"CreatedOn number", cert(R"(,"CreatedOn":5)"), "invalid type: integer `5`, expected an RFC 3339 date and time at line 1 column 38"},
        {"no Guid", R"({"Name":"n"})", "missing field `Guid` at line 1 column 12"},
        {"Guid twice", R"({"Guid":"a","Guid":"b"})", "duplicate field `Guid` at line 1 column 18"},
        {"trailing white space", cert("") + " \r\n\t", bare},
        {"trailing text", cert("") + " {}", "trailing characters at line 1 column 27"},
        {"top-level array of text", R"(["a"])", "invalid length 1, expected struct VenafiSdkCertificate with 8 elements at line 1 column 5"},
        {"top-level text", R"("a")", "invalid type: string \"a\", expected struct VenafiSdkCertificate at line 1 column 3"},
        {"invalid UTF-8", "{\"Guid\":\"\xff\"}", "invalid unicode code point at line 1 column 10"},
        {"deeply nested unknown member skipped", cert(",\"x\":" + std::string(128, '[') + std::string(128, ']')), "{g} n; no details; no processing; consumers 0 fields 0 created - disabled 0"},
        {"deeply nested details", cert(",\"ProcessingDetails\":" + std::string(128, '[') + std::string(128, ']')), "recursion limit exceeded at line 1 column 172"},
        {"nesting below the limit", cert(",\"x\":" + std::string(126, '[') + std::string(126, ']')), bare},
    });
}

// A null in place of a whole record must be an error that names the record, not a record filled
// with defaults. The value is already parsed and has no position in a text, so these messages end
// without a line and column.
TEST(VenafiSdkCertificate, NullIsRefusedNamingTheRecord) {
    const common::json::Value null;
    auto c = common::json::read_buffered<VenafiSdkCertificate>(null);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), "invalid type: null, expected struct VenafiSdkCertificate");
    auto a = common::json::read_buffered<VenafiSdkAuthResponse>(null);
    EXPECT_EQ(a.error().text(), "invalid type: null, expected struct VenafiSdkAuthResponse");
    auto l = common::json::read_buffered<VenafiSdkListCertificatesResponse>(null);
    EXPECT_EQ(l.error().text(), "invalid type: null, expected struct VenafiSdkListCertificatesResponse");
}

}  // namespace
}  // namespace tarvesta_clm_sdk::venafi
