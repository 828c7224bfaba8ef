// Sample record types for the reader tests, the json-read tool, the fuzz
// targets and the benchmark, shaped like the records that use the framework:
// a two-member record, one with an optional member, a two-variant union, a
// "$type" union, maps, byte sequences and an algorithm-bearing record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"

namespace jt {

// Both members are plain strings, so neither can record that it was absent. The description
// carries the name RevokedCertificate, which differs from the type's own.
struct Revoked {
  std::string serial;
  std::string revoked_at;
};
// The Tag argument is unnamed and serves only to select the overload. Because Revoked is its
// template argument, an unqualified call also looks in jt, so each description has to stay in the
// namespace of its type.
constexpr auto json_meta(common::json::Tag<Revoked>) {
  using namespace common::json;
  return record<Revoked>("RevokedCertificate", field("serial", &Revoked::serial),
                         field("revoked_at", &Revoked::revoked_at));
}

// The optional keeps a missing size apart from a size of 0.
struct Pair {
  std::string name;
  std::optional<std::uint32_t> size;
};
constexpr auto json_meta(common::json::Tag<Pair>) {
  using namespace common::json;
  return record<Pair>("Pair", field("name", &Pair::name), field("size", &Pair::size));
}

// Has no members: being the chosen alternative is all it says. As the first alternative of
// Encryption, it is also what a default-made Encryption holds.
struct Unencrypted {};
struct Encrypted {
  std::string algorithm;
};
constexpr auto json_meta(common::json::Tag<Encrypted>) {
  using namespace common::json;
  return record<Encrypted>("Encrypted", field("algorithm", &Encrypted::algorithm));
}
// Deriving from std::variant makes a type of its own, which can have its own json_meta overload.
// The inherited constructors let an alternative be turned into the union directly.
struct Encryption : std::variant<Unencrypted, Encrypted> {
  using variant::variant;
};
// The entries stand in the order of the variant's alternatives. The empty one is a unit, while the
// one with members is described through its record.
constexpr auto json_meta(common::json::Tag<Encryption>) {
  using namespace common::json;
  return external_union<Encryption>("EncryptionMetadata", unit<Unencrypted>("unencrypted"),
                                    struct_variant<Encrypted>("encrypted", "Encrypted"));
}

// Only names are passed, without values, so they have to follow the order of the enumerators: red
// is 0, green 1 and blue 2. A new colour needs its name at the same place in both lists.
enum class Color { red, green, blue };
constexpr auto json_meta(common::json::Tag<Color>) { return common::json::enumeration<Color>("Color", "red", "green", "blue"); }

// Puts an optional union inside a record that is itself a variant of Zeek. The port's type limits
// it to 0 through 65535.
struct ZeekA {
  std::string uid;
  std::optional<std::uint16_t> port;
  std::optional<Encryption> enc;
};
constexpr auto json_meta(common::json::Tag<ZeekA>) {
  using namespace common::json;
  return record<ZeekA>("ZeekA", field("uid", &ZeekA::uid), field("port", &ZeekA::port), field("enc", &ZeekA::enc));
}
// A record with a single byte list. Zeek takes it in as a newtype, unlike ZeekA, which is a
// struct_variant.
struct ZeekB {
  std::vector<std::uint8_t> bytes;
};
constexpr auto json_meta(common::json::Tag<ZeekB>) {
  using namespace common::json;
  return record<ZeekB>("ZeekB", field("bytes", &ZeekB::bytes));
}
struct Quiet {};
// A default-made Zeek holds a ZeekA with an empty uid and no port or enc.
struct Zeek : std::variant<ZeekA, ZeekB, Quiet> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Zeek>) {
  using namespace common::json;
  // Covers three kinds of variant under one tag member: a record, a wrapped record and an empty
  // form. Each type named here must also be an alternative of Zeek.
  return internal_union<Zeek>("ZeekMetadata", "$type", struct_variant<ZeekA>("zeek_a", "ZeekA"),
                              newtype<ZeekB>("zeek_b"), unit<Quiet>("quiet"));
}

