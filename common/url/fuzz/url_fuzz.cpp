// Fuzz target: any input either fails or yields a URL whose href re-parses to
// itself and whose components put together give the href back.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/url/url.hpp"

using common::url::Url;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void check_url(const Url& u) {
    std::string rebuilt(u.scheme());
    rebuilt += ':';
    if (u.has_host()) {
        rebuilt += "//";
        rebuilt += u.username();
        if (!u.password().empty()) {
            rebuilt += ':';
            rebuilt += u.password();
        }
        if (u.has_credentials()) rebuilt += '@';
        rebuilt += u.host();
    } else if (!u.has_opaque_path() && u.pathname().starts_with("//")) {
        rebuilt += "/.";
    }
    rebuilt += u.pathname();
    if (auto q = u.query()) rebuilt += "?" + std::string(*q);
    if (auto f = u.fragment()) rebuilt += "#" + std::string(*f);
    check(rebuilt == u.href());

    auto again = Url::parse(u.href());
    check(again.has_value() && again->href() == u.href());

    auto stripped = Url::parse(common::url::strip_userinfo(u));
    check(stripped.has_value() && !stripped->has_credentials());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // An optional base follows the first tab.
    std::string_view input = in, base_text;
    if (auto tab = in.find('\t'); tab != std::string_view::npos) {
        input = in.substr(0, tab);
        base_text = in.substr(tab + 1);
    }
    auto base = Url::parse(base_text);
    if (base) check_url(*base);
    auto r = Url::parse(input, base ? &*base : nullptr);
    if (r) check_url(*r);
    // Text-level stripping never leaves credentials the parser would find.
    auto stripped = Url::parse(common::url::strip_userinfo_text(input));
    check(!stripped || !stripped->has_credentials());
    return 0;
}
