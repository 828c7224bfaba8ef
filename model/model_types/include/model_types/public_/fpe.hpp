/*
 * Models the format-preserving-encryption options as a tree of plain structs and variants, and
 * describes each for the JSON library. FpeOptions at the top is one of three forms: a flat basic
 * one, an advanced one built from data parts that nest in each other, and a version-2 one going
 * from variants through sections, groups and codes down to words. Most types are read and written
 * through their json_meta description. Subpart indexes and the basic form have hand-written codecs
 * at the end, the latter passing through an intermediate record so that missing members can be
 * filled in.
 */
#pragma once
// Format-preserving-encryption options of the platform's cryptographic-policy
// record: constraints and dates, the three option forms with their data
// parts, and the version-2 formats. The system only stores, copies and
// writes these; nothing here checks a value against another.
//
// The choices of forms are untagged: a reader tries the forms in order and
// only the outermost choice's message reaches the caller.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "model_types/public_/vocabularies.hpp"

namespace model_types::public_ {

// ---- constraints and dates

// A subpart's position; as an object key always decimal text ("+" allowed).
struct FpeSubpartIndex {
    // The comparison declared below orders indexes by number, so in a map 2 comes before 10, which
    // an order by text would reverse.
    std::uint64_t value = 0;
    friend auto operator<=>(const FpeSubpartIndex&, const FpeSubpartIndex&) = default;
};

// Optional "+" then one or more ASCII digits, within 64 bits.
std::optional<std::uint64_t> parse_subpart_index(std::string_view text);
// Why a text is not an index.
std::string subpart_index_error(std::string_view text);

// Where a constraint applies: everywhere, or to the subparts named by index
// (each narrowed further the same way). Entries stay in ascending index order.
struct FpeConstraintsApplicability : std::variant<All, std::map<FpeSubpartIndex, FpeConstraintsApplicability>> {
    using Map = std::map<FpeSubpartIndex, FpeConstraintsApplicability>;
    using std::variant<All, Map>::variant;
};

// Members in the order of the array form, whatever the names say.
struct FpeDayMonthYearDate {
    // The year comes first: the array [2024, 3, 15] is 15 March 2024.
    std::uint32_t year = 0;
    // Month and day are held in 8 bits and are not checked against the calendar, so a month of 13
    // can be stored.
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    friend bool operator==(const FpeDayMonthYearDate&, const FpeDayMonthYearDate&) = default;
};
// Month before day despite the name: the array [3, 15] is 15 March.
struct FpeDayMonthDate {
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    friend bool operator==(const FpeDayMonthDate&, const FpeDayMonthDate&) = default;
};
// Year before month: the array [2024, 3] is March 2024.
struct FpeMonthYearDate {
    std::uint32_t year = 0;
    std::uint8_t month = 0;
    friend bool operator==(const FpeMonthYearDate&, const FpeMonthYearDate&) = default;
};

// One template for the three date shapes, which makes both bounds of a constraint use the same
// shape. Either bound may be missing, and so may both.
template <class D>
struct FpeDateBounds {
    std::optional<D> before;
    std::optional<D> after;
    friend bool operator==(const FpeDateBounds&, const FpeDateBounds&) = default;
};

// The shape of the date is the alternative held. Deriving from the variant instead of naming an
// alias gives the choice a type of its own, on which a json_meta overload can be declared.
struct FpeDate : std::variant<FpeDateBounds<FpeDayMonthYearDate>, FpeDateBounds<FpeDayMonthDate>,
                              FpeDateBounds<FpeMonthYearDate>> {
    using variant::variant;
};

// Month comes before Day here. The texts in the description follow this order, so a new or moved
// enumerator must be moved there as well.
enum class FpeDatePart { Month, Day, Year };

// Holds either bounds on a date or the name of a single date part. In JSON the first is an object
// such as {"month_day_date": {}} and the second a text such as "month", so the two cannot be
// confused.
struct FpeDateConstraint : std::variant<FpeDate, FpeDatePart> {
    using variant::variant;
};

// The optionals keep "not stated" apart from a stated zero, false or empty list.
struct FpeConstraints {
    std::optional<bool> luhn_check;
    std::optional<std::uint64_t> num_gt;
    std::optional<std::uint64_t> num_lt;
    std::optional<std::vector<std::uint64_t>> num_ne;
    std::optional<FpeDateConstraint> date;
    // Not an optional: a default-constructed variant holds its first alternative, so constraints
    // that name no subparts apply to All.
    FpeConstraintsApplicability applies_to;
    friend bool operator==(const FpeConstraints&, const FpeConstraints&) = default;
};

// ---- character sets and version-2 formats

// Ranges (first, last) of Unicode scalar values, as given.
using FpeCharRange = std::pair<char32_t, char32_t>;
using FpeCharSet = std::vector<FpeCharRange>;

// Stored as given: overlapping or unordered ranges are neither merged nor sorted.
struct FpeIntegerRanges {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    bool padding_required = false;
    friend bool operator==(const FpeIntegerRanges&, const FpeIntegerRanges&) = default;
};
// A struct around one list, so that the words are written under the member name "list", while a
// character set stands directly under its tag.
struct FpeCustomWords {
    std::vector<std::string> list;
    friend bool operator==(const FpeCustomWords&, const FpeCustomWords&) = default;
};

struct FpeWords : std::variant<FpeIntegerRanges, FpeCharSet, FpeCustomWords> {
    using variant::variant;
};

// The texts of these three enumerations are matched by position in their descriptions, so both
// lists must change together.
enum class FpeTokenizeMode { PreserveFormat, PreserveVariant, PreserveLength };
enum class FpeChecksum { Luhn };
enum class FpeInputDefaultProcessing { Strip, Reject };

// This and the next type are empty and differ just as types: which of them the variant holds is
// the whole information.
struct FpeStripUnknown {
    friend bool operator==(const FpeStripUnknown&, const FpeStripUnknown&) = default;
};
struct FpePassthroughUnknown {
    friend bool operator==(const FpePassthroughUnknown&, const FpePassthroughUnknown&) = default;
};
struct FpePassthroughSpecific {
    // Each character once; written in the set's order, which is no contract.
    std::set<char32_t> passthrough;
    // This initial value serves records built in code. The JSON description declares no default
    // for the member.
    FpeInputDefaultProcessing other = FpeInputDefaultProcessing::Strip;
    friend bool operator==(const FpePassthroughSpecific&, const FpePassthroughSpecific&) = default;
};

struct FpeInputProcessing : std::variant<FpeStripUnknown, FpePassthroughUnknown, FpePassthroughSpecific> {
    using variant::variant;
};

// One kind of words and how often it may repeat. A missing bound stays missing; no number is put
// in its place here.
struct FpeCode {
    FpeWords words;
    std::optional<std::uint64_t> min_repetitions;
    std::optional<std::uint64_t> max_repetitions;
    friend bool operator==(const FpeCode&, const FpeCode&) = default;
};
struct FpeGroup {
    std::vector<FpeCode> codes;
    std::optional<std::uint64_t> min_repetitions;
    std::optional<std::uint64_t> max_repetitions;
    // The name preserve has a different type at each level: a pair of numbers here, a mask in an
    // encrypted part, a bool in a compound part and a list of positions in the basic form.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> preserve;
    friend bool operator==(const FpeGroup&, const FpeGroup&) = default;
};
// An absent checksum means none was stated; Luhn is the one value it can take otherwise.
struct FpeSection {
    std::vector<FpeGroup> groups;
    std::optional<FpeChecksum> checksum;
    friend bool operator==(const FpeSection&, const FpeSection&) = default;
};
struct FpeVariant {
    std::vector<FpeSection> sections;
    friend bool operator==(const FpeVariant&, const FpeVariant&) = default;
};
// Top of the version-2 tree. For a single word list the path is variants, sections, groups, codes,
// words, with one element in each of the four lists.
struct FpeFormatV2 {
    std::vector<FpeVariant> variants;
    std::optional<FpeTokenizeMode> mode;
    std::optional<FpeInputProcessing> input_processing;
    friend bool operator==(const FpeFormatV2&, const FpeFormatV2&) = default;
};

// ---- data parts

struct FpePreserveMask : std::variant<All, std::vector<std::int64_t>> {
    using variant::variant;
};

// The leaf that carries characters, and the first alternative of FpeDataPart, so a
// default-constructed data part is one of these with zero lengths and an empty character set.
struct FpeEncryptedPart {
    std::uint32_t min_length = 0;
    std::uint32_t max_length = 0;
    FpeCharSet char_set;
    // When absent it is left out of the written record and not replaced by a copy of char_set.
    std::optional<FpeCharSet> cipher_char_set;
    std::optional<FpeConstraints> constraints;
    std::optional<FpePreserveMask> preserve;
    std::optional<FpePreserveMask> mask;
    friend bool operator==(const FpeEncryptedPart&, const FpeEncryptedPart&) = default;
};

struct FpeLiteralPart {
    std::vector<std::string> literal;
    friend bool operator==(const FpeLiteralPart&, const FpeLiteralPart&) = default;
};

// Declared ahead because the types are recursive: compound parts contain data parts, and a data
// part may be a compound one. The vectors below may name the incomplete type, but it must be
// complete before their elements are used.
struct FpeDataPart;

// Members every compound form ends with.
struct FpeCompoundCommon {
    std::optional<FpeConstraints> constraints;
    // Plain switches for the compound as a whole, unlike the masks with the same names in an
    // encrypted part.
    std::optional<bool> preserve;
    std::optional<bool> mask;
    std::optional<std::uint32_t> min_length;
    std::optional<std::uint32_t> max_length;
    friend bool operator==(const FpeCompoundCommon&, const FpeCompoundCommon&) = default;
};
// The defaulted comparison covers the base as well, so the common members count along with the
// parts.
struct FpeOrPart : FpeCompoundCommon {
    std::vector<FpeDataPart> parts;
    friend bool operator==(const FpeOrPart&, const FpeOrPart&) = default;
};
// Has the same members as FpeOrPart. Just the type, and the JSON member name that comes with it,
// tells them apart.
struct FpeConcatPart : FpeCompoundCommon {
    std::vector<FpeDataPart> parts;
    friend bool operator==(const FpeConcatPart&, const FpeConcatPart&) = default;
};
struct FpeMultiplePart : FpeCompoundCommon {
    // Held through a Box because the part can contain another part of this same type; stored by
    // value the struct would have infinite size.
    common::json::Box<FpeDataPart> multiple;
    std::optional<std::uint64_t> min_repetitions;
    std::optional<std::uint64_t> max_repetitions;
    friend bool operator==(const FpeMultiplePart&, const FpeMultiplePart&) = default;
};

struct FpeCompoundPart : std::variant<FpeOrPart, FpeConcatPart, FpeMultiplePart> {
    using variant::variant;
};

// Completes the recursion. A literal inside a concat inside a multiple is three data parts nested
// in each other, and code that walks the tree has to recurse through FpeCompoundPart.
struct FpeDataPart : std::variant<FpeEncryptedPart, FpeLiteralPart, FpeCompoundPart> {
    using variant::variant;
};

// ---- options

struct FpeOptionsBasic {
    // Radix, the two lengths and preserve are plain values here because the defaults have been
    // settled by the time this form exists. What stays optional has no default and can still be
    // absent.
    std::uint32_t radix = 0;
    std::uint32_t min_length = 0;
    std::uint32_t max_length = 0;
    std::vector<std::int64_t> preserve;
    std::optional<std::vector<std::int64_t>> mask;
    std::optional<bool> luhn_check;
    std::optional<std::string> name;
    friend bool operator==(const FpeOptionsBasic&, const FpeOptionsBasic&) = default;
};

// What a basic form is read as before its defaults are filled in.
struct FpeOptionsRepr {
    std::uint32_t radix = 0;
    // Optional so that a length given as 0 can be told from one not given; a default is for the
    // second case.
    std::optional<std::uint32_t> min_length;
    std::optional<std::uint32_t> max_length;
    std::optional<std::vector<std::int64_t>> preserve;
    std::optional<std::vector<std::int64_t>> mask;
    std::optional<bool> luhn_check;
    std::optional<std::string> name;
};

// The lengths a basic form takes when none is given.
std::uint32_t default_min_length(std::uint32_t radix);
// A fixed number, while the default minimum is worked out from the radix.
inline constexpr std::uint32_t default_max_length = 65536;
// Min_length, max_length and preserve are optional in the record and plain in the result, so these
// three need a value when absent. The record is taken by value, which lets the caller move its
// lists and name in.
FpeOptionsBasic to_basic(FpeOptionsRepr repr);

// The format is a single data part, so a format of several pieces needs a compound part at its
// root.
struct FpeOptionsAdvanced {
    FpeDataPart format;
    std::optional<std::string> description;
    friend bool operator==(const FpeOptionsAdvanced&, const FpeOptionsAdvanced&) = default;
};
struct FpeOptionsV2 {
    FpeFormatV2 format_v2;
    std::optional<std::string> description;
    friend bool operator==(const FpeOptionsV2&, const FpeOptionsV2&) = default;
};

// The order of the alternatives is the order in which a reader tries them: basic, advanced,
// version 2. A default-constructed value is a basic form with radix 0.
struct FpeOptions : std::variant<FpeOptionsBasic, FpeOptionsAdvanced, FpeOptionsV2> {
    using variant::variant;
};

// ---- descriptions

constexpr auto json_meta(common::json::Tag<FpeConstraintsApplicability>) {
    // Tries All first and then the map, whose values are read by this same description, so {"0":
    // {"1": ...}} narrows subpart 0 to its own subpart 1.
    return common::json::untagged_union<FpeConstraintsApplicability>("FpeConstraintsApplicability");
}

constexpr auto json_meta(common::json::Tag<FpeDayMonthYearDate>) {
    using namespace common::json;
    using T = FpeDayMonthYearDate;
    return record<T>("FpeDayMonthYearDate", field("year", &T::year), field("month", &T::month),
                     field("day", &T::day));
}
constexpr auto json_meta(common::json::Tag<FpeDayMonthDate>) {
    using namespace common::json;
    using T = FpeDayMonthDate;
    return record<T>("FpeDayMonthDate", field("month", &T::month), field("day", &T::day));
}
constexpr auto json_meta(common::json::Tag<FpeMonthYearDate>) {
    using namespace common::json;
    using T = FpeMonthYearDate;
    return record<T>("FpeMonthYearDate", field("year", &T::year), field("month", &T::month));
}
// The three shapes share the record name "FpeDate". With just an after date of 1 January 2024 the
// record is written as {"after": {"year": 2024, "month": 1, "day": 1}}, and with neither bound as
// an empty object.
template <class D>
constexpr auto json_meta(common::json::Tag<FpeDateBounds<D>>) {
    using namespace common::json;
    using T = FpeDateBounds<D>;
    return record<T>("FpeDate", field("before", &T::before).skip_if_none(),
                     field("after", &T::after).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<FpeDate>) {
    using namespace common::json;
    // The tag selects the date shape, so the reader knows from "month_day_date" that no year
    // belongs in the bounds and need not try the shapes in turn.
    return external_union<FpeDate>(
        "FpeDate", struct_variant<FpeDateBounds<FpeDayMonthYearDate>>("dmy_date", "DayMonthYear"),
        struct_variant<FpeDateBounds<FpeDayMonthDate>>("month_day_date", "MonthDay"),
        struct_variant<FpeDateBounds<FpeMonthYearDate>>("month_year_date", "MonthYear"));
}
constexpr auto json_meta(common::json::Tag<FpeDatePart>) {
    // The texts stand in enumerator order: Month, Day, Year.
    return common::json::enumeration<FpeDatePart>("FpeDatePart", "month", "day", "year");
}
constexpr auto json_meta(common::json::Tag<FpeDateConstraint>) {
    return common::json::untagged_union<FpeDateConstraint>("FpeDateConstraint");
}

// A missing applies_to takes the default, which is All. It has no skip rule, so constraints with
// nothing else set are still written with this one member.
constexpr auto json_meta(common::json::Tag<FpeConstraints>) {
    using namespace common::json;
    using T = FpeConstraints;
    // The array form may leave off only the last element.
    return record<T>("FpeConstraints", field("luhn_check", &T::luhn_check).skip_if_none(),
                     field("num_gt", &T::num_gt).skip_if_none(), field("num_lt", &T::num_lt).skip_if_none(),
                     field("num_ne", &T::num_ne).skip_if_none(), field("date", &T::date).skip_if_none(),
                     field("applies_to", &T::applies_to).defaulted());
}

constexpr auto json_meta(common::json::Tag<FpeIntegerRanges>) {
    using namespace common::json;
    using T = FpeIntegerRanges;
    // Carries the name of the enclosing choice, FpeWords, not that of its own struct; the custom
    // words do the same.
    return record<T>("FpeWords", field("ranges", &T::ranges), field("padding_required", &T::padding_required));
}
constexpr auto json_meta(common::json::Tag<FpeCustomWords>) {
    using namespace common::json;
    return record<FpeCustomWords>("FpeWords", field("list", &FpeCustomWords::list));
}
constexpr auto json_meta(common::json::Tag<FpeWords>) {
    using namespace common::json;
    // A custom list is written as {"custom": {"list": ["ab", "cd"]}}. The alphabet is a newtype,
    // so its ranges follow the tag with no member name between.
    return external_union<FpeWords>("FpeWords", struct_variant<FpeIntegerRanges>("integer_ranges", "IntegerRanges"),
                                    newtype<FpeCharSet>("alphabet"),
                                    struct_variant<FpeCustomWords>("custom", "Custom"));
}
constexpr auto json_meta(common::json::Tag<FpeTokenizeMode>) {
    return common::json::enumeration<FpeTokenizeMode>("FpeTokenizeMode", "preserve_format", "preserve_variant",
                                                      "preserve_length");
}
constexpr auto json_meta(common::json::Tag<FpeChecksum>) {
    return common::json::enumeration<FpeChecksum>("FpeChecksum", "luhn");
}
constexpr auto json_meta(common::json::Tag<FpeInputDefaultProcessing>) {
    return common::json::enumeration<FpeInputDefaultProcessing>("FpeInputDefaultProcessing", "strip", "reject");
}
constexpr auto json_meta(common::json::Tag<FpePassthroughSpecific>) {
    using namespace common::json;
    using T = FpePassthroughSpecific;
    // Neither field declares a default, although the struct gives other an initial value.
    return record<T>("FpeInputProcessing", field("passthrough", &T::passthrough), field("other", &T::other));
}
constexpr auto json_meta(common::json::Tag<FpeStripUnknown>) {
    return common::json::record<FpeStripUnknown>("FpeInputProcessing");
}
constexpr auto json_meta(common::json::Tag<FpePassthroughUnknown>) {
    return common::json::record<FpePassthroughUnknown>("FpeInputProcessing");
}
constexpr auto json_meta(common::json::Tag<FpeInputProcessing>) {
    using namespace common::json;
    // The first two forms are units and consist of the tag alone; the third has members under its
    // tag.
    return external_union<FpeInputProcessing>(
        "FpeInputProcessing", unit<FpeStripUnknown>("strip_unknown"), unit<FpePassthroughUnknown>("passthrough_unknown"),
        struct_variant<FpePassthroughSpecific>("passthrough_specific", "PassthroughSpecific"));
}

constexpr auto json_meta(common::json::Tag<FpeCode>) {
    using namespace common::json;
    using T = FpeCode;
    // The repetition bounds have no skip rule, so absent ones are written as null. The same holds
    // for the optionals of the group, section and format records below.
    return record<T>("FpeCode", field("words", &T::words), field("min_repetitions", &T::min_repetitions),
                     field("max_repetitions", &T::max_repetitions));
}
constexpr auto json_meta(common::json::Tag<FpeGroup>) {
    using namespace common::json;
    using T = FpeGroup;
    return record<T>("FpeGroup", field("codes", &T::codes), field("min_repetitions", &T::min_repetitions),
                     field("max_repetitions", &T::max_repetitions), field("preserve", &T::preserve));
}
constexpr auto json_meta(common::json::Tag<FpeSection>) {
    using namespace common::json;
    using T = FpeSection;
    return record<T>("FpeSection", field("groups", &T::groups), field("checksum", &T::checksum));
}
constexpr auto json_meta(common::json::Tag<FpeVariant>) {
    using namespace common::json;
    return record<FpeVariant>("FpeVariant", field("sections", &FpeVariant::sections));
}
constexpr auto json_meta(common::json::Tag<FpeFormatV2>) {
    using namespace common::json;
    using T = FpeFormatV2;
    return record<T>("FpeFormatV2", field("variants", &T::variants), field("mode", &T::mode),
                     field("input_processing", &T::input_processing));
}

constexpr auto json_meta(common::json::Tag<FpePreserveMask>) {
    // All is tried before the list of positions. The positions are signed, so negative ones can be
    // held.
    return common::json::untagged_union<FpePreserveMask>("FpePreserveMask");
}
constexpr auto json_meta(common::json::Tag<FpeEncryptedPart>) {
    using namespace common::json;
    using T = FpeEncryptedPart;
    // The first three members are written in every case and the other four just when set, so a
    // plain part gives a short record.
    return record<T>("FpeEncryptedPart", field("min_length", &T::min_length), field("max_length", &T::max_length),
                     field("char_set", &T::char_set), field("cipher_char_set", &T::cipher_char_set).skip_if_none(),
                     field("constraints", &T::constraints).skip_if_none(),
                     field("preserve", &T::preserve).skip_if_none(), field("mask", &T::mask).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<FpeLiteralPart>) {
    using namespace common::json;
    // Restricted to the object form, so an array found where a data part is expected is not taken
    // for a literal.
    return record<FpeLiteralPart>("FpeDataPart", field("literal", &FpeLiteralPart::literal)).objects_only("Literal");
}

// The members of a compound form, then the common members.
template <class T, class... F>
constexpr auto fpe_compound_record(std::string_view variant, F... first) {
    using namespace common::json;
    using C = FpeCompoundCommon;
    // The pointers belong to FpeCompoundCommon, so the explicit T and value type in each field
    // convert them to pointers into the derived part. The form's own members come first: a concat
    // has "concat", then constraints, preserve, mask, min_length and max_length.
    return record<T>("FpeCompoundPart", first...,
                     field<T, std::optional<FpeConstraints>>("constraints", &C::constraints).skip_if_none(),
                     field<T, std::optional<bool>>("preserve", &C::preserve).skip_if_none(),
                     field<T, std::optional<bool>>("mask", &C::mask).skip_if_none(),
                     field<T, std::optional<std::uint32_t>>("min_length", &C::min_length).skip_if_none(),
                     field<T, std::optional<std::uint32_t>>("max_length", &C::max_length).skip_if_none())
        .objects_only(variant);
}
constexpr auto json_meta(common::json::Tag<FpeOrPart>) {
    // The member is called parts because "or" is a reserved token in C++ and cannot name one; in
    // JSON it is still "or".
    return fpe_compound_record<FpeOrPart>("Or", common::json::field("or", &FpeOrPart::parts));
}
constexpr auto json_meta(common::json::Tag<FpeConcatPart>) {
    // The member name "concat" is what separates this form from the other compound ones when the
    // untagged choice is read.
    return fpe_compound_record<FpeConcatPart>("Concat", common::json::field("concat", &FpeConcatPart::parts));
}
constexpr auto json_meta(common::json::Tag<FpeMultiplePart>) {
    using namespace common::json;
    using T = FpeMultiplePart;
    // The repetition bounds are written as null when absent, whereas the common members after them
    // are left out. Both kinds are optional, so a reader of the output must cope with either.
    return fpe_compound_record<T>("Multiple", field("multiple", &T::multiple),
                                  field("min_repetitions", &T::min_repetitions),
                                  field("max_repetitions", &T::max_repetitions));
}
constexpr auto json_meta(common::json::Tag<FpeCompoundPart>) {
    // Tried in the order or, concat, multiple. Each form is recognised by its own first member.
    return common::json::untagged_union<FpeCompoundPart>("FpeCompoundPart");
}
constexpr auto json_meta(common::json::Tag<FpeDataPart>) {
    // Tries encrypted, literal, then compound. Adding a form whose members satisfy an earlier one
    // would make it unreachable, because the first match wins.
    return common::json::untagged_union<FpeDataPart>("FpeDataPart");
}

constexpr auto json_meta(common::json::Tag<FpeOptionsRepr>) {
    using namespace common::json;
    using T = FpeOptionsRepr;
    // Serves the reading side of the basic form. Its member names must match what the basic codec
    // writes, or a written form would not read back the same.
    return record<T>("FpeOptionsRepr", field("radix", &T::radix), field("min_length", &T::min_length),
                     field("max_length", &T::max_length), field("preserve", &T::preserve),
                     field("mask", &T::mask), field("luhn_check", &T::luhn_check), field("name", &T::name));
}
constexpr auto json_meta(common::json::Tag<FpeOptionsAdvanced>) {
    using namespace common::json;
    using T = FpeOptionsAdvanced;
    // The description is written a second time as "name", which is never read.
    return record<T>("FpeOptions", field("format", &T::format), field("description", &T::description),
                     field("name", &T::description).write_only())
        .objects_only("Advanced");
}
constexpr auto json_meta(common::json::Tag<FpeOptionsV2>) {
    using namespace common::json;
    using T = FpeOptionsV2;
    // The member "format_v2" tells this form from the advanced one, which has "format". Unlike
    // there, the description is written once.
    return record<T>("FpeOptions", field("format_v2", &T::format_v2), field("description", &T::description))
        .objects_only("V2");
}
constexpr auto json_meta(common::json::Tag<FpeOptions>) {
    // An object with "format" and no "radix" does not fit the basic record and goes on to the
    // advanced form. The two later forms accept objects only, which leaves the array form to the
    // basic one.
    return common::json::untagged_union<FpeOptions>("FpeOptions");
}

}  // namespace model_types::public_

// Needed because an index has two spellings in JSON and also serves as a map key, which a record
// description does not express.
template <>
struct common::json::Codec<model_types::public_::FpeSubpartIndex> {
    // A JSON number or decimal text; as an object key always text.
    template <class Src>
    static bool read(Src& src, model_types::public_::FpeSubpartIndex& out) {
        // The kind is looked at before anything is consumed, so the number route below still finds
        // its value untouched. Texts go through from_key and thus follow the same rules as object
        // keys: "+7" and 7 both give 7.
        if (src.peek_kind() == common::json::detail::ValueKind::string) {
            std::string_view text;
            if (!src.read_string_view(text, "u64")) return false;
            std::string error;
            if (from_key(text, out, error)) return true;
            return src.fail_value(error);
        }
        return src.read_int(out.value, "u64");
    }
    // Written as a number even if it was read from text, so "+7" comes back as 7.
    static void write(std::string& out, const model_types::public_::FpeSubpartIndex& v) {
        common::json::write_integer(out, v.value);
    }
    // On failure out keeps its old value and just the error text is set.
    static bool from_key(std::string_view key, model_types::public_::FpeSubpartIndex& out, std::string& error) {
        if (auto v = model_types::public_::parse_subpart_index(key)) {
            out.value = *v;
            return true;
        }
        error = model_types::public_::subpart_index_error(key);
        return false;
    }
    // Gives plain decimal digits, so the keys "7", "+7" and "007" are one key and are written as
    // "7".
    static std::string to_key(const model_types::public_::FpeSubpartIndex& v) { return std::to_string(v.value); }
};

// A basic form is read as its intermediate record, then its defaults are
// filled in; it is written with all seven members.
template <>
struct common::json::Codec<model_types::public_::FpeOptionsBasic> {
    // Reads exactly when its intermediate record does (an untagged union
    // tells its forms apart by that record's members).
    using read_as = model_types::public_::FpeOptionsRepr;
    template <class Src>
    static bool read(Src& src, model_types::public_::FpeOptionsBasic& out) {
        model_types::public_::FpeOptionsRepr repr;
        // A failure leaves out untouched, since it is assigned after the whole record has been
        // read. The source has then already noted the error, so there is nothing to add here.
        if (!common::json::read_value(src, repr)) return false;
        out = model_types::public_::to_basic(std::move(repr));
        return true;
    }
    static void write(std::string& out, const model_types::public_::FpeOptionsBasic& v);
};

// The options' readers on the plain route and the buffered one are compiled
// once, in fpe.cpp: every form of every choice is read straight from the
// text as well as from a buffered value, which is more than each includer
// should compile again.
extern template bool common::json::read_value(common::json::detail::TextSource<false>&,
                                              model_types::public_::FpeOptions&);
// Includers do not instantiate these two readers themselves and link against the ones in fpe.cpp,
// so a further source type would need its own pair of declaration and definition. They stand after
// the codecs because a specialisation must be declared before a use that would instantiate it.
extern template bool common::json::read_value(common::json::detail::ValueSource<false>&,
                                              model_types::public_::FpeOptions&);
