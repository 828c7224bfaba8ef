#pragma once
// A YAML document as a tree that keeps what typed configuration reading
// needs and generic YAML libraries drop: the scalar text exactly as written,
// whether it was plain or quoted, its tag and its position.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common::yaml {

// 1-based, as shown to users.
struct Mark {
    std::size_t line = 1;
    std::size_t column = 1;
    friend bool operator==(const Mark&, const Mark&) = default;
};

enum class NodeKind { scalar, sequence, mapping };

// Quoted covers single- and double-quoted, literal and folded scalars: all
// of them are text whatever they hold.
enum class ScalarStyle { plain, quoted };

// A scalar typed by the YAML 1.2 core schema.
struct TypedScalar {
    enum class Type { null, boolean, unsigned_integer, signed_integer, floating, string };
    Type type = Type::null;
    bool boolean = false;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    double f64 = 0;
};

class Node {
public:
    using Entry = std::pair<Node, Node>;

    static Node scalar(std::string text, ScalarStyle style = ScalarStyle::plain, Mark mark = {});
    static Node sequence(Mark mark = {});
    static Node mapping(Mark mark = {});

    NodeKind kind() const { return kind_; }
    bool is_scalar() const { return kind_ == NodeKind::scalar; }
    bool is_sequence() const { return kind_ == NodeKind::sequence; }
    bool is_mapping() const { return kind_ == NodeKind::mapping; }

    const Mark& mark() const { return mark_; }
    void set_mark(Mark m) { mark_ = m; }

    // The tag as libyaml reports it ("!value", "tag:yaml.org,2002:str"), empty when none.
    const std::string& tag() const { return tag_; }
    void set_tag(std::string tag) { tag_ = std::move(tag); }
    // A tag of the form "!name" (not a core "!!" tag): the name, else empty.
    std::string_view local_tag() const;

    // Scalars.
    const std::string& text() const { return text_; }
    ScalarStyle style() const { return style_; }
    // Plain untagged scalars are typed by the core schema; quoted scalars and
    // scalars tagged !!str are strings; other tags leave the text a string.
    TypedScalar typed() const;
    // A plain untagged scalar that the core schema reads as null (also empty).
    bool is_null() const;

    // Sequences.
    const std::vector<Node>& items() const { return items_; }
    std::vector<Node>& items() { return items_; }

    // Mappings, in document order.
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>& entries() { return entries_; }
    // The value of the entry whose key is the scalar `key` (any style), or null.
    const Node* find(std::string_view key) const;

    // Nodes in this subtree, itself included.
    std::size_t size() const;

    // Structural equality of keys: scalars compare by their typed value
    // (so `1` and `0x1` are one key, `"1"` another), collections by content.
    bool same_key(const Node& other) const;

private:
    NodeKind kind_ = NodeKind::scalar;
    ScalarStyle style_ = ScalarStyle::plain;
    Mark mark_;
    std::string tag_;
    std::string text_;
    std::vector<Node> items_;
    std::vector<Entry> entries_;
};

// The core-schema type of a plain scalar's text.
TypedScalar resolve_plain(std::string_view text);

// "null", "boolean", "integer", "floating point", "string", "sequence", "map":
// the kind of a node for error texts (never its content).
std::string_view kind_name(const Node& node);

}  // namespace common::yaml