// A record holding a "$type" union whose variant holds a two-member record:
// the buffered route for Pair.
struct PairHolder {
  Pair pair;
};
constexpr auto json_meta(common::json::Tag<PairHolder>) {
  using namespace common::json;
  return record<PairHolder>("PairHolder", field("pair", &PairHolder::pair));
}
// A variant with one alternative still goes through the tag, which is what puts Pair behind a
// union.
struct Tagged : std::variant<PairHolder> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Tagged>) {
  using namespace common::json;
  return internal_union<Tagged>("Tagged", "$type", struct_variant<PairHolder>("holder", "Holder"));
}

// Combines a list of tagged unions, an external union, a map and an optional enumeration in one
// record.
struct Body {
  std::vector<Zeek> items;
  Encryption enc;
  std::map<std::string, std::string> names;
  std::optional<Color> color;
};
constexpr auto json_meta(common::json::Tag<Body>) {
  using namespace common::json;
  // items and names are marked as defaulted, whereas enc is neither defaulted nor optional and
  // color is optional through its type.
  return record<Body>("Body", field("items", &Body::items).defaulted(), field("enc", &Body::enc),
                      field("names", &Body::names).defaulted(), field("color", &Body::color));
}

// Nests through a union holding a list of itself.
struct Nest;
struct Leaf {};
// The vector is what makes the recursion possible: it can be named while Nest is still incomplete,
// and it keeps its elements outside the object. Nesting ends at a Leaf or at an empty list.
struct Nest : std::variant<Leaf, std::vector<Nest>> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Nest>) {
  using namespace common::json;
  return external_union<Nest>("Nest", unit<Leaf>("leaf"), newtype<std::vector<Nest>>("list"));
}

// Shaped like the algorithm-bearing records of found objects.
struct Aes {
  // The initializer gives a default-made Aes a size of 0 instead of an indeterminate value.
  std::uint32_t size = 0;
  std::optional<std::string> mode;
};
constexpr auto json_meta(common::json::Tag<Aes>) {
  using namespace common::json;
  return record<Aes>("Aes", field("size", &Aes::size), field("mode", &Aes::mode));
}
struct Rsa {
  std::uint32_t size = 0;
};
constexpr auto json_meta(common::json::Tag<Rsa>) {
  using namespace common::json;
  return record<Rsa>("Rsa", field("size", &Rsa::size));
}
// Its optional curve reuses Color, which places an enumeration inside a variant's record.
struct Ec {
  std::uint32_t size = 0;
  std::optional<Color> curve;
};
constexpr auto json_meta(common::json::Tag<Ec>) {
  using namespace common::json;
  return record<Ec>("Ec", field("size", &Ec::size), field("curve", &Ec::curve));
}
struct Hidden {};
struct Unknown {};
// Hidden and Unknown are both empty but are distinct types, so the variant can tell them apart and
// each gets its own name. With Hidden first, a default-made Algorithm is Hidden.
struct Algorithm : std::variant<Hidden, Aes, Rsa, Ec, Unknown> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Algorithm>) {
  using namespace common::json;
  return external_union<Algorithm>("CryptographicAlgorithm", unit<Hidden>("hidden"),
                                   struct_variant<Aes>("aes", "Aes"), struct_variant<Rsa>("rsa", "Rsa"),
                                   struct_variant<Ec>("ec", "Ec"), unit<Unknown>("unknown"));
}
// The widest of the sample records: it uses the same union both as a plain and as an optional
// member, beside bytes, a map, a list of tagged unions and a nested external union.
struct Finding {
  std::string path;
  std::uint64_t offset = 0;
  Algorithm algorithm;
  std::optional<Algorithm> signature_algorithm;
  std::vector<std::uint8_t> fingerprint;
  std::map<std::string, std::string> subject_cn;
  std::optional<std::string> comment;
  std::vector<Zeek> observations;
  Encryption encryption;
};
constexpr auto json_meta(common::json::Tag<Finding>) {
  using namespace common::json;
  // Of the two kinds of optional member, only comment is marked skip_if_none; signature_algorithm
  // is not. Only observations is marked as defaulted.
  return record<Finding>("Finding", field("path", &Finding::path), field("offset", &Finding::offset),
                         field("algorithm", &Finding::algorithm),
                         field("signature_algorithm", &Finding::signature_algorithm),
                         field("fingerprint", &Finding::fingerprint), field("subject_cn", &Finding::subject_cn),
                         field("comment", &Finding::comment).skip_if_none(),
                         field("observations", &Finding::observations).defaulted(),
                         field("encryption", &Finding::encryption));
}

