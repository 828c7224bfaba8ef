#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "tarvesta_models/scan_inventory/clm/clm_certificate.hpp"

namespace tarvesta_models::scan_inventory::clm {
namespace {

namespace algo = fs_scan_models::crypto_metadata::algorithm;
using fs_scan_models::crypto_metadata::Curve;

ClmCertificate bare() {
    ClmCertificate c;
    c.certificate_id = "{guid}";
    c.certificate_name = "name";
    c.renewal_eligibility = ClmCertificateRenewalEligibility::NotAvailable;
    c.analysis.is_enabled = true;
    return c;
}

TEST(ClmCertificate, EveryMemberIsWrittenAbsentOnesAsNull) {
    std::string out = "prefix";
    ASSERT_TRUE(write_json(out, bare()));
    EXPECT_EQ(out,
              "prefix{\"certificate_id\":\"{guid}\",\"certificate_name\":\"name\",\"thumbprint\":null,"
              "\"domain_name\":null,\"subject_alternative_names\":{\"dns\":[],\"email\":[],\"ip\":[],\"uri\":[],"
              "\"upn\":[]},\"issuer\":null,\"subject\":null,\"created_at\":null,\"valid_from\":null,"
              "\"valid_to\":null,\"status\":\"unknown\",\"key_algorithm\":null,\"signature_algorithm\":null,"
              "\"consumers\":[],\"serial\":null,\"renewal_eligibility\":\"not_available\","
              "\"certificate_metadata\":{\"$type\":\"none\"},\"analysis\":{\"is_enabled\":true,\"is_ca\":null,"
              "\"is_self_signed\":null,\"key_algorithm_crypto_policy_compliance\":null,"
              "\"signature_algorithm_crypto_policy_compliance\":null}}");
}

TEST(ClmCertificate, FullRecordInsideTheProviderObject) {
    ClmCertificate c = bare();
    c.thumbprint = "AB";
    c.domain_name = "a.example";
    c.subject_alternative_names = {{"a.example", "b.example"}, {"x@example"}, {"10.0.0.1"}, {"https://u"}, {"upn"}};
    c.issuer = "CN=ca";
    c.subject = "CN=a \"q\"";
    c.created_at = Time(0);
    c.valid_from = Time(1'709'208'000);
    c.valid_to = Time(253'402'300'799);
    c.status = ClmCertificateStatus::PendingRevocation;
    c.key_algorithm = algo::Ec{256, Curve(Curve::Kind::BrainpoolP256r1)};
    c.signature_algorithm = algo::Other{0, "", std::nullopt};
    c.consumers = {"app1", "app2"};
    c.serial = "01";
    c.certificate_metadata = VenafiMetadata{{{"Owner", "Text", {"me", "you"}}, {"Empty", "List", {}}}};
    c.analysis.is_ca = false;
    c.analysis.is_self_signed = true;
    c.analysis.key_algorithm_crypto_policy_compliance = ClmCryptoPolicyCompliance{false, "weak"};
    c.analysis.signature_algorithm_crypto_policy_compliance = ClmCryptoPolicyCompliance{true, std::nullopt};
    ClmProviderObject object{ClmProvider::Keyfactor, ClmProviderObjectDetails(std::move(c))};
    EXPECT_EQ(common::json::to_json(object),
              "{\"provider\":\"keyfactor\",\"details\":{\"$type\":\"certificate\",\"certificate_id\":\"{guid}\","
              "\"certificate_name\":\"name\",\"thumbprint\":\"AB\",\"domain_name\":\"a.example\","
              "\"subject_alternative_names\":{\"dns\":[\"a.example\",\"b.example\"],\"email\":[\"x@example\"],"
              "\"ip\":[\"10.0.0.1\"],\"uri\":[\"https://u\"],\"upn\":[\"upn\"]},\"issuer\":\"CN=ca\","
              "\"subject\":\"CN=a \\\"q\\\"\",\"created_at\":\"19700101T000000Z\","
              "\"valid_from\":\"20240229T120000Z\",\"valid_to\":\"99991231T235959Z\","
              "\"status\":\"pending_revocation\",\"key_algorithm\":{\"ec\":{\"size\":256,"
              "\"curve\":\"brainpool_p256r1\"}},\"signature_algorithm\":{\"other\":{\"size\":0,\"name\":\"\",\"curve\":null}},"
              "\"consumers\":[\"app1\",\"app2\"],\"serial\":\"01\",\"renewal_eligibility\":\"not_available\","
              "\"certificate_metadata\":{\"$type\":\"venafi\",\"metadata\":[{\"name\":\"Owner\",\"type\":\"Text\","
              "\"values\":[\"me\",\"you\"]},{\"name\":\"Empty\",\"type\":\"List\",\"values\":[]}]},"
              "\"analysis\":{\"is_enabled\":true,\"is_ca\":false,\"is_self_signed\":true,"
              "\"key_algorithm_crypto_policy_compliance\":{\"is_compliant\":false,\"violation_reason\":\"weak\"},"
              "\"signature_algorithm_crypto_policy_compliance\":{\"is_compliant\":true,"
              "\"violation_reason\":null}}}}");
}

TEST(ClmCertificate, MetadataKinds) {
    EXPECT_EQ(common::json::to_json(ClmCertificateMetadata(NoMetadata{})), "{\"$type\":\"none\"}");
    EXPECT_EQ(common::json::to_json(ClmCertificateMetadata(VenafiMetadata{})), "{\"$type\":\"venafi\",\"metadata\":[]}");
    EXPECT_EQ(common::json::to_json(ClmCertificateMetadata(KeyValueMetadata{{{"k", "v"}, {"a", "\n"}}})),
              "{\"$type\":\"key_value\",\"metadata\":{\"a\":\"\\n\",\"k\":\"v\"}}");
}

TEST(ClmCertificate, TimeWithoutTextFormFailsTheWholeWrite) {
    ClmCertificate c = bare();
    c.valid_to = Time(Time::max_formattable + 1);
    std::string out = "kept";
    auto r = write_json(out, c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "date/time value too far into the future");
    EXPECT_EQ(out, "kept");
}

TEST(ClmProvider, ReaderForms) {
    struct Case {
        const char* text;
        const char* expected;  // the provider's JSON name, or the error text
    };
    const std::vector<Case> cases = {
        {"\"venafi\"", "venafi"},
        {"\"app_view_x\"", "app_view_x"},
        {"{\"keyfactor\":null}", "keyfactor"},
        {"\"Venafi\"", "unknown variant `Venafi`, expected one of `venafi`, `app_view_x`, `keyfactor` at line 1 column 8"},
        {"{\"venafi\":1}", "invalid type: integer `1`, expected unit at line 1 column 11"},
        {"{\"venafi\":null,\"keyfactor\":null}", "expected value at line 1 column 14"},
        {"5", "expected value at line 1 column 1"},
        // The index form is the configuration's only.
        {"{\"0\":null}", "unknown variant `0`, expected one of `venafi`, `app_view_x`, `keyfactor` at line 1 column 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = common::json::read_plain<ClmProvider>(c.text);
        if (r) {
            EXPECT_EQ(common::json::to_json(*r), std::string("\"") + c.expected + "\"");
        } else {
            EXPECT_EQ(r.error().text(), c.expected);
        }
    }
}

TEST(ClmProvider, ReaderFromAParsedValue) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"{\"venafi\":null}", "venafi"},
        {"\"keyfactor\"", "keyfactor"},
        {"{}", "invalid value: map, expected map with a single key"},
        {"{\"venafi\":null,\"keyfactor\":null}", "invalid value: map, expected map with a single key"},
        {"[]", "invalid type: sequence, expected string or map"},
        {"{\"venafi\":true}", "invalid type: boolean `true`, expected unit"},
        {"{\"1\":null}", "unknown variant `1`, expected one of `venafi`, `app_view_x`, `keyfactor`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = common::json::parse_value(c.text);
        ASSERT_TRUE(v);
        auto r = common::json::read_buffered<ClmProvider>(*v);
        if (r) {
            EXPECT_EQ(common::json::to_json(*r), std::string("\"") + c.expected + "\"");
        } else {
            EXPECT_EQ(r.error().text(), c.expected);
        }
    }
}

}  // namespace
}  // namespace tarvesta_models::scan_inventory::clm
