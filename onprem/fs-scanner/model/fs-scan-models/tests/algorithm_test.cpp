/*
 * Checks how `CryptographicAlgorithm` is written to JSON and read back, down to the exact text of
 * errors. Tables of inputs run through three reading routes: plain reports line and column,
 * tracked puts the member path in front, and buffered mostly gives the same message without a
 * position. `check_errors` does the comparing for most failing inputs, while accepted ones are
 * written again with `to_json` and compared as strings. Expected columns count from 1, so editing
 * an input usually means recounting its column.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"
#include "route_support.hpp"

namespace {

using namespace fs_scan_models::crypto_metadata;
using namespace vocabulary_test;
namespace alg = fs_scan_models::crypto_metadata::algorithm;
using common::json::to_json;

constexpr Route kAllRoutes[] = {Route::Plain, Route::Tracked, Route::Buffered};

// One value of every variant and its written form.
TEST(CryptographicAlgorithm, EveryVariantWritesAndReadsBack) {
    struct Case {
        CryptographicAlgorithm value;
        std::string written;
    };
    const std::vector<Case> cases = {
        {alg::Hidden{}, R"("hidden")"},
        {alg::Argon2d{}, R"("argon2d")"},
        {alg::Argon2i{}, R"("argon2i")"},
        {alg::Argon2id{}, R"("argon2id")"},
        {alg::Aes{256, AesMode::Gcm}, R"({"aes":{"size":256,"mode":"Gcm"}})"},
        {alg::Ecdsa{384, Curve(Curve::Kind::P384)}, R"({"ecdsa":{"size":384,"curve":"p384"}})"},
        {alg::Ec{256, Curve(Curve::Kind::P256)}, R"({"ec":{"size":256,"curve":"p256"}})"},
        {alg::Ecdh{255, Curve(Curve::Kind::X25519)}, R"({"ecdh":{"size":255,"curve":"x25519"}})"},
        {alg::Ecmqv{0, std::nullopt}, R"({"ecmqv":{"size":0,"curve":null}})"},
        {alg::Ed25519{256}, R"({"ed25519":{"size":256}})"},
        {alg::EdDsa{448, Curve(Curve::Kind::Ed448)}, R"({"ed_dsa":{"size":448,"curve":"ed448"}})"},
        {alg::HmacSha{256}, R"({"hmac_sha":{"size":256}})"},
        {alg::Sike{434, Curve::other("p434")}, R"({"sike":{"size":434,"curve":{"other":"p434"}}})"},
        {alg::Rsa{2048}, R"({"rsa":{"size":2048}})"},
        {alg::Sha{1}, R"({"sha":{"size":1}})"},
        {alg::Sha3{512}, R"({"sha3":{"size":512}})"},
        {alg::Dsa{1024}, R"({"dsa":{"size":1024}})"},
        {alg::Des{56}, R"({"des":{"size":56}})"},
        {alg::TripleDes{168}, R"({"triple_des":{"size":168}})"},
        {alg::Rc2{40}, R"({"rc2":{"size":40}})"},
        {alg::Shake{4294967295u}, R"({"shake":{"size":4294967295}})"},
        {alg::Mgf1{}, R"("mgf1")"},
        {alg::ChaCha20Poly1305{}, R"("cha_cha20_poly1305")"},
        {alg::MlDsa{0, MlDsaParameter::MlDsa87}, R"({"ml_dsa":{"size":0,"parameter":"ml_dsa87"}})"},
        {alg::SlhDsa{128, SlhDsaHash::Sha2}, R"({"slh_dsa":{"size":128,"hash":"sha2"}})"},
        {alg::HashSlhDsa{256, SlhDsaHash::Shake}, R"({"hash_slh_dsa":{"size":256,"hash":"shake"}})"},
        {alg::CompositeMlDsa{0, MlDsaParameter::MlDsa65, std::nullopt, 3072},
         R"({"composite_ml_dsa":{"size":0,"parameter":"ml_dsa65","curve":null,"rsa_size":3072}})"},
        {alg::CompositeMlDsa{1, MlDsaParameter::MlDsa44, Curve(Curve::Kind::BrainpoolP256r1), std::nullopt},
         R"({"composite_ml_dsa":{"size":1,"parameter":"ml_dsa44","curve":"brainpool_p256r1","rsa_size":null}})"},
        {alg::Other{0, "X", std::nullopt}, R"({"other":{"size":0,"name":"X","curve":null}})"},
        {alg::Other{7, "a\"b\\c\n\x01\xC3\xA9/", Curve::other("q\"")},
         R"({"other":{"size":7,"name":"a\"b\\c\n\u0001é/","curve":{"other":"q\""}}})"},
        {alg::Unknown{}, R"("unknown")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        // Compares exact text, so member order, the lack of blanks and explicit nulls are all part
        // of the format.
        EXPECT_EQ(to_json(c.value), c.written);
        for (Route r : kAllRoutes) {
            SCOPED_TRACE(route_name(r));
            // Reads the expected text, not the text just written, so a writing failure does not
            // carry over into the reading check.
            auto back = read_on<CryptographicAlgorithm>(r, c.written);
            // The message is built when the assertion fails, which is when `back` holds an error
            // to ask for.
            ASSERT_TRUE(back) << back.error().text();
            EXPECT_EQ(*back, c.value);
        }
    }
}

// Other inputs that read, shown by what they write back.
TEST(CryptographicAlgorithm, AcceptedForms) {
    struct Case {
        std::string input;
        std::string written;
    };
    const std::vector<Case> cases = {
        {R"({"hidden":null})", R"("hidden")"},
        {R"( { "mgf1" : null } )", R"("mgf1")"},
        {R"({"aes":{"size":128}})", R"({"aes":{"size":128,"mode":null}})"},
        {R"({"aes":{"mode":"Gcm","size":128}})", R"({"aes":{"size":128,"mode":"Gcm"}})"},
        {R"({"aes":{"size":128,"mode":{"Ccm":null}}})", R"({"aes":{"size":128,"mode":"Ccm"}})"},
        {R"({"aes":[128,"Ctr"]})", R"({"aes":{"size":128,"mode":"Ctr"}})"},
        {R"({"aes":[128,null]})", R"({"aes":{"size":128,"mode":null}})"},
        // Members of other variants and unknown ones are skipped with their values.
        {R"({"aes":{"size":128,"curve":"p256","extra":[1,{"a":2}]}})", R"({"aes":{"size":128,"mode":null}})"},
        {R"({"rsa":{"Size":1,"size":2048,"extra":[1,2]}})", R"({"rsa":{"size":2048}})"},
        {R"({"ec":[256,null]})", R"({"ec":{"size":256,"curve":null}})"},
        {R"({"ec":{"size":256,"curve":{"p256":null}}})", R"({"ec":{"size":256,"curve":"p256"}})"},
        {R"({"composite_ml_dsa":{"size":1,"parameter":"ml_dsa44"}})",
         R"({"composite_ml_dsa":{"size":1,"parameter":"ml_dsa44","curve":null,"rsa_size":null}})"},
        {R"({"composite_ml_dsa":[1,"ml_dsa44",null,null]})",
         R"({"composite_ml_dsa":{"size":1,"parameter":"ml_dsa44","curve":null,"rsa_size":null}})"},
        {R"({"other":{"size":0,"name":""}})", R"({"other":{"size":0,"name":"","curve":null}})"},
        {R"({"other":{"name":"n\u00e9\/","size":0}})", R"({"other":{"size":0,"name":"né/","curve":null}})"},
        {R"({"ml_dsa":{"size":0,"parameter":{"ml_dsa65":null}}})",
         R"({"ml_dsa":{"size":0,"parameter":"ml_dsa65"}})"},
    };
    for (const auto& c : cases) {
        for (Route r : kAllRoutes) {
            SCOPED_TRACE(std::string(route_name(r)) + " " + c.input);
            auto v = read_on<CryptographicAlgorithm>(r, c.input);
            ASSERT_TRUE(v) << v.error().text();
            // Rewriting brings an accepted spelling to the one written form: [128,"Ctr"] comes
            // back as {"size":128,"mode":"Ctr"}.
            EXPECT_EQ(to_json(*v), c.written);
        }
    }
}

// A second copy of the variant names in table order, so a renamed or moved entry there fails the
// unknown-variant cases below.
const std::string kAlgorithmList =
    "one of `hidden`, `argon2d`, `argon2i`, `argon2id`, `aes`, `ecdsa`, `ec`, `ecdh`, `ecmqv`, `ed25519`, "
    "`ed_dsa`, `hmac_sha`, `sike`, `rsa`, `sha`, `sha3`, `dsa`, `des`, `triple_des`, `rc2`, `shake`, `mgf1`, "
    "`cha_cha20_poly1305`, `ml_dsa`, `slh_dsa`, `hash_slh_dsa`, `composite_ml_dsa`, `other`, `unknown`";

// One failing input and what each route must say. The tracked text is not stored, being the path,
// a colon and the plain text.
struct ErrorCase {
    std::string input;
    std::string plain;     // plain route text
    std::string path;      // path the tracked route adds ("" for none)
    std::string buffered;  // buffered route text ("=" for the plain message without its position)
};

// The plain message without " at line L column C".
std::string without_position(const std::string& text) {
    // Takes the last match, so the same words inside a quoted input would survive. A text with no
    // position, like that for the bare string "aes", comes back whole.
    const auto at = text.rfind(" at line ");
    return at == std::string::npos ? text : text.substr(0, at);
}

// Runs each case through the three routes, deriving the tracked text, and for "=" the buffered
// text, from the plain one. For {"rsa":{"size":-1}} the tracked route must put "rsa.size: " before
// the plain message, and the buffered route must end it after "expected u32", without the line and
// column. A failed ASSERT leaves this function, so later cases of the table are then not tried.
void check_errors(const std::vector<ErrorCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto plain = read_on<CryptographicAlgorithm>(Route::Plain, c.input);
        ASSERT_FALSE(plain) << to_json(*plain);
        EXPECT_EQ(plain.error().text(), c.plain);

        auto tracked = read_on<CryptographicAlgorithm>(Route::Tracked, c.input);
        ASSERT_FALSE(tracked) << to_json(*tracked);
        // An empty path means no prefix at all, not even the colon.
        EXPECT_EQ(tracked.error().text(), c.path.empty() ? c.plain : c.path + ": " + c.plain);

        auto buffered = read_on<CryptographicAlgorithm>(Route::Buffered, c.input);
        ASSERT_FALSE(buffered) << to_json(*buffered);
        EXPECT_EQ(buffered.error().text(), c.buffered == "=" ? without_position(c.plain) : c.buffered);
    }
}

TEST(CryptographicAlgorithm, UnionFormErrors) {
    // Errors in the outer form. The bare string "aes" names a variant that needs members, and its
    // message has no position on any route. With two keys the text routes stop after the first
    // payload: column 21 is the brace closing {"size":256}. The buffered route instead describes
    // the whole map and asks for a single key. Unknown variant names have no path here, since no
    // variant was entered, whereas a wrong payload has the variant's name as its path.
    check_errors({
        {R"("aes")", "invalid type: unit variant, expected struct variant", "aes", "="},
        {R"("RSA")", "unknown variant `RSA`, expected " + kAlgorithmList + " at line 1 column 5", "", "="},
        {R"("Rsa")", "unknown variant `Rsa`, expected " + kAlgorithmList + " at line 1 column 5", "", "="},
        {R"({"Aes":{"size":128}})", "unknown variant `Aes`, expected " + kAlgorithmList + " at line 1 column 6", "",
         "="},
        {R"({})", "expected value at line 1 column 2", "", "invalid value: map, expected map with a single key"},
        {R"({"ecdsa":{"size":256},"rsa":{"size":1}})", "expected value at line 1 column 21", "",
         "invalid value: map, expected map with a single key"},
        {R"(5)", "expected value at line 1 column 1", "", "invalid type: integer `5`, expected string or map"},
        {R"(null)", "expected value at line 1 column 1", "", "invalid type: null, expected string or map"},
        {R"(true)", "expected value at line 1 column 1", "", "invalid type: boolean `true`, expected string or map"},
        {R"([1])", "expected value at line 1 column 1", "", "invalid type: sequence, expected string or map"},
        {R"({"hidden":0})", "invalid type: integer `0`, expected unit at line 1 column 11", "hidden", "="},
        {R"({"aes":5})",
         "invalid type: integer `5`, expected struct variant CryptographicAlgorithm::Aes at line 1 column 8", "aes",
         "invalid type: integer `5`, expected struct variant"},
        {R"({"rsa":"2048"})",
         "invalid type: string \"2048\", expected struct variant CryptographicAlgorithm::Rsa at line 1 column 13",
         "rsa", "invalid type: string \"2048\", expected struct variant"},
        {R"({"ed25519":null})",
         "invalid type: null, expected struct variant CryptographicAlgorithm::Ed25519 at line 1 column 15",
         "ed25519", "invalid type: null, expected struct variant"},
    });
}

TEST(CryptographicAlgorithm, MemberErrors) {
    // Columns show when a check happens. A duplicate is caught at the second name, column 23 for
    // `size`, before its value, and an earlier null counts as present. A missing member shows at
    // the closing brace with the variant as path, while a bad value has its full path, such as
    // aes.mode.Gcm. 4294967296 is one above the u32 range. Null is refused for `size`, `hash` and
    // `name`, which are not optional. Two choices are joined by "or"; longer lists begin with "one
    // of".
    check_errors({
        {R"({"aes":{"mode":"Gcm"}})", "missing field `size` at line 1 column 21", "aes", "="},
        {R"({"rsa":{}})", "missing field `size` at line 1 column 9", "rsa", "="},
        {R"({"rsa":{"size":1,"size":2}})", "duplicate field `size` at line 1 column 23", "rsa", "="},
        {R"({"aes":{"size":128,"mode":null,"mode":"Cbc"}})", "duplicate field `mode` at line 1 column 37", "aes",
         "="},
        {R"({"composite_ml_dsa":{"size":1,"parameter":"ml_dsa44","rsa_size":null,"rsa_size":3072}})",
         "duplicate field `rsa_size` at line 1 column 79", "composite_ml_dsa", "="},
        {R"({"rsa":{"size":4294967296}})", "invalid value: integer `4294967296`, expected u32 at line 1 column 25",
         "rsa.size", "="},
        {R"({"rsa":{"size":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 17", "rsa.size", "="},
        {R"({"rsa":{"size":2048.5}})", "invalid type: floating point `2048.5`, expected u32 at line 1 column 21",
         "rsa.size", "="},
        {R"({"rsa":{"size":"256"}})", "invalid type: string \"256\", expected u32 at line 1 column 20", "rsa.size",
         "="},
        {R"({"rsa":{"size":null}})", "invalid type: null, expected u32 at line 1 column 19", "rsa.size", "="},
        {R"({"aes":{"size":128,"mode":"gcm"}})",
         "unknown variant `gcm`, expected one of `Gcm`, `Cbc`, `Ctr`, `Ccm` at line 1 column 31", "aes.mode", "="},
        {R"({"aes":{"size":1,"mode":{"Gcm":5}}})", "invalid type: integer `5`, expected unit at line 1 column 32",
         "aes.mode.Gcm", "="},
        {R"({"slh_dsa":{"size":128,"hash":"SHA2"}})",
         "unknown variant `SHA2`, expected `sha2` or `shake` at line 1 column 36", "slh_dsa.hash", "="},
        {R"({"slh_dsa":{"size":0,"hash":null}})", "expected value at line 1 column 29", "slh_dsa.hash",
         "invalid type: null, expected string or map"},
        {R"({"slh_dsa":{"size":0}})", "missing field `hash` at line 1 column 21", "slh_dsa", "="},
        {R"({"ml_dsa":{"size":0}})", "missing field `parameter` at line 1 column 20", "ml_dsa", "="},
        {R"({"ml_dsa":{"size":0,"parameter":"ml_dsa_44"}})",
         "unknown variant `ml_dsa_44`, expected one of `ml_dsa44`, `ml_dsa65`, `ml_dsa87` at line 1 column 43",
         "ml_dsa.parameter", "="},
        {R"({"composite_ml_dsa":{"size":0,"rsa_size":3072}})", "missing field `parameter` at line 1 column 46",
         "composite_ml_dsa", "="},
        {R"({"other":{"name":"x"}})", "missing field `size` at line 1 column 21", "other", "="},
        {R"({"other":{"size":0}})", "missing field `name` at line 1 column 19", "other", "="},
        {R"({"other":{"size":0,"name":5}})", "invalid type: integer `5`, expected a string at line 1 column 27",
         "other.name", "="},
        {R"({"other":{"size":0,"name":null}})", "invalid type: null, expected a string at line 1 column 30",
         "other.name", "="},
        {R"({"ec":{"size":1,"curve":"P-256"}})",
         "unknown variant `P-256`, expected one of `p256`, `p384`, `p521`, `k256`, `x25519`, `ed25519`, `x448`, "
         "`ed448`, `brainpool_p256r1`, `brainpool_p384r1`, `brainpool_p512r1`, `other`, `prime192_v1`, "
         "`prime192_v2`, `prime192_v3`, `prime239_v1`, `prime239_v2`, `prime239_v3`, `prime256_v1`, "
         "`ansi_t163_k1`, `ansi_t163_r1`, `ansi_t239_k1`, `sec_t113_r1`, `sec_t113_r2`, `sec_p112_r1`, "
         "`sec_p112_r2`, `ansi_p160_r1`, `ansi_p160_k1`, `ansi_p256_k1`, `ansi_t163_r2`, `ansi_t283_k1`, "
         "`ansi_t283_r1`, `sec_t131_r1`, `sec_t131_r2`, `ansi_t193_r1`, `ansi_t193_r2`, `ansi_t233_k1`, "
         "`ansi_t233_r1`, `sec_p128_r1`, `sec_p128_r2`, `ansi_p160_r2`, `ansi_p192_k1`, `ansi_p224_k1`, "
         "`ansi_p224_r1`, `ansi_p384_r1`, `ansi_p521_r1`, `ansi_t409_k1`, `ansi_t409_r1`, `ansi_t571_k1`, "
         "`ansi_t571_r1`, `c2_pnb163_v1`, `c2_pnb163_v2`, `c2_pnb163_v3`, `c2_pnb176_w1`, `c2_tnb191_v1`, "
         "`c2_tnb191_v2`, `c2_tnb191_v3`, `c2_onb191_v4`, `c2_onb191_v5`, `c2_pnb208_w1`, `c2_tnb239_v1`, "
         "`c2_tnb239_v2`, `c2_tnb239_v3`, `c2_onb239_v4`, `c2_onb239_v5`, `c2_pnb272_w1`, `c2_pnb304_w1`, "
         "`c2_tnb359_v1`, `c2_pnb368_w1`, `c2_tnb431_r1`, `wap_wsg_idm_ecid_wtls1`, `wap_wsg_idm_ecid_wtls3`, "
         "`wap_wsg_idm_ecid_wtls4`, `wap_wsg_idm_ecid_wtls5`, `wap_wsg_idm_ecid_wtls6`, "
         "`wap_wsg_idm_ecid_wtls7`, `wap_wsg_idm_ecid_wtls8`, `wap_wsg_idm_ecid_wtls9`, "
         "`wap_wsg_idm_ecid_wtls10`, `wap_wsg_idm_ecid_wtls11`, `wap_wsg_idm_ecid_wtls12`, "
         "`brainpool_p160_r1`, `brainpool_p160_t1`, `brainpool_p192_r1`, `brainpool_p192_t1`, "
         "`brainpool_p224_r1`, `brainpool_p224_t1`, `brainpool_p256_r1`, `brainpool_p256_t1`, "
         "`brainpool_p320_r1`, `brainpool_p320_t1`, `brainpool_p384_r1`, `brainpool_p384_t1`, "
         "`brainpool_p512_r1`, `brainpool_p512_t1`, `s_e_c_p256_k1`, `s_e_c_p224_r1`, `s_e_c_p224_k1`, "
         "`s_e_c_p192_r1`, `s_e_c_p192_k1` at line 1 column 31",
         "ec.curve", "="},
    });
}

TEST(CryptographicAlgorithm, ArrayFormErrors) {
    // In the array form each member needs its place: {"aes":[128]} fails with length 1, although
    // {"aes":{"size":128}} reads. Too few elements show at the closing bracket, column 12 here.
    // Extra ones differ by route: for [0,"n",null,5,6] the text routes stop at the 5 in column 22,
    // and the buffered route reports length 5. Paths use an index from 0 in place of a name, so a
    // bad mode is aes[1].
    check_errors({
        {R"({"aes":[128]})",
         "invalid length 1, expected struct variant CryptographicAlgorithm::Aes with 2 elements at line 1 column 12",
         "aes", "="},
        {R"({"rsa":[]})",
         "invalid length 0, expected struct variant CryptographicAlgorithm::Rsa with 1 element at line 1 column 9",
         "rsa", "="},
        {R"({"composite_ml_dsa":[1,"ml_dsa44",null]})",
         "invalid length 3, expected struct variant CryptographicAlgorithm::CompositeMlDsa with 4 elements at line 1 "
         "column 39",
         "composite_ml_dsa", "="},
        {R"({"ec":[256]})",
         "invalid length 1, expected struct variant CryptographicAlgorithm::Ec with 2 elements at line 1 column 11",
         "ec", "="},
        // Too long: the text routes stop at the surplus, the buffered route counts it.
        {R"({"rsa":[2048,1]})", "trailing characters at line 1 column 14", "rsa",
         "invalid length 2, expected 1 element in sequence"},
        {R"({"other":[0,"n",null,5,6]})", "trailing characters at line 1 column 22", "other",
         "invalid length 5, expected 3 elements in sequence"},
        {R"({"aes":[128,"gcm"]})",
         "unknown variant `gcm`, expected one of `Gcm`, `Cbc`, `Ctr`, `Ccm` at line 1 column 17", "aes[1]", "="},
        {R"({"aes":["128"]})", "invalid type: string \"128\", expected u32 at line 1 column 13", "aes[0]", "="},
    });
}

TEST(CryptographicAlgorithm, FloatsAreQuotedInTheRoutesForm) {
    // Plain prints this number in full and tracked prints 1e20, so the input cannot go through
    // `check_errors`, which expects the plain text after the path; 2048.5 looks the same on both
    // and can. Column 19 is the last digit, because the number is read whole before it is refused.
    const std::string input = R"({"rsa":{"size":1e20}})";
    EXPECT_EQ(read_on<CryptographicAlgorithm>(Route::Plain, input).error().text(),
              "invalid type: floating point `100000000000000000000.0`, expected u32 at line 1 column 19");
    EXPECT_EQ(read_on<CryptographicAlgorithm>(Route::Tracked, input).error().text(),
              "rsa.size: invalid type: floating point `1e20`, expected u32 at line 1 column 19");
}

TEST(CryptographicAlgorithm, BufferedRouteAcceptsEmptyObjectForUnitVariants) {
    // The list holds string literals; the copy into `std::string` gives `find` and `substr`.
    for (const std::string input : {R"({"hidden":{}})", R"({"unknown":{}})"}) {
        SCOPED_TRACE(input);
        auto v = read_on<CryptographicAlgorithm>(Route::Buffered, input);
        ASSERT_TRUE(v) << v.error().text();
        // Cuts the quoted name out of the input, which is also the written form: in {"hidden":{}}
        // the colon has index 9, so eight characters from index 1 give "hidden" with its quotes.
        EXPECT_EQ(to_json(*v), input.substr(1, input.find(':') - 1));
        // The plain route refuses the same input. Its column is that of the colon counted from 1,
        // 10 for `hidden`, not that of the brace after it.
        EXPECT_EQ(read_on<CryptographicAlgorithm>(Route::Plain, input).error().text(),
                  "invalid type: map, expected unit at line 1 column " + std::to_string(input.find(':') + 1));
    }
    // The same holds deeper in the value, here for the curve inside `ec`.
    auto nested = read_on<CryptographicAlgorithm>(Route::Buffered, R"({"ec":{"size":1,"curve":{"ed448":{}}}})");
    ASSERT_TRUE(nested) << nested.error().text();
    EXPECT_EQ(to_json(*nested), R"({"ec":{"size":1,"curve":"ed448"}})");
}

TEST(CryptographicAlgorithm, SyntaxErrors) {
    struct Case {
        std::string input;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"({"aes":{"size":128})", "EOF while parsing an object at line 1 column 19"},
        {R"({"aes" {"size":1}})", "expected `:` at line 1 column 8"},
        {R"({"hidden":nul})", "expected ident at line 1 column 14"},
        {R"({"aes":{"size":12x}})", "expected `,` or `}` at line 1 column 18"},
        {"{\"other\":{\"size\":0,\"name\":\"a\tb\"}}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 29"},
        {"{\"rsa\":\n{\"size\":\n1,}}", "trailing comma at line 3 column 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        for (Route r : kAllRoutes) {
            SCOPED_TRACE(route_name(r));
            auto v = read_on<CryptographicAlgorithm>(r, c.input);
            ASSERT_FALSE(v);
            // Syntax errors have no path: they are the tokenizer's.
            const std::string text = v.error().text();
            // Compares just the tail, at the length of the expected text; anything in front of it
            // is not checked.
            EXPECT_EQ(text.substr(text.size() - c.text.size()), c.text);
        }
    }
}

}  // namespace