// One description at two sizes: lists of the large one are looked through
// for their length before they are read, lists of the small one grow as
// they are read; the two readings of a text never differ.
template <std::size_t Room>
struct Roomy {
  std::string name;
  std::vector<Zeek> zeeks;
  std::optional<std::string> note;
  std::array<char, Room> room{};  // not described: only the size differs
};
// One template describes every Room, so the small and the large type have the same name and fields
// and differ only in object size.
template <std::size_t Room>
constexpr auto json_meta(common::json::Tag<Roomy<Room>>) {
  using namespace common::json;
  return record<Roomy<Room>>("Roomy", field("name", &Roomy<Room>::name).defaulted(),
                             field("zeeks", &Roomy<Room>::zeeks).defaulted(), field("note", &Roomy<Room>::note));
}
using SmallRoomy = Roomy<1>;
using LargeRoomy = Roomy<4096>;

// An untagged union: forms told apart by the members they need, a list of
// itself, and a form that needs nothing.
struct Either : std::variant<Revoked, Encrypted, std::vector<Either>, std::uint32_t, Pair> {
  using variant::variant;
};
// Passes just a name: the forms are not listed here, so they can come only from the variant's
// alternatives. Adding or reordering an alternative therefore changes the description too.
constexpr auto json_meta(common::json::Tag<Either>) { return common::json::untagged_union<Either>("Either"); }

// Untagged unions read from the text as they stand: a tree of parts whose
// forms share members, a nested union, a map form beside a name, a form
// read through a Codec and a form that needs nothing before one that does.
struct Span {
  // min also occurs in AnyOf, AllOf and Repeat, and keep is a list here but a boolean in AnyOf, so
  // neither name alone identifies a Span. max and chars occur in no other form of Piece.
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::string chars;
  std::optional<std::vector<std::int64_t>> keep;
};
constexpr auto json_meta(common::json::Tag<Span>) {
  using namespace common::json;
  return record<Span>("Span", field("min", &Span::min), field("max", &Span::max), field("chars", &Span::chars),
                      field("keep", &Span::keep).skip_if_none());
}
// Its single member is a list of strings, and the description is limited with objects_only, as are
// those of the three Compound forms.
struct Literal {
  std::vector<std::string> literal;
};
constexpr auto json_meta(common::json::Tag<Literal>) {
  using namespace common::json;
  return record<Literal>("Literal", field("literal", &Literal::literal)).objects_only("Literal");
}
// Declared ahead because the forms below contain Piece, while Piece in turn is built from them.
struct Piece;
// any is the one member that is not optional, and its name sets this form apart from AllOf and
// Repeat.
struct AnyOf {
  std::vector<Piece> any;
  std::optional<bool> keep;
  std::optional<std::uint32_t> min;
};
struct AllOf {
  std::vector<Piece> all;
  std::optional<std::uint32_t> min;
};
struct Repeat {
  // A direct Piece member would make the type contain itself and have no finite size. Box allows
  // the member while Piece is still incomplete.
  common::json::Box<Piece> repeat;
  std::optional<std::uint32_t> times;
  std::optional<std::uint32_t> min;
};
// A union nested as one form of Piece, so finding the right form can take two levels: first
// Compound, then one of its three records.
struct Compound : std::variant<AnyOf, AllOf, Repeat> {
  using variant::variant;
};
// Completes the cycle: a Piece can hold a Compound, whose members hold further pieces. A
// default-made Piece is a Span with zero bounds.
struct Piece : std::variant<Span, Literal, Compound> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<AnyOf>) {
  using namespace common::json;
  return record<AnyOf>("AnyOf", field("any", &AnyOf::any), field("keep", &AnyOf::keep).skip_if_none(),
                       field("min", &AnyOf::min).skip_if_none())
      .objects_only("AnyOf");
}
constexpr auto json_meta(common::json::Tag<AllOf>) {
  using namespace common::json;
  return record<AllOf>("AllOf", field("all", &AllOf::all), field("min", &AllOf::min).skip_if_none())
      .objects_only("AllOf");
}
constexpr auto json_meta(common::json::Tag<Repeat>) {
  using namespace common::json;
  // Only repeat is neither optional nor marked skip_if_none; times and min carry both.
  return record<Repeat>("Repeat", field("repeat", &Repeat::repeat), field("times", &Repeat::times).skip_if_none(),
                        field("min", &Repeat::min).skip_if_none())
      .objects_only("Repeat");
}
constexpr auto json_meta(common::json::Tag<Compound>) { return common::json::untagged_union<Compound>("Compound"); }
constexpr auto json_meta(common::json::Tag<Piece>) { return common::json::untagged_union<Piece>("Piece"); }

