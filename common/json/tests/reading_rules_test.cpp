// Reading rules and error texts on the three routes, as tables of
// (input, expected text per route) over small test-local records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/json/testing/outcome.hpp"
#include "common/json/testing/sample_types.hpp"

namespace {

using namespace common::json;

std::string nest(int wrappers, const std::string& inner);

using common::json::testing::outcome;

// Strict text route: the result becomes `ok ` and the value written back, or the error text with
// its position. Bytes left after the value are a failure here, as the row with ` x` behind a
// record shows.
template <class T>
std::string plain(std::string_view in) {
  return outcome(read_plain<T>(in));
}
// Failures on this route put the path of the failing member first, as in `serial: invalid type:
// null`. Reading stops at the end of the value, so ` x` behind a record goes unnoticed.
template <class T>
std::string tracked(std::string_view in) {
  return outcome(read_tracked<T>(in));
}
// The value read whole first, then the record from the buffered value.
template <class T>
std::string buffered(std::string_view in) {
  auto v = parse_value(in);
  if (!v) return v.error().text();
  return outcome(read_buffered<T>(*v));
}

// The two marks cannot be taken for a real outcome, since results begin with `ok ` or a message.
// `=` works for the tracked text only; in `buffered` it would be compared as it stands, so a text
// equal to `plain` has to be written out again.
struct Case {
  const char* name;
  std::string input;
  std::string plain;
  std::string tracked;   // "=": as plain
  std::string buffered;  // "-": not checked
};

// T cannot be deduced from the rows and is named by the caller. The checks are EXPECT, not ASSERT,
// so a wrong row does not hide the rows behind it; the trace names the row and its input.
template <class T>
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.input);
    EXPECT_EQ(plain<T>(c.input), c.plain);
    EXPECT_EQ(tracked<T>(c.input), c.tracked == "=" ? c.plain : c.tracked);
    if (c.buffered != "-") {
      EXPECT_EQ(buffered<T>(c.input), c.buffered);
    }
  }
}

// The writer puts the members in declaration order whatever order they were read in, so rows with
// reversed, escaped or array-form input share this text.
const std::string revoked_ok = R"(ok {"serial":"s","revoked_at":"r"})";

// The missing member of `{"serial":"a"}` is noticed at the closing brace, column 14, because
// members may come in any order until then. A duplicate is noticed at the closing quote of the
// second name, column 22, ahead of its value.
TEST(Records, MembersMatchExactlyInAnyOrder) {
  // The routes differ where a value is skipped. The text routes check an undeclared member for
  // grammar only and let `1e400` and a lone surrogate pass; the buffered route has to make a value
  // of it and fails. A skipped number that is cut off is `invalid number` on the text routes and
  // an unexpected end of text on the buffered one. An invalid UTF-8 byte is reported at column 12
  // by the plain route and at the closing quote, column 13, by the tracked route; a control
  // character or a missing end of the string is reported in its place.
  check<jt::Revoked>({
      {"declaration order", R"({"serial":"s","revoked_at":"r"})", revoked_ok, "=", revoked_ok},
      {"reverse order", R"({"revoked_at":"r","serial":"s"})", revoked_ok, "=", revoked_ok},
      {"escaped letter in a name", R"({"s\u0065rial":"s","revoked_at":"r"})", revoked_ok, "=", revoked_ok},
      {"undeclared members skipped", R"({"x":[1,{"y":null}],"serial":"s","z":{},"revoked_at":"r"})", revoked_ok,
       "=", revoked_ok},
      {"skipped values are checked for syntax only", R"({"x":[1e400,-0.5e-999],"serial":"s","revoked_at":"r"})",
       revoked_ok, "=", "number out of range at line 1 column 11"},
      {"lone surrogate escape in a skipped text", "{\"x\":\"\\ud800\xff\",\"serial\":\"s\",\"revoked_at\":\"r\"}",
       revoked_ok, "=", "lone leading surrogate in hex escape at line 1 column 13"},
      {"array form", R"(["s","r"])", revoked_ok, "=", revoked_ok},
      {"name differing in case is undeclared", R"({"Serial":"s","revoked_at":"r"})",
       "missing field `serial` at line 1 column 31", "=", "missing field `serial`"},
      {"missing member at the closing brace", R"({"serial":"a"})", "missing field `revoked_at` at line 1 column 14",
       "=", "missing field `revoked_at`"},
      {"first missing member reported", R"({})", "missing field `serial` at line 1 column 2", "=",
       "missing field `serial`"},
      {"duplicate at its second name, even when equal", R"({"serial":"a","serial":"a","revoked_at":"r"})",
       "duplicate field `serial` at line 1 column 22", "=", "duplicate field `serial`"},
      {"null for a required text", R"({"serial":null,"revoked_at":"r"})",
       "invalid type: null, expected a string at line 1 column 14",
       "serial: invalid type: null, expected a string at line 1 column 14", "invalid type: null, expected a string"},
      {"text where a record is due", R"("x")",
       "invalid type: string \"x\", expected struct RevokedCertificate at line 1 column 3", "=",
       "invalid type: string \"x\", expected struct RevokedCertificate"},
      {"number where a record is due", "5", "invalid type: integer `5`, expected struct RevokedCertificate at line 1 column 1",
       "=", "invalid type: integer `5`, expected struct RevokedCertificate"},
      {"array where a list is not allowed", R"({"serial":[],"revoked_at":"r"})",
       "invalid type: sequence, expected a string at line 1 column 10",
       "serial: invalid type: sequence, expected a string at line 1 column 10",
       "invalid type: sequence, expected a string"},
      {"syntax failure inside an undeclared member", R"({"x":[1,}],"serial":"a","revoked_at":"r"})",
       "expected value at line 1 column 9", "x: expected value at line 1 column 9",
       "expected value at line 1 column 9"},
      {"trailing text after a line", R"({"serial":"s","revoked_at":"r"} x)",
       "trailing characters at line 1 column 33", revoked_ok, "trailing characters at line 1 column 33"},
      {"trailing whitespace after a line", "{\"serial\":\"s\",\"revoked_at\":\"r\"} \r\n\t", revoked_ok, "=",
       revoked_ok},
      {"end of text before the colon: the record's failure", R"({"serial")",
       "EOF while parsing an object at line 1 column 9", "=", "EOF while parsing an object at line 1 column 9"},
      {"missing colon: the record's failure", R"({"serial" "s"})", "expected `:` at line 1 column 11", "=",
       "expected `:` at line 1 column 11"},
      {"skipped list cut after its bracket", R"({"serial":"s","zz":[)", "EOF while parsing a list at line 1 column 20",
       "zz: EOF while parsing a list at line 1 column 20", "EOF while parsing a list at line 1 column 20"},
      {"skipped number cut after its sign", R"({"serial":"s","zz":-)", "invalid number at line 1 column 20",
       "zz: invalid number at line 1 column 20", "EOF while parsing a value at line 1 column 20"},
      {"skipped number cut after its point", R"({"serial":"s","zz":[1.)", "invalid number at line 1 column 22",
       "zz: invalid number at line 1 column 22", "EOF while parsing a value at line 1 column 22"},
      {"skipped number cut after its exponent sign", R"({"serial":"s","zz":1e+)", "invalid number at line 1 column 22",
       "zz: invalid number at line 1 column 22", "EOF while parsing a value at line 1 column 22"},
      {"invalid UTF-8: at the byte, on the tracked route at the closing quote",
       "{\"serial\":\"\xff\",\"revoked_at\":\"x\"}", "invalid unicode code point at line 1 column 12",
       "serial: invalid unicode code point at line 1 column 13", "invalid unicode code point at line 1 column 12"},
      {"invalid UTF-8 checked after the string's other checks", "{\"serial\":\"\xff\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13",
       "serial: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {"invalid UTF-8 checked after the string's end", "{\"serial\":\"\xff",
       "EOF while parsing a string at line 1 column 12", "serial: EOF while parsing a string at line 1 column 12",
       "EOF while parsing a string at line 1 column 12"},
  });
}

