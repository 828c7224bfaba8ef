/*
 * Checks how clm_certificate() turns a service record into the common ClmCertificate. Each test
 * starts from the small records built by certificate() and details(), changes the members it is
 * about, and maps the result with a clock fixed at the start of 2024. The expectations cover the
 * written JSON, the order in which status rules apply, the CA flags, the algorithm lookups and the
 * time conversions. Tests that care about clock reads or errors call clm_certificate() directly;
 * the others go through map().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "tarvesta_clm_sdk/venafi/mapping.hpp"

namespace tarvesta_clm_sdk::venafi {
namespace {

namespace clm = tarvesta_models::scan_inventory::clm;
using clm::ClmCertificateStatus;

// 2024-01-01T00:00:00Z
constexpr std::int64_t now_seconds = 1'704'067'200;

// Counts its reads so that a test can tell whether the mapper asked for the time at all. The
// counter is mutable because now() is const.
struct CountingClock final : common::utils::Clock {
    mutable int reads = 0;
    WallTime now() const override {
        ++reads;
        // The extra 900 ms put the clock late within its second. A comparison with full precision
        // would call a certificate ending at 00:00:00 expired, while one in whole seconds would
        // not.
        return WallTime(std::chrono::seconds(now_seconds)) + std::chrono::milliseconds(900);
    }
    SteadyTime steady_now() const override { return {}; }
};

// The parse result is dereferenced unchecked, so the text must be a valid RFC 3339 time.
VenafiDateTime at(const char* text) { return VenafiDateTime{*model_types::time::OffsetDateTime::parse_rfc3339(text)}; }

// The validity runs from 2023 to 2025, around the clock's 2024-01-01, so these details alone give
// the status Issued. Issuer and subject differ and the key usage lacks keyCertSign, so neither the
// CA flag nor the self-signed flag is set. Tests rely on this neutral start and override only what
// they examine.
VenafiSdkCertificateDetails details() {
    VenafiSdkCertificateDetails d;
    d.thumbprint = "T";
    d.domain_name = "d";
    d.issuer = "CN=ca";
    d.subject = "CN=leaf";
    d.valid_from = at("2023-01-01T00:00:00Z");
    d.valid_to = at("2025-01-01T00:00:00Z");
    d.serial = "1";
    d.key_usage = "digitalSignature";
    return d;
}

VenafiSdkCertificate certificate() {
    VenafiSdkCertificate c;
    c.guid = "{g}";
    c.name = "n";
    return c;
}

// On failure this records the mapper's error text and returns an empty certificate, so the calling
// test goes on and may report further mismatches. The clock is local, so its count cannot be seen
// by callers; tests that check it make their own.
clm::ClmCertificate map(VenafiSdkCertificate c) {
    CountingClock clock;
    auto r = clm_certificate(std::move(c), clock);
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(r).value() : clm::ClmCertificate{};
}

// Without details, the members that come from them are written as null, the name lists stay empty
// and the status is unknown. Members of the outer record still come through: disabled = true
// becomes is_enabled false, and the consumers keep their order, "b" before "a".
TEST(VenafiMapping, WithoutDetails) {
    VenafiSdkCertificate c = certificate();
    c.disabled = true;
    c.consumers = {"b", "a"};
    c.custom_fields = {{"Owner", "Text", {"x", "y"}}, {"Site", "List", {}}};
    CountingClock clock;
    auto r = clm_certificate(std::move(c), clock);
    ASSERT_TRUE(r);
    // With no ValidTo to compare against, the mapper must not ask for the time.
    EXPECT_EQ(clock.reads, 0);
    std::string out;
    ASSERT_TRUE(clm::write_json(out, *r));
    EXPECT_EQ(out,
              "{\"certificate_id\":\"{g}\",\"certificate_name\":\"n\",\"thumbprint\":null,\"domain_name\":null,"
              "\"subject_alternative_names\":{\"dns\":[],\"email\":[],\"ip\":[],\"uri\":[],\"upn\":[]},"
              "\"issuer\":null,\"subject\":null,\"created_at\":null,\"valid_from\":null,\"valid_to\":null,"
              "\"status\":\"unknown\",\"key_algorithm\":null,\"signature_algorithm\":null,"
              "\"consumers\":[\"b\",\"a\"],\"serial\":null,\"renewal_eligibility\":\"not_available\","
              "\"certificate_metadata\":{\"$type\":\"venafi\",\"metadata\":[{\"name\":\"Owner\",\"type\":\"Text\","
              "\"values\":[\"x\",\"y\"]},{\"name\":\"Site\",\"type\":\"List\",\"values\":[]}]},"
              "\"analysis\":{\"is_enabled\":false,\"is_ca\":null,\"is_self_signed\":null,"
              "\"key_algorithm_crypto_policy_compliance\":null,\"signature_algorithm_crypto_policy_compliance\":null}}");
    // No custom fields is still the kind "venafi".
    EXPECT_EQ(common::json::to_json(map(certificate()).certificate_metadata), "{\"$type\":\"venafi\",\"metadata\":[]}");
}

// The rows fix the order of the rules: in process, then in error, then expired, then the
// revocation status, and Issued if nothing applies. Without details the last step gives Unknown
// instead. So a certificate with both processing flags is Pending, one that is expired and in
// error is InError, and one that is expired with a Complete revocation is Expired.
TEST(VenafiMapping, StatusRulesAndTheirPrecedence) {
    using R = VenafiSdkRevocationStatus;
    struct Case {
        const char* name;
        bool with_details;
        const char* valid_to;  // nullptr: absent
        std::optional<R> revocation;
        std::optional<std::pair<bool, bool>> processing;  // in_error, in_process
        ClmCertificateStatus expected;
    };
    // One year after the clock's time, so expiry plays no part in the rows that use it. The rows
    // near the limit work in whole seconds: 23:59:59 is 1704067199 and below now, hence expired,
    // while 00:00:00 is 1704067200 and equal to now, hence still issued. 01:00:00+01:00 is that
    // same instant and must give the same answer.
    const char* future = "2025-01-01T00:00:00Z";
    const std::vector<Case> cases = {
        {"no details", false, nullptr, std::nullopt, std::nullopt, ClmCertificateStatus::Unknown},
        {"no details, in process", false, nullptr, std::nullopt, std::pair{false, true}, ClmCertificateStatus::Pending},
        {"no details, in error", false, nullptr, std::nullopt, std::pair{true, false}, ClmCertificateStatus::InError},
        {"no details, both", false, nullptr, std::nullopt, std::pair{true, true}, ClmCertificateStatus::Pending},
        {"processing without flags", false, nullptr, std::nullopt, std::pair{false, false}, ClmCertificateStatus::Unknown},
        {"issued", true, future, std::nullopt, std::nullopt, ClmCertificateStatus::Issued},
        {"no ValidTo is issued", true, nullptr, std::nullopt, std::nullopt, ClmCertificateStatus::Issued},
        {"DiscoveredRevoked", true, future, R::DiscoveredRevoked, std::nullopt, ClmCertificateStatus::Revoked},
        {"Complete", true, future, R::Complete, std::nullopt, ClmCertificateStatus::Revoked},
        {"Confirmed", true, future, R::Confirmed, std::nullopt, ClmCertificateStatus::PendingRevocation},
        {"Pending", true, future, R::Pending, std::nullopt, ClmCertificateStatus::PendingRevocation},
        {"Unknown", true, future, R::Unknown, std::nullopt, ClmCertificateStatus::PendingRevocation},
        {"Failed", true, future, R::Failed, std::nullopt, ClmCertificateStatus::RevocationFailed},
        {"one second before now is expired over revocation", true, "2023-12-31T23:59:59Z", R::Complete, std::nullopt,
         ClmCertificateStatus::Expired},
        {"the current second is not expired", true, "2024-01-01T00:00:00Z", std::nullopt, std::nullopt,
         ClmCertificateStatus::Issued},
        {"same instant in another offset", true, "2024-01-01T01:00:00+01:00", std::nullopt, std::nullopt,
         ClmCertificateStatus::Issued},
        {"expired, in error", true, "2020-01-01T00:00:00Z", std::nullopt, std::pair{true, false},
         ClmCertificateStatus::InError},
        {"revoked, in process", true, future, R::Complete, std::pair{true, true}, ClmCertificateStatus::Pending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VenafiSdkCertificate cert = certificate();
        if (c.with_details) {
            auto d = details();
            // details() fills in a ValidTo, so it is cleared first; otherwise a row with nullptr
            // would quietly test the 2025 date.
            d.valid_to.reset();
            if (c.valid_to) d.valid_to = at(c.valid_to);
            d.revocation_status = c.revocation;
            cert.certificate_details = std::move(d);
        }
        if (c.processing) cert.processing_details = VenafiSdkProcessingDetails{c.processing->first, c.processing->second, ""};
        EXPECT_EQ(map(std::move(cert)).status, c.expected);
    }
}

// Two facts decide the flags: whether the key usage contains keyCertSign, and whether issuer
// equals subject. keyCertSign makes a certificate a CA and not self-signed, even when the names
// are equal. Without it, equal names set both flags. Both comparisons are case-sensitive: "cn=a"
// does not equal "CN=a", and "KeyCertSign" does not count as the usage, so the last row gets its
// flags from the equal names alone.
TEST(VenafiMapping, CaAndSelfSignedFlags) {
    struct Case {
        const char* issuer;
        const char* subject;
        const char* key_usage;
        bool is_ca;
        bool is_self_signed;
    };
    const std::vector<Case> cases = {
        {"CN=a", "CN=a", "keyCertSign, cRLSign", true, false},
        {"CN=a", "CN=a", "digitalSignature", true, true},
        {"CN=a", "CN=b", "digitalSignature,keyCertSign", true, false},
        {"CN=a", "CN=b", "digitalSignature", false, false},
        {"CN=a", "cn=a", "", false, false},
        {"CN=a", "CN=a", "KeyCertSign", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.issuer) + " / " + c.subject + " / " + c.key_usage);
        VenafiSdkCertificate cert = certificate();
        auto d = details();
        d.issuer = c.issuer;
        d.subject = c.subject;
        d.key_usage = c.key_usage;
        cert.certificate_details = std::move(d);
        const auto m = map(std::move(cert));
        EXPECT_EQ(m.analysis.is_ca, c.is_ca);
        EXPECT_EQ(m.analysis.is_self_signed, c.is_self_signed);
    }
}

// The key algorithm is looked up by the whole parameter set. A bare prefix, an extra ".1" or a
// trailing space finds nothing, and the result is then "other" with the key algorithm name. For
// signatures a known name wins over the OID: "RSA-SHA3-256" gives sha3 although its OID ends in
// 31, while "rsa-sha3-256" is not recognised, so that same OID decides and gives shake 256. If
// neither is known, signature_algorithm becomes the name of an "other" entry.
TEST(VenafiMapping, KeyAndSignatureAlgorithms) {
    const std::string p = "1.3.6.1.4.1.28783.10.";
    // The columns are the parameter set, key algorithm name, signature algorithm name, signature
    // OID, and the JSON expected for the key and for the signature.
    const std::vector<std::tuple<std::string, const char*, const char*, const char*, const char*, const char*>> cases = {
        {p + "1.2.4096", "RSA", "sha256WithRSAEncryption", "x", R"({"rsa":{"size":4096}})", R"({"sha":{"size":256}})"},
        {p + "2.2.1", "", "RSA-SHA3-256", "1.3.6.1.5.5.7.6.31", R"({"ec":{"size":256,"curve":"brainpool_p256r1"}})",
         R"({"sha3":{"size":256}})"},
        {p + "2.2.10", "", "rsa-sha3-256", "1.3.6.1.5.5.7.6.31", R"({"ec":{"size":256,"curve":"brainpool_p256_t1"}})",
         R"({"shake":{"size":256}})"},
        {p + "3.44448", "", "sha1WithRSAEncryption", "1.3.6.1.5.5.7.6.32", R"({"ec":{"size":456,"curve":"ed448"}})",
         R"({"shake":{"size":128}})"},
        {p + "4.65", "", "sha512WithRSAEncryption", "", R"({"ml_dsa":{"size":192,"parameter":"ml_dsa65"}})",
         R"({"sha":{"size":512}})"},
        {p + "5.1.8", "", "RSA-SHA3-224", "", R"({"slh_dsa":{"size":128,"hash":"shake"}})", R"({"sha3":{"size":224}})"},
        {p + "5.2.5", "", "RSA-SHA3-512", "", R"({"hash_slh_dsa":{"size":256,"hash":"sha2"}})",
         R"({"sha3":{"size":512}})"},
        {p + "7.2", "", "", "1.3.6.1.5.5.7.6.30",
         R"({"composite_ml_dsa":{"size":128,"parameter":"ml_dsa44","curve":null,"rsa_size":2048}})",
         R"({"shake":{"size":128}})"},
        {p + "7.11", "", "", "1.3.6.1.5.5.7.6.33",
         R"({"composite_ml_dsa":{"size":192,"parameter":"ml_dsa65","curve":"brainpool_p256r1","rsa_size":null}})",
         R"({"shake":{"size":256}})"},
        {p + "2.3.5", "", "", "1.3.6.1.5.5.7.6.34", R"({"ec":{"size":192,"curve":"s_e_c_p192_k1"}})",
         R"({"other":{"size":0,"name":"sa","curve":null}})"},
        {p, "Prefix", "", "", R"({"other":{"size":0,"name":"Prefix","curve":null}})",
         R"({"other":{"size":0,"name":"sa","curve":null}})"},
        {p + "1.1.2048.1", "More", "", "", R"({"other":{"size":0,"name":"More","curve":null}})",
         R"({"other":{"size":0,"name":"sa","curve":null}})"},
        {p + "1.1.2048 ", "Space", "", "", R"({"other":{"size":0,"name":"Space","curve":null}})",
         R"({"other":{"size":0,"name":"sa","curve":null}})"},
        {"1.2.840.113549.1.1.1", "", "", "", R"({"other":{"size":0,"name":"","curve":null}})",
         R"({"other":{"size":0,"name":"sa","curve":null}})"},
    };
    for (const auto& [pkix, name, sig_name, sig_oid, key_json, sig_json] : cases) {
        SCOPED_TRACE(pkix);
        VenafiSdkCertificate cert = certificate();
        auto d = details();
        d.pkix_parameter_set = pkix;
        d.key_algorithm_name = name;
        // This fixed text shows up as "sa" in the rows where neither the signature name nor the
        // OID is known.
        d.signature_algorithm = "sa";
        d.signature_algorithm_name = sig_name;
        d.signature_algorithm_oid = sig_oid;
        cert.certificate_details = std::move(d);
        const auto m = map(std::move(cert));
        // Both optionals are dereferenced below, so the test has to stop here if either is empty.
        ASSERT_TRUE(m.key_algorithm && m.signature_algorithm);
        EXPECT_EQ(common::json::to_json(*m.key_algorithm), key_json);
        EXPECT_EQ(common::json::to_json(*m.signature_algorithm), sig_json);
    }
}

// Adds one for each parameter set that the lookup knows: 10 + 8 + 14 + 5 + 12 + 12 + 18 = 79. Only
// the sum is checked, so a lost row shows up as a lower count without saying which one it was. A
// new row in the lookup table does not change the count until it is added to these loops.
TEST(VenafiMapping, EveryKeyRowIsKnown) {
    const std::string p = "1.3.6.1.4.1.28783.10.";
    int known = 0;
    for (const char* group : {"1.1.", "1.2."})
        for (int size : {1024, 2048, 3072, 4096, 8192}) known += key_algorithm_of(p + group + std::to_string(size)).has_value();
    for (const char* s : {"2.1.256", "2.1.384", "2.1.521", "3.25519", "3.44448", "4.44", "4.65", "4.87"})
        known += key_algorithm_of(p + s).has_value();
    for (int i = 1; i <= 14; ++i) known += key_algorithm_of(p + "2.2." + std::to_string(i)).has_value();
    for (int i = 1; i <= 5; ++i) known += key_algorithm_of(p + "2.3." + std::to_string(i)).has_value();
    for (int i = 1; i <= 12; ++i) known += key_algorithm_of(p + "5.1." + std::to_string(i)).has_value();
    for (int i = 1; i <= 12; ++i) known += key_algorithm_of(p + "5.2." + std::to_string(i)).has_value();
    for (int i = 1; i <= 18; ++i) known += key_algorithm_of(p + "7." + std::to_string(i)).has_value();
    EXPECT_EQ(known, 79);
    // The numbers just past the end of two groups must stay unknown, which shows that these groups
    // stop at 14 and 18.
    EXPECT_FALSE(key_algorithm_of(p + "2.2.15"));
    EXPECT_FALSE(key_algorithm_of(p + "7.19"));
}

// Times are converted in the order CreatedOn, ValidTo, ValidFrom, and the first failure is the one
// reported. The rows tell the order apart by giving the members different errors: in the second,
// CreatedOn is too late while both validity dates lie before 1970, so the "too far" text can only
// come from CreatedOn. In the third, ValidTo is too late and ValidFrom too early, and again the
// later error must win.
TEST(VenafiMapping, TimesFailInTheirOrder) {
    struct Case {
        const char* name;
        const char* created_on;
        const char* valid_to;
        const char* valid_from;
        const char* expected;
    };
    // The limits apply to the instant in UTC, not to the year as written.
    // 9999-12-31T23:59:59-01:00 is 00:59:59 on the first day of the year 10000 and so too late,
    // and 1969-12-31T23:59:59Z is second -1 and so too early.
    const char* before = "date/time values before 1970-01-01 00:00:00 UTC are not accepted";
    const char* after = "date/time value too far into the future";
    const std::vector<Case> cases = {
        {"CreatedOn in 1969 with good validity", "1969-12-31T23:59:59Z", "2025-01-01T00:00:00Z", "2023-01-01T00:00:00Z", before},
        {"CreatedOn past 9999 before an early ValidTo", "9999-12-31T23:59:59-01:00", "1960-01-01T00:00:00Z",
         "1960-01-01T00:00:00Z", after},
        {"ValidTo past 9999", nullptr, "9999-12-31T23:59:59-01:00", "1960-01-01T00:00:00Z", after},
        {"ValidFrom last", nullptr, "2025-01-01T00:00:00Z", "1969-12-31T23:59:59+00:00", before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VenafiSdkCertificate cert = certificate();
        // A nullptr leaves CreatedOn absent, so the validity dates are the first to be converted.
        if (c.created_on) cert.created_on = at(c.created_on);
        auto d = details();
        d.valid_to = at(c.valid_to);
        d.valid_from = at(c.valid_from);
        cert.certificate_details = std::move(d);
        CountingClock clock;
        auto r = clm_certificate(std::move(cert), clock);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected);
    }
}

// A certificate with details needs the current time just once, so its status rests on a single
// instant.
TEST(VenafiMapping, ClockReadOnceAndTimesInWholeSeconds) {
    VenafiSdkCertificate cert = certificate();
    cert.created_on = at("2024-02-29T12:00:00.999+01:00");
    cert.certificate_details = details();
    CountingClock clock;
    auto r = clm_certificate(std::move(cert), clock);
    ASSERT_TRUE(r);
    EXPECT_EQ(clock.reads, 1);
    // 12:00:00.999+01:00 is 11:00:00.999 in UTC. The fraction is cut off, not rounded; rounding
    // would give 1709204401.
    EXPECT_EQ(r->created_at->seconds(), 1'709'204'400u);
    EXPECT_EQ(r->valid_from->seconds(), 1'672'531'200u);
    EXPECT_EQ(r->thumbprint, "T");
    EXPECT_EQ(r->serial, "1");
    EXPECT_EQ(r->renewal_eligibility, clm::ClmCertificateRenewalEligibility::NotAvailable);
}

}  // namespace
}  // namespace tarvesta_clm_sdk::venafi
