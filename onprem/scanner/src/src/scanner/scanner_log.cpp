#include "qnlscnr/scanner/scanner_log.hpp"

#include <algorithm>
#include <array>

#include "common/logging/log.hpp"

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
    parts[count++] = rest;

    Level level = Level::info;
    std::string_view message = line;
    // A bare "[main]" has no level word: logged whole, as TRACE would drop it.
    if (parts[0] == "[main]" && count > 1) {
        const std::string_view word = parts[1];
        level = word == "ERROR"  ? Level::error
                : word == "WARN" ? Level::warn
                : word == "INFO" ? Level::info
                                 : Level::trace;
        message = parts[count - 1];
    }
    QNL_LOG(level, target, message);
}

}  // namespace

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

std::string mask_secrets(std::string line, const std::vector<std::string>& secrets) {
    // Longest first, so a secret that contains another is masked whole.
    std::vector<const std::string*> order;
    for (const auto& s : secrets)
        if (!s.empty()) order.push_back(&s);
    std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->size() > b->size(); });
    for (const std::string* s : order) {
        std::size_t pos = 0;
        while ((pos = line.find(*s, pos)) != std::string::npos) {
            line.replace(pos, s->size(), "***");
            pos += 3;
        }
    }
    return line;
}

}  // namespace qnlscnr::scanner

namespace qnlscnr::scanner::container {
void parse_scanner_log(std::string_view text) { relay_scanner_log("qnlscnr::scanner::container", text); }
}  // namespace qnlscnr::scanner::container

namespace qnlscnr::scanner::source_code {
void parse_scanner_log(std::string_view text) { relay_scanner_log("qnlscnr::scanner::source_code", text); }
}  // namespace qnlscnr::scanner::source_code