// An object may leave out the optional `size`; the array form may not, and `["a"]` fails at its
// closing bracket, column 5, with the count found.
TEST(Records, ArrayFormNeedsEveryElement) {
  const std::string ok = R"(ok {"name":"a","size":null})";
  // After the last element the text routes look past a comma before they fail. `["a",null,3]` and
  // `["a",null,]` are both reported at column 11, but the `]` there makes it a trailing comma and
  // the `3` trailing characters. The buffered route has the whole list and reports its length, 3.
  check<jt::Pair>({
      {"optional given null", R"(["a",null])", ok, "=", ok},
      {"optional absent and null alike", R"({"name":"a"})", ok, "=", ok},
      {"optional null", R"({"name":"a","size":null})", ok, "=", ok},
      {"one element short", R"(["a"])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 5",
       "=", "invalid length 1, expected struct Pair with 2 elements"},
      {"empty array", "[]", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2", "=",
       "invalid length 0, expected struct Pair with 2 elements"},
      {"one element too many", R"(["a",null,3])", "trailing characters at line 1 column 11", "=",
       "invalid length 3, expected 2 elements in sequence"},
      {"comma before the bracket", R"(["a",null,])", "trailing comma at line 1 column 11", "=",
       "trailing comma at line 1 column 11"},
      {"element index in the path", R"(["a","b"])", "invalid type: string \"b\", expected u32 at line 1 column 8",
       "[1]: invalid type: string \"b\", expected u32 at line 1 column 8",
       "invalid type: string \"b\", expected u32"},
  });
}

