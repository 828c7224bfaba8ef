#include "tarvesta_clm_sdk/http.hpp"

#include "common/http/reason_phrase.hpp"
#include "common/text/utf8.hpp"

namespace tarvesta_clm_sdk::http::detail {

std::string status_error_text(const common::http::HttpResponse& response) {
    std::string text = common::text::decode_utf8_lossy(response.body);
    if (!text.empty()) return text;
    return std::to_string(response.status) + " " + std::string(common::http::reason_phrase(response.status));
}

}  // namespace tarvesta_clm_sdk::http::detail
