#include "common/json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(WriteString, EscapesExactlyTheRequiredCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", R"("")"},
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short forms", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls lower-case hex", "\x01\x1f\x0b"s + '\0', R"("\u0001\u001f\u000b\u0000")"},
      {"slash and DEL unescaped", "/\x7f", "\"/\x7f\""},
      {"non-ASCII copied", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"escape at ends", "\nx\n", R"("\nx\n")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "prefix:";
    common::json::write_string(out, c.input);
    EXPECT_EQ(out, "prefix:" + c.expected);
  }
}

TEST(WriteScalars, IntegersBoolsNull) {
  std::string out;
  common::json::write_integer(out, std::numeric_limits<std::int64_t>::min());
  out += ',';
  common::json::write_integer(out, std::numeric_limits<std::uint64_t>::max());
  out += ',';
  common::json::write_integer(out, std::uint8_t{0});
  out += ',';
  common::json::write_bool(out, true);
  out += ',';
  common::json::write_bool(out, false);
  out += ',';
  common::json::write_null(out);
  EXPECT_EQ(out, "-9223372036854775808,18446744073709551615,0,true,false,null");
}

}  // namespace
