/*
 * Declares format-preserving-encryption options as plain value types and pairs them with json_meta
 * descriptions that tie members to their JSON names. FpeOptions is the root and holds one of three
 * forms: the basic numbers, a tree of data parts, or a version-2 format. The part tree is
 * recursive, since a compound part holds FpeDataPart values again, and constraints recurse through
 * their applicability map. The types hold values only and check no ranges, so limits between
 * members are left to the code that uses them. The list at the end passes the described types to
 * KORBO_READ_ONCE.
 */
#pragma once
// Format-preserving-encryption options as the key-management API sends them.
// Unlike the platform's record of the same options, absent members are left
// out when written, the basic form has no computed defaults, and
// applicability maps are keyed by any text. Types whose JSON is the same in
// both are the platform's.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "korbo/api_model/read_once.hpp"
#include "model_types/public_/fpe.hpp"

namespace korbo::api_model::generated {

using model_types::public_::All;
using model_types::public_::FpeChecksum;
using model_types::public_::FpeCharSet;
using model_types::public_::FpeDate;
using model_types::public_::FpeDateConstraint;
using model_types::public_::FpeDatePart;
using model_types::public_::FpeDayMonthDate;
using model_types::public_::FpeDayMonthYearDate;
using model_types::public_::FpeInputDefaultProcessing;
using model_types::public_::FpeInputProcessing;
using model_types::public_::FpeLiteralPart;
using model_types::public_::FpeMonthYearDate;
using model_types::public_::FpePreserveMask;
using model_types::public_::FpeTokenizeMode;
using model_types::public_::FpeWords;

// ---- constraints

struct FpeConstraintsApplicability : std::variant<All, std::map<std::string, FpeConstraintsApplicability>> {
    using Map = std::map<std::string, FpeConstraintsApplicability>;
    using std::variant<All, Map>::variant;
};

// Every member is optional, so a default-constructed value states no constraint at all. Absence is
// kept apart from a present zero, false or empty list, and only absence drops the member from the
// written JSON.
struct FpeConstraints {
    std::optional<bool> luhn_check;
    std::optional<std::uint64_t> num_gt;
    std::optional<std::uint64_t> num_lt;
    // An engaged but empty list differs from nullopt: it compares unequal to it and is still
    // written.
    std::optional<std::vector<std::uint64_t>> num_ne;
    std::optional<FpeDateConstraint> date;
    // Holds either All or a map whose values are again All or a map, to any depth. For example,
    // {"a": All, "b": {"c": All}} is a valid value with two levels.
    std::optional<FpeConstraintsApplicability> applies_to;
    // Comparing applies_to needs no operator of its own: the comparison of std::variant accepts
    // the derived type through its base, at each level of the map.
    friend bool operator==(const FpeConstraints&, const FpeConstraints&) = default;
};

// ---- version-2 formats

struct FpeCode {
    FpeWords words;
    std::optional<std::uint64_t> min_repetitions;
    std::optional<std::uint64_t> max_repetitions;
    friend bool operator==(const FpeCode&, const FpeCode&) = default;
};
// Codes are kept in a vector, so their order is part of the value: two groups with the same codes
// in another order are unequal.
struct FpeGroup {
    std::vector<FpeCode> codes;
    std::optional<std::uint64_t> min_repetitions;
    std::optional<std::uint64_t> max_repetitions;
    // A pair of two numbers here. Other structs in this header use the same member name for a
    // different type: FpePreserveMask in an encrypted part, a bool in a compound part and a list
    // of signed numbers in the basic form.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> preserve;
    friend bool operator==(const FpeGroup&, const FpeGroup&) = default;
};
struct FpeSection {
    std::vector<FpeGroup> groups;
    std::optional<FpeChecksum> checksum;
    friend bool operator==(const FpeSection&, const FpeSection&) = default;
};
struct FpeVariant {
    std::vector<FpeSection> sections;
    friend bool operator==(const FpeVariant&, const FpeVariant&) = default;
};
// Root of a fixed nesting: variants hold sections, sections hold groups, groups hold codes, and a
// code holds its words. Unlike the data parts below, this structure cannot recurse.
struct FpeFormatV2 {
    std::vector<FpeVariant> variants;
    std::optional<FpeTokenizeMode> mode;
    std::optional<FpeInputProcessing> input_processing;
    friend bool operator==(const FpeFormatV2&, const FpeFormatV2&) = default;
};

// ---- data parts

struct FpeEncryptedPart {
    // The zeros only give a default-constructed part defined values. Both lengths are written even
    // when 0, because their descriptions lack skip_if_none.
    std::uint32_t min_length = 0;
    std::uint32_t max_length = 0;
    FpeCharSet char_set;
    std::optional<FpeCharSet> cipher_char_set;
    std::optional<FpeConstraints> constraints;
    std::optional<FpePreserveMask> preserve;
    std::optional<FpePreserveMask> mask;
    friend bool operator==(const FpeEncryptedPart&, const FpeEncryptedPart&) = default;
};

// Declared ahead because the compound parts below refer to it, while its own definition needs them
// complete. A std::vector may name an incomplete element type as long as the type is completed
// before the vector's members are used.
struct FpeDataPart;

// Members shared by the three compound forms. It has no JSON description of its own:
// api_fpe_compound_record adds these members to the object of the derived part, so a member added
// here must be added there too.
struct FpeCompoundCommon {
    std::optional<FpeConstraints> constraints;
    std::optional<bool> preserve;
    std::optional<bool> mask;
    std::optional<std::uint32_t> min_length;
    std::optional<std::uint32_t> max_length;
    friend bool operator==(const FpeCompoundCommon&, const FpeCompoundCommon&) = default;
};
// An aggregate with a base class, so brace initialisation takes the common members first, as in
// FpeOrPart{{}, parts}.
struct FpeOrPart : FpeCompoundCommon {
    std::vector<FpeDataPart> parts;
    // The defaulted comparison covers the FpeCompoundCommon base as well as parts.
    friend bool operator==(const FpeOrPart&, const FpeOrPart&) = default;
};
// Same members as FpeOrPart. The separate type is what keeps the two apart in the variant, and the
// key "concat" instead of "or" does so in JSON.
struct FpeConcatPart : FpeCompoundCommon {
    std::vector<FpeDataPart> parts;
    friend bool operator==(const FpeConcatPart&, const FpeConcatPart&) = default;
};
struct FpeMultiplePart : FpeCompoundCommon {
    // Boxed because FpeDataPart contains FpeCompoundPart, which contains this struct. Held
    // directly, the type would have to contain itself.
    common::json::Box<FpeDataPart> multiple;
    std::optional<std::uint64_t> min_repetitions;
    std::optional<std::uint64_t> max_repetitions;
    friend bool operator==(const FpeMultiplePart&, const FpeMultiplePart&) = default;
};

struct FpeCompoundPart : std::variant<FpeOrPart, FpeConcatPart, FpeMultiplePart> {
    using variant::variant;
};

// Completes the type declared above, so it must stay below its alternatives. A default-constructed
// part is an FpeEncryptedPart, the first alternative.
struct FpeDataPart : std::variant<FpeEncryptedPart, FpeLiteralPart, FpeCompoundPart> {
    using variant::variant;
};

// ---- options

struct FpeOptionsBasic {
    std::uint32_t radix = 0;
    std::uint32_t min_length = 0;
    std::uint32_t max_length = 0;
    // Not optional, unlike mask: an empty list is written as an empty list, whereas an unset mask
    // is left out.
    std::vector<std::int64_t> preserve;
    std::optional<std::vector<std::int64_t>> mask;
    std::optional<bool> luhn_check;
    std::optional<std::string> name;
    friend bool operator==(const FpeOptionsBasic&, const FpeOptionsBasic&) = default;
};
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

// The forms are recognised by their members: the advanced form has "format", the version-2 form
// has "format_v2", and the basic form has neither but carries its numbers directly.
struct FpeOptions : std::variant<FpeOptionsBasic, FpeOptionsAdvanced, FpeOptionsV2> {
    using variant::variant;
};

// ---- descriptions

constexpr auto json_meta(common::json::Tag<FpeConstraintsApplicability>) {
    return common::json::untagged_union<FpeConstraintsApplicability>("FpeConstraintsApplicability");
}
constexpr auto json_meta(common::json::Tag<FpeConstraints>) {
    using namespace common::json;
    using T = FpeConstraints;
    return record<T>("FpeConstraints", field("luhn_check", &T::luhn_check).skip_if_none(),
                     field("num_gt", &T::num_gt).skip_if_none(), field("num_lt", &T::num_lt).skip_if_none(),
                     field("num_ne", &T::num_ne).skip_if_none(), field("date", &T::date).skip_if_none(),
                     field("applies_to", &T::applies_to).skip_if_none());
}

constexpr auto json_meta(common::json::Tag<FpeCode>) {
    using namespace common::json;
    using T = FpeCode;
    // Only words is written in every case; an unset repetition bound leaves no trace in the JSON.
    return record<T>("FpeCode", field("words", &T::words), field("min_repetitions", &T::min_repetitions).skip_if_none(),
                     field("max_repetitions", &T::max_repetitions).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<FpeGroup>) {
    using namespace common::json;
    using T = FpeGroup;
    return record<T>("FpeGroup", field("codes", &T::codes),
                     field("min_repetitions", &T::min_repetitions).skip_if_none(),
                     field("max_repetitions", &T::max_repetitions).skip_if_none(),
                     field("preserve", &T::preserve).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<FpeSection>) {
    using namespace common::json;
    using T = FpeSection;
    return record<T>("FpeSection", field("groups", &T::groups), field("checksum", &T::checksum).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<FpeVariant>) {
    using namespace common::json;
    return record<FpeVariant>("FpeVariant", field("sections", &FpeVariant::sections));
}
constexpr auto json_meta(common::json::Tag<FpeFormatV2>) {
    using namespace common::json;
    using T = FpeFormatV2;
    return record<T>("FpeFormatV2", field("variants", &T::variants), field("mode", &T::mode).skip_if_none(),
                     field("input_processing", &T::input_processing).skip_if_none());
}

constexpr auto json_meta(common::json::Tag<FpeEncryptedPart>) {
    using namespace common::json;
    using T = FpeEncryptedPart;
    return record<T>("FpeEncryptedPart", field("min_length", &T::min_length), field("max_length", &T::max_length),
                     field("char_set", &T::char_set), field("cipher_char_set", &T::cipher_char_set).skip_if_none(),
                     field("constraints", &T::constraints).skip_if_none(),
                     field("preserve", &T::preserve).skip_if_none(), field("mask", &T::mask).skip_if_none());
}

// Builds the record of a compound part: the caller's own fields come first, then the five shared
// ones. For FpeOrPart the order is or, constraints, preserve, mask, min_length, max_length. The
// template arguments of field are spelled out because &C::preserve is a pointer to a member of the
// base; naming T explicitly lets it convert to a pointer to a member of T, which deduction would
// not do.
template <class T, class... F>
constexpr auto api_fpe_compound_record(std::string_view variant, F... first) {
    using namespace common::json;
    using C = FpeCompoundCommon;
    return record<T>("FpeCompoundPart", first...,
                     field<T, std::optional<FpeConstraints>>("constraints", &C::constraints).skip_if_none(),
                     field<T, std::optional<bool>>("preserve", &C::preserve).skip_if_none(),
                     field<T, std::optional<bool>>("mask", &C::mask).skip_if_none(),
                     field<T, std::optional<std::uint32_t>>("min_length", &C::min_length).skip_if_none(),
                     field<T, std::optional<std::uint32_t>>("max_length", &C::max_length).skip_if_none())
        .objects_only(variant);
}
constexpr auto json_meta(common::json::Tag<FpeOrPart>) {
    return api_fpe_compound_record<FpeOrPart>("Or", common::json::field("or", &FpeOrPart::parts));
}
constexpr auto json_meta(common::json::Tag<FpeConcatPart>) {
    return api_fpe_compound_record<FpeConcatPart>("Concat", common::json::field("concat", &FpeConcatPart::parts));
}
constexpr auto json_meta(common::json::Tag<FpeMultiplePart>) {
    using namespace common::json;
    using T = FpeMultiplePart;
    // The helper marks only the shared fields with skip_if_none, so the optional fields passed in
    // must carry it themselves.
    return api_fpe_compound_record<T>("Multiple", field("multiple", &T::multiple),
                                      field("min_repetitions", &T::min_repetitions).skip_if_none(),
                                      field("max_repetitions", &T::max_repetitions).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<FpeCompoundPart>) {
    return common::json::untagged_union<FpeCompoundPart>("FpeCompoundPart");
}
// Neither this union nor the one inside it adds a tag. An object with the key "or" therefore
// stands directly where a data part is expected, although it lies two variants deep:
// FpeCompoundPart, then FpeOrPart.
constexpr auto json_meta(common::json::Tag<FpeDataPart>) {
    return common::json::untagged_union<FpeDataPart>("FpeDataPart");
}

constexpr auto json_meta(common::json::Tag<FpeOptionsBasic>) {
    using namespace common::json;
    using T = FpeOptionsBasic;
    return record<T>("FpeOptionsBasic", field("radix", &T::radix), field("min_length", &T::min_length),
                     field("max_length", &T::max_length), field("preserve", &T::preserve),
                     field("mask", &T::mask).skip_if_none(), field("luhn_check", &T::luhn_check).skip_if_none(),
                     field("name", &T::name).skip_if_none());
}
constexpr auto json_meta(common::json::Tag<FpeOptionsAdvanced>) {
    using namespace common::json;
    using T = FpeOptionsAdvanced;
    // The advanced and version-2 records share the name "FpeOptions" and differ by the name given
    // to objects_only. The basic record has its own name and no such restriction.
    return record<T>("FpeOptions", field("format", &T::format), field("description", &T::description).skip_if_none())
        .objects_only("Advanced");
}
constexpr auto json_meta(common::json::Tag<FpeOptionsV2>) {
    using namespace common::json;
    using T = FpeOptionsV2;
    return record<T>("FpeOptions", field("format_v2", &T::format_v2),
                     field("description", &T::description).skip_if_none())
        .objects_only("V2");
}
constexpr auto json_meta(common::json::Tag<FpeOptions>) {
    return common::json::untagged_union<FpeOptions>("FpeOptions");
}

}  // namespace korbo::api_model::generated

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_FPE_RECORDS(X) \
    X(FpeConstraintsApplicability) X(FpeConstraints) X(FpeCode) X(FpeGroup) X(FpeSection) X(FpeVariant) \
    X(FpeFormatV2) X(FpeEncryptedPart) X(FpeOrPart) X(FpeConcatPart) X(FpeMultiplePart) X(FpeCompoundPart) \
    X(FpeDataPart) X(FpeOptionsBasic) X(FpeOptionsAdvanced) X(FpeOptionsV2) X(FpeOptions)
// Expands for the 17 types that have a json_meta above. FpeCompoundCommon is not among them
// because it is described only as part of the compound records.
KORBO_FPE_RECORDS(KORBO_READ_ONCE)
