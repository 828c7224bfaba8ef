// The text route's shortcuts: member keys compared as written with the
// member expected next, short integers read a word at a time, maps read
// straight into their entries, whitespace. Each reading must be the one of
// the general path, byte for byte.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json/testing/outcome.hpp"
#include "common/json/testing/sample_types.hpp"

namespace keys_test {

// Names a key must escape cannot be compared with the key's raw text.
struct Odd {
  std::string quoted;
  std::string slashed;
  std::uint32_t plain = 0;
};
constexpr auto json_meta(common::json::Tag<Odd>) {
  using namespace common::json;
  return record<Odd>("Odd", field("a\"b", &Odd::quoted), field("c\\d", &Odd::slashed), field("e", &Odd::plain));
}

// Many members of plain kinds: every cut of its text is a syntax failure.
struct Wide {
  std::string path;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> fingerprint;
  std::map<std::string, std::string> subject;
  std::optional<std::string> comment;
  std::vector<std::int32_t> deltas;
  bool active = false;
  double weight = 0;
};
constexpr auto json_meta(common::json::Tag<Wide>) {
  using namespace common::json;
  return record<Wide>("Wide", field("path", &Wide::path), field("offset", &Wide::offset),
                      field("fingerprint", &Wide::fingerprint), field("subject", &Wide::subject),
                      field("comment", &Wide::comment), field("deltas", &Wide::deltas), field("active", &Wide::active),
                      field("weight", &Wide::weight));
}

// An entry repeated in a map is read afresh: nothing of the first stays.
struct Entry {
  std::string name;
  std::optional<std::string> note;
  std::vector<std::uint8_t> bytes;
};
constexpr auto json_meta(common::json::Tag<Entry>) {
  using namespace common::json;
  return record<Entry>("Entry", field("name", &Entry::name).defaulted(), field("note", &Entry::note),
                       field("bytes", &Entry::bytes).defaulted());
}

}  // namespace keys_test

namespace {

using namespace common::json;

using common::json::testing::outcome;

struct Case {
  const char* name;
  std::string input;
  std::string expected;  // on the plain route; the tracked route adds paths only
};

template <class T>
void check_plain(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.input);
    EXPECT_EQ(outcome(read_plain<T>(c.input)), c.expected);
  }
}

const std::string revoked_ok = R"(ok {"serial":"s","revoked_at":"r"})";

TEST(RawKeys, KeysNearTheExpectedNameAreTheirOwn) {
  check_plain<jt::Revoked>({
      {"a prefix of the name is another member", R"({"seria":"x","serial":"s","revoked_at":"r"})", revoked_ok},
      {"the name and more is another member", R"({"serials":"x","serial":"s","revoked_at":"r"})", revoked_ok},
      {"the name and an escape is another member", R"({"serial\u0041":"x","serial":"s","revoked_at":"r"})",
       revoked_ok},
      {"the name with an escape is the member", R"({"seria\u006c":"s","revoked_\u0061t":"r"})", revoked_ok},
      {"the next name repeated", R"({"serial":"s","revoked_at":"r","revoked_at":"q"})",
       "duplicate field `revoked_at` at line 1 column 43"},
      {"the next name after one out of order", R"({"revoked_at":"r","serial":"s","revoked_at":"q"})",
       "duplicate field `revoked_at` at line 1 column 43"},
      {"text ends inside the expected name", R"({"seri)", "EOF while parsing a string at line 1 column 6"},
      {"text ends right after the expected name", R"({"serial)", "EOF while parsing a string at line 1 column 8"},
      {"text ends after the name's closing quote", R"({"serial")", "EOF while parsing an object at line 1 column 9"},
      {"a control byte right after the name", "{\"serial\x01\":\"s\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"non-ASCII right after the name", "{\"serial\xc3\xa9\":\"x\",\"serial\":\"s\",\"revoked_at\":\"r\"}",
       revoked_ok},
      {"invalid UTF-8 right after the name", "{\"serial\xff\":\"s\"}",
       "invalid unicode code point at line 1 column 9"},
  });
  check_plain<keys_test::Odd>({
      {"names written with escapes", R"({"a\"b":"q","c\\d":"s","e":1})", R"(ok {"a\"b":"q","c\\d":"s","e":1})"},
      {"raw text that would match such a name unescaped", R"({"a"b":"q"})", "expected `:` at line 1 column 5"},
  });
}

// Every cut of a record's text fails on the plain route as the whole-value
// parse of the same bytes fails: same text, same position.
TEST(RawKeys, EveryCutFailsAsTheWholeValueParse) {
  const std::string text =
      R"({"path":"/k\u00e9y","offset":18446744073709551615,"fingerprint":[1,22,255,0],"subject":{"CN":"h",)"
      R"("O":"o\"q"},"other":[{"x":"y"},null],"comment":"c","deltas":[-1,0,12345678,-2147483648],"active":true,)"
      R"("weight":-1.5e-3})";
  ASSERT_TRUE(read_plain<keys_test::Wide>(text));
  for (std::size_t n = 0; n < text.size(); ++n) {
    const std::string cut = text.substr(0, n);
    SCOPED_TRACE(cut);
    const auto parsed = parse_value(cut);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(outcome(read_plain<keys_test::Wide>(cut)), parsed.error().text());
  }
}

