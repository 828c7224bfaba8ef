// 10,000 generated cryptographic policies: read on the plain route and
// written after the caller's tag, against a Boost.JSON DOM parse and
// serialise of the same bytes in the same run. Policies are read one at a
// time, so memory stays flat.
#include <boost/json/src.hpp>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "model_types/public_/cryptographic_policy.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string policy_text(std::mt19937& rng) {
    std::uniform_int_distribution<int> coin(0, 1);
    std::string out = "{";
    bool first = true;
    auto member = [&](const std::string& name, const std::string& value) {
        if (!first) out += ',';
        first = false;
        out += "\"" + name + "\":" + value;
    };
    if (coin(rng)) member("aes", R"({"key_sizes":[128,192,256],"random_iv":true,"fpe":null})");
    if (coin(rng)) member("aria", R"({"key_sizes":[128,256],"random_iv":false})");
    if (coin(rng))
        member("rsa", R"({"encryption_policy":[{"padding":{"OAEP":{"mgf":{"mgf1":{"hash":"SHA256"}}}}},{"padding":{"PKCS1_V15":{}}}],"signature_policy":[{"padding":{"PSS":{"mgf":null}}}],"minimum_key_length":2048})");
    if (coin(rng)) member("hmac", R"({"minimum_key_length":256})");
    if (coin(rng)) member("ec", R"({"elliptic_curves":["NistP256","NistP384","Ed25519","SecP256K1"]})");
    member("legacy_policy", coin(rng) ? R"("prohibited")" : R"("allowed")");
    member("key_ops", R"(["SIGN","VERIFY","ENCRYPT","DECRYPT","WRAPKEY","UNWRAPKEY","EXPORT","APPMANAGEABLE"])");
    for (const char* empty : {"dsa", "lms", "mldsa", "mlkem", "bls", "opaque", "secret", "certificate"})
        if (coin(rng)) member(empty, "{}");
    return out + "}";
}

template <class F>
double ms(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    std::mt19937 rng(16);
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    for (int i = 0; i < 10'000; ++i) {
        texts.push_back(policy_text(rng));
        bytes += texts.back().size();
    }
    std::vector<model_types::public_::CryptographicPolicy> policies;
    policies.reserve(texts.size());
    bool ok = true;
    const double read_ms = ms([&] {
        for (const auto& t : texts) {
            auto r = model_types::public_::read_cryptographic_policy(t);
            if (!r) {
                ok = false;
                return;
            }
            policies.push_back(std::move(r).value());
        }
    });
    std::vector<boost::json::value> doms;
    doms.reserve(texts.size());
    const double dom_read_ms = ms([&] {
        for (const auto& t : texts) doms.push_back(boost::json::parse(t));
    });
    std::size_t written = 0;
    const double write_ms = ms([&] {
        std::string out;
        for (const auto& p : policies) {
            out.clear();
            model_types::public_::write_cryptographic_policy(out, p, "$type", "kvx_account_cryptographic_policy");
            written += out.size();
        }
    });
    std::size_t dom_written = 0;
    const double dom_write_ms = ms([&] {
        for (const auto& d : doms) dom_written += boost::json::serialize(d).size();
    });
    if (!ok) {
        std::fprintf(stderr, "a generated policy did not read\n");
        return 1;
    }
    std::printf("10000 policies without FPE, %zu bytes in, %zu bytes written (Boost.JSON %zu)\n", bytes, written,
                dom_written);
    std::printf("read:  ours %.1f ms, Boost.JSON parse %.1f ms, ratio %.2f (target >= 1.0)\n", read_ms, dom_read_ms,
                dom_read_ms / read_ms);
    std::printf("write: ours %.1f ms, Boost.JSON serialise %.1f ms, ratio %.2f (target >= 1.0)\n", write_ms,
                dom_write_ms, dom_write_ms / write_ms);
    return 0;
}
