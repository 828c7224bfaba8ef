// How records that hold algorithms see them: required, optional and list
// members, the path of a failure inside an algorithm, and copies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"
#include "route_support.hpp"

namespace holder_fixture {

using fs_scan_models::crypto_metadata::CryptographicAlgorithm;

// Exercises algorithm values as members of a larger record, in the three positions a record can
// give them: required, optional and in a list. Each test builds or reads a Holder through the
// mapping in json_meta, then compares the written JSON or the error text with an exact string.
// Mutation tests work on a copy and use the JSON of the original, taken beforehand, as the
// reference.
struct Holder {
    CryptographicAlgorithm algorithm;
    std::optional<CryptographicAlgorithm> hash;
    std::vector<CryptographicAlgorithm> digests;
};
// Found by argument-dependent lookup through Tag<Holder>, so it has to stay in Holder's namespace.
// The order of the fields here is the order in which members are written.
constexpr auto json_meta(common::json::Tag<Holder>) {
    using namespace common::json;
    return record<Holder>("Holder", field("algorithm", &Holder::algorithm), field("hash", &Holder::hash),
                          field("digests", &Holder::digests));
}

}  // namespace holder_fixture

namespace {

using namespace fs_scan_models::crypto_metadata;
using namespace vocabulary_test;
using holder_fixture::Holder;
namespace alg = fs_scan_models::crypto_metadata::algorithm;
using common::json::to_json;

TEST(AlgorithmHolder, OptionalAndListMembers) {
    Holder h{alg::Rsa{2048}, std::nullopt, {}};
    EXPECT_EQ(to_json(h), R"({"algorithm":{"rsa":{"size":2048}},"hash":null,"digests":[]})");
    // The second value covers both written shapes in one list: Sha carries a size and becomes an
    // object, while Mgf1 has no members and becomes a bare string.
    h.hash = alg::Sha{256};
    h.digests = {alg::Sha{1}, alg::Mgf1{}};
    const std::string written =
        R"({"algorithm":{"rsa":{"size":2048}},"hash":{"sha":{"size":256}},"digests":[{"sha":{"size":1}},"mgf1"]})";
    EXPECT_EQ(to_json(h), written);
    for (Route r : {Route::Plain, Route::Tracked, Route::Buffered}) {
        auto back = read_on<Holder>(r, written);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(to_json(*back), written);
    }
    // Input order is free, and a missing optional member reads the same as null. A missing
    // required one is reported at the closing brace, column 26 in the input below.
    auto absent = read_on<Holder>(Route::Plain, R"({"digests":[],"algorithm":"unknown"})");
    ASSERT_TRUE(absent) << absent.error().text();
    EXPECT_FALSE(absent->hash);
    EXPECT_EQ(read_on<Holder>(Route::Plain, R"({"hash":null,"digests":[]})").error().text(),
              "missing field `algorithm` at line 1 column 26");
}

// The path names members, union kinds and zero-based list indexes: a bad size in the second digest
// gives digests[1].rsa.size. A missing member is charged to the object that lacks it.
TEST(AlgorithmHolder, TrackedPathsEndAtTheFailingMember) {
    struct Case {
        std::string input;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"({"algorithm":{"aes":{"size":1,"mode":"gcm"}},"digests":[]})",
         "algorithm.aes.mode: unknown variant `gcm`, expected one of `Gcm`, `Cbc`, `Ctr`, `Ccm` at line 1 column 42"},
        {R"({"algorithm":"hidden","digests":[{"sha":{"size":1}},{"rsa":{"size":-5}}]})",
         "digests[1].rsa.size: invalid value: integer `-5`, expected u32 at line 1 column 69"},
        {R"({"algorithm":{"other":{"size":1}},"digests":[]})",
         "algorithm.other: missing field `name` at line 1 column 32"},
        // An unknown name has no segment of its own.
        {R"({"algorithm":"hidden","hash":"sha256","digests":[]})",
         "hash: unknown variant `sha256`, expected one of `hidden`, `argon2d`, `argon2i`, `argon2id`, `aes`, "
         "`ecdsa`, `ec`, `ecdh`, `ecmqv`, `ed25519`, `ed_dsa`, `hmac_sha`, `sike`, `rsa`, `sha`, `sha3`, `dsa`, "
         "`des`, `triple_des`, `rc2`, `shake`, `mgf1`, `cha_cha20_poly1305`, `ml_dsa`, `slh_dsa`, `hash_slh_dsa`, "
         "`composite_ml_dsa`, `other`, `unknown` at line 1 column 37"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto v = read_on<Holder>(Route::Tracked, c.input);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().text(), c.text);
    }
}

TEST(AlgorithmHolder, CopiesShareNothing) {
    // The 64-character texts are there to outgrow a typical small-string buffer, so shared heap
    // storage would show up in the original.
    Holder original{alg::Other{7, std::string(64, 'n'), Curve::other(std::string(64, 'c'))},
                    CryptographicAlgorithm(alg::Ec{256, Curve::other("ec")}),
                    {alg::Other{1, "d", std::nullopt}}};
    const std::string before = to_json(original);
    Holder copy = original;
    std::get<alg::Other>(copy.algorithm).name.assign("changed");
    std::get<alg::Other>(copy.algorithm).curve = Curve(Curve::Kind::P521);
    // Switches the curve from its current content to plain text in place, inside the copied
    // optional.
    std::get<alg::Ec>(*copy.hash).curve->emplace<1>("other text");
    std::get<alg::Other>(copy.digests[0]).name += "!";
    EXPECT_EQ(to_json(original), before);
    EXPECT_NE(to_json(copy), before);
}

}  // namespace
