/*
 * Resolves setting values to text and compares them. get_blocking takes the text from the setting
 * itself, a file or an environment variable, then apply_base64_suffix decodes it if it ends in the
 * base64 marker. Creating an environment setting also records the variable's name in a
 * process-wide registry guarded by a mutex, which secret_variable_names copies out. File settings
 * are equal when their paths have the same components.
 */
#include "qnlscnr/config/config_value.hpp"
#include "qnlscnr/config/path_equality.hpp"

#include <cstdlib>
#include <mutex>
#include <set>

#include "common/text/base64.hpp"
#include "common/text/debug.hpp"
#include "common/text/os_error.hpp"
#include "common/text/utf8.hpp"
#include "white_space.hpp"
#include "common/utils/read_file.hpp"

namespace qnlscnr::config {

namespace {

constexpr std::string_view kBase64Suffix = " | base64";

// `s` must be valid UTF-8.
void trim_end_white_space(std::string& s) {
    // `keep` is the end of the last character that is not white space: for "ab \n" it stops at 2.
    // Whole code points are stepped over, so wider Unicode spaces are trimmed without cutting a
    // character in half.
    std::size_t keep = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        const auto step = common::text::decode_utf8_step(s, pos);
        pos += step.length;
        if (step.code_point < 0 || !detail::is_white_space(static_cast<char32_t>(step.code_point))) keep = pos;
    }
    s.resize(keep);
}

common::Result<std::string> read_file(const std::string& path) {
    auto failure = [&](std::string reason) {
        return common::fail("Error reading '" + common::text::debug_quote(path) + "'. Reason: " + reason);
    };
    auto content = common::utils::read_file(path);
    if (!content) return failure(common::text::os_error_text(content.error()));
    if (!common::text::is_valid_utf8(*content)) return failure(std::string(common::text::kStreamNotUtf8));
    return std::move(content).value();
}

// Every variable name a setting has named; only ever grows.
struct SecretVariables {
    std::mutex mutex;
    std::set<std::string> names;
};

// A function-local static is built on first use and its initialisation is thread-safe, so settings
// may be created from several threads or during static initialisation.
SecretVariables& secret_variables() {
    static SecretVariables registry;
    return registry;
}

common::Result<std::string> read_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return common::fail("environment variable not found");
    // Copied at once, because the buffer getenv returns may be changed by a later change to the
    // environment.
    std::string value(v);
    // The value itself may be the secret: never echo it.
    if (!common::text::is_valid_utf8(value)) return common::fail("environment variable was not valid unicode");
    return value;
}

// Paths equal as paths: repeated and trailing separators and "." components
// after the first make no difference.
std::vector<std::string_view> path_components(std::string_view p) {
    // "/a//./b/" gives "/", "a", "b", the same as "/a/b". The views point into `p`, which must
    // outlive them. ".." is kept as an ordinary component, and links are not followed.
    std::vector<std::string_view> out;
    if (!p.empty() && p.front() == '/') out.push_back("/");
    std::size_t i = 0;
    bool first = true;
    while (i < p.size()) {
        if (p[i] == '/') {
            ++i;
            continue;
        }
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        const std::string_view c = p.substr(i, j - i);
        // Only a "." that opens a relative path is kept, so "./a" differs from "a" while "a/./b"
        // equals "a/b".
        const bool leading = first && out.empty();
        if (c != "." || leading) out.push_back(c);
        first = false;
        i = j;
    }
    return out;
}

}  // namespace

common::Result<std::string> apply_base64_suffix(std::string raw) {
    // The size test comes first, as the subtraction would wrap for shorter text. The marker must
    // be the very end of the text; anything else is returned unchanged.
    if (raw.size() < kBase64Suffix.size() || std::string_view(raw).substr(raw.size() - kBase64Suffix.size()) != kBase64Suffix)
        return raw;
    auto decoded = common::text::base64_decode_setting(std::string_view(raw).substr(0, raw.size() - kBase64Suffix.size()));
    if (!decoded) return common::fail(std::string(common::text::kBase64SettingError));
    std::string text(decoded->begin(), decoded->end());
    // Must come before the trim, which requires valid UTF-8. Only decoded text is trimmed:
    // "YWJjCg== | base64" gives "abc" without its newline.
    if (auto bad = common::text::validate_utf8(text)) return common::fail(bad->message());
    trim_end_white_space(text);
    return text;
}

ConfigValue ConfigValue::env_var(std::string name) {
    auto& registry = secret_variables();
    {
        const std::lock_guard lock(registry.mutex);
        // `name` is copied here because it is moved into the value after the lock is released.
        registry.names.insert(name);
    }
    return ConfigValue(Kind::env_var, std::move(name));
}

std::vector<std::string> secret_variable_names() {
    auto& registry = secret_variables();
    const std::lock_guard lock(registry.mutex);
    // The copy is made before the guard releases the mutex, so callers get a consistent, sorted
    // list without duplicates.
    return {registry.names.begin(), registry.names.end()};
}

common::Result<std::string> ConfigValue::get_blocking() const {
    // Starts as a failure, so an unspecified setting falls through the switch and returns this
    // error.
    common::Result<std::string> raw = common::fail("Value not specified");
    switch (kind_) {
        case Kind::value: raw = source_; break;
        case Kind::file:
            if (!common::text::is_valid_utf8(source_)) return common::fail("invalid path string");
            raw = read_file(source_);
            break;
        case Kind::env_var: raw = read_env(source_); break;
        case Kind::unspecified: break;
    }
    if (!raw) return raw;
    return apply_base64_suffix(std::move(raw).value());
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

bool operator==(const ConfigValue& a, const ConfigValue& b) {
    // Values of different kinds are never equal, even with the same text: the literal "a" is not
    // the file "a".
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == ConfigValue::Kind::file) return same_path(a.source_, b.source_);
    return a.source_ == b.source_;
}

}  // namespace qnlscnr::config