// A number is read to its end before it is judged: `4294967296`, one above the largest u32, starts
// at column 20 and is reported at column 29. A number with a point or an exponent is a floating
// point value and so has the wrong type, even `1.0`; an integer out of range has the right type
// and a wrong value.
TEST(Records, NumbersAndLiteralsOfMembers) {
  // The exponent rows turn on where the digits stop fitting. In `1e99999999999` nine nines fit in
  // 32 bits and the tenth, at column 31, does not, so the failure stands there. With a zero before
  // the `e`, or with the negative exponent, the value is 0.0 whatever the remaining digits say, so
  // the number is read to its end and refused only as a floating point value. The plain and
  // tracked routes spell a refused float differently: `1e20` comes in full digits on one and in
  // its short form on the other.
  check<jt::Pair>({
      {"above the range", R"({"name":"a","size":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 29",
       "size: invalid value: integer `4294967296`, expected u32 at line 1 column 29",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative", R"({"name":"a","size":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 21",
       "size: invalid value: integer `-1`, expected u32 at line 1 column 21",
       "invalid value: integer `-1`, expected u32"},
      {"fraction", R"({"name":"a","size":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 22",
       "size: invalid type: floating point `1.0`, expected u32 at line 1 column 22",
       "invalid type: floating point `1.0`, expected u32"},
      {"float quoted per route", R"({"name":"a","size":1e20})",
       "invalid type: floating point `100000000000000000000.0`, expected u32 at line 1 column 23",
       "size: invalid type: floating point `1e20`, expected u32 at line 1 column 23",
       "invalid type: floating point `100000000000000000000.0`, expected u32"},
      {"number given as text", R"({"name":"a","size":"5"})",
       "invalid type: string \"5\", expected u32 at line 1 column 22",
       "size: invalid type: string \"5\", expected u32 at line 1 column 22", "-"},
      {"misspelt null", R"({"name":"a","size":nul})", "expected ident at line 1 column 23",
       "size: expected ident at line 1 column 23", "expected ident at line 1 column 23"},
      {"beyond the float range", R"({"name":"a","size":1e400})", "number out of range at line 1 column 24",
       "size: number out of range at line 1 column 24", "number out of range at line 1 column 24"},
      {"exponent beyond 32 bits: at the digit that overflows", R"({"name":"n","size":1e99999999999})",
       "number out of range at line 1 column 31", "size: number out of range at line 1 column 31",
       "number out of range at line 1 column 31"},
      {"exponent beyond 32 bits on zero", R"({"name":"n","size":0e99999999999})",
       "invalid type: floating point `0.0`, expected u32 at line 1 column 32",
       "size: invalid type: floating point `0.0`, expected u32 at line 1 column 32",
       "invalid type: floating point `0.0`, expected u32"},
      {"negative exponent beyond 32 bits", R"({"name":"n","size":1e-99999999999})",
       "invalid type: floating point `0.0`, expected u32 at line 1 column 33",
       "size: invalid type: floating point `0.0`, expected u32 at line 1 column 33",
       "invalid type: floating point `0.0`, expected u32"},
      {"minus zero is the integer 0", R"({"name":"a","size":-0})", R"(ok {"name":"a","size":0})", "=",
       R"(ok {"name":"a","size":0})"},
      {"quoted text shows what is not printable", R"({"name":"x","size":"a\u00a0b\u0301\uffff"})",
       "invalid type: string \"a\\u{a0}b\\u{301}\\u{ffff}\", expected u32 at line 1 column 41",
       "size: invalid type: string \"a\\u{a0}b\\u{301}\\u{ffff}\", expected u32 at line 1 column 41",
       "invalid type: string \"a\\u{a0}b\\u{301}\\u{ffff}\", expected u32"},
  });
}

TEST(Records, IntegerBeyond64BitsIsFloatingPoint) {
  // 18446744073709551616 is one more than the largest 64-bit integer, so it is kept as a double.
  // The complaint is therefore about the type, with the rounded value quoted, and not about the
  // range as for 4294967296.
  EXPECT_EQ(tracked<jt::Pair>(R"({"name":"a","size":18446744073709551616})"),
            "size: invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 39");
}

// A variant comes as its name or as an object with one member. The text routes expect just that
// shape, so `{}` and a second member end in `expected value`; the buffered route sees the finished
// object and says that it needs a single key.
TEST(Unions, ExternallyTaggedForms) {
  // An object in place of a unit's null is refused before its brace is taken, which gives column
  // 15, the colon; the integer `0` is taken first and gives column 16. The buffered route accepts
  // the empty object. `"encrypted"` alone names a variant that needs members, and at the top level
  // that failure has no position, while the tracked route still gives its path.
  check<jt::Encryption>({
      {"unit by name", R"("unencrypted")", R"(ok "unencrypted")", "=", R"(ok "unencrypted")"},
      {"unit as object with null", R"({"unencrypted":null})", R"(ok "unencrypted")", "=", R"(ok "unencrypted")"},
      {"unit as object with empty object", R"({"unencrypted":{}})",
       "invalid type: map, expected unit at line 1 column 15",
       "unencrypted: invalid type: map, expected unit at line 1 column 15", R"(ok "unencrypted")"},
      {"unit payload not null", R"({"unencrypted":0})", "invalid type: integer `0`, expected unit at line 1 column 16",
       "unencrypted: invalid type: integer `0`, expected unit at line 1 column 16",
       "invalid type: integer `0`, expected unit"},
      {"empty object", "{}", "expected value at line 1 column 2", "=",
       "invalid value: map, expected map with a single key"},
      {"two members", R"({"unencrypted":null,"encrypted":{"algorithm":"a"}})", "expected value at line 1 column 19",
       "=", "invalid value: map, expected map with a single key"},
      {"object not closed", R"({"encrypted":{"algorithm":"a"})", "EOF while parsing an object at line 1 column 30",
       "=", "EOF while parsing an object at line 1 column 30"},
      {"number", "5", "expected value at line 1 column 1", "=", "invalid type: integer `5`, expected string or map"},
      {"null", "null", "expected value at line 1 column 1", "=", "invalid type: null, expected string or map"},
      {"unknown name of two", R"("x")", "unknown variant `x`, expected `unencrypted` or `encrypted` at line 1 column 3",
       "=", "unknown variant `x`, expected `unencrypted` or `encrypted`"},
      {"unknown name in object form", R"({"Encrypted":{}})",
       "unknown variant `Encrypted`, expected `unencrypted` or `encrypted` at line 1 column 12", "=",
       "unknown variant `Encrypted`, expected `unencrypted` or `encrypted`"},
      {"member payload named by text: the union's failure, no position at the top level", R"("encrypted")",
       "invalid type: unit variant, expected struct variant",
       "encrypted: invalid type: unit variant, expected struct variant",
       "invalid type: unit variant, expected struct variant"},
      {"member payload of the wrong type", R"({"encrypted":5})",
       "invalid type: integer `5`, expected struct variant EncryptionMetadata::Encrypted at line 1 column 14",
       "encrypted: invalid type: integer `5`, expected struct variant EncryptionMetadata::Encrypted at line 1 column 14",
       "invalid type: integer `5`, expected struct variant"},
      {"member payload array too short", R"({"encrypted":[]})",
       "invalid length 0, expected struct variant EncryptionMetadata::Encrypted with 1 element at line 1 column 15",
       "encrypted: invalid length 0, expected struct variant EncryptionMetadata::Encrypted with 1 element at line 1 "
       "column 15",
       "invalid length 0, expected struct variant EncryptionMetadata::Encrypted with 1 element"},
      {"member payload array form", R"({"encrypted":["a"]})", R"(ok {"encrypted":{"algorithm":"a"}})", "=",
       R"(ok {"encrypted":{"algorithm":"a"}})"},
  });
  // Three names are listed with `one of`, where two are joined by `or`. An enumeration also reads
  // the object form with null, and is written back as the plain name.
  check<jt::Color>({
      {"unknown name of three", R"("black")",
       "unknown variant `black`, expected one of `red`, `green`, `blue` at line 1 column 7", "=",
       "unknown variant `black`, expected one of `red`, `green`, `blue`"},
      {"enumeration as one-member object", R"({"green":null})", R"(ok "green")", "=", R"(ok "green")"},
  });
}

// The tag may stand anywhere in the object, so the members are buffered first and the variant is
// read from them afterwards. That is why a variant's own failure, such as the missing `uid`, has
// no position at the top level, while failures of the tag itself still have one on the text
// routes.
TEST(Unions, InternallyTaggedForms) {
  // Absent optionals are written back as null, so the object and the array form give the same
  // text.
  const std::string a = R"(ok {"$type":"zeek_a","uid":"u","port":null,"enc":null})";
  // In the array form the tag is the first element and is not counted:
  // `["zeek_a","u",null,null,1]` has length 4 where 3 are expected. The text routes judge the tag
  // as soon as it is read, so `[5,x]` fails at column 2; the buffered route must first read the
  // whole text and stops at the `x`, column 4. The buffered route alone takes a number as the
  // index of the variant: 1 selects `zeek_b`, whose `bytes` is then missing, and 3 is outside the
  // three variants.
  check<jt::Zeek>({
      {"tag first", R"({"$type":"zeek_a","uid":"u"})", a, "=", a},
      {"tag last", R"({"uid":"u","$type":"zeek_a"})", a, "=", a},
      {"array form", R"(["zeek_a","u",null,null])", a, "=", a},
      {"array form too long", R"(["zeek_a","u",null,null,1])", "invalid length 4, expected 3 elements in sequence",
       "=", "invalid length 4, expected 3 elements in sequence"},
      {"empty array", "[]", "missing field `$type` at line 1 column 2", "=", "missing field `$type`"},
      {"array form: unknown tag read from the text", R"(["x"])",
       "unknown variant `x`, expected one of `zeek_a`, `zeek_b`, `quiet` at line 1 column 4",
       "[0]: unknown variant `x`, expected one of `zeek_a`, `zeek_b`, `quiet` at line 1 column 4",
       "unknown variant `x`, expected one of `zeek_a`, `zeek_b`, `quiet`"},
      {"array form: the tag fails before the rest is read", "[5,x]",
       "invalid type: integer `5`, expected variant identifier at line 1 column 2",
       "[0]: invalid type: integer `5`, expected variant identifier at line 1 column 2",
       "expected value at line 1 column 4"},
      {"array form: unit variant alone", R"(["quiet"])", R"(ok {"$type":"quiet"})", "=", R"(ok {"$type":"quiet"})"},
      {"array form: unit variant with more elements", R"(["quiet",1])",
       "invalid length 1, expected 0 elements in sequence", "=", "invalid length 1, expected 0 elements in sequence"},
      {"array form: missing comma after the tag", R"(["zeek_a" "u"])", "expected `,` or `]` at line 1 column 11", "=",
       "expected `,` or `]` at line 1 column 11"},
      {"first tag's own failure before the duplicate", R"({"$type":"x","$type":"quiet"})",
       "unknown variant `x`, expected one of `zeek_a`, `zeek_b`, `quiet` at line 1 column 12",
       "$type: unknown variant `x`, expected one of `zeek_a`, `zeek_b`, `quiet` at line 1 column 12",
       "unknown variant `x`, expected one of `zeek_a`, `zeek_b`, `quiet`"},
      {"missing colon after the tag", R"({"$type" 1})", "expected `:` at line 1 column 10", "=",
       "expected `:` at line 1 column 10"},
      {"no tag, after the whole object", R"({"uid":"u","x":[1]})", "missing field `$type` at line 1 column 19", "=",
       "missing field `$type`"},
      {"second tag", R"({"$type":"zeek_a","$type":"zeek_a","uid":"u"})", "duplicate field `$type` at line 1 column 25",
       "=", "duplicate field `$type`"},
      {"unknown tag", R"({"$type":"nope"})",
       "unknown variant `nope`, expected one of `zeek_a`, `zeek_b`, `quiet` at line 1 column 15",
       "$type: unknown variant `nope`, expected one of `zeek_a`, `zeek_b`, `quiet` at line 1 column 15",
       "unknown variant `nope`, expected one of `zeek_a`, `zeek_b`, `quiet`"},
      {"tag not a text", R"({"$type":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 10",
       "$type: invalid type: integer `1`, expected variant identifier at line 1 column 10",
       "missing field `bytes`"},
      {"tag index out of range (buffered only)", R"({"$type":3})",
       "invalid type: integer `3`, expected variant identifier at line 1 column 10",
       "$type: invalid type: integer `3`, expected variant identifier at line 1 column 10",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"not an object", "5", "invalid type: integer `5`, expected internally tagged enum ZeekMetadata at line 1 column 1",
       "=", "invalid type: integer `5`, expected internally tagged enum ZeekMetadata"},
      {"variant failure has no position at the top level", R"({"$type":"zeek_a"})", "missing field `uid`", "=",
       "missing field `uid`"},
      {"unit variant ignores the rest", R"({"x":[{}],"$type":"quiet"})", R"(ok {"$type":"quiet"})", "=",
       R"(ok {"$type":"quiet"})"},
      {"byte sequence", R"({"$type":"zeek_b","bytes":[0,255]})", R"(ok {"$type":"zeek_b","bytes":[0,255]})", "=",
       R"(ok {"$type":"zeek_b","bytes":[0,255]})"},
      {"byte out of range", R"({"$type":"zeek_b","bytes":[256]})", "invalid value: integer `256`, expected u8", "=",
       "invalid value: integer `256`, expected u8"},
      {"nested union: unit with empty object", R"({"$type":"zeek_a","uid":"u","enc":{"unencrypted":{}}})",
       R"(ok {"$type":"zeek_a","uid":"u","port":null,"enc":"unencrypted"})", "=",
       R"(ok {"$type":"zeek_a","uid":"u","port":null,"enc":"unencrypted"})"},
      {"nested union: empty object", R"({"$type":"zeek_a","uid":"u","enc":{}})",
       "invalid value: map, expected map with a single key", "=",
       "invalid value: map, expected map with a single key"},
      {"nested union: member payload of the wrong type", R"({"$type":"zeek_a","uid":"u","enc":{"encrypted":5}})",
       "invalid type: integer `5`, expected struct variant", "=",
       "invalid type: integer `5`, expected struct variant"},
      {"nested union: neither text nor object", R"({"$type":"zeek_a","uid":"u","enc":7})",
       "invalid type: integer `7`, expected string or map", "=", "invalid type: integer `7`, expected string or map"},
      {"float inside quoted per enclosing route", R"({"$type":"zeek_a","uid":"u","port":1e20})",
       "invalid type: floating point `100000000000000000000.0`, expected u16",
       "invalid type: floating point `1e20`, expected u16", "-"},
  });
}

// In the first row the bad `"x"` ends at column 71 and its union at 73, but the failure is
// reported at the list's bracket, column 74, and the path stops at `items[1]`. Where a comma
// follows, the element's own brace is reported instead. A syntax failure is met while the text is
// still being read, so it keeps its exact column and the full path `items[0].bytes[1]`. An unknown
// tag in array form is also judged from the text and keeps both.
TEST(Unions, BufferedRouteInsideATextRecord) {
  // A failure read from the buffered value takes the position where the text
  // reader stands when it leaves the enclosing object, and the union's path.
  check<jt::Body>({
      {"failure inside the second list element",
       R"({"items":[{"$type":"zeek_a","uid":"u"},{"$type":"zeek_b","bytes":[1,"x"]}],"enc":"unencrypted"})",
       "invalid type: string \"x\", expected u8 at line 1 column 74",
       "items[1]: invalid type: string \"x\", expected u8 at line 1 column 74", "-"},
      {"syntax failure deep in the union carries the full path",
       R"({"items":[{"$type":"zeek_b","bytes":[1,}]}],"enc":"unencrypted"})", "expected value at line 1 column 40",
       "items[0].bytes[1]: expected value at line 1 column 40", "-"},
      {"failure of an element followed by a comma: at the element's brace",
       R"({"items":[{"$type":"zeek_a"},"quiet"],"enc":"unencrypted"})", "missing field `uid` at line 1 column 28",
       "items[0]: missing field `uid` at line 1 column 28", "-"},
      {"... also with white space around the comma",
       R"({"items":[{"$type":"zeek_a"} , "quiet"],"enc":"unencrypted"})", "missing field `uid` at line 1 column 28",
       "items[0]: missing field `uid` at line 1 column 28", "-"},
      {"the last element fails at the bracket behind it",
       R"({"items":[{"$type":"quiet"},{"$type":"zeek_a"} ],"enc":"unencrypted"})", "missing field `uid` at line 1 column 48",
       "items[1]: missing field `uid` at line 1 column 48", "-"},
      {"array-form tag inside a list", R"({"items":[["x"]],"enc":"unencrypted"})",
       "unknown variant `x`, expected one of `zeek_a`, `zeek_b`, `quiet` at line 1 column 14",
       "items[0][0]: unknown variant `x`, expected one of `zeek_a`, `zeek_b`, `quiet` at line 1 column 14", "-"},
  });
}

TEST(Paths, TrackedRouteNamesTheFailingMember) {
  // Punctuation between values is charged to the container: a missing comma after `items[0]` is
  // reported for `items`, a missing colon after a map key for `names`. A key that could not be
  // read shows as `?`, but only below a member; at the top level, where `?` would be the whole
  // path, no path is shown.
  check<jt::Body>({
      {"member path through a variant", R"({"enc":{"encrypted":{"algorithm":5}}})",
       "invalid type: integer `5`, expected a string at line 1 column 34",
       "enc.encrypted.algorithm: invalid type: integer `5`, expected a string at line 1 column 34", "-"},
      {"map key in the path", R"({"enc":"unencrypted","names":{"a":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 35",
       "names.a: invalid type: integer `1`, expected a string at line 1 column 35", "-"},
      {"map key given twice keeps the last", R"({"enc":"unencrypted","names":{"a":"1","a":"2"}})",
       R"(ok {"items":[],"enc":"unencrypted","names":{"a":"2"},"color":null})", "=",
       R"(ok {"items":[],"enc":"unencrypted","names":{"a":"2"},"color":null})"},
      {"top-level record failure has no path", "{}", "missing field `enc` at line 1 column 2", "=", "-"},
      {"unreadable key alone shows no path", R"({"enc":"unencrypted",})", "trailing comma at line 1 column 22", "=",
       "-"},
      {"unreadable key below a member", R"({"enc":{"encrypted":{"algorithm":"a",}}})",
       "trailing comma at line 1 column 38", "enc.encrypted.?: trailing comma at line 1 column 38", "-"},
      {"request body: bytes after the value are not looked at", R"({"enc":"unencrypted"} garbage)",
       "trailing characters at line 1 column 23", R"(ok {"items":[],"enc":"unencrypted","names":{},"color":null})",
       "-"},
      {"punctuation between list elements is the list's", R"({"items":[{"$type":"quiet"} 1],"enc":"unencrypted"})",
       "expected `,` or `]` at line 1 column 29", "items: expected `,` or `]` at line 1 column 29", "-"},
      {"colon of a map entry is the map's", R"({"names":{"a" 1},"enc":"unencrypted"})",
       "expected `:` at line 1 column 15", "names: expected `:` at line 1 column 15", "-"},
      {"colon after a variant name is the union's", R"({"enc":{"encrypted" 1}})",
       "expected `:` at line 1 column 21", "enc: expected `:` at line 1 column 21", "-"},
      {"enumeration member", R"({"enc":"unencrypted","color":"Red"})",
       "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 34",
       "color: unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 34", "-"},
  });
}

// An element gets its index only once a value begins. After `[1,` the end of the text or a `]`
// belongs to the list and has no path, whereas a wrong element in that place is reported under
// `[1]`.
TEST(Paths, FailureBeforeAValueBeginsIsTheContainers) {
  check<std::vector<std::uint32_t>>({
      {"end of text after a comma", "[1,", "EOF while parsing a value at line 1 column 3", "=",
       "EOF while parsing a value at line 1 column 3"},
      {"trailing comma", "[1,]", "trailing comma at line 1 column 4", "=", "trailing comma at line 1 column 4"},
      {"end of text after an element", "[1", "EOF while parsing a list at line 1 column 2", "=",
       "EOF while parsing a list at line 1 column 2"},
  });
  check<jt::Algorithm>({
      {"record in array form: punctuation", R"({"aes":[128 256]})", "expected `,` or `]` at line 1 column 13",
       "aes: expected `,` or `]` at line 1 column 13", "expected `,` or `]` at line 1 column 13"},
  });
  // `"aes"` names a variant that needs members, and the failure has no position of its own. Inside
  // a record it takes the place of the enclosing brace, column 68; the union tests show the same
  // failure without a position at the top level.
  check<jt::Finding>({
      {"member payload named by text: at the enclosing object's end",
       R"({"path":"p","offset":1,"signature_algorithm":null,"algorithm":"aes"})",
       "invalid type: unit variant, expected struct variant at line 1 column 68",
       "algorithm.aes: invalid type: unit variant, expected struct variant at line 1 column 68",
       "invalid type: unit variant, expected struct variant"},
  });
}

TEST(Paths, NamesSurviveLaterTextsAndDeepNesting) {
  // A key decoded from escapes is held while later escaped texts are read.
  check<jt::Body>({
      {"escaped undeclared key, escaped text inside it", R"({"enc":"unencrypted","z\u007a":["a\nb", "c\td",}]})",
       "expected value at line 1 column 48", "zz: expected value at line 1 column 48", "-"},
      {"escaped map key, escaped value", R"({"enc":"unencrypted","names":{"k\u0065y":"\u0041", "b":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 56",
       "names.b: invalid type: integer `1`, expected a string at line 1 column 56", "-"},
      {"escaped map key kept", R"({"enc":"unencrypted","names":{"k\u0065y":"\u0041x\u0042", "c":"x"}})",
       R"(ok {"items":[],"enc":"unencrypted","names":{"c":"x","key":"AxB"},"color":null})", "=",
       R"(ok {"items":[],"enc":"unencrypted","names":{"c":"x","key":"AxB"},"color":null})"},
  });
  // More steps than are kept inline.
  std::string expected_path;
  for (int i = 0; i < 40; ++i) expected_path += i == 0 ? "list[0]" : ".list[0]";
  // Each of the 40 wrappers opens with the nine characters `{"list":[`, so the inner `5` stands at
  // column 40 * 9 + 1 = 361.
  EXPECT_EQ(tracked<jt::Nest>(nest(40, "5")),
            expected_path + ": expected value at line 1 column 361");
}

TEST(Lists, LongNumberListsAndFailuresInThem) {
  std::string text = "[";
  std::string expected = "ok [";
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i % 256);
    text += (i ? "," : "") + n;
    expected += (i ? "," : "") + n;
  }
  EXPECT_EQ(plain<std::vector<std::uint8_t>>(text + "]"), expected + "]");
  EXPECT_EQ(tracked<std::vector<std::uint64_t>>(text + "]"), expected + "]");
  // The numbers 0 to 199 take 490 digits and 199 commas; with the opening bracket that is 690
  // characters. The comma and `256` bring the last digit to column 694, and the element's index is
  // 200.
  EXPECT_EQ(tracked<std::vector<std::uint8_t>>(text + ",256]"),
            "[200]: invalid value: integer `256`, expected u8 at line 1 column 694");
  // The first two values are the awkward ones: 9999999999999999999 has nineteen digits, and
  // 18446744073709551615 is the largest u64. Both have to read exactly, while the next check goes
  // one higher and gets a floating point value.
  EXPECT_EQ(tracked<std::vector<std::uint64_t>>("[9999999999999999999,18446744073709551615,1]"),
            "ok [9999999999999999999,18446744073709551615,1]");
  EXPECT_EQ(tracked<std::vector<std::uint64_t>>("[18446744073709551616]"),
            "[0]: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 21");
  EXPECT_EQ(tracked<std::vector<std::uint32_t>>("[1,2.5]"),
            "[1]: invalid type: floating point `2.5`, expected u32 at line 1 column 6");
}

