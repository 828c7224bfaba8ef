#include "qnlscnr/http/ostra/discovery.hpp"

#include "common/text/base64.hpp"
#include "common/url/url.hpp"

namespace qnlscnr::http::ostra {

namespace {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the trailing code point if `s` ends in well-formed UTF-8 of up
// to 3 bytes (every white-space character is below U+10000), else 0.
std::size_t last_code_point(std::string_view s, char32_t& cp) {
    const auto n = s.size();
    if (n == 0) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (b(n - 1) < 0x80) {
        cp = b(n - 1);
        return 1;
    }
    if (n >= 2 && (b(n - 2) & 0xE0) == 0xC0 && (b(n - 1) & 0xC0) == 0x80) {
        cp = (char32_t(b(n - 2) & 0x1F) << 6) | (b(n - 1) & 0x3F);
        return 2;
    }
    if (n >= 3 && (b(n - 3) & 0xF0) == 0xE0 && (b(n - 2) & 0xC0) == 0x80 && (b(n - 1) & 0xC0) == 0x80) {
        cp = (char32_t(b(n - 3) & 0x0F) << 12) | (char32_t(b(n - 2) & 0x3F) << 6) | (b(n - 1) & 0x3F);
        return 3;
    }
    return 0;
}

}  // namespace

std::string trim_base_url(std::string_view url) {
    for (;;) {
        char32_t cp = 0;
        const std::size_t len = last_code_point(url, cp);
        if (len == 0 || !is_unicode_white_space(cp)) break;
        url.remove_suffix(len);
    }
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

std::string_view user_agent() { return "Quintrel TQ Scanner/" QNL_VERSION; }

std::string_view region_segment(const std::optional<config::OstraRegion>& region) {
    if (!region) return "";
    return *region == config::OstraRegion::north_america ? "na/" : "eu/";
}

std::string discovery_url(std::string_view base_url, const std::optional<config::OstraRegion>& region,
                          std::string_view operation_path) {
    std::string url;
    const auto segment = region_segment(region);
    url.reserve(base_url.size() + discovery_path.size() + segment.size() + operation_path.size());
    url.append(base_url).append(discovery_path).append(segment).append(operation_path);
    return url;
}

common::Result<void> check_request_uri(std::string_view url) {
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(ch) != std::string_view::npos)
            return common::fail("invalid uri character");
    }
    auto parsed = common::url::Url::parse(url);
    if (!parsed) return common::fail(std::string(common::url::to_string(parsed.error())));
    return {};
}

std::string basic_authorization(std::string_view connection_id, std::string_view api_key) {
    std::string credentials;
    credentials.reserve(connection_id.size() + 1 + api_key.size());
    credentials.append(connection_id);
    credentials.push_back(':');
    credentials.append(api_key);
    return "Basic " + common::text::base64_encode(credentials);
}

}  // namespace qnlscnr::http::ostra
