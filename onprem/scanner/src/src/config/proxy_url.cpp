#include "proxy_url.hpp"

#include <cctype>

namespace qnlscnr::config::detail {

// Stand-in until the shared URL parser builds: the WHATWG steps that decide
// scheme, host and port of an http(s) URL, with the parser's failure texts.
common::Result<std::string> proxy_url_scheme(std::string_view raw) {
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    std::size_t i = 0;
    if (input.empty() || !std::isalpha(static_cast<unsigned char>(input[0])))
        return common::fail("relative URL without a base");
    while (i < input.size() && (std::isalnum(static_cast<unsigned char>(input[i])) || input[i] == '+' ||
                                input[i] == '-' || input[i] == '.'))
        ++i;
    if (i == input.size() || input[i] != ':') return common::fail("relative URL without a base");
    std::string scheme = input.substr(0, i);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https") return scheme;

    std::string_view rest = std::string_view(input).substr(i + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority, port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return common::fail("invalid IPv6 address");
        host = authority.substr(0, close + 1);
        port = authority.substr(close + 1);
        if (!port.empty() && port.front() != ':') return common::fail("invalid IPv6 address");
        if (!port.empty()) port.remove_prefix(1);
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return common::fail("empty host");
    unsigned long value = 0;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return common::fail("invalid port number");
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535) return common::fail("invalid port number");
    }
    return scheme;
}

}  // namespace qnlscnr::config::detail