TEST(Syntax, EveryStringByteAtEveryOffset) {
  // The scan of plain runs takes words: each special byte at each place.
  const std::vector<std::pair<std::string, std::string>> specials = {
      {"\\\"", "\""}, {"\\n", "\n"}, {"\xc3\xa9", "\xc3\xa9"}, {"\xe2\x82\xac", "\xe2\x82\xac"}};
  // The special piece has `at` letters before it and 19 - `at` behind, so the length of the string
  // stays the same and only the place of the piece moves.
  for (std::size_t at = 0; at < 20; ++at) {
    for (const auto& [written, decoded] : specials) {
      const std::string head(at, 'a');
      const std::string tail(19 - at, 'b');
      SCOPED_TRACE(std::to_string(at) + " " + written);
      auto r = read_tracked<std::string>("\"" + head + written + tail + "\"");
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, head + decoded + tail);
    }
    const std::string control = "\"" + std::string(at, 'a') + "\x01\"";
    // The opening quote is column 1 and the letters follow, so the control byte stands at `at` +
    // 2: column 2 for 0, column 21 for 19.
    EXPECT_EQ(plain<std::string>(control),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(at + 2));
    EXPECT_EQ(plain<std::string>("\"" + std::string(at, 'a')),
              "EOF while parsing a string at line 1 column " + std::to_string(at + 1));
  }
}

