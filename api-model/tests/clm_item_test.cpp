/*
 * Builds one scan result holding a CLM certificate, writes the request body through write_checked
 * and compares the whole text. The exact comparison pins the member order, the nesting of the
 * "$type" tags and the form of unset members: null for single values, [] for lists.
 */
#include <gtest/gtest.h>

#include <string>

#include "model_types/json.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"

namespace {

namespace clm = tarvesta_models::scan_inventory::clm;
using namespace tarvesta_api_model::scans;

TEST(ScanResultsRequest, ClmProviderAgentItem) {
    clm::ClmCertificate c;
    c.certificate_id = "{g}";
    c.certificate_name = "n";
    c.status = clm::ClmCertificateStatus::Issued;
    c.renewal_eligibility = clm::ClmCertificateRenewalEligibility::NotAvailable;
    // The assignment selects the alternative that writes the venafi tag; its metadata list stays
    // empty and is still written as [].
    c.certificate_metadata = clm::VenafiMetadata{};
    c.analysis.is_enabled = true;
    ScanResultsRequest body;
    // The nesting comes out as three tags, from the outside in: clm_provider_agent,
    // clm_provider_object (which also carries the provider) and certificate. The certificate is
    // moved in, so c must not be read afterwards.
    body.items.push_back(ScanResult{ClmProviderAgentScanResult{
        ClmProviderAgentScanResultDetails(clm::ClmProviderObject{clm::ClmProvider::Venafi, std::move(c)})}});
    std::string out;
    ASSERT_TRUE(model_types::time::write_checked(out, body));
    EXPECT_EQ(out,
              "{\"items\":[{\"details\":{\"$type\":\"clm_provider_agent\",\"details\":{\"$type\":\"clm_provider_object\","
              "\"provider\":\"venafi\",\"details\":{\"$type\":\"certificate\",\"certificate_id\":\"{g}\","
              "\"certificate_name\":\"n\",\"thumbprint\":null,\"domain_name\":null,\"subject_alternative_names\":"
              "{\"dns\":[],\"email\":[],\"ip\":[],\"uri\":[],\"upn\":[]},\"issuer\":null,\"subject\":null,"
              "\"created_at\":null,\"valid_from\":null,\"valid_to\":null,\"status\":\"issued\",\"key_algorithm\":null,"
              "\"signature_algorithm\":null,\"consumers\":[],\"serial\":null,\"renewal_eligibility\":\"not_available\","
              "\"certificate_metadata\":{\"$type\":\"venafi\",\"metadata\":[]},\"analysis\":{\"is_enabled\":true,"
              "\"is_ca\":null,\"is_self_signed\":null,\"key_algorithm_crypto_policy_compliance\":null,"
              "\"signature_algorithm_crypto_policy_compliance\":null}}}}}]}");
}

}  // namespace
