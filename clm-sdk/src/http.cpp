/*
 * Supplies the error texts for a reply refused by its status and for an exchange that failed in
 * transport.
 */
#include "tarvesta_clm_sdk/http.hpp"

#include "common/http/reason_phrase.hpp"
#include "common/text/utf8.hpp"

namespace tarvesta_clm_sdk::http::detail {

std::string status_error_text(const common::http::HttpResponse& response) {
    std::string text = common::text::decode_utf8_lossy(response.body);
    if (!text.empty()) return text;
    // An empty body with status 404 gives "404 " and the reason phrase, so the text is never
    // empty.
    return std::to_string(response.status) + " " + std::string(common::http::reason_phrase(response.status));
}

std::string transport_error_text(const common::http::TransportError& error) {
    if (error.kind() != common::http::TransportErrorKind::body_failed) return error.message();
    if (error.status() >= 200 && error.status() <= 299) return "failed to aggregate the data buffers from the response body";
    return "Decoding response body to bytes failed";
}

}  // namespace tarvesta_clm_sdk::http::detail
