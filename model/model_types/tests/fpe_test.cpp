/*
 * Checks how the FPE options and their nested records are read from JSON, completed with defaults
 * and written back. Most tests are tables of an input and an expected output passed to check,
 * where an expected text beginning with "!" stands for a refusal. The options are a choice tried
 * form by form, so a failure inside one form shows only as a failure of the whole choice; some
 * inner types are therefore also read directly, to see their own messages. The last tests cover
 * depth and error positions inside a whole policy, and that copies share nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json/testing/round_trip.hpp"
#include "model_types/public_/cryptographic_policy.hpp"
#include "model_types/public_/fpe.hpp"

namespace {

using namespace model_types::public_;
namespace json = common::json;

using Case = common::json::testing::RoundTripCase;
using common::json::testing::Refusal;

// Refusals are checked by their message, without the position.
template <class T>
std::string outcome(const std::string& text) {
    return common::json::testing::round_trip<T, Refusal::message>(text);
}

// A case pairs an input with the JSON it must be written back as. A refusal is "!" and the
// message; rows with a bare "!" pin no wording.
template <class T>
void check(const std::vector<Case>& cases) {
    common::json::testing::check_round_trips<T, Refusal::message>(cases);
}

// What a lone radix of 10 grows into: the minimum length 2 comes from default_min_length, the
// maximum is the fixed default.
const std::string basic_defaults_10 =
    R"({"radix":10,"min_length":2,"max_length":65536,"preserve":[],"mask":null,"luhn_check":null,"name":null})";
// The message of the outermost choice, which replaces that of the form that failed inside it.
const std::string no_fpe_options = "!data did not match any variant of untagged enum FpeOptions";
// An encrypted part with only its lengths and characters set. It is written back unchanged, since
// its absent optional members are left out.
const std::string enc = R"({"min_length":1,"max_length":9,"char_set":[["0","9"]]})";

// The rows sit at the edges of ceil(2 / log10(radix)): 9 gives 2.1 and so 3, 10 gives exactly 2,
// 99 just over 1 and so 2, 100 exactly 1. Radix 0 and 1 are the two special ends, 0 and the 32-bit
// maximum.
TEST(FpeOptions, RadixTable) {
    struct Row {
        std::uint32_t radix;
        std::uint32_t min_length;
    };
    const std::vector<Row> rows = {{0, 0},  {1, 4294967295}, {2, 7},   {3, 5},   {4, 4},
                                   {5, 3},  {9, 3},          {10, 2},  {99, 2},  {100, 1},
                                   {65536, 1}, {4294967295, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.radix);
        EXPECT_EQ(default_min_length(row.radix), row.min_length);
        auto r = json::read_plain<FpeOptions>(R"({"radix":)" + std::to_string(row.radix) + "}");
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_EQ(r->index(), 0u);
        EXPECT_EQ(std::get<FpeOptionsBasic>(*r).min_length, row.min_length);
    }
}

// Forms are tried in the order radix, format, format_v2, and the first that fits wins, even if
// members of a later one are present. A literal of [1] does not fit, so that row falls through to
// format_v2. In the advanced form a description is written as the name too, while a name in the
// input is ignored.
TEST(FpeOptions, FormsAndDefaults) {
    const std::string advanced_lit =
        R"({"format":{"literal":["-"]},"description":null,"name":null})";
    // The array form needs all seven entries: one or eight are refused. A null length takes the
    // default, but an explicit 0 stays. The radix has to be a whole number in 32 bits, so null,
    // -1, 4294967296 and 10.0 fail, and a repeated member fails as well. The values in preserve
    // are signed 64-bit, which 9223372036854775808 exceeds by one.
    check<FpeOptions>({
        {R"({"radix":10})", basic_defaults_10},
        {R"([10,null,null,null,null,null,null])", basic_defaults_10},
        {R"({"radix":2,"min_length":null})",
         R"({"radix":2,"min_length":7,"max_length":65536,"preserve":[],"mask":null,"luhn_check":null,"name":null})"},
        {R"({"radix":36,"min_length":0,"max_length":1,"preserve":[-1,9223372036854775807],"mask":[],"luhn_check":false,"name":"n"})",
         R"({"radix":36,"min_length":0,"max_length":1,"preserve":[-1,9223372036854775807],"mask":[],"luhn_check":false,"name":"n"})"},
        // A later form's members are ignored by an earlier form that fits.
        {R"({"radix":10,"format":{"literal":["-"]}})", basic_defaults_10},
        {R"({"format":{"literal":["-"]},"name":"ignored"})", advanced_lit},
        {R"({"format":{"literal":["-"]},"description":"d"})",
         R"({"format":{"literal":["-"]},"description":"d","name":"d"})"},
        {R"({"format":{"literal":["-"]},"format_v2":{"variants":[]}})", advanced_lit},
        {R"({"format":{"literal":[1]},"format_v2":{"variants":[]},"description":"v"})",
         R"({"format_v2":{"variants":[],"mode":null,"input_processing":null},"description":"v"})"},
        // Refusals: only the outermost choice speaks.
        {"{}", no_fpe_options},
        {"[10]", no_fpe_options},
        {"[10,null,null,null,null,null,null,null]", no_fpe_options},
        {R"({"radix":null})", no_fpe_options},
        {R"({"radix":-1})", no_fpe_options},
        {R"({"radix":4294967296})", no_fpe_options},
        {R"({"radix":10.0})", no_fpe_options},
        {R"({"radix":10,"preserve":"all"})", no_fpe_options},
        {R"({"radix":10,"preserve":[9223372036854775808]})", no_fpe_options},
        {R"({"radix":10,"radix":10})", no_fpe_options},
        {R"([{"literal":["-"]},null])", no_fpe_options},
        {R"({"format":{"literal":["-"]},"description":1})", no_fpe_options},
        {R"({"format_v2":null})", no_fpe_options},
        {"null", no_fpe_options},
        {"\"all\"", no_fpe_options},
    });
}

// Data parts are choices as well: encrypted goes before literal, literal before or, and or before
// concat. Where several fit, the earlier wins and the members of the others are dropped, as with
// the literal beside an encrypted part.
TEST(FpeOptions, DataParts) {
    const std::string enc_out = R"({"min_length":1,"max_length":9,"char_set":[["0","9"]]})";
    auto adv = [](const std::string& part) { return R"({"format":)" + part + "}"; };
    auto adv_out = [](const std::string& part) { return R"({"format":)" + part + R"(,"description":null,"name":null})"; };
    // Escaped characters, the surrogate pair included, come back as plain UTF-8. A range is two
    // strings of one character each, so "09" alone, three entries or an empty string fail. For
    // preserve, concat takes true but an encrypted part does not, while "all" suits the encrypted
    // part and is refused beside or. Repetition counts use the full unsigned 64 bits, whereas mask
    // entries are signed.
    check<FpeOptions>({
        {adv(enc), adv_out(enc_out)},
        {adv(R"([1,9,[["0","9"]],null,null,null,null])"), adv_out(enc_out)},
        {adv(R"({"min_length":1,"max_length":9,"char_set":[["a","z"],["0","0"]],"cipher_char_set":[["z","a"]],"preserve":"all","mask":[-1,3],"literal":["x"]})"),
         adv_out(R"({"min_length":1,"max_length":9,"char_set":[["a","z"],["0","0"]],"cipher_char_set":[["z","a"]],"preserve":"all","mask":[-1,3]})")},
        {adv(R"({"min_length":1,"max_length":9,"char_set":[["\u00e9","\ud83d\udd11"]],"preserve":{"all":null}})"),
         adv_out(R"({"min_length":1,"max_length":9,"char_set":[["é","🔑"]],"preserve":"all"})")},
        {adv(R"({"literal":["a","b"],"or":[]})"), adv_out(R"({"literal":["a","b"]})")},
        {adv(R"({"or":[],"concat":[]})"), adv_out(R"({"or":[]})")},
        {adv(R"({"concat":[{"literal":[]}],"preserve":true,"mask":false,"min_length":1,"max_length":2})"),
         adv_out(R"({"concat":[{"literal":[]}],"preserve":true,"mask":false,"min_length":1,"max_length":2})")},
        {adv(R"({"multiple":{"literal":["x"]}})"),
         adv_out(R"({"multiple":{"literal":["x"]},"min_repetitions":null,"max_repetitions":null})")},
        {adv(R"({"multiple":{"literal":["x"]},"min_repetitions":2,"max_repetitions":18446744073709551615,"constraints":{}})"),
         adv_out(R"({"multiple":{"literal":["x"]},"min_repetitions":2,"max_repetitions":18446744073709551615,"constraints":{"applies_to":"all"}})")},
        // An Or of a Concat of a Multiple of an encrypted part.
        {adv(R"({"or":[{"concat":[{"multiple":)" + enc + R"(}]}]})"),
         adv_out(R"({"or":[{"concat":[{"multiple":)" + enc_out + R"(,"min_repetitions":null,"max_repetitions":null}]}]})")},
        // A failing encrypted part falls through to the compound forms.
        {adv(R"({"min_length":1,"max_length":9,"char_set":[["0","9"]],"preserve":true})"), no_fpe_options},
        {adv(R"({"min_length":1,"max_length":9,"char_set":[["09"]]})"), no_fpe_options},
        {adv(R"({"min_length":1,"max_length":9,"char_set":[["0","1","2"]]})"), no_fpe_options},
        {adv(R"({"min_length":1,"max_length":9,"char_set":[["","9"]]})"), no_fpe_options},
        {adv(R"({"min_length":1,"max_length":9,"char_set":[["0","9"]],"mask":[9223372036854775808]})"), no_fpe_options},
        {adv(R"([1,9,[["0","9"]],null,null,null])"), no_fpe_options},
        {adv(R"({"or":[],"preserve":"all"})"), no_fpe_options},
        {adv(R"(["or",[]])"), no_fpe_options},
        {adv(R"([["-"]])"), no_fpe_options},
        {adv(R"({"multiple":null})"), no_fpe_options},
        {adv(R"({"or":[{"literal":"x"}]})"), no_fpe_options},
    });
}

// Absent and null constraints are both left out on writing, except applies_to, which defaults to
// "all" when absent but refuses null. The list num_ne keeps its order and its duplicates. The
// array form may leave out the sixth entry, applies_to, but nothing else: five entries pass, four
// or seven fail.
TEST(FpeOptions, Constraints) {
    check<FpeConstraints>({
        {"{}", R"({"applies_to":"all"})"},
        {R"({"luhn_check":true,"num_lt":1000,"other":{"any":[1]}})", R"({"luhn_check":true,"num_lt":1000,"applies_to":"all"})"},
        {R"({"num_gt":null,"num_ne":[7,7,1],"applies_to":{"all":null}})", R"({"num_ne":[7,7,1],"applies_to":"all"})"},
        {R"([true,null,null,null,null])", R"({"luhn_check":true,"applies_to":"all"})"},
        {R"([null,1,2,[3],"day",{"0":"all"}])", R"({"num_gt":1,"num_lt":2,"num_ne":[3],"date":"day","applies_to":{"0":"all"}})"},
        {R"({"applies_to":null})", "!"},
        {R"({"num_gt":-1})", "!"},
        {R"({"num_lt":2.5})", "!"},
        {R"({"num_ne":["7"]})", "!"},
        {R"([true,null,null,null])", "!invalid length 4, expected struct FpeConstraints with 6 elements"},
        {R"([true,null,null,null,null,"all",null])", "!"},
        {"true", "!invalid type: boolean `true`, expected struct FpeConstraints"},
    });
}

// Keys are subpart indexes with the same rules as parse_subpart_index: a leading plus and leading
// zeros are accepted, a space, a minus, a lone plus or an empty key are not, and
// 18446744073709551616 is one too large. They are written in numeric order, so 2 comes before 10.
// Values nest, each being "all" or another map; null is not taken for either.
TEST(FpeOptions, Applicability) {
    const std::string no_match = "!data did not match any variant of untagged enum FpeConstraintsApplicability";
    check<FpeConstraintsApplicability>({
        {R"("all")", R"("all")"},
        {R"({"all":null})", R"("all")"},
        {R"({"0":"all"})", R"({"0":"all"})"},
        {R"({"+0":"all"})", R"({"0":"all"})"},
        {"{}", "{}"},
        {R"({"10":"all","2":{"1":"all"},"1":"all"})", R"({"1":"all","2":{"1":"all"},"10":"all"})"},
        // "1" and "01" name one subpart: the later entry stays.
        {R"({"1":"all","01":{"0":"all"}})", R"({"1":{"0":"all"}})"},
        {R"({"18446744073709551615":"all"})", R"({"18446744073709551615":"all"})"},
        {R"({"-1":"all"})", no_match},
        {R"({"a":"all"})", no_match},
        {R"({"":"all"})", no_match},
        {R"({"+":"all"})", no_match},
        {R"({" 1":"all"})", no_match},
        {R"({"18446744073709551616":"all"})", no_match},
        {R"({"all":"x"})", no_match},
        {R"({"0":null})", no_match},
        {"null", no_match},
        {R"("All")", no_match},
    });
}

// The calendar is not checked: month 13 and day 40 pass, and only the number type limits them, so
// a day of 256 fails where a month of 255 passes. Full date arrays list year, month, day, and a
// bound that is absent or null is left out on writing. Names are case-sensitive, and
// month_day_date needs both entries in array form.
TEST(FpeOptions, DateConstraints) {
    const std::string no_match = "!data did not match any variant of untagged enum FpeDateConstraint";
    check<FpeDateConstraint>({
        {R"("month")", R"("month")"},
        {R"({"month":null})", R"("month")"},
        {R"({"month_day_date":{}})", R"({"month_day_date":{}})"},
        {R"({"month_day_date":[null,null]})", R"({"month_day_date":{}})"},
        {R"({"dmy_date":{"after":{"day":1,"month":2,"year":2024}}})",
         R"({"dmy_date":{"after":{"year":2024,"month":2,"day":1}}})"},
        {R"({"dmy_date":{"before":{"year":2024,"month":13,"day":40},"after":[0,0,0]}})",
         R"({"dmy_date":{"before":{"year":2024,"month":13,"day":40},"after":{"year":0,"month":0,"day":0}}})"},
        {R"({"month_year_date":[[4294967295,255],null]})",
         R"({"month_year_date":{"before":{"year":4294967295,"month":255}}})"},
        {R"({"month_day_date":{"before":[12,31],"after":null}})", R"({"month_day_date":{"before":{"month":12,"day":31}}})"},
        {R"("Month")", no_match},
        {R"("dmy_date")", no_match},
        {R"({"month_day_date":[null]})", no_match},
        {R"({"month_day_date":[null,null,null]})", no_match},
        {R"({"month_year_date":{"before":{"month":1}}})", no_match},
        {R"({"dmy_date":{"before":{"year":1,"month":1,"day":256}}})", no_match},
        {R"({"dmy_date":{"before":[1,1]}})", no_match},
        {R"({"dmy_date":{},"month":null})", no_match},
        {R"({"DMY_DATE":{}})", no_match},
        {R"({"month":1})", no_match},
    });
}

// The readers inside a choice speak only through it, but read directly
// their own texts are those of the records and unions they are.
TEST(FpeOptions, InnerTextsReadDirectly) {
    struct Row {
        std::string input;
        std::string error;
    };
    // In the object form either bound may be missing, while the array form wants both, hence the
    // length errors for one entry.
    const std::vector<Row> dates = {
        {R"({"month_year_date":{"before":{"month":1}}})", "missing field `year`"},
        {R"({"dmy_date":[null]})", "invalid length 1, expected struct variant FpeDate::DayMonthYear with 2 elements"},
        {R"({"month_day_date":[null]})", "invalid length 1, expected struct variant FpeDate::MonthDay with 2 elements"},
        {R"({"dmy_date":{"before":[1,1]}})", "invalid length 2, expected struct FpeDayMonthYearDate with 3 elements"},
        {R"({"month_day_date":{"before":[1]}})", "invalid length 1, expected struct FpeDayMonthDate with 2 elements"},
    };
    // Only the beginning is compared, because the message goes on with a position.
    for (const auto& row : dates) {
        SCOPED_TRACE(row.input);
        auto r = json::read_plain<FpeDate>(row.input);
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().text(), testing::StartsWith(row.error));
    }
    // Unlike the basic form, the advanced one is read only from an object.
    const std::vector<Row> forms = {
        {R"([{"literal":[]},null])", "invalid type: sequence, expected struct variant FpeOptions::Advanced"},
        {R"({"description":"d"})", "missing field `format`"},
    };
    for (const auto& row : forms) {
        SCOPED_TRACE(row.input);
        auto r = json::read_plain<FpeOptionsAdvanced>(row.input);
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().text(), testing::StartsWith(row.error));
    }
    // Literal and multiple parts are object-only too, whereas an encrypted part accepts an array
    // of seven, as DataParts shows.
    auto lit = json::read_plain<FpeLiteralPart>(R"([["x"]])");
    ASSERT_FALSE(lit);
    EXPECT_THAT(lit.error().text(), testing::StartsWith("invalid type: sequence, expected struct variant FpeDataPart::Literal"));
    auto multiple = json::read_plain<FpeMultiplePart>(R"([{"literal":[]}])");
    ASSERT_FALSE(multiple);
    EXPECT_THAT(multiple.error().text(),
                testing::StartsWith("invalid type: sequence, expected struct variant FpeCompoundPart::Multiple"));
    auto section = json::read_plain<FpeSection>("[[]]");
    ASSERT_FALSE(section);
    EXPECT_THAT(section.error().text(), testing::StartsWith("invalid length 1, expected struct FpeSection with 2 elements"));
    auto ranges = json::read_plain<FpeWords>(R"({"integer_ranges":[[]]})");
    ASSERT_FALSE(ranges);
    EXPECT_THAT(ranges.error().text(),
                testing::StartsWith("invalid length 1, expected struct variant FpeWords::IntegerRanges with 2 elements"));
    auto specific = json::read_plain<FpeInputProcessing>(R"({"passthrough_specific":[[]]})");
    ASSERT_FALSE(specific);
    EXPECT_THAT(specific.error().text(), testing::StartsWith("invalid length 1, expected struct variant "
                                                             "FpeInputProcessing::PassthroughSpecific with 2 elements"));
}

// Values are kept as given, apart from the passthrough characters, where a repeated "-" is stored
// once: integer ranges keep their order, their duplicates and even 9 to 1. Likewise a minimum
// repetition above the maximum is accepted, so code that uses the record cannot count on ordered
// bounds. The unknown name in a group is dropped.
TEST(FpeOptions, FormatVersion2) {
    const std::string empty_v2 = R"({"variants":[],"mode":null,"input_processing":null})";
    // Variants without data, such as preserve_length, may come as a name or as an object holding
    // null, and are written as the name; a 1 in place of the null, two members or an empty object
    // is refused. Names are case-sensitive. The passthrough entries are single characters, so ""
    // and "ab" fail. A custom word list may be an object or an array of one, written as the
    // object, and padding_required has no default.
    check<FpeFormatV2>({
        {R"({"variants":[]})", empty_v2},
        {R"([[],null,null])", empty_v2},
        {R"({"variants":[],"mode":"preserve_length"})", R"({"variants":[],"mode":"preserve_length","input_processing":null})"},
        {R"({"variants":[],"mode":{"preserve_length":null},"input_processing":"strip_unknown"})",
         R"({"variants":[],"mode":"preserve_length","input_processing":"strip_unknown"})"},
        {R"({"variants":[],"input_processing":{"passthrough_unknown":null}})",
         R"({"variants":[],"mode":null,"input_processing":"passthrough_unknown"})"},
        {R"({"variants":[],"input_processing":{"passthrough_specific":{"passthrough":["-","-"],"other":"reject"}}})",
         R"({"variants":[],"mode":null,"input_processing":{"passthrough_specific":{"passthrough":["-"],"other":"reject"}}})"},
        {R"({"variants":[],"input_processing":{"passthrough_specific":[["€"],{"strip":null}]}})",
         R"({"variants":[],"mode":null,"input_processing":{"passthrough_specific":{"passthrough":["€"],"other":"strip"}}})"},
        {R"({"variants":[{"sections":[[[],null],{"groups":[],"checksum":{"luhn":null}}]}]})",
         R"({"variants":[{"sections":[{"groups":[],"checksum":null},{"groups":[],"checksum":"luhn"}]}],"mode":null,"input_processing":null})"},
        {R"({"variants":[{"sections":[{"groups":[{"codes":[],"name":"x","preserve":[1,2],"min_repetitions":18446744073709551615,"max_repetitions":0}]}]}]})",
         R"({"variants":[{"sections":[{"groups":[{"codes":[],"min_repetitions":18446744073709551615,"max_repetitions":0,"preserve":[1,2]}],"checksum":null}]}],"mode":null,"input_processing":null})"},
        {R"({"variants":[{"sections":[{"groups":[{"codes":[{"words":{"integer_ranges":{"ranges":[[9,1],[0,5],[0,5]],"padding_required":true}}},{"words":{"alphabet":[["a","z"]]},"min_repetitions":1},{"words":{"custom":[["x","x"]]}},{"words":{"custom":{"list":[]}}}]}]}]}]})",
         R"({"variants":[{"sections":[{"groups":[{"codes":[{"words":{"integer_ranges":{"ranges":[[9,1],[0,5],[0,5]],"padding_required":true}},"min_repetitions":null,"max_repetitions":null},{"words":{"alphabet":[["a","z"]]},"min_repetitions":1,"max_repetitions":null},{"words":{"custom":{"list":["x","x"]}},"min_repetitions":null,"max_repetitions":null},{"words":{"custom":{"list":[]}},"min_repetitions":null,"max_repetitions":null}],"min_repetitions":null,"max_repetitions":null,"preserve":null}],"checksum":null}]}],"mode":null,"input_processing":null})"},
        {R"({"variants":null})", "!"},
        {R"({})", "!missing field `variants`"},
        {R"([[],null])", "!invalid length 2, expected struct FpeFormatV2 with 3 elements"},
        {R"({"variants":[],"mode":{"preserve_length":1}})", "!"},
        {R"({"variants":[],"mode":{"preserve_length":null,"preserve_format":null}})", "!"},
        {R"({"variants":[],"mode":"PRESERVE_LENGTH"})", "!"},
        {R"({"variants":[],"mode":"strip"})", "!"},
        {R"({"variants":[],"mode":{}})", "!"},
        {R"({"variants":[],"input_processing":"passthrough_specific"})", "!"},
        {R"({"variants":[],"input_processing":{"passthrough_specific":{"passthrough":[""],"other":"strip"}}})", "!"},
        {R"({"variants":[],"input_processing":{"passthrough_specific":{"passthrough":["ab"],"other":"strip"}}})", "!"},
        {R"({"variants":[],"input_processing":{"passthrough_specific":{"passthrough":[]}}})", "!missing field `other`"},
        {R"({"variants":[],"input_processing":{"passthrough_specific":{"passthrough":[],"other":null}}})", "!"},
        {R"({"variants":[{"sections":[{"groups":[],"checksum":"LUHN"}]}]})", "!"},
        {R"({"variants":[{"sections":[{"groups":[],"checksum":1}]}]})", "!"},
        {R"({"variants":[{"sections":[[[]]]}]})", "!"},
        {R"({"variants":[{"sections":[{"groups":[{"codes":[],"preserve":[1]}]}]}]})", "!"},
        {R"({"variants":[{"sections":[{"groups":[{"codes":[],"preserve":[1,2,3]}]}]}]})", "!"},
        {R"({"variants":[{"sections":[{"groups":[{"codes":[],"min_repetitions":-1}]}]}]})", "!"},
        {R"({"variants":[{"sections":[{"groups":[{"codes":[],"min_repetitions":1.5}]}]}]})", "!"},
        {R"({"variants":[{"sections":[{"groups":[{"codes":[{"words":"alphabet"}]}]}]}]})", "!"},
        {R"({"variants":[{"sections":[{"groups":[{"codes":[{"words":{"alphabet":null}}]}]}]}]})", "!"},
        {R"({"variants":[{"sections":[{"groups":[{"codes":[{"words":{"custom":["x"]}}]}]}]}]})", "!"},
        {R"({"variants":[{"sections":[{"groups":[{"codes":[{"words":{"integer_ranges":{"ranges":[]}}}]}]}]}]})", "!"},
        {R"({"variants":[{"sections":[{"groups":[{"codes":[{"words":{"integer_ranges":{"ranges":[],"padding_required":null}}}]}]}]}]})", "!"},
    });
    // Inside the options, any failure is the options' own.
    auto r = json::read_plain<FpeOptions>(R"({"format_v2":{"variants":[],"mode":"strip"}})");
    ASSERT_FALSE(r);
    // The marker "!" is cut off, as it belongs to the tables and not to the message, which is
    // compared here without its position.
    EXPECT_EQ(r.error().message, no_fpe_options.substr(1));
}

// A tree as deep as the reader allows reads and writes back; one level more
// is the reader's recursion error, not a crash.
TEST(FpeOptions, DeepTreesInThePolicy) {
    // Builds a policy whose format is a literal wrapped in the given number of multiple parts,
    // each adding one level.
    auto policy = [](int multiples) {
        std::string text = R"({"aes":{"fpe":{"format":)";
        for (int i = 0; i < multiples; ++i) text += R"({"multiple":)";
        text += R"({"literal":["x"]})";
        for (int i = 0; i < multiples; ++i) text += "}";
        return text + "}}}";
    };
    // Policy, "aes", "fpe" and the literal's object and array: 5 levels.
    auto ok = read_cryptographic_policy(policy(122));
    // 122 multiples and 5 more levels make 127, the deepest text accepted; 123 make 128 and are
    // refused below.
    ASSERT_TRUE(ok) << ok.error().text();
    std::string out;
    write_cryptographic_policy(out, *ok, "$type", "t");
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(out));
    parsed.erase("$type");
    // Writing adds members but no levels, or this second read would exceed the limit.
    auto again = read_cryptographic_policy(parsed.dump());
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_TRUE(*again == *ok);

    auto deep = read_cryptographic_policy(policy(123));
    ASSERT_FALSE(deep);
    EXPECT_THAT(deep.error().text(), testing::StartsWith("recursion limit exceeded"));
}

// The fault is the 1 in column 44, yet the error stands at column 50, just past the options object
// that closes at 49: the choice fails only once its whole value has been read.
TEST(FpeOptions, FailuresInThePolicyNameTheOptions) {
    auto r = read_cryptographic_policy(R"({"aes":{"fpe":{"format":{"or":[{"literal":[1]}]}}}})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "data did not match any variant of untagged enum FpeOptions at line 1 column 50");
    // The tracked reader gives the same message with the path to the failing member in front.
    auto tracked = json::read_tracked<CryptographicPolicy>(R"({"aes":{"fpe":{}}})");
    ASSERT_FALSE(tracked);
    EXPECT_EQ(tracked.error().text(), "aes.fpe: data did not match any variant of untagged enum FpeOptions at line 1 column 17");
    // Null leaves the options absent; written back as null.
    auto none = read_cryptographic_policy(R"({"aes":{"fpe":null}})");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->aes->fpe.has_value());
}

// Copying the options has to copy the whole tree; shared nodes would let a change in the copy
// reach the original.
TEST(FpeOptions, CopiesAreDeep) {
    auto r = json::read_plain<FpeOptions>(
        R"({"format":{"multiple":{"or":[{"literal":["a"]}]},"constraints":{"applies_to":{"1":{"2":"all"}}}}})");
    ASSERT_TRUE(r) << r.error().text();
    FpeOptions copy = *r;
    // Taken by reference: with a plain auto the clear() calls would change a further copy.
    auto& multiple = std::get<FpeMultiplePart>(std::get<FpeCompoundPart>(std::get<FpeOptionsAdvanced>(copy).format));
    std::get<FpeOrPart>(std::get<FpeCompoundPart>(*multiple.multiple)).parts.clear();
    std::get<FpeConstraintsApplicability::Map>(multiple.constraints->applies_to).clear();
    // With shared nodes both sides would have lost their entries and still be equal.
    EXPECT_FALSE(copy == *r);
    EXPECT_EQ(json::to_json(*r),
              R"({"format":{"multiple":{"or":[{"literal":["a"]}]},"min_repetitions":null,"max_repetitions":null,)"
              R"("constraints":{"applies_to":{"1":{"2":"all"}}}},"description":null,"name":null})");
}

}  // namespace
