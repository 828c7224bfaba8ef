// The outside JSON parsing suite: every accepting case reads as a buffered
// value, every refusing case fails with one of the reader's syntax messages,
// and the implementation-defined cases do what the table below records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "common/json/json.hpp"
#include "qnl_paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace msg = common::json::msg;

// Binary mode keeps the bytes as stored, which matters because some cases are invalid UTF-8 or
// UTF-16. A file that cannot be opened yields an empty string rather than an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const fs::path suite = fs::path(QNL_TESTDATA_DIR) / "json-test-suite" / "test_parsing";

// A missing suite fails the test, naming the folder it looked in.
std::vector<fs::path> cases(char prefix) {
  std::vector<fs::path> out;
  if (!fs::is_directory(suite)) {
    // ADD_FAILURE records the failure and carries on, since the fatal assertions cannot be used in
    // a function that returns a value. The empty list then also fails each caller: two check the
    // count, and the third compares with a table that is not empty.
    ADD_FAILURE() << "missing test data: " << suite.string();
    return out;
  }
  for (const auto& e : fs::directory_iterator(suite)) {
    const auto name = e.path().filename().string();
    // The size check comes first so that name[1] exists, and it asks for at least one character
    // after the prefix. With 'y', "y_a.json" is taken and "yes.json" is not.
    if (name.size() > 2 && name[0] == prefix && name[1] == '_') out.push_back(e.path());
  }
  // Directory iteration has no specified order; sorting makes runs and their traces comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Conformance, AcceptedDocumentsReadAndWriteBackStably) {
  const auto files = cases('y');
  // Without a lower bound, a nearly empty folder would pass, as the loop would have little or
  // nothing to check.
  ASSERT_GT(files.size(), 90u);
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    const std::string text = slurp(f);
    auto v = common::json::parse_value(text);
    ASSERT_TRUE(v) << v.error().text();
    // What we write reads back to the same value.
    const std::string written = common::json::to_json(*v);
    auto again = common::json::parse_value(written);
    ASSERT_TRUE(again) << again.error().text();
    // Compares the two written forms, not the input: spacing and escapes in the file may differ
    // from what the writer produces. Writing must reach a fixed point after one pass.
    EXPECT_EQ(common::json::to_json(*again), written);
  }
}

TEST(Conformance, RefusedDocumentsFailWithASyntaxMessage) {
  // The set orders string_views by content, so a message is found by its text, not by its address.
  const std::set<std::string_view> syntax = {
      msg::eof_list,           msg::eof_object,         msg::eof_string,          msg::eof_value,
      msg::expected_colon,     msg::expected_list_comma, msg::expected_object_comma, msg::expected_ident,
      msg::expected_value,     msg::invalid_escape,     msg::invalid_number,      msg::number_out_of_range,
      msg::invalid_code_point, msg::control_character,  msg::key_must_be_string,  msg::lone_surrogate,
      msg::trailing_comma,     msg::trailing_characters, msg::end_of_hex_escape,  msg::recursion_limit,
  };
  const auto files = cases('n');
  ASSERT_GT(files.size(), 180u);
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    auto v = common::json::parse_value(slurp(f));
    ASSERT_FALSE(v);
    // Being refused is not enough: a message outside the set fails the test. The full text is
    // shown because it also carries the position.
    EXPECT_TRUE(syntax.count(v.error().message)) << v.error().text();
    // Zero would mean an error without a position; a syntax error has to name a line.
    EXPECT_NE(v.error().line, 0u);
  }
}

TEST(Conformance, ImplementationDefinedCases) {
  // Accepted unless listed: tiny numbers become 0, huge ones fail as out of
  // range, big integers become floating point, text must be valid UTF-8
  // without lone surrogates, and nesting stops at 128 levels.
  const std::map<std::string, std::string> refused = {
      {"i_number_huge_exp.json", "number out of range"},
      {"i_number_neg_int_huge_exp.json", "number out of range"},
      {"i_number_pos_double_huge_exp.json", "number out of range"},
      {"i_number_real_neg_overflow.json", "number out of range"},
      {"i_number_real_pos_overflow.json", "number out of range"},
      {"i_object_key_lone_2nd_surrogate.json", "invalid unicode code point"},
      {"i_string_1st_surrogate_but_2nd_missing.json", "lone leading surrogate in hex escape"},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", "lone leading surrogate in hex escape"},
      {"i_string_UTF-16LE_with_BOM.json", "expected value"},
      {"i_string_UTF-8_invalid_sequence.json", "invalid unicode code point"},
      {"i_string_UTF8_surrogate_U+D800.json", "invalid unicode code point"},
      {"i_string_incomplete_surrogate_and_escape_valid.json", "lone leading surrogate in hex escape"},
      {"i_string_incomplete_surrogate_pair.json", "invalid unicode code point"},
      {"i_string_incomplete_surrogates_escape_valid.json", "lone leading surrogate in hex escape"},
      {"i_string_invalid_lonely_surrogate.json", "lone leading surrogate in hex escape"},
      {"i_string_invalid_surrogate.json", "lone leading surrogate in hex escape"},
      {"i_string_invalid_utf-8.json", "invalid unicode code point"},
      {"i_string_inverted_surrogates_U+1D11E.json", "invalid unicode code point"},
      {"i_string_iso_latin_1.json", "invalid unicode code point"},
      {"i_string_lone_second_surrogate.json", "invalid unicode code point"},
      {"i_string_lone_utf8_continuation_byte.json", "invalid unicode code point"},
      {"i_string_not_in_unicode_range.json", "invalid unicode code point"},
      {"i_string_overlong_sequence_2_bytes.json", "invalid unicode code point"},
      {"i_string_overlong_sequence_6_bytes.json", "invalid unicode code point"},
      {"i_string_overlong_sequence_6_bytes_null.json", "invalid unicode code point"},
      {"i_string_truncated-utf-8.json", "invalid unicode code point"},
      {"i_string_utf16BE_no_BOM.json", "expected value"},
      {"i_string_utf16LE_no_BOM.json", "expected value"},
      {"i_structure_500_nested_arrays.json", "recursion limit exceeded"},
      {"i_structure_UTF-8_BOM_empty_object.json", "expected value"},
  };
  std::map<std::string, std::string> seen;
  for (const auto& f : cases('i')) {
    auto v = common::json::parse_value(slurp(f));
    // Only refusals are recorded, by bare message, so the table does not depend on line and
    // column.
    if (!v) seen[f.filename().string()] = v.error().message;
  }
  // Comparing whole maps checks both directions. A listed file that now reads is missing from
  // seen, an unlisted one that fails is an extra entry, and a changed message differs in its
  // value. A listed file absent from the folder fails too.
  EXPECT_EQ(seen, refused);
}

}  // namespace
