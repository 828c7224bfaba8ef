/*
 * Turns configuration text or a file into a Config. File contents are checked to be UTF-8 and
 * passed to from_str, which calls read_config_text with a writer to stderr. There the YAML is
 * parsed, its merge keys are resolved and the tree is read in the current format; if that fails,
 * the same tree is read in the legacy format and converted. Either result goes through
 * detail::finish before it is returned.
 */
#include "qnlscnr/config/config.hpp"

#include <cstdio>

#include "common/text/debug.hpp"
#include "common/text/os_error.hpp"
#include "common/text/utf8.hpp"
#include "common/utils/read_file.hpp"
#include "common/yaml/parse.hpp"
#include "qnlscnr/config/deprecated.hpp"
#include "read_text.hpp"
#include "records.hpp"

namespace qnlscnr::config {

namespace {

// Writes by length, because a string_view need not end in a null character.
void write_stderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

// The lambda spells out its reference return type: a deduced one would return a copy, and the
// reference handed to the caller would dangle.
const common::text::Uuid& OstraConnectionConfig::connection_id() const {
    return std::visit([](const auto& c) -> const common::text::Uuid& { return c.connection_id; }, get());
}

const OstraConnectionCredential& OstraConnectionConfig::credential() const {
    return std::visit([](const auto& c) -> const OstraConnectionCredential& { return c.credential; }, get());
}

common::Result<Config> Config::from_str(std::string_view text) { return detail::read_config_text(text, write_stderr); }

common::Result<Config> detail::read_config_text(std::string_view text, void (*diagnostics)(std::string_view)) {
    auto parsed = common::yaml::parse(text);
    if (!parsed) return common::fail("Invalid config file.\nError: " + parsed.error().message());
    auto merged = common::yaml::resolve_merge_keys(std::move(parsed).value());
    if (!merged) return common::fail("Merging YAML keys failed.\nError: " + merged.error().message());

    auto config = detail::read_config(*merged);
    // The current format's error goes only to `diagnostics`. When both formats fail, the returned
    // error is the legacy one, so the text explaining a fault in a current-format file is found in
    // the diagnostics.
    if (!config) {
        diagnostics("Error reading config file.\nERROR: " + config.error().message() + "\n");
        diagnostics("Trying to read legacy config file format\n");
        auto legacy = detail::read_legacy(*merged);
        if (!legacy) return common::fail("Invalid legacy config file.\nERROR: " + legacy.error().message());
        diagnostics("Found deprecated config format\n");
        // into_config consumes the legacy record, hence the move; from here both formats share one
        // path.
        config = std::move(legacy).value().into_config();
    }
    detail::finish(*config);
    return config;
}

common::Result<Config> Config::from_file(const std::filesystem::path& path) {
    // The system's own texts, without a prefix: the launcher prints them
    // and the watcher logs them.
    auto text = common::utils::read_file(path.string());
    if (!text) return common::fail(common::text::os_error_text(text.error()));
    if (!common::text::is_valid_utf8(*text)) return common::fail(std::string(common::text::kStreamNotUtf8));
    return from_str(*text);
}

}  // namespace qnlscnr::config
