// The key-management API's cryptographic policy: 10,000 generated policies
// (without FPE options, with described formats, with version-2 formats) read
// on the text route and written compactly, and the conversion the KVX scan
// makes (API write, platform read, platform tagged write), against a
// Boost.JSON DOM parse and serialise of the same bytes in the same run. Last,
// time per byte of an FPE object whose every node carries the members of
// every form, against a plain tree of about the same size.
#include <boost/json/src.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "korbo/api_model/generated/crypto_policy.hpp"
#include "model_types/public_/cryptographic_policy.hpp"
#include "policy_texts.hpp"

namespace {

// The nesting of the FPE trees is beyond Boost.JSON's default depth of 32.
boost::json::value dom_parse(const std::string& text) {
    boost::json::parse_options options;
    options.max_depth = 200;
    return boost::json::parse(text, {}, options);
}

namespace gen = korbo::api_model::generated;
namespace pt = model_types::public_;
using json_bench::Clock;
using json_bench::seconds_since;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Five interleaved rounds of each phase; the medians.
template <class... F>
std::vector<double> rounds(F&&... phases) {
    std::vector<std::vector<double>> times(sizeof...(F));
    for (int round = 0; round < 5; ++round) {
        std::size_t i = 0;
        ((times[i++].push_back([&] {
             const auto t0 = Clock::now();
             phases();
             return seconds_since(t0);
         }())),
         ...);
    }
    std::vector<double> out;
    for (auto& t : times) out.push_back(median(t));
    return out;
}

// Every node holds an encrypted part's and a literal's members that fail,
// and the three compound forms; only "or" holds what fits.
std::string every_form(int depth) {
    if (depth == 0) return R"({"literal":["x"]})";
    const std::string child = every_form(depth - 1);
    return R"({"min_length":1,"max_length":2,"char_set":"x","literal":[1],"or":[)" + child +
           R"(],"concat":[{"literal":["y"]}],"multiple":{"literal":["z"]},"constraints":{"num_gt":1}})";
}
// One concatenation of literals and encrypted parts, about `bytes` long.
std::string plain_tree(std::size_t bytes) {
    std::string part = R"({"concat":[{"literal":["x"]})";
    while (part.size() < bytes)
        part += R"(,{"literal":["y","z"]},{"min_length":1,"max_length":2,"char_set":[["0","9"]]})";
    return part + "]}";
}

double ns_per_byte(const std::string& format) {
    const std::string text = R"({"aes":{"fpe":{"format":)" + format + "}}}";
    const int n = static_cast<int>(2'000'000 / text.size()) + 1;
    bool ok = true;
    const auto t = rounds([&] {
        for (int i = 0; i < n; ++i) ok = ok && gen::read_cryptographic_policy(text).has_value();
    });
    return ok ? t[0] * 1e9 / (static_cast<double>(n) * static_cast<double>(text.size())) : -1;
}

}  // namespace

int main() {
    const int mixes[] = {0, 2, 3};
    const char* names[] = {"without FPE", "with described FPE trees (depth 2-20)", "with version-2 FPE"};
    const double read_goal[] = {1.0, 0.5, 0.5};
    for (int m = 0; m < 3; ++m) {
        std::mt19937 rng(20 + m);
        std::vector<std::string> texts;
        std::size_t bytes = 0;
        for (int i = 0; i < 10'000; ++i) {
            texts.push_back(json_bench::policy_text(rng, mixes[m]));
            bytes += texts.back().size();
        }
        std::vector<gen::CryptographicPolicy> policies;
        std::vector<boost::json::value> doms;
        for (const auto& t : texts) {
            auto r = gen::read_cryptographic_policy(t);
            if (!r) {
                std::fprintf(stderr, "a generated policy did not read: %s\n", r.error().text().c_str());
                return 1;
            }
            policies.push_back(std::move(*r));
            doms.push_back(dom_parse(t));
        }
        std::size_t sink = 0;
        bool ok = true;
        const auto t = rounds(
            [&] {
                for (const auto& text : texts) ok = ok && gen::read_cryptographic_policy(text).has_value();
            },
            [&] {
                for (const auto& text : texts) sink += dom_parse(text).is_object();
            },
            [&] {
                std::string out;
                for (const auto& p : policies) {
                    out.clear();
                    gen::write_cryptographic_policy(out, p);
                    sink += out.size();
                }
            },
            [&] {
                for (const auto& d : doms) sink += boost::json::serialize(d).size();
            },
            [&] {
                std::string api, tagged;
                for (const auto& p : policies) {
                    api.clear();
                    tagged.clear();
                    gen::write_cryptographic_policy(api, p);
                    auto platform = pt::read_cryptographic_policy(api);
                    ok = ok && platform.has_value();
                    if (platform)
                        pt::write_cryptographic_policy(tagged, *platform, "$type", "kvx_account_cryptographic_policy");
                    sink += tagged.size();
                }
            },
            [&] {
                for (const auto& text : texts) sink += boost::json::serialize(dom_parse(text)).size();
            });
        if (!ok || sink == 0) {
            std::fprintf(stderr, "a phase failed\n");
            return 1;
        }
        std::printf("10000 API policies %s, %.1f MB\n", names[m], static_cast<double>(bytes) / 1e6);
        std::printf("  read:       ours %.1f ms, Boost.JSON parse %.1f ms, ratio %.2f (target >= %.1f)\n", t[0] * 1e3,
                    t[1] * 1e3, t[1] / t[0], read_goal[m]);
        std::printf("  write:      ours %.1f ms, Boost.JSON serialise %.1f ms, ratio %.2f (target >= 1.0)\n",
                    t[2] * 1e3, t[3] * 1e3, t[3] / t[2]);
        std::printf("  conversion: ours %.1f ms, Boost.JSON parse and serialise %.1f ms, ratio %.2f (target >= 0.5)\n",
                    t[4] * 1e3, t[5] * 1e3, t[5] / t[4]);
    }
    const std::string every = every_form(40);
    const std::string plain = plain_tree(every.size());
    const double every_ns = ns_per_byte(every);
    const double plain_ns = ns_per_byte(plain);
    if (every_ns < 0 || plain_ns < 0) {
        std::fprintf(stderr, "an FPE tree did not read\n");
        return 1;
    }
    std::printf("FPE object with every form's members at each of 40 levels (%zu bytes): %.2f ns/byte; plain tree (%zu "
                "bytes): %.2f ns/byte; ratio %.2f (target <= 2.0)\n",
                every.size(), every_ns, plain.size(), plain_ns, every_ns / plain_ns);
    return 0;
}
