/*
 * Converts between the service's text and the record types: a status name becomes an enumerator,
 * an RFC 3339 string becomes a VenafiDateTime, and the credentials become the JSON body that
 * authenticate() posts.
 */
#include "tarvesta_clm_sdk/venafi/records.hpp"

namespace tarvesta_clm_sdk::venafi {

namespace detail {

// Names match exactly, case included; nullopt means that none matched.
std::optional<VenafiSdkRevocationStatus> revocation_status_named(std::string_view name) {
    if (name == "DiscoveredRevoked") return VenafiSdkRevocationStatus::DiscoveredRevoked;
    if (name == "Complete") return VenafiSdkRevocationStatus::Complete;
    if (name == "Confirmed") return VenafiSdkRevocationStatus::Confirmed;
    if (name == "Pending") return VenafiSdkRevocationStatus::Pending;
    if (name == "Failed") return VenafiSdkRevocationStatus::Failed;
    return std::nullopt;
}

// The returned optional is the error text, so nullopt means success, and out is written only in
// that case.
std::optional<std::string> read_date_time(std::string_view text, VenafiDateTime& out) {
    // The service's date-times may carry white space after them.
    while (!text.empty()) {
        const char c = text.back();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') break;
        text.remove_suffix(1);
    }
    auto parsed = model_types::time::OffsetDateTime::parse_rfc3339(text);
    if (!parsed) return "invalid RFC 3339 date and time: " + parsed.error().text();
    out.value = *parsed;
    return std::nullopt;
}

}  // namespace detail

std::string write_json(const VenafiSecretCredentials& credentials) { return common::json::to_json(credentials); }

}  // namespace tarvesta_clm_sdk::venafi
