// url-parse: parses one URL per input line ("input" or "input<TAB>base") and
// prints one JSON object per line: the href and components, or the failure.
// Reads the files named on the command line, or standard input.
// Exit status: 0 when every line parsed, 1 when one did not, 2 on I/O errors.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "common/url/url.hpp"

namespace {

using common::url::Url;

void put_json_string(std::string& out, std::string_view s) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20) {
            out += "\\u00";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

void member(std::string& out, std::string_view name, std::string_view value) {
    // `out` starts as a lone brace, so a size above 1 means a member is already there and a comma
    // is due.
    if (out.size() > 1) out.push_back(',');
    put_json_string(out, name);
    out.push_back(':');
    put_json_string(out, value);
}

std::string describe(const Url& u) {
    std::string out = "{";
    member(out, "href", u.href());
    member(out, "origin", u.origin());
    member(out, "protocol", std::string(u.scheme()) + ":");
    member(out, "username", u.username());
    member(out, "password", u.password());
    member(out, "host", u.host());
    member(out, "hostname", u.hostname());
    // A URL without a port value gives an empty string, so the member is always present.
    member(out, "port", u.port() ? std::to_string(*u.port()) : "");
    member(out, "pathname", u.pathname());
    member(out, "search", u.search());
    member(out, "hash", u.hash());
    out.push_back('}');
    return out;
}

std::string failure(std::string_view text, bool of_base) {
    std::string out = "{";
    member(out, "failure", text);
    if (of_base) member(out, "of", "base");
    out.push_back('}');
    return out;
}

// Returns false when the line did not parse.
bool handle(std::string_view line) {
    // `getline` removes only the newline, so CRLF input still carries this byte.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view input = line;
    std::optional<std::string_view> base_text;
    // The first tab splits the line; later tabs stay in the base. A line ending in its only tab
    // has an empty base text, which is still parsed as a base.
    if (auto tab = line.find('\t'); tab != std::string_view::npos) {
        input = line.substr(0, tab);
        base_text = line.substr(tab + 1);
    }
    std::optional<Url> base;
    if (base_text) {
        auto b = Url::parse(*base_text);
        if (!b) {
            std::cout << failure(common::url::to_string(b.error()), true) << '\n';
            return false;
        }
        base = std::move(*b);
    }
    auto r = Url::parse(input, base ? &*base : nullptr);
    if (!r) {
        std::cout << failure(common::url::to_string(r.error()), false) << '\n';
        return false;
    }
    std::cout << describe(*r) << '\n';
    return true;
}

// `handle` stands before `&&` so that later lines are still processed after a failure.
bool run(std::istream& in) {
    bool all = true;
    std::string line;
    while (std::getline(in, line)) all = handle(line) && all;
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    bool all = true;
    if (argc == 1) return run(std::cin) ? 0 : 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << "usage: url-parse [FILE...]\n"
                         "Each line is a URL, or a URL, a tab and a base URL. Prints one JSON object per line.\n";
            return 0;
        }
        if (arg == "-") {
            all = run(std::cin) && all;
            continue;
        }
        std::ifstream file{std::string(arg)};
        // Ends the run at once with 2, even if earlier files had failing lines; their output has
        // already been printed.
        if (!file) {
            std::cerr << "url-parse: cannot open " << arg << '\n';
            return 2;
        }
        all = run(file) && all;
    }
    return all ? 0 : 1;
}