TEST(Syntax, MessagesAndPositions) {
  struct S {
    const char* input;
    std::string expected;
  };
  const std::vector<S> strings = {
      {R"("a\qb")", "invalid escape at line 1 column 4"},
      {R"("\u12")", "unexpected end of hex escape at line 1 column 6"},
      {R"("\uD800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uDC00")", "invalid unicode code point at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {R"("\ud83d\ude00\/\b\f\n\r\t\"\\")", "ok \"\xf0\x9f\x98\x80/\\b\\f\\n\\r\\t\\\"\\\\\""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"\n\n  5", "invalid type: integer `5`, expected a string at line 3 column 3"},
  };
  for (const auto& c : strings) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(plain<std::string>(c.input), c.expected);
  }
  // `[1,` ends where a value is due and `[1` where a comma or bracket is due, which gives two
  // different messages for the missing end. `{}` is refused by its type before the brace is taken,
  // hence column 0.
  const std::vector<S> lists = {
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& c : lists) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(plain<std::vector<std::uint32_t>>(c.input), c.expected);
  }
  // The same split holds for objects: after the colon a value is missing, after the key the object
  // itself is unfinished. A missing colon or comma is reported at the character found in its
  // place, as the quote at column 6 of `{"a" "b"}`.
  const std::vector<S> objects = {
      {R"({"a" "b"})", "expected `:` at line 1 column 6"},
      {R"({"a":"b" "c"})", "expected `,` or `}` at line 1 column 10"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":"b",})", "trailing comma at line 1 column 10"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\n\"a\":\n5}", "invalid type: integer `5`, expected a string at line 3 column 1"},
  };
  for (const auto& c : objects) {
    SCOPED_TRACE(c.input);
    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(plain<Map>(c.input), c.expected);
  }
}

