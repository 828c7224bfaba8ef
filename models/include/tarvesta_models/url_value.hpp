#pragma once
// A parsed absolute URL as a record member: common::url::Url has no empty
// state, so records hold it through this wrapper, which reads a JSON string
// that must parse as an absolute URL and writes its serialisation.

#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "common/url/url.hpp"

namespace tarvesta_models {

struct UrlValue {
    std::optional<common::url::Url> url;  // set whenever reading succeeded

    UrlValue() = default;
    UrlValue(common::url::Url u) : url(std::move(u)) {}
    const common::url::Url& get() const { return *url; }
    friend bool operator==(const UrlValue&, const UrlValue&) = default;
};

}  // namespace tarvesta_models

namespace tarvesta_models::detail {

template <class Src>
bool read_url(Src& src, std::optional<common::url::Url>& out) {
    std::string_view text;
    if (!src.read_string_view(text, common::json::msg::a_string)) return false;
    auto parsed = common::url::Url::parse(text);
    if (!parsed) return src.fail_value(common::url::to_string(parsed.error()));
    out = std::move(parsed).value();
    return true;
}

}  // namespace tarvesta_models::detail

// A URL member reads a string that parses as an absolute URL and writes its
// serialisation.
template <>
struct common::json::Codec<common::url::Url> {
    template <class Src>
    static bool read(Src& src, common::url::Url& out) {
        std::optional<common::url::Url> url;
        if (!tarvesta_models::detail::read_url(src, url)) return false;
        out = std::move(*url);
        return true;
    }
    static void write(std::string& out, const common::url::Url& v) { common::json::write_string(out, v.href()); }
};

template <>
struct common::json::Codec<tarvesta_models::UrlValue> {
    template <class Src>
    static bool read(Src& src, tarvesta_models::UrlValue& out) {
        return tarvesta_models::detail::read_url(src, out.url);
    }
    static void write(std::string& out, const tarvesta_models::UrlValue& v) {
        if (v.url) common::json::Codec<common::url::Url>::write(out, *v.url);
        else common::json::write_null(out);
    }
};

// A URL for the platform's eyes: written as its text, which has no user-info;
// read from any string, losing the user-info on the way in.
template <>
struct common::json::Codec<common::url::PublicUrl> {
    template <class Src>
    static bool read(Src& src, common::url::PublicUrl& out) {
        std::string_view text;
        if (!src.read_string_view(text, common::json::msg::a_string)) return false;
        out = common::url::PublicUrl(text);
        return true;
    }
    static void write(std::string& out, const common::url::PublicUrl& v) { common::json::write_string(out, v.text()); }
};
