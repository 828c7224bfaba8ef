/*
 * Checks how curve names and small parameter enums convert between C++ values and JSON on the
 * plain, tracked and buffered routes. One ordered name table drives the curve tests, giving both
 * the expected numeric kind of a name and the list quoted in unknown-variant messages; expect_enum
 * works the same way from names passed to it. Unit variants may be read bare or as a one-key
 * object holding null, but are written bare. Errors are compared as exact text, because the routes
 * differ in positions, paths and the payloads they accept.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fs_scan_models/crypto_metadata/algorithm_parameters.hpp"
#include "fs_scan_models/crypto_metadata/curve.hpp"
#include "route_support.hpp"

namespace {

using namespace fs_scan_models::crypto_metadata;
using namespace vocabulary_test;
using common::json::to_json;

constexpr Route kAllRoutes[] = {Route::Plain, Route::Tracked, Route::Buffered};

// The index of a name is the numeric value of its Curve::Kind, so order matters: "p256" is 0,
// "other" is 11 and "prime256_v1" is 18. Inserting a name in the middle shifts the later ones and
// must match the enum. Near twins such as "brainpool_p256r1" and "brainpool_p256_r1" are separate
// entries.
const std::vector<std::string> kCurveNames = {
    "p256", "p384", "p521", "k256", "x25519", "ed25519", "x448", "ed448", "brainpool_p256r1", "brainpool_p384r1",
    "brainpool_p512r1", "other", "prime192_v1", "prime192_v2", "prime192_v3", "prime239_v1", "prime239_v2",
    "prime239_v3", "prime256_v1", "ansi_t163_k1", "ansi_t163_r1", "ansi_t239_k1", "sec_t113_r1", "sec_t113_r2",
    "sec_p112_r1", "sec_p112_r2", "ansi_p160_r1", "ansi_p160_k1", "ansi_p256_k1", "ansi_t163_r2", "ansi_t283_k1",
    "ansi_t283_r1", "sec_t131_r1", "sec_t131_r2", "ansi_t193_r1", "ansi_t193_r2", "ansi_t233_k1", "ansi_t233_r1",
    "sec_p128_r1", "sec_p128_r2", "ansi_p160_r2", "ansi_p192_k1", "ansi_p224_k1", "ansi_p224_r1", "ansi_p384_r1",
    "ansi_p521_r1", "ansi_t409_k1", "ansi_t409_r1", "ansi_t571_k1", "ansi_t571_r1", "c2_pnb163_v1", "c2_pnb163_v2",
    "c2_pnb163_v3", "c2_pnb176_w1", "c2_tnb191_v1", "c2_tnb191_v2", "c2_tnb191_v3", "c2_onb191_v4", "c2_onb191_v5",
    "c2_pnb208_w1", "c2_tnb239_v1", "c2_tnb239_v2", "c2_tnb239_v3", "c2_onb239_v4", "c2_onb239_v5", "c2_pnb272_w1",
    "c2_pnb304_w1", "c2_tnb359_v1", "c2_pnb368_w1", "c2_tnb431_r1", "wap_wsg_idm_ecid_wtls1",
    "wap_wsg_idm_ecid_wtls3", "wap_wsg_idm_ecid_wtls4", "wap_wsg_idm_ecid_wtls5", "wap_wsg_idm_ecid_wtls6",
    "wap_wsg_idm_ecid_wtls7", "wap_wsg_idm_ecid_wtls8", "wap_wsg_idm_ecid_wtls9", "wap_wsg_idm_ecid_wtls10",
    "wap_wsg_idm_ecid_wtls11", "wap_wsg_idm_ecid_wtls12", "brainpool_p160_r1", "brainpool_p160_t1",
    "brainpool_p192_r1", "brainpool_p192_t1", "brainpool_p224_r1", "brainpool_p224_t1", "brainpool_p256_r1",
    "brainpool_p256_t1", "brainpool_p320_r1", "brainpool_p320_t1", "brainpool_p384_r1", "brainpool_p384_t1",
    "brainpool_p512_r1", "brainpool_p512_t1", "s_e_c_p256_k1", "s_e_c_p224_r1", "s_e_c_p224_k1", "s_e_c_p192_r1",
    "s_e_c_p192_k1",
};

// Builds the expectation part of an unknown-variant message from the table, so the message has to
// list the names in the same order. "other" is included, although it cannot be read as a bare
// name.
std::string curve_list() {
    std::string out = "one of ";
    for (std::size_t i = 0; i < kCurveNames.size(); ++i) {
        if (i) out += ", ";
        out += "`" + kCurveNames[i] + "`";
    }
    return out;
}

TEST(Curve, EveryNamedCurveReadsAtItsPositionAndWritesBack) {
    ASSERT_EQ(kCurveNames.size(), 100u);
    std::set<std::size_t> kinds;
    for (std::size_t i = 0; i < kCurveNames.size(); ++i) {
        // "other" needs a text payload, so both the bare form and the null form used below are
        // errors for it. It still keeps its index in the table.
        if (kCurveNames[i] == "other") continue;
        const std::string bare = "\"" + kCurveNames[i] + "\"";
        SCOPED_TRACE(bare);
        EXPECT_EQ(to_json(Curve(static_cast<Curve::Kind>(i))), bare);
        for (Route r : kAllRoutes) {
            SCOPED_TRACE(route_name(r));
            // Both spellings must give the same kind, and writing turns the object form back into
            // the bare one: {"p256":null} comes out as "p256".
            for (const std::string& input : {bare, "{" + bare + ":null}"}) {
                auto c = read_on<Curve>(r, input);
                ASSERT_TRUE(c) << c.error().text();
                EXPECT_EQ(static_cast<std::size_t>(c->kind()), i);
                EXPECT_EQ(to_json(*c), bare);
                kinds.insert(static_cast<std::size_t>(c->kind()));
            }
        }
    }
    // Names of one mathematical curve stay distinct values.
    EXPECT_EQ(kinds.size(), 99u);
}

TEST(Curve, OtherCarriesItsTextExactly) {
    // The samples cover empty text, characters that JSON must escape, and a two-byte UTF-8 letter.
    // The text is compared after reading, so an escaping mistake that happened to write back
    // consistently would still be noticed.
    for (const std::string text : {"x", "", "q\"uo\\te", "line\nbreak", "caf\xC3\xA9"}) {
        SCOPED_TRACE(text);
        const Curve c = Curve::other(text);
        const std::string written = to_json(c);
        for (Route r : kAllRoutes) {
            auto back = read_on<Curve>(r, written);
            ASSERT_TRUE(back) << back.error().text();
            EXPECT_EQ(back->kind(), Curve::Kind::Other);
            EXPECT_EQ(back->other_text(), text);
            EXPECT_EQ(to_json(*back), written);
        }
    }
    EXPECT_EQ(to_json(Curve::other("q\"")), R"({"other":"q\""})");
    // A curve built from the kind alone has empty text, and is still written in the object form so
    // that it can be read back.
    EXPECT_EQ(to_json(Curve(Curve::Kind::Other)), R"({"other":""})");
}

TEST(Curve, Errors) {
    struct Case {
        std::string input;
        std::string plain;
        std::string buffered;  // "=" for the plain message without position
    };
    // The expected columns follow how far reading got. In {"other":null} the null ends at byte 13,
    // while for two keys the column is 12, the end of the first null and just before the comma.
    // The last two rows need their own buffered text, because there the routes differ in wording
    // and not just in position.
    const std::vector<Case> cases = {
        {R"("other")", "invalid type: unit variant, expected newtype variant", "="},
        {R"({"other":null})", "invalid type: null, expected a string at line 1 column 13", "="},
        {R"({"other":5})", "invalid type: integer `5`, expected a string at line 1 column 10", "="},
        {R"("secp256k1")", "unknown variant `secp256k1`, expected " + curve_list() + " at line 1 column 11", "="},
        {R"("P256")", "unknown variant `P256`, expected " + curve_list() + " at line 1 column 6", "="},
        {R"("wap_wsg_idm_ecid_wtls2")",
         "unknown variant `wap_wsg_idm_ecid_wtls2`, expected " + curve_list() + " at line 1 column 24", "="},
        {R"({"ed448":1})", "invalid type: integer `1`, expected unit at line 1 column 10", "="},
        {R"({"p256":null,"p384":null})", "expected value at line 1 column 12",
         "invalid value: map, expected map with a single key"},
        {R"(7)", "expected value at line 1 column 1", "invalid type: integer `7`, expected string or map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto plain = read_on<Curve>(Route::Plain, c.input);
        ASSERT_FALSE(plain);
        EXPECT_EQ(plain.error().text(), c.plain);
        auto buffered = read_on<Curve>(Route::Buffered, c.input);
        ASSERT_FALSE(buffered);
        // Buffered errors here carry no position, so the suffix is cut from the plain text. The
        // bare "other" row has no suffix; rfind then returns npos and substr keeps the whole
        // message.
        EXPECT_EQ(buffered.error().text(),
                  c.buffered == "=" ? c.plain.substr(0, c.plain.rfind(" at line ")) : c.buffered);
    }
    // {"ed448": {}} only on the buffered route.
    EXPECT_EQ(read_on<Curve>(Route::Plain, R"({"ed448":{}})").error().text(),
              "invalid type: map, expected unit at line 1 column 9");
    // An empty object passes for a unit payload on this route, whereas the plain route refuses the
    // same text.
    auto ed448 = read_on<Curve>(Route::Buffered, R"({"ed448":{}})");
    ASSERT_TRUE(ed448) << ed448.error().text();
    EXPECT_EQ(ed448->kind(), Curve::Kind::Ed448);
    // The variant's name leads the path of errors inside its payload.
    EXPECT_EQ(read_on<Curve>(Route::Tracked, R"({"other":5})").error().text(),
              "other: invalid type: integer `5`, expected a string at line 1 column 10");
}

// The enumerators of E must run from 0 in the order of names, since the index is cast to E and
// back. The list is passed in whole because its wording depends on the number of names.
template <class E>
void expect_enum(const std::vector<std::string>& names, const std::string& list) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string bare = "\"" + names[i] + "\"";
        SCOPED_TRACE(bare);
        EXPECT_EQ(to_json(static_cast<E>(i)), bare);
        for (Route r : kAllRoutes) {
            for (const std::string& input : {bare, "{" + bare + ":null}"}) {
                auto v = read_on<E>(r, input);
                ASSERT_TRUE(v) << v.error().text();
                EXPECT_EQ(static_cast<std::size_t>(*v), i);
            }
        }
    }
    for (const std::string wrong : {"\"x\"", "{\"x\":null}"}) {
        auto v = read_on<E>(Route::Plain, wrong);
        ASSERT_FALSE(v);
        // The column is that of the closing quote. For "x" the letter is at index 1, giving column
        // 3; in the object form it is at index 2, giving 4.
        EXPECT_EQ(v.error().text(), "unknown variant `x`, expected " + list + " at line 1 column " +
                                        std::to_string(wrong.find('x') + 2));
    }
}

TEST(AlgorithmParameters, NamesListsAndRoundTrips) {
    expect_enum<AesMode>({"Gcm", "Cbc", "Ctr", "Ccm"}, "one of `Gcm`, `Cbc`, `Ctr`, `Ccm`");
    expect_enum<MlDsaParameter>({"ml_dsa44", "ml_dsa65", "ml_dsa87"}, "one of `ml_dsa44`, `ml_dsa65`, `ml_dsa87`");
    // With just two names the message says "`sha2` or `shake`", without the "one of" used for
    // longer lists.
    expect_enum<SlhDsaHash>({"sha2", "shake"}, "`sha2` or `shake`");
}

TEST(AlgorithmParameters, CaseAndUnitPayloadErrors) {
    struct Case {
        std::string input;
        Route route;
        std::string text;
    };
    // Names are matched with their case, so "gcm" and "GCM" both fail. The two-key object and the
    // bare 7 appear once per route because the messages differ: plain reports a position, while
    // buffered describes the shape it expected.
    const std::vector<Case> cases = {
        {R"("gcm")", Route::Plain, "unknown variant `gcm`, expected one of `Gcm`, `Cbc`, `Ctr`, `Ccm` at line 1 column 5"},
        {R"("GCM")", Route::Plain, "unknown variant `GCM`, expected one of `Gcm`, `Cbc`, `Ctr`, `Ccm` at line 1 column 5"},
        {R"({"Ccm":0})", Route::Plain, "invalid type: integer `0`, expected unit at line 1 column 8"},
        {R"({"Ccm":"x"})", Route::Plain, "invalid type: string \"x\", expected unit at line 1 column 10"},
        {R"({"Ccm":null,"Gcm":null})", Route::Plain, "expected value at line 1 column 11"},
        {R"({"Ccm":null,"Gcm":null})", Route::Buffered, "invalid value: map, expected map with a single key"},
        {R"({})", Route::Buffered, "invalid value: map, expected map with a single key"},
        {R"(7)", Route::Buffered, "invalid type: integer `7`, expected string or map"},
        {R"(7)", Route::Plain, "expected value at line 1 column 1"},
        {R"({"Ccm":{}})", Route::Plain, "invalid type: map, expected unit at line 1 column 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(route_name(c.route)) + " " + c.input);
        auto v = read_on<AesMode>(c.route, c.input);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().text(), c.text);
    }
    // Accepting an empty object as a unit payload on the buffered route holds for these enums too,
    // not just for Curve.
    auto shake = read_on<SlhDsaHash>(Route::Buffered, R"({"shake":{}})");
    ASSERT_TRUE(shake) << shake.error().text();
    EXPECT_EQ(*shake, SlhDsaHash::Shake);
    // The accepted spelling is "ml_dsa44", so neither the hyphenated capitals nor an extra
    // underscore before the number may be read as that value.
    EXPECT_FALSE(read_on<MlDsaParameter>(Route::Plain, R"("ML-DSA-44")"));
    EXPECT_FALSE(read_on<MlDsaParameter>(Route::Plain, R"("ml_dsa_44")"));
}

}  // namespace
