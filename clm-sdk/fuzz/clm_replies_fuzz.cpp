// A CLM service's reply bodies of any shape, read as the client reads them:
// a page of the certificate list and one certificate, mapped to the record
// that is posted. Each ends with a value or an error, never a crash, and a
// mapped certificate is written as valid JSON or refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "common/utils/clock.hpp"
#include "model_types/json.hpp"
#include "tarvesta_clm_sdk/http.hpp"
#include "tarvesta_clm_sdk/venafi/mapping.hpp"
#include "tarvesta_clm_sdk/venafi/records.hpp"

namespace venafi = tarvesta_clm_sdk::venafi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    common::http::HttpResponse reply;
    reply.status = 200;
    reply.body.assign(reinterpret_cast<const char*>(data), size);

    if (auto page = tarvesta_clm_sdk::http::decode_http_response<venafi::VenafiSdkListCertificatesResponse>(reply)) {
        for (const auto& c : page->certificates) (void)c.guid.size();
    } else if (page.error().message().empty()) {
        std::abort();
    }

    auto certificate = tarvesta_clm_sdk::http::decode_http_response<venafi::VenafiSdkCertificate>(reply);
    if (!certificate) {
        if (certificate.error().message().empty()) std::abort();
        return 0;
    }
    const common::utils::FakeClock clock(common::utils::Clock::WallTime(std::chrono::seconds(1'700'000'000)));
    auto mapped = venafi::clm_certificate(std::move(*certificate), clock);
    if (!mapped) {
        if (mapped.error().empty()) std::abort();
        return 0;
    }
    std::string written;
    if (!model_types::time::write_checked(written, *mapped)) return 0;
    if (!common::json::parse_value(written)) std::abort();
    return 0;
}