// Number texts at the limits of the integer types, with leading zeros,
// fractions and exponents.
const std::vector<std::string> number_texts = {
    "0", "00", "01", "007", "7", "42", "255", "256", "1000", "65535", "65536", "999999", "1234567", "9999999",
    "10000000", "12345678", "99999999", "100000000", "2147483647", "2147483648", "4294967295", "4294967296",
    "9223372036854775807", "9223372036854775808", "18446744073709551615", "18446744073709551616",
    "123456789012345678901", "-0", "-1", "-128", "-129", "-2147483648", "-2147483649", "-9223372036854775808",
    "-9223372036854775809", "1.5", "7.", "1e3", "1E3", "12e-1", "1.0e-2", "0.0", "0e0", "1e400", "-", "1x",
    "12345678.5", "1234567e1", "1234567.0",
};

// What the text says as an I, by the standard library: none when it is not
// a plain integer of the type's range.
template <class I>
std::optional<I> library_integer(const std::string& t) {
  if (t.empty() || (t.size() > 1 && t[0] == '0') || (t.size() > 2 && t[0] == '-' && t[1] == '0') || t == "-0")
    return std::nullopt;
  I v{};
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

template <class I>
void check_integers() {
  for (const auto& t : number_texts) {
    const auto want = library_integer<I>(t);
    // Near the end of the text the long way reads; with room behind, a word
    // at a time: both readings are the same.
    for (const std::string& text : {t, "[" + t + "]", "[1," + t + ",2]", "[" + t + ",1]"}) {
      SCOPED_TRACE(text);
      const bool list = text[0] == '[';
      const std::string padded = text + std::string(9, ' ');
      std::string short_way;
      std::string word_way;
      if (list) {
        short_way = outcome(read_plain<std::vector<I>>(text));
        word_way = outcome(read_plain<std::vector<I>>(padded));
      } else {
        short_way = outcome(read_plain<I>(text));
        word_way = outcome(read_plain<I>(padded));
      }
      // A number the text's end cuts short fails as cut there only.
      if (short_way.rfind("EOF", 0) != 0) {
        EXPECT_EQ(word_way, short_way);
      }
      if (t == "-0") continue;  // an integer zero to JSON, not to the library
      if (!list) {
        EXPECT_EQ(word_way.rfind("ok ", 0) == 0, want.has_value());
        if (want) {
          EXPECT_EQ(word_way, "ok " + to_json(*want));
        }
      } else if (want && text.size() == t.size() + 2) {
        EXPECT_EQ(word_way, "ok [" + to_json(*want) + "]");
      }
    }
  }
}

TEST(ShortIntegers, SameReadingEitherWay) {
  check_integers<std::uint8_t>();
  check_integers<std::uint16_t>();
  check_integers<std::uint32_t>();
  check_integers<std::uint64_t>();
  check_integers<std::int8_t>();
  check_integers<std::int32_t>();
  check_integers<std::int64_t>();
  // Inside a record, at every distance from the end.
  for (std::size_t pad = 0; pad < 10; ++pad) {
    const std::string tail = std::string(pad, ' ');
    SCOPED_TRACE(pad);
    EXPECT_EQ(outcome(read_plain<jt::Pair>(R"({"name":"n","size":4294967295})" + tail)),
              R"(ok {"name":"n","size":4294967295})");
    EXPECT_EQ(outcome(read_plain<jt::Pair>(R"({"name":"n","size":4294967296})" + tail)),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 29");
    EXPECT_EQ(outcome(read_plain<jt::Pair>(R"({"name":"n","size":0123})" + tail)),
              "invalid number at line 1 column 21");
  }
}

TEST(Maps, EntriesReadInPlace) {
  using Names = std::map<std::string, std::string>;
  check_plain<Names>({
      {"in order", R"({"a":"1","b":"2"})", R"(ok {"a":"1","b":"2"})"},
      {"out of order", R"({"b":"2","a":"1","c":"3"})", R"(ok {"a":"1","b":"2","c":"3"})"},
      {"a repeated key: the last holds", R"({"a":"1","b":"2","a":"3"})", R"(ok {"a":"3","b":"2"})"},
      {"a failing value", R"({"a":"1","b":2})", "invalid type: integer `2`, expected a string at line 1 column 14"},
  });
  check_plain<std::unordered_map<std::string, std::uint32_t>>({
      {"a repeated key in a hashed map", R"({"a":1,"a":2})", R"(ok {"a":2})"},
  });
  check_plain<std::map<std::string, keys_test::Entry>>({
      {"a repeated record starts afresh", R"({"k":{"name":"x","note":"n","bytes":[1,2]},"k":{"note":null}})",
       R"(ok {"k":{"name":"","note":null,"bytes":[]}})"},
      {"a repeated record that fails", R"({"k":{"name":"x","note":"n"},"k":{"name":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 42"},
  });
}

TEST(Whitespace, EveryKindBetweenEveryToken) {
  const std::string compact = R"({"serial":"s","revoked_at":"r"})";
  for (const char* ws : {" ", "\n", "\t", "\r", " \r\n\t "}) {
    // Inside a text whitespace is part of it: only between tokens.
    std::string between;
    bool in_text = false;
    for (char c : compact) {
      if (!in_text) between += ws;
      between += c;
      if (c == '"') in_text = !in_text;
    }
    between += ws;
    SCOPED_TRACE(between);
    EXPECT_EQ(outcome(read_plain<jt::Revoked>(between)), revoked_ok);
    EXPECT_EQ(outcome(read_tracked<jt::Revoked>(between)), revoked_ok);
  }
  // Bytes just above and below the whitespace range are not whitespace.
  EXPECT_EQ(outcome(read_plain<jt::Revoked>("\x1f{}")), "expected value at line 1 column 1");
  EXPECT_EQ(outcome(read_plain<jt::Revoked>("\x0b{}")), "expected value at line 1 column 1");
  EXPECT_EQ(outcome(read_plain<jt::Revoked>("!{}")), "expected value at line 1 column 1");
}

}  // namespace
