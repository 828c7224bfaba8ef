// URL parsing throughput over the conformance inputs and over plain http(s)
// URLs, against a baseline that only copies each input into a string; and a
// check that a plain URL costs no allocation beyond its href buffer.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "common/text/utf8.hpp"
#include "common/url/url.hpp"
#include "qnl_paths.hpp"

namespace {
std::size_t g_allocations = 0;
}

// Counting allocator for the whole binary.
void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using common::url::Url;
using Clock = std::chrono::steady_clock;

struct Case {
    std::string input;
    std::optional<std::string> base;
};

using common::text::append_utf8;

// Decodes the JSON string starting at text[i] (the opening quote).
std::string json_string(const std::string& text, std::size_t i) {
    std::string out;
    auto hex4 = [&](std::size_t at) { return static_cast<unsigned>(std::stoul(text.substr(at, 4), nullptr, 16)); };
    for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        char e = text[++i];
        switch (e) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'u': {
                unsigned cp = hex4(i + 1);
                i += 4;
                if (cp >= 0xD800 && cp < 0xDC00 && text.compare(i + 1, 2, "\\u") == 0) {
                    unsigned lo = hex4(i + 3);
                    if (lo >= 0xDC00 && lo < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        i += 6;
                    }
                }
                append_utf8(out, cp);
                break;
            }
            default: out.push_back(e);
        }
    }
    return out;
}

// The suite's file has one member per line; inputs and bases are all we need.
const std::string SUITE = std::string(QNL_TESTDATA_DIR) + "/whatwg-url/urltestdata.json";

std::vector<Case> load_suite() {
    std::ifstream in(SUITE);
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        auto key = line.find_first_not_of(' ');
        if (key == std::string::npos) continue;
        auto value_at = [&](std::string_view name) -> std::size_t {
            if (line.compare(key, name.size(), name) != 0) return std::string::npos;
            auto v = line.find_first_not_of(' ', key + name.size());
            return v != std::string::npos && line[v] == '"' ? v : std::string::npos;
        };
        if (auto v = value_at("\"input\":"); v != std::string::npos) {
            cases.push_back({json_string(line, v), std::nullopt});
        } else if (auto b = value_at("\"base\":"); b != std::string::npos && !cases.empty()) {
            cases.back().base = json_string(line, b);
        }
    }
    return cases;
}

template <class F>
double seconds_per_round(int rounds, F&& f) {
    auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) f();
    return std::chrono::duration<double>(Clock::now() - start).count() / rounds;
}

const std::vector<std::string> PLAIN = {
    "https://platform.example.com/api/v1/discovery/eu/scans?limit=1",
    "https://platform.example.com",
    "http://Example.COM:8080/a/b/../c/./d?x=1&y=2#frag",
    "https://user:secret@vault.example.org:8443/sys/v1/session/auth",
    "https://10.1.2.3:443/crypto/v1/keys?limit=100&sort=name:asc",
    "http://[2001:db8::1]:8080/health",
    "HTTPS://GIT.EXAMPLE.NET/team/tools.git",
    "https://tpp.example.com/vedsdk/certificates/?limit=1000&offset=2000",
};

}  // namespace

int main() {
    const std::vector<Case> suite = load_suite();
    if (suite.empty()) {
        std::fprintf(stderr, "no conformance inputs found in %s\n", SUITE.c_str());
        return 2;
    }
    // Bases parsed once, outside the timing.
    std::vector<std::optional<Url>> bases;
    for (const auto& c : suite) {
        if (c.base) {
            auto b = Url::parse(*c.base);
            bases.push_back(b ? std::optional<Url>(*b) : std::nullopt);
        } else {
            bases.emplace_back();
        }
    }

    std::size_t sink = 0;
    const int rounds = 400;
    double suite_parse = seconds_per_round(rounds, [&] {
        for (std::size_t i = 0; i < suite.size(); ++i) {
            auto r = Url::parse(suite[i].input, bases[i] ? &*bases[i] : nullptr);
            sink += r ? r->href().size() : 1;
        }
    });
    double suite_copy = seconds_per_round(rounds, [&] {
        for (const auto& c : suite) {
            std::string s(c.input);
            sink += s.size();
        }
    });
    double plain_parse = seconds_per_round(rounds * 50, [&] {
        for (const auto& p : PLAIN) {
            auto r = Url::parse(p);
            sink += r ? r->href().size() : 1;
        }
    });
    double plain_copy = seconds_per_round(rounds * 50, [&] {
        for (const auto& p : PLAIN) {
            std::string s(p);
            sink += s.size();
        }
    });

    std::printf("conformance inputs: %zu\n", suite.size());
    std::printf("  parse: %.0f URLs/s   copy baseline: %.0f URLs/s   parse/copy time ratio: %.1f\n",
                suite.size() / suite_parse, suite.size() / suite_copy, suite_parse / suite_copy);
    std::printf("plain http(s) URLs: %zu\n", PLAIN.size());
    std::printf("  parse: %.0f URLs/s   copy baseline: %.0f URLs/s   parse/copy time ratio: %.1f\n",
                PLAIN.size() / plain_parse, PLAIN.size() / plain_copy, plain_parse / plain_copy);

    // A plain URL may allocate its href buffer and nothing else (none when
    // the href fits the string's inline buffer).
    bool ok = true;
    auto base = Url::parse("https://platform.example.com/api/v1/");
    for (const auto& p : PLAIN) {
        std::size_t before = g_allocations;
        std::size_t len;
        {
            auto r = Url::parse(p);
            len = r ? r->href().size() : 0;
        }
        std::size_t used = g_allocations - before;
        std::size_t allowed = len > 15 ? 1 : 0;
        std::printf("  allocations %zu (allowed %zu): %s\n", used, allowed, p.c_str());
        ok = ok && used <= allowed;
    }
    {
        std::size_t before = g_allocations;
        auto r = base->join("discovery/eu/scans?limit=1");
        std::size_t used = g_allocations - before;
        std::printf("  allocations %zu (allowed 1): join of a relative path\n", used);
        ok = ok && r && used <= 1;
    }
    std::printf("allocation check: %s\n", ok ? "OK" : "FAILED");
    std::fprintf(stderr, "%s", sink == 42 ? "." : "");
    return ok ? 0 : 1;
}
