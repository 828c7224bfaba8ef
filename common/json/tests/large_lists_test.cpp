// Lists of large records are looked through for their length before they are
// read (text routes). The look ahead only makes room: every list reads to the
// same value, or fails with the same text, position and path, as a list of a
// small record with the same description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "common/json/testing/sample_types.hpp"

namespace {

template <class T, bool Track>
std::string reading(std::string_view text) {
  const auto r = Track ? common::json::read_tracked<std::vector<T>>(text) : common::json::read_plain<std::vector<T>>(text);
  if (r) return "ok " + common::json::to_json(*r);
  return "error " + r.error().text() + " [" + r.error().path_text() + "] " + std::to_string(r.error().line) + ":" +
         std::to_string(r.error().column);
}

TEST(LargeLists, ReadAsListsOfSmallRecordsRead) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string zeek = R"({"$type":"zeek_a","uid":"u","port":1})";
  const std::vector<Case> cases = {
      {"empty", "[]"},
      {"empty with spaces", "[ \n\t ]"},
      {"one", R"([{"name":"a"}])"},
      {"brackets and commas in texts", R"([{"name":"],[}{,"},{"note":"]"},{"name":"{[,"}])"},
      {"escaped quotes and backslashes", R"([{"name":"\"],"},{"name":"\\"},{"note":"\\\"]\\"}])"},
      {"nested lists and unions", "[{\"zeeks\":[" + zeek + "," + zeek + "]},{\"zeeks\":[]}," + zeek.substr(0, 1) +
                                      "\"name\":\"x\"}]"},
      {"non-ASCII and escapes", "[{\"name\":\"\xc3\xa9\\u00e9]\"},{\"note\":\"\\ud83d\\ude00,\"}]"},
      {"unknown members holding brackets", R"([{"x":[[{"]":1}]],"name":"a"},{"y":{"z":[]}}])"},
      {"bad element", R"([{"name":"a"},{"name":1}])"},
      {"bad union in an element", R"([{"zeeks":[{"$type":"zeek_z"}]}])"},
      {"trailing comma", R"([{"name":"a"},])"},
      {"missing comma", R"([{"name":"a"} {"name":"b"}])"},
      {"unterminated text", R"([{"name":"a"},{"name":"b)"},
      {"unterminated list", R"([{"name":"a"},{"name":"b"})"},
      {"text ending in a backslash", "[{\"name\":\"\\"},
      {"more closing than opening", R"([{"name":"a"}]]})"},
      {"not a list element", R"([{"name":"a"},3])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((reading<jt::LargeRoomy, false>(c.text)), (reading<jt::SmallRoomy, false>(c.text)));
    EXPECT_EQ((reading<jt::LargeRoomy, true>(c.text)), (reading<jt::SmallRoomy, true>(c.text)));
  }
}

// A list of large records takes the room its elements need, not the next
// power of two (on 1,000 elements that is about twice the memory in fresh
// pages, and each record moved once more). Each element here has a few
// hundred bytes of text, as the key-management objects have.
TEST(LargeLists, TakeExactlyTheirRoom) {
  const std::string element = R"({"name":")" + std::string(300, 'n') + R"(","note":"[,]"})";
  for (const std::size_t n : {1u, 3u, 1000u}) {
    SCOPED_TRACE(n);
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + element;
    text += "]";
    const auto r = common::json::read_plain<std::vector<jt::LargeRoomy>>(text);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->size(), n);
    EXPECT_EQ(r->capacity(), n);
  }
}

}  // namespace
