/*
 * Replaces secrets in one pass from left to right, building a new string only once something
 * matches. Growing and complete texts share the same scan and differ only in whether a possible
 * beginning of a secret at the end stops it.
 */
#include "common/text/mask.hpp"

#include <algorithm>

namespace common::text {

SecretMask::SecretMask(std::vector<std::string> secrets) {
    for (auto& s : secrets)
        if (!s.empty()) secrets_.push_back(std::move(s));
    // The scan takes the first match, so this order is what makes the longest secret win.
    std::sort(secrets_.begin(), secrets_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    secrets_.erase(std::unique(secrets_.begin(), secrets_.end()), secrets_.end());
}

std::size_t SecretMask::mask(std::string& text, std::size_t from, bool complete) const {
    if (secrets_.empty()) return text.size();
    std::string out;
    std::size_t copied = 0;  // text[copied, pos) is still to be copied to out
    std::size_t pos = from;
    std::size_t open = std::string::npos;
    while (pos < text.size() && open == std::string::npos) {
        const std::string_view rest = std::string_view(text).substr(pos);
        const std::string* hit = nullptr;
        for (const auto& s : secrets_) {
            if (s.front() != rest.front()) continue;
            if (rest.starts_with(s)) {
                hit = &s;
                break;
            }
            // A longer secret that more text could complete goes first.
            if (!complete && std::string_view(s).starts_with(rest)) {
                open = pos;
                break;
            }
        }
        if (open != std::string::npos) break;
        if (hit == nullptr) {
            ++pos;
            continue;
        }
        if (out.empty()) out.reserve(text.size());
        out.append(text, copied, pos - copied);
        out += kMask;
        pos += hit->size();
        copied = pos;
    }
    // A match is never empty, so zero here means nothing was replaced and the text stays
    // untouched.
    if (copied == 0) return open == std::string::npos ? text.size() : open;
    const std::size_t kept = out.size();  // where text[copied] lands
    out.append(text, copied, std::string::npos);
    text = std::move(out);
    // Moves the stopping place into the new text. With the secret "token", "token-to" becomes
    // "***-to", and 6 - 5 + 3 = 4.
    return open == std::string::npos ? text.size() : open - copied + kept;
}

std::size_t SecretMask::apply(std::string& text, std::size_t from) const { return mask(text, from, false); }

std::string SecretMask::masked(std::string text) const {
    mask(text, 0, true);
    return text;
}

}  // namespace common::text
