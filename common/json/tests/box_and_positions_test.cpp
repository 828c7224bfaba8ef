// Owning boxes (trees of records, deep copies) and union variants that share
// a payload type, told apart by position.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"

namespace box_fixture {

struct Tree;  // held through a box before it is complete
struct Node {
  std::string name;
  // Box<Tree> can be a member while Tree is only declared; a Tree by value could not, since Tree
  // itself holds a Node. The optional ends the recursion: nullopt marks a leaf and is written as
  // null.
  std::optional<common::json::Box<Tree>> child;
  friend bool operator==(const Node&, const Node&) = default;
};
struct Tree {
  Node node;
  friend bool operator==(const Tree&, const Tree&) = default;
};
constexpr auto json_meta(common::json::Tag<Node>) {
  using namespace common::json;
  return record<Node>("Node", field("name", &Node::name), field("child", &Node::child));
}
constexpr auto json_meta(common::json::Tag<Tree>) {
  using namespace common::json;
  return record<Tree>("Tree", field("node", &Tree::node));
}

struct Header {
  std::optional<std::string> alg;
};
constexpr auto json_meta(common::json::Tag<Header>) {
  using namespace common::json;
  return record<Header>("Header", field("alg", &Header::alg));
}
// Header stands at positions 0 and 1, so access by type, such as std::get<Header>, does not
// compile. Only the index tells the two apart.
struct Kind : std::variant<Header, Header, std::string> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Kind>) {
  using namespace common::json;
  // newtype_at ties each name to a position, because the payload type alone cannot say whether a
  // Header is plain or protected.
  return external_union<Kind>("Kind", newtype_at<0, Header>("plain"), newtype_at<1, Header>("protected"),
                              newtype_at<2, std::string>("other"));
}

}  // namespace box_fixture

namespace {

using namespace box_fixture;
using common::json::read_plain;
using common::json::read_tracked;
using common::json::to_json;

TEST(Box, ReadsWritesAndCopiesATree) {
  // Compact, in member order and with the null child spelled out, so the output can be compared
  // with the input byte for byte.
  const std::string text = R"({"node":{"name":"a","child":{"node":{"name":"b","child":null}}}})";
  auto tree = read_plain<Tree>(text);
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(to_json(*tree), text);
  Tree copy = *tree;
  ASSERT_TRUE(copy.node.child.has_value());
  // The first star opens the optional, the second the box.
  Tree& inner = **copy.node.child;
  inner.node.name = "changed";
  inner.node.child = common::json::Box<Tree>(Tree{Node{"c", std::nullopt}});
  // The original still writes its first text, so the copy owns its child; a shared child would
  // show "changed" here.
  EXPECT_EQ(to_json(*tree), text);
  EXPECT_EQ(to_json(copy),
            R"({"node":{"name":"a","child":{"node":{"name":"changed","child":{"node":{"name":"c","child":null}}}}}})");
  // Neither the optional nor the box adds a path segment of its own. The 7 follows 44 characters,
  // hence column 45.
  auto bad = read_tracked<Tree>(R"({"node":{"name":"a","child":{"node":{"name":7}}}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "node.child.node.name: invalid type: integer `7`, expected a string at line 1 column 45");
}

TEST(Box, MovedFromBoxIsAnEmptyValue) {
  auto tree = read_plain<Tree>(R"({"node":{"name":"a","child":{"node":{"name":"b","child":null}}}})");
  ASSERT_TRUE(tree) << tree.error().text();
  // Moving from an optional leaves it engaged, so the source tree still has a child, whose box has
  // been moved from.
  const Tree taken = std::move(*tree);
  EXPECT_EQ(to_json(taken), R"({"node":{"name":"a","child":{"node":{"name":"b","child":null}}}})");
  ASSERT_TRUE(tree->node.child.has_value());
  // Left behind: writes, copies and compares as a value-initialised tree.
  const common::json::Box<Tree>& left = *tree->node.child;
  EXPECT_EQ(to_json(left), R"({"node":{"name":"","child":null}})");
  const common::json::Box<Tree> copy = left;
  EXPECT_TRUE(copy == left);
  EXPECT_TRUE(left == common::json::Box<Tree>());
  EXPECT_FALSE(left == *taken.node.child);
  EXPECT_EQ(left->node.name, "");
  // Written to after the move, it holds a value of its own again.
  (*tree->node.child)->node.name = "again";
  EXPECT_EQ(to_json(*tree->node.child), R"({"node":{"name":"again","child":null}})");
  EXPECT_EQ(to_json(common::json::Box<Tree>()), R"({"node":{"name":"","child":null}})");
}

TEST(UnionPositions, VariantsSharingAPayloadTypeKeepTheirOwnName) {
  for (const std::string text : {R"({"plain":{"alg":"x"}})", R"({"protected":{"alg":"x"}})", R"({"other":"y"})"}) {
    SCOPED_TRACE(text);
    auto k = read_plain<Kind>(text);
    ASSERT_TRUE(k) << k.error().text();
    EXPECT_EQ(to_json(*k), text);
    auto v = common::json::parse_value(text);
    ASSERT_TRUE(v);
    auto b = common::json::read_buffered<Kind>(*v);
    ASSERT_TRUE(b) << b.error().text();
    // Both routes must settle on the same position, not merely on an equal payload.
    EXPECT_EQ(b->index(), k->index());
  }
  // Pins the absolute position as well: the second Header is index 1.
  EXPECT_EQ(read_plain<Kind>(R"({"protected":{"alg":"x"}})")->index(), 1u);
}

}  // namespace