TEST(Numbers, WidthsAndMalformedNumbers) {
  // The reader is kept per row as a function, because the rows read into different types, which a
  // table for one check<T> could not do.
  struct N {
    const char* input;
    std::function<std::string(std::string_view)> read;
    std::string expected;
  };
  // An integer that fits 64 bits but not the target is a wrong value, one that does not fit is a
  // wrong type: 9223372036854775808 still fits an unsigned 64-bit integer, while
  // -9223372036854775809 is below the signed range and has become a double, quoted as rounded. A
  // double too small, `1e-400`, becomes 0.0, and one too large is a failure. A number cut off by
  // the end of the text is an unexpected end, one cut off by a letter is an invalid number at that
  // letter.
  const std::vector<N> cases = {
      {"255", plain<std::uint8_t>, "ok 255"},
      {"256", plain<std::uint8_t>, "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"-1", plain<std::uint8_t>, "invalid value: integer `-1`, expected u8 at line 1 column 2"},
      {"65536", plain<std::uint16_t>, "invalid value: integer `65536`, expected u16 at line 1 column 5"},
      {"18446744073709551615", plain<std::uint64_t>, "ok 18446744073709551615"},
      {"-128", plain<std::int8_t>, "ok -128"},
      {"-129", plain<std::int8_t>, "invalid value: integer `-129`, expected i8 at line 1 column 4"},
      {"32768", plain<std::int16_t>, "invalid value: integer `32768`, expected i16 at line 1 column 5"},
      {"-2147483649", plain<std::int32_t>, "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"-9223372036854775808", plain<std::int64_t>, "ok -9223372036854775808"},
      {"9223372036854775808", plain<std::int64_t>,
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-9223372036854775809", plain<std::int64_t>,
       "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 20"},
      {"1.5", plain<double>, "ok 1.5"},
      {"-2", plain<double>, "ok -2.0"},
      {"1e-400", plain<double>, "ok 0.0"},
      {"1e400", plain<double>, "number out of range at line 1 column 5"},
      {"true", plain<double>, "invalid type: boolean `true`, expected f64 at line 1 column 4"},
      {"01", plain<std::uint32_t>, "invalid number at line 1 column 2"},
      {"1.", plain<std::uint32_t>, "EOF while parsing a value at line 1 column 2"},
      {"1.x", plain<std::uint32_t>, "invalid number at line 1 column 3"},
      {"-", plain<std::uint32_t>, "EOF while parsing a value at line 1 column 1"},
      {"-x", plain<std::uint32_t>, "invalid number at line 1 column 2"},
      {"1e", plain<std::uint32_t>, "EOF while parsing a value at line 1 column 2"},
      {"1ex", plain<std::uint32_t>, "invalid number at line 1 column 3"},
      {"tru", plain<bool>, "EOF while parsing a value at line 1 column 3"},
      {"trux", plain<bool>, "expected ident at line 1 column 4"},
      {"1", plain<bool>, "invalid type: integer `1`, expected a boolean at line 1 column 1"},
      {"false", plain<bool>, "ok false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.read(c.input), c.expected);
  }
}

// nest(2, "5") gives `{"list":[{"list":[5]}]}`. Each wrapper adds nine characters in front and two
// levels of depth, and the columns and limits expected in the tests follow from these two figures.
std::string nest(int wrappers, const std::string& inner) {
  std::string s;
  for (int i = 0; i < wrappers; ++i) s += R"({"list":[)";
  s += inner;
  for (int i = 0; i < wrappers; ++i) s += "]}";
  return s;
}

TEST(Depth, LimitOf127Levels) {
  // Each wrapper is an object and a list: 63 wrappers and an innermost object are 127 levels.
  EXPECT_EQ(plain<jt::Nest>(nest(63, R"({"leaf":null})")).substr(0, 2), "ok");
  EXPECT_EQ(tracked<jt::Nest>(nest(63, R"({"leaf":null})")).substr(0, 2), "ok");
  // 64 wrappers make 128 levels. The 128th opening bracket is the last `[`, at column 64 * 9 =
  // 576, and the failure comes there, before the inner text is read. The buffered route meets the
  // same limit in parse_value.
  const std::string deep = nest(64, R"("leaf")");
  EXPECT_EQ(plain<jt::Nest>(deep), "recursion limit exceeded at line 1 column 576");
  EXPECT_EQ(buffered<jt::Nest>(deep), "recursion limit exceeded at line 1 column 576");

  const std::string ok_arrays = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_value(ok_arrays));
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  // A bare list counts one level for each bracket, so the failure stands on the 128th. It comes
  // from parse_value, before the list is looked at as a Nest.
  EXPECT_EQ(buffered<jt::Nest>(too_deep), "recursion limit exceeded at line 1 column 128");
}

TEST(Depth, SkippedMembersNestWithoutLimit) {
  // 100,000 levels are far beyond the limit of 127 for values that are read. A skip that called
  // itself once for each bracket would need 100,000 stack frames to get through this text.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string text = R"({"x":)" + deep + R"(,"serial":"s","revoked_at":"r"})";
  EXPECT_EQ(plain<jt::Revoked>(text), revoked_ok);
  EXPECT_EQ(tracked<jt::Revoked>(text), revoked_ok);
  // Inside a "$type" union every member is buffered, so the limit applies.
  const std::string tagged = R"({"$type":"quiet","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  // The union's object is level 1 and the first bracket stands at column 22. The 127th bracket is
  // level 128, at column 21 + 127 = 148, and fails there although the `quiet` variant would ignore
  // the member.
  EXPECT_EQ(plain<jt::Zeek>(tagged), "recursion limit exceeded at line 1 column 148");
  // An unclosed deep skipped value still fails cleanly.
  EXPECT_EQ(plain<jt::Revoked>(R"({"x":)" + std::string(100000, '[')),
            "EOF while parsing a list at line 1 column 100005");
}

TEST(Buffered, TaggedUnionVariantReadsRecordInArrayForm) {
  // The buffered route for a two-member record: too many elements are counted.
  EXPECT_EQ(plain<jt::Tagged>(R"({"$type":"holder","pair":["a",null,3]})"),
            "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(plain<jt::Tagged>(R"({"$type":"holder","pair":["a"]})"),
            "invalid length 1, expected struct Pair with 2 elements");
  // The array form is accepted on reading only; the writer gives the pair back as an object.
  EXPECT_EQ(plain<jt::Tagged>(R"({"$type":"holder","pair":["a",null]})"),
            R"(ok {"$type":"holder","pair":{"name":"a","size":null}})");
}

}  // namespace
