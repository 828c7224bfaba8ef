// Generated cryptographic policies, read on the plain route and written after
// the caller's tag, against a Boost.JSON DOM parse and serialise of the same
// bytes in the same run. Four mixes of 10,000 policies: without FPE options,
// with the basic form, with described formats (data-part trees to depth 20)
// and with version-2 formats. Reading takes one policy at a time and drops
// it, so peak RSS stays flat; a second pass keeps the records for writing.
// Last, one chain of repeated parts 16 and 120 levels deep: time per byte.
#include <boost/json/src.hpp>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "policy_texts.hpp"
#include "model_types/public_/cryptographic_policy.hpp"

namespace {

// The nesting of the FPE trees is beyond Boost.JSON's default depth of 32.
boost::json::value dom_parse(const std::string& text) {
    boost::json::parse_options options;
    options.max_depth = 200;
    return boost::json::parse(text, {}, options);
}

namespace pt = model_types::public_;
using json_bench::Clock;
using json_bench::peak_rss_kb;
using json_bench::seconds_since;
using json_bench::policy_text;

struct Figures {
    double read_s = 0, dom_read_s = 0, write_s = 0, dom_write_s = 0;
    long rss_tenth_kb = 0, rss_end_kb = 0;
    std::size_t bytes = 0;
};

bool run(const std::vector<std::string>& texts, Figures& f) {
    for (const auto& t : texts) f.bytes += t.size();
    // Interleaved rounds, medians of 5: load changes touch both sides alike.
    std::vector<double> reads, dom_reads, writes, dom_writes;
    for (int round = 0; round < 5; ++round) {
        auto t0 = Clock::now();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto r = pt::read_cryptographic_policy(texts[i]);
            if (!r) {
                std::fprintf(stderr, "a generated policy did not read: %s\n", r.error().text().c_str());
                return false;
            }
            if (round == 0 && i == texts.size() / 10) f.rss_tenth_kb = peak_rss_kb();
        }
        reads.push_back(seconds_since(t0));
        if (round == 0) f.rss_end_kb = peak_rss_kb();
        t0 = Clock::now();
        for (const auto& t : texts) {
            boost::json::value v = dom_parse(t);
            if (v.is_null()) return false;
        }
        dom_reads.push_back(seconds_since(t0));
    }
    std::vector<pt::CryptographicPolicy> policies;
    std::vector<boost::json::value> doms;
    for (const auto& t : texts) {
        policies.push_back(*pt::read_cryptographic_policy(t));
        doms.push_back(dom_parse(t));
    }
    std::size_t sink = 0;
    for (int round = 0; round < 5; ++round) {
        std::string out;
        auto t0 = Clock::now();
        for (const auto& p : policies) {
            out.clear();
            pt::write_cryptographic_policy(out, p, "$type", "kvx_account_cryptographic_policy");
            sink += out.size();
        }
        writes.push_back(seconds_since(t0));
        t0 = Clock::now();
        for (const auto& d : doms) sink += boost::json::serialize(d).size();
        dom_writes.push_back(seconds_since(t0));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    f.read_s = median(reads);
    f.dom_read_s = median(dom_reads);
    f.write_s = median(writes);
    f.dom_write_s = median(dom_writes);
    return sink != 0;
}

// One policy whose options hold a chain of `depth` repeated parts.
std::string chain(int depth) {
    std::string part = R"({"min_length":1,"max_length":9,"char_set":[["0","9"]]})";
    for (int i = 1; i < depth; ++i)
        part = R"({"multiple":)" + part + R"(,"min_repetitions":1,"max_length":64})";
    return R"({"aes":{"fpe":{"format":)" + part + "}}}";
}

double seconds_per_byte(const std::string& text) {
    const int n = static_cast<int>(2'000'000 / text.size()) + 1;
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            if (!pt::read_cryptographic_policy(text)) return -1;
        rounds.push_back(seconds_since(t0) / (static_cast<double>(n) * static_cast<double>(text.size())));
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[2];
}

}  // namespace

int main() {
    const char* names[] = {"without FPE", "basic FPE", "described FPE trees (depth 2-20)", "version-2 FPE"};
    const double read_goal[] = {1.0, 0.5, 0.5, 0.5};
    bool ok = true;
    for (int mix = 0; mix < 4; ++mix) {
        std::mt19937 rng(16 + mix);
        std::vector<std::string> texts;
        for (int i = 0; i < 10'000; ++i) texts.push_back(policy_text(rng, mix));
        Figures f;
        if (!run(texts, f)) return 1;
        std::printf("10000 policies %s, %.1f MB\n", names[mix], static_cast<double>(f.bytes) / 1e6);
        std::printf("  read:  ours %.1f ms, Boost.JSON parse %.1f ms, ratio %.2f (target >= %.1f)\n", f.read_s * 1e3,
                    f.dom_read_s * 1e3, f.dom_read_s / f.read_s, read_goal[mix]);
        std::printf("  write: ours %.1f ms, Boost.JSON serialise %.1f ms, ratio %.2f (target >= 1.0)\n",
                    f.write_s * 1e3, f.dom_write_s * 1e3, f.dom_write_s / f.write_s);
        std::printf("  peak RSS after 10%% of the reads %ld kB, after all %ld kB\n", f.rss_tenth_kb, f.rss_end_kb);
    }
    const double shallow = seconds_per_byte(chain(16));
    const double deep = seconds_per_byte(chain(120));
    if (shallow < 0 || deep < 0) {
        std::fprintf(stderr, "a chain did not read\n");
        ok = false;
    }
    std::printf("repeated-part chain: %.2f ns/byte at depth 16, %.2f ns/byte at depth 120, ratio %.2f (target <= 2.0)\n",
                shallow * 1e9, deep * 1e9, deep / shallow);
    return ok ? 0 : 1;
}