// A single enumerator, so the word all is the one name this form has.
enum class Everywhere { all };
constexpr auto json_meta(common::json::Tag<Everywhere>) {
  return common::json::enumeration<Everywhere>("Everywhere", "all");
}
// Either the single word or a map whose values are scopes again, so maps can nest to varying
// depth. Everywhere is the default alternative.
struct Scope : std::variant<Everywhere, std::map<std::string, Scope>> {
  using Map = std::map<std::string, Scope>;
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Scope>) { return common::json::untagged_union<Scope>("Scope"); }

// Read through a Codec as its intermediate record.
struct Radix {
  // This type has no json_meta; its reading and writing are in the Codec specialization after the
  // namespace. Here width is a plain number, because the Codec has already filled it in.
  std::uint32_t radix = 0;
  std::uint32_t width = 0;
};
// The form as it stands in the text, where width may be missing. Its description is named Radix,
// after the type that is finally produced.
struct RadixText {
  std::uint32_t radix = 0;
  std::optional<std::uint32_t> width;
};
constexpr auto json_meta(common::json::Tag<RadixText>) {
  using namespace common::json;
  return record<RadixText>("Radix", field("radix", &RadixText::radix), field("width", &RadixText::width));
}
// Its only member is optional, so no member is needed to make a Loose.
struct Loose {
  std::optional<std::string> a;
};
constexpr auto json_meta(common::json::Tag<Loose>) {
  using namespace common::json;
  return record<Loose>("Loose", field("a", &Loose::a).skip_if_none());
}
// b is a plain number, in contrast to the optional member of Loose.
struct Strict {
  std::uint32_t b = 0;
};
constexpr auto json_meta(common::json::Tag<Strict>) {
  using namespace common::json;
  return record<Strict>("Strict", field("b", &Strict::b));
}
// monostate comes first, so a default-made Pick holds no form. Loose stands ahead of Strict, so
// for {"b":1} the form that needs nothing is listed before the one that names b.
struct Pick : std::variant<std::monostate, Radix, Loose, Strict> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Pick>) { return common::json::untagged_union<Pick>("Pick"); }

// Brings the three untagged unions together in one record: a list of pieces and two optional
// members.
struct Parts {
  std::vector<Piece> parts;
  std::optional<Scope> scope;
  std::optional<Pick> pick;
};
constexpr auto json_meta(common::json::Tag<Parts>) {
  using namespace common::json;
  return record<Parts>("Parts", field("parts", &Parts::parts).defaulted(), field("scope", &Parts::scope),
                       field("pick", &Parts::pick));
}

}  // namespace jt

template <>
struct common::json::Codec<jt::Radix> {
  using read_as = jt::RadixText;
  // Templated on the source, so one conversion serves each kind of source that read_value accepts.
  template <class Src>
  static bool read(Src& src, jt::Radix& out) {
    // Reading goes into a local record, so out stays unchanged when it fails.
    jt::RadixText text;
    if (!common::json::read_value(src, text)) return false;
    // A missing width takes the value of radix: {"radix":16} gives 16 and 16, while a radix of 2
    // with a width of 8 is kept as given.
    out = {text.radix, text.width.value_or(text.radix)};
    return true;
  }
  // Writes width even when it was filled in from radix, so 16 and 16 come out as
  // {"radix":16,"width":16} and read back to the same value. Both members are numbers, so no
  // escaping is needed.
  static void write(std::string& out, const jt::Radix& v) {
    out += "{\"radix\":" + std::to_string(v.radix) + ",\"width\":" + std::to_string(v.width) + "}";
  }
};
