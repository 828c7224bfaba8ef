/*
 * Relays the output of external scanners to the log and collects the texts that count as secrets.
 * The relay cuts the text into lines and takes the level from each line's own prefix; the two
 * parse_scanner_log functions at the end differ only in the log target. The add functions append
 * to a list owned by the caller, in several spellings of each value, and do not remove duplicates.
 */
#include "qnlscnr/scanner/scanner_log.hpp"

#include <array>
#include <cstdlib>

#include "common/logging/log.hpp"
#include "common/url/percent_encode.hpp"
#include "common/url/url.hpp"
#include "qnlscnr/config/config_value.hpp"

namespace qnlscnr::scanner {

namespace {

using common::logging::Level;

void relay_line(std::string_view target, std::string_view line) {
    // At most five parts: the first four end at the first four spaces.
    std::array<std::string_view, 5> parts;
    std::size_t count = 0;
    std::string_view rest = line;
    while (count < 4) {
        const std::size_t sp = rest.find(' ');
        if (sp == std::string_view::npos) break;
        parts[count++] = rest.substr(0, sp);
        rest.remove_prefix(sp + 1);
    }
    // Whatever follows the last split goes here unsplit, so a message keeps its own spaces.
    parts[count++] = rest;

    Level level = Level::info;
    std::string_view message = line;
    // A bare "[main]" has no level word: logged whole, as TRACE would drop it.
    if (parts[0] == "[main]" && count > 1) {
        const std::string_view word = parts[1];
        // An unknown level word becomes trace, while a line without the "[main]" prefix stays at
        // info.
        level = word == "ERROR"  ? Level::error
                : word == "WARN" ? Level::warn
                : word == "INFO" ? Level::info
                                 : Level::trace;
        // The last part is the message, wherever the splitting stopped. "[main] WARN t1 core disk
        // is full" gives five parts and the message "disk is full"; "[main] INFO done" gives three
        // and the message "done".
        message = parts[count - 1];
    }
    QNL_LOG(level, target, message);
}

}  // namespace

// The text "a\r\n\nb" is relayed as "a", an empty line and "b". A final newline adds no extra
// line, and a carriage return is cut only when a newline follows it.
void relay_scanner_log(std::string_view target, std::string_view text) {
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(nl + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        }
        relay_line(target, line);
    }
}

void add_secret_forms(std::vector<std::string>& secrets, std::string_view value) {
    if (value.empty()) return;
    for (auto& form : common::url::url_encoded_forms(value)) secrets.push_back(std::move(form));
}

void add_userinfo_forms(std::vector<std::string>& secrets, std::string_view url_text) {
    // The user name counts too: a credential goes as a whole.
    const auto info = common::url::userinfo_as_written(url_text);
    for (const std::string_view written : {info.username, info.password}) {
        if (written.empty()) continue;
        secrets.emplace_back(written);
        // The written form is added above; this adds the forms of the decoded one. For a password
        // written as p%40ss, the list gets p%40ss and then the encoded forms of p@ss.
        add_secret_forms(secrets, common::url::percent_decode(written));
    }
    // As the parser normalises it, which may keep some escapes as written.
    if (auto url = common::url::Url::parse(url_text)) {
        if (!url->username().empty()) secrets.emplace_back(url->username());
        if (!url->password().empty()) secrets.emplace_back(url->password());
    }
}

void add_inherited_secrets(std::vector<std::string>& secrets) {
    for (const auto& name : config::secret_variable_names()) {
        const char* raw = std::getenv(name.c_str());
        if (raw == nullptr) continue;
        add_secret_forms(secrets, raw);
        // The variable may hold an encoded value, so both the raw text and the resolved one are
        // listed; when they are equal the second is skipped.
        if (auto resolved = config::apply_base64_suffix(raw); resolved && *resolved != raw)
            add_secret_forms(secrets, *resolved);
    }
}

}  // namespace qnlscnr::scanner

namespace qnlscnr::scanner::container {
void parse_scanner_log(std::string_view text) { relay_scanner_log("qnlscnr::scanner::container", text); }
}  // namespace qnlscnr::scanner::container

namespace qnlscnr::scanner::source_code {
void parse_scanner_log(std::string_view text) { relay_scanner_log("qnlscnr::scanner::source_code", text); }
}  // namespace qnlscnr::scanner::source_code
