/*
 * Holds the shared value conversions of the API model: times, HTTP method names, custom metadata
 * and query strings. Parsers report bad input through their return value. Query records fill a
 * ParamMap with raw text, and encode_params escapes it once at the end.
 */
#include "korbo/api_model/base.hpp"

#include <array>

#include "common/url/percent_encode.hpp"
#include "model_types/time.hpp"
#include "korbo/operations/operation.hpp"

namespace korbo::api_model {

std::string_view to_string(TimeOutOfRange e) {
    switch (e) {
        case TimeOutOfRange::BeforeEpoch:
            return "date/times before Unix epoch (Jan. 1, 1970 00:00:00 UTC) cannot be stored as `Time`";
        case TimeOutOfRange::BeyondDateTime:
            return "`Time` value is out of range for `OffsetDateTime`";
    }
    return "";
}

common::Result<Time, TimeOutOfRange> Time::from_sys_time(std::chrono::sys_seconds t) {
    const auto s = t.time_since_epoch().count();
    // Tested before the unsigned cast, which would turn -1 into 18446744073709551615. Zero is
    // accepted.
    if (s < 0) return common::make_unexpected(TimeOutOfRange::BeforeEpoch);
    return Time(static_cast<std::uint64_t>(s));
}

namespace detail {

// An empty string means success and out is set; otherwise the string is the error and out is
// unchanged.
std::string time_read_error(std::string_view text, Time& out) {
    auto parsed = model_types::time::Time::from_iso8601(text);
    if (parsed) {
        out = Time(parsed->seconds());
        return {};
    }
    const auto& e = parsed.error();
    if (e.is_parse_error())
        return std::string(iso8601_error_prefix) + std::get<model_types::time::ParseError>(e.variant()).text();
    return std::string(to_string(TimeOutOfRange::BeforeEpoch));
}

}  // namespace detail

namespace {

// The order must match HttpMethodName::Kind, because values are cast to indexes and back: index 1
// is GET.
constexpr std::array<std::string_view, 9> standard_methods = {"OPTIONS", "GET",   "POST",    "PUT",  "DELETE",
                                                              "HEAD",    "TRACE", "CONNECT", "PATCH"};

bool is_tchar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string_view HttpMethodName::name() const {
    // Extension has to be handled before the table lookup. The view it returns points into this
    // object and must not outlive it.
    if (kind == Kind::Extension) return extension;
    return standard_methods[static_cast<std::size_t>(kind)];
}

// Matching is case-sensitive, so "get" becomes an Extension and not GET. Empty text needs its own
// test, as the character loop would let it through.
std::optional<HttpMethodName> parse_http_method(std::string_view text) {
    for (std::size_t i = 0; i < standard_methods.size(); ++i)
        if (text == standard_methods[i]) return HttpMethodName{static_cast<HttpMethodName::Kind>(i), {}};
    if (text.empty()) return std::nullopt;
    for (unsigned char c : text)
        if (!is_tchar(c)) return std::nullopt;
    return HttpMethodName{HttpMethodName::Kind::Extension, std::string(text)};
}

void CustomMetadata::url_encode(operations::ParamMap& params) const {
    // An entry replaces a parameter already stored under the same key.
    for (const auto& [k, v] : entries) params.insert_or_assign(k, v);
}

}  // namespace korbo::api_model

void common::json::Codec<korbo::api_model::Time>::write(std::string& out, const korbo::api_model::Time& v) {
    auto text = model_types::time::Time(v.seconds()).to_iso8601();
    // A time with no ISO 8601 form is written as null, which keeps the JSON well formed.
    if (!text) {
        out += "null";
        return;
    }
    common::json::write_string(out, *text);
}

namespace korbo::operations {

std::string percent_encode(std::string_view raw) { return common::url::percent_encode_component(raw); }

std::string encode_params(const ParamMap& params) {
    std::string out;
    for (const auto& [k, v] : params) {
        // The '=' makes out non-empty after the first pair, even an empty one. Key "a b" with
        // value "c&d" gives a%20b=c%26d.
        if (!out.empty()) out += '&';
        out += percent_encode(k);
        out += '=';
        out += percent_encode(v);
    }
    return out;
}

}  // namespace korbo::operations
