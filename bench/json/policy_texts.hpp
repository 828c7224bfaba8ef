/*
 * Puts together random JSON policy texts by joining strings, with no JSON library involved.
 * policy_text chooses the members of the outer object and asks fpe_text for the value of "fpe";
 * fpe_text may call data_part, which recurses until it ends in encrypted_part or a literal. Every
 * random choice draws from the generator the caller passes in, so the order of calls is part of
 * what decides each text.
 */
#pragma once
// Generated cryptographic-policy texts shared by the policy benchmarks: both
// the platform's reader and the key-management API's reader take them.
#include <random>
#include <string>

namespace json_bench {

inline std::string encrypted_part(std::mt19937& rng) {
    // The two ranges cannot cross: the minimum is 0 to 7 and the maximum 8 to 39, so min_length
    // stays below max_length whatever is drawn.
    return R"({"min_length":)" + std::to_string(rng() % 8) + R"(,"max_length":)" + std::to_string(8 + rng() % 32) +
           R"(,"char_set":[["0","9"],["a","z"]],"constraints":{"luhn_check":true,"num_ne":[0,7],"applies_to":{"0":"all"}},"preserve":[0,1]})";
}

// A tree of compound parts, `depth` data parts deep along its spine.
inline std::string data_part(std::mt19937& rng, int depth) {
    // Ends the recursion, also for a depth of zero or less. Two draws in three give an encrypted
    // part, the third a bare literal.
    if (depth <= 1) return rng() % 3 ? encrypted_part(rng) : std::string(R"({"literal":["-","/"]})");
    // Each case recurses into just one child, so the text grows in step with depth and does not
    // double at each level.
    switch (rng() % 3) {
        case 0: return R"({"concat":[)" + encrypted_part(rng) + "," + data_part(rng, depth - 1) + R"(,{"literal":["-"]}]})";
        case 1: return R"({"or":[)" + data_part(rng, depth - 1) + "," + encrypted_part(rng) + R"(],"preserve":true})";
        default:
            return R"({"multiple":)" + data_part(rng, depth - 1) + R"(,"min_repetitions":1,"max_repetitions":4})";
    }
}

// mix 1: the basic form; 2: a described format; 3: a version-2 format.
inline std::string fpe_text(std::mt19937& rng, int mix) {
    switch (mix) {
        case 1:
            return R"({"radix":10,"min_length":4,"max_length":19,"preserve":[0,1,2],"mask":[-1],"luhn_check":true,"name":"card"})";
        // The depth drawn is 2 to 20, so a described format has at least one compound part around
        // its leaf.
        case 2: return R"({"format":)" + data_part(rng, 2 + static_cast<int>(rng() % 19)) + R"(,"description":"id"})";
        default:
            return R"({"format_v2":{"variants":[{"sections":[{"groups":[{"codes":[{"words":{"integer_ranges":{"ranges":[[0,9]],"padding_required":true}},"min_repetitions":4},{"words":{"alphabet":[["A","Z"]]}}],"preserve":[0,2]}],"checksum":"luhn"},{"groups":[{"codes":[{"words":{"custom":{"list":["-","/"]}}}]}]}]}],"mode":"preserve_length","input_processing":{"passthrough_specific":{"passthrough":[" ","-"],"other":"reject"}}},"description":"v2"})";
    }
}

// mix 0: no FPE options; else the options of fpe_text.
inline std::string policy_text(std::mt19937& rng, int mix) {
    std::uniform_int_distribution<int> coin(0, 1);
    std::string out = "{";
    bool first = true;
    // Both strings go in unescaped: value must already be valid JSON, and name must need no
    // escaping.
    auto member = [&](const std::string& name, const std::string& value) {
        if (!first) out += ',';
        first = false;
        out += "\"" + name + "\":" + value;
    };
    const std::string fpe = mix == 0 ? std::string("null") : fpe_text(rng, mix);
    // A nonzero mix skips the coin, so its FPE options are sure to appear; with mix 0 "aes" shows
    // up about half the time, holding a null "fpe".
    if (mix != 0 || coin(rng)) member("aes", R"({"key_sizes":[128,192,256],"random_iv":true,"fpe":)" + fpe + "}");
    if (coin(rng)) member("aria", R"({"key_sizes":[128,256],"random_iv":false})");
    if (coin(rng))
        member("rsa", R"({"encryption_policy":[{"padding":{"OAEP":{"mgf":{"mgf1":{"hash":"SHA256"}}}}},{"padding":{"PKCS1_V15":{}}}],"signature_policy":[{"padding":{"PSS":{"mgf":null}}}],"minimum_key_length":2048})");
    if (coin(rng)) member("hmac", R"({"minimum_key_length":256})");
    if (coin(rng)) member("ec", R"({"elliptic_curves":["NistP256","NistP384","Ed25519","SecP256K1"]})");
    // This member and "key_ops" are unconditional, so the object is never empty.
    member("legacy_policy", coin(rng) ? R"("prohibited")" : R"("allowed")");
    member("key_ops", R"(["SIGN","VERIFY","ENCRYPT","DECRYPT","WRAPKEY","UNWRAPKEY","EXPORT","APPMANAGEABLE"])");
    for (const char* empty : {"dsa", "lms", "mldsa", "mlkem", "bls", "opaque", "secret", "certificate"})
        if (coin(rng)) member(empty, "{}");
    return out + "}";
}

}  // namespace json_bench
