#pragma once
// Nested records that a service sends as {}, null or the record itself.
//
// `deserialize_empty_object` takes the member's value whole (a syntax error
// inside stays that syntax error), then decides in this order: an object
// without members is absent, a value that reads as the record is present, null
// is absent; anything else is "object, empty object or null" at the value's
// position, whatever made the record fail. {} counts as absent even for a
// record whose members all have defaults.

#include <optional>
#include <string_view>
#include <utility>

#include "common/json/json.hpp"

namespace tarvesta_models {

inline constexpr std::string_view empty_object_expected = "object, empty object or null";

// The three forms the value can take.
enum class EmptyObjectHelper : unsigned char { EmptyObject, Record, Null };

template <class T, class Src>
bool deserialize_empty_object(Src& src, std::optional<T>& out) {
    common::json::Value whole;
    if (!src.buffer(whole)) return false;
    if (whole.kind() == common::json::Value::Kind::object && whole.members().empty()) {
        out.reset();
        return true;
    }
    common::json::detail::ErrorSink dropped;
    auto record_source = src.sub(whole, dropped);
    T record{};
    if (common::json::read_value(record_source, record)) {
        out = std::move(record);
        return true;
    }
    if (whole.is_null()) {
        out.reset();
        return true;
    }
    return src.fail_value(empty_object_expected);
}

// A record member read by that rule.
template <class T>
struct EmptyObjectOptional : std::optional<T> {
    using std::optional<T>::optional;
    using std::optional<T>::operator=;
};

}  // namespace tarvesta_models

template <class T>
struct common::json::Codec<tarvesta_models::EmptyObjectOptional<T>> {
    template <class Src>
    static bool read(Src& src, tarvesta_models::EmptyObjectOptional<T>& out) {
        return tarvesta_models::deserialize_empty_object<T>(src, static_cast<std::optional<T>&>(out));
    }
    static void write(std::string& out, const tarvesta_models::EmptyObjectOptional<T>& v) {
        if (v) common::json::write(out, *v);
        else common::json::write_null(out);
    }
};
