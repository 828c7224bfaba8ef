#pragma once
// JSON reading and writing of the time types, the scan identifier and UUIDs,
// for every record described with common::json.
//
// Writing through common::json cannot fail, but a `Time` or `MilliTime` past
// 9999-12-31 has no text form its reader accepts: it is written as null and
// noted on this thread (common::json::write_unwritable), and whole bodies are
// written with `write_checked`, which refuses such a body.

#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "model_types/time.hpp"
#include "model_types/time_uuid.hpp"

namespace model_types::time {

// Notes whether a value without text form was written on this thread while it lived.
class TimeWriteCheck {
public:
    bool failed() const { return check_.failed(); }
    // The writing error to report when failed().
    common::Result<void> result() const {
        if (failed()) return common::fail(std::string(check_.reason()));
        return {};
    }

private:
    common::json::WriteCheck check_;
};

// Appends a whole body through its description; when it holds a time without
// text form, fails and leaves `out` as it was.
template <class T>
common::Result<void> write_checked(std::string& out, const T& body) {
    return common::json::write_checked(out, body);
}

}  // namespace model_types::time

namespace model_types::json_detail {

inline constexpr std::string_view a_uuid_string = "a UUID string";

inline bool parse_uuid(std::string_view text, common::text::Uuid& out, std::string& error) {
    auto parsed = common::text::Uuid::parse(text);
    if (!parsed) {
        error = "UUID parsing failed: " + parsed.error().message();
        return false;
    }
    out = *parsed;
    return true;
}

template <class Src>
bool read_uuid(Src& src, common::text::Uuid& out) {
    std::string_view text;
    if (!src.read_string_view(text, a_uuid_string)) return false;
    std::string error;
    if (!parse_uuid(text, out, error)) return src.fail_value(error);
    return true;
}

template <class T, class Src>
bool read_time(Src& src, T& out) {
    std::string_view text;
    if (!src.read_string_view(text, common::json::msg::a_string)) return false;
    auto parsed = T::from_iso8601(text);
    if (!parsed) return src.fail_value(model_types::time::read_error_message(text, parsed.error()));
    out = *parsed;
    return true;
}

}  // namespace model_types::json_detail

template <>
struct common::json::Codec<model_types::time::Time> {
    template <class Src>
    static bool read(Src& src, model_types::time::Time& out) {
        return model_types::json_detail::read_time(src, out);
    }
    static void write(std::string& out, const model_types::time::Time& v) {
        if (!model_types::time::write_json(out, v))
            common::json::write_unwritable(out, model_types::time::too_far_into_future_write_error);
    }
};

template <>
struct common::json::Codec<model_types::time::MilliTime> {
    template <class Src>
    static bool read(Src& src, model_types::time::MilliTime& out) {
        return model_types::json_detail::read_time(src, out);
    }
    static void write(std::string& out, const model_types::time::MilliTime& v) {
        if (!model_types::time::write_json(out, v))
            common::json::write_unwritable(out, model_types::time::too_far_into_future_write_error);
    }
};

// RFC 3339 text with any offset, held in UTC; written with "Z".
template <>
struct common::json::Codec<model_types::time::UtcTime> {
    template <class Src>
    static bool read(Src& src, model_types::time::UtcTime& out) {
        std::string_view text;
        if (!src.read_string_view(text, common::json::msg::a_string)) return false;
        auto parsed = model_types::time::UtcTime::parse_rfc3339(text);
        if (!parsed) return src.fail_value(parsed.error().text());
        out = *parsed;
        return true;
    }
    static void write(std::string& out, const model_types::time::UtcTime& v) {
        out.push_back('"');
        v.append_rfc3339(out);
        out.push_back('"');
    }
};

template <>
struct common::json::Codec<common::text::Uuid> {
    template <class Src>
    static bool read(Src& src, common::text::Uuid& out) {
        return model_types::json_detail::read_uuid(src, out);
    }
    // Map keys: two texts of one UUID (upper and lower case, braces, URN) are one key.
    static bool from_key(std::string_view key, common::text::Uuid& out, std::string& error) {
        return model_types::json_detail::parse_uuid(key, out, error);
    }
    static std::string to_key(const common::text::Uuid& v) {
        std::string out;
        v.append_to(out);
        return out;
    }
    static void write(std::string& out, const common::text::Uuid& v) {
        out.push_back('"');
        v.append_to(out);
        out.push_back('"');
    }
};

// Only version-1 UUIDs of the RFC 4122 variant are accepted.
template <>
struct common::json::Codec<time_uuid::TimeUuid> {
    template <class Src>
    static bool read(Src& src, time_uuid::TimeUuid& out) {
        common::text::Uuid uuid;
        if (!model_types::json_detail::read_uuid(src, uuid)) return false;
        auto t = time_uuid::TimeUuid::try_from(uuid);
        if (!t) return src.fail_value(t.error().text());
        out = *t;
        return true;
    }
    static void write(std::string& out, const time_uuid::TimeUuid& v) {
        out.push_back('"');
        out += v.to_string();
        out.push_back('"');
    }
};
