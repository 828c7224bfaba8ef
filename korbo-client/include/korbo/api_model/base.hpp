#pragma once
// Hand-made base types of the key-management API model: bytes in Base64 or
// as byte arrays, times to the second, HTTP method names, custom metadata.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json/json.hpp"
#include "common/text/base64.hpp"
#include "common/utils/result.hpp"

namespace korbo::operations {
// Query pairs of one request: one value per key, order unspecified.
using ParamMap = std::unordered_map<std::string, std::string>;
}  // namespace korbo::operations

namespace korbo::api_model {

// Bytes: standard Base64 text (strict) or an array of byte values.
struct Blob {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Blob&, const Blob&) = default;
};

// Bytes as Base64 text, decoded leniently (both alphabets, line breaks skipped).
struct Base64 {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Base64&, const Base64&) = default;
};

enum class TimeOutOfRange { BeforeEpoch, BeyondDateTime };
std::string_view to_string(TimeOutOfRange e);

// Whole seconds since 1970-01-01 00:00:00 UTC; text form 20240131T235959Z.
class Time {
public:
    constexpr Time() = default;
    constexpr explicit Time(std::uint64_t seconds) : seconds_(seconds) {}
    // From a date-time with an offset: its Unix time in whole seconds.
    static common::Result<Time, TimeOutOfRange> from_sys_time(std::chrono::sys_seconds t);
    constexpr std::uint64_t seconds() const { return seconds_; }
    friend constexpr auto operator<=>(const Time&, const Time&) = default;

private:
    std::uint64_t seconds_ = 0;
};

inline constexpr std::string_view iso8601_error_prefix = "expected date/time in ISO-8601 format: ";

struct HttpMethodName {
    enum class Kind { Options, Get, Post, Put, Delete, Head, Trace, Connect, Patch, Extension };
    Kind kind = Kind::Get;
    std::string extension;  // Extension only
    std::string_view name() const;
    friend bool operator==(const HttpMethodName&, const HttpMethodName&) = default;
};
// The standard method written exactly so, else an extension method; nullopt
// for an empty name or one with a non-token character.
std::optional<HttpMethodName> parse_http_method(std::string_view text);

// Custom metadata of a security object, or a filter on it.
struct CustomMetadata {
    std::map<std::string, std::string> entries;
    // Adds every pair; a key already in the map takes the metadata's value.
    void url_encode(operations::ParamMap& params) const;
    friend bool operator==(const CustomMetadata&, const CustomMetadata&) = default;
};

namespace detail {
inline constexpr std::string_view base64_hyphen = "base64-encoded string";
inline constexpr std::string_view base64_plain = "base64 encoded string";
std::string time_read_error(std::string_view text, Time& out);  // empty: read
}  // namespace detail

}  // namespace korbo::api_model

template <>
struct common::json::Codec<korbo::api_model::Blob> {
    template <class Src>
    static bool read(Src& src, korbo::api_model::Blob& out) {
        // Blobs carry key material: what is found in one is never quoted,
        // whether or not its member is marked secret.
        src.begin_secret();
        const bool ok = read_any(src, out);
        src.end_secret();
        return ok;
    }
    template <class Src>
    static bool read_any(Src& src, korbo::api_model::Blob& out) {
        namespace d = korbo::api_model::detail;
        const auto kind = src.peek_kind();
        if (kind == common::json::detail::ValueKind::array) return common::json::read_value(src, out.bytes);
        if (kind != common::json::detail::ValueKind::string) return src.fail_expecting(d::base64_hyphen);
        std::string_view text;
        if (!src.read_string_view(text, d::base64_hyphen)) return false;
        auto bytes = common::text::base64_decode_strict(text);
        if (!bytes) return src.fail_value(msg::invalid_value(found::hidden_string(), d::base64_plain));
        out.bytes = std::move(*bytes);
        return true;
    }
    static void write(std::string& out, const korbo::api_model::Blob& v) {
        common::json::write_string(out, common::text::base64_encode(v.bytes));
    }
};

template <>
struct common::json::Codec<korbo::api_model::Base64> {
    template <class Src>
    static bool read(Src& src, korbo::api_model::Base64& out) {
        std::string_view text;
        if (!src.read_string_view(text, msg::a_string)) return false;
        auto bytes = common::text::base64_decode_lenient(text);
        if (!bytes)
            return src.fail_value(msg::invalid_value(found::hidden_string(), korbo::api_model::detail::base64_plain));
        out.bytes = std::move(*bytes);
        return true;
    }
    static void write(std::string& out, const korbo::api_model::Base64& v) {
        common::json::write_string(out, common::text::base64_encode(v.bytes));
    }
};

template <>
struct common::json::Codec<korbo::api_model::Time> {
    template <class Src>
    static bool read(Src& src, korbo::api_model::Time& out) {
        std::string_view text;
        if (!src.read_string_view(text, msg::a_string)) return false;
        const std::string error = korbo::api_model::detail::time_read_error(text, out);
        if (!error.empty()) return src.fail_value(error);
        return true;
    }
    static void write(std::string& out, const korbo::api_model::Time& v);
};

template <>
struct common::json::Codec<korbo::api_model::HttpMethodName> {
    template <class Src>
    static bool read(Src& src, korbo::api_model::HttpMethodName& out) {
        std::string_view text;
        if (!src.read_string_view(text, msg::a_string)) return false;
        auto m = korbo::api_model::parse_http_method(text);
        if (!m) return src.fail_value("invalid HTTP method");
        out = std::move(*m);
        return true;
    }
    static void write(std::string& out, const korbo::api_model::HttpMethodName& v) {
        common::json::write_string(out, v.name());
    }
};

template <>
struct common::json::Codec<korbo::api_model::CustomMetadata> {
    template <class Src>
    static bool read(Src& src, korbo::api_model::CustomMetadata& out) {
        return common::json::read_value(src, out.entries);
    }
    static void write(std::string& out, const korbo::api_model::CustomMetadata& v) {
        common::json::write_value(out, v.entries);
    }
};
