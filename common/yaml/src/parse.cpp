/*
 * Turns libyaml's event stream into one Node tree and, as a separate step, folds merge keys into
 * it. parse() hands events to Builder, whose stack holds one Frame per open collection; a finished
 * node passes through attach() into the top frame or becomes the root. Anchored nodes are stored
 * whole and copied for each alias, after the depth and node limits have been checked. KeySet finds
 * repeated keys both while building and in merge(). The first failure ends either step and drops
 * the partial tree.
 */
#include "common/yaml/parse.hpp"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace common::yaml {

namespace {

std::string at(Mark m) { return " at line " + std::to_string(m.line) + " column " + std::to_string(m.column); }

// libyaml counts lines and columns from 0.
Mark to_mark(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

// A text that is equal for two scalar keys exactly when same_key() holds, so
// duplicate checks stay linear on large mappings.
std::optional<std::string> fingerprint(const Node& key) {
    if (!key.is_scalar()) return std::nullopt;
    const TypedScalar t = key.typed();
    using T = TypedScalar::Type;
    // The leading letter keeps types apart: `1` and `0x1` both give "u1", a quoted "1" gives "s1".
    // Floats get no text because same_key() compares them by value, with 0.0 equal to -0.0.
    switch (t.type) {
        case T::null: return std::string("n");
        case T::boolean: return std::string(t.boolean ? "b1" : "b0");
        case T::unsigned_integer: return "u" + std::to_string(t.u64);
        case T::signed_integer: return "i" + std::to_string(t.i64);
        case T::floating: return std::nullopt;
        case T::string: return "s" + key.text();
    }
    return std::nullopt;
}

std::string describe_key(const Node& key) {
    if (key.is_scalar()) return "\"" + key.text() + "\"";
    return std::string(kind_name(key));
}

// Tracks the keys of one mapping for the duplicate check.
class KeySet {
public:
    // False when `key` is already present.
    bool insert(const Node& key, const std::vector<Node::Entry>& entries) {
        // Keys with a fingerprint are looked up by hash, the others by scanning `entries`. The
        // scan is enough, since a float or collection never equals a fingerprinted key. Keys found
        // by scanning are not stored here, so the caller must add an accepted one to `entries`
        // before the next insert.
        if (auto fp = fingerprint(key)) return seen_.insert(std::move(*fp)).second;
        for (const auto& e : entries)
            if (e.first.same_key(key)) return false;
        return true;
    }

private:
    std::unordered_set<std::string> seen_;
};

// Counts collection levels only: a scalar is 0, `[]` is 1 and `[[1]]` is 2.
std::size_t depth_of(const Node& n) {
    std::size_t d = 0;
    for (const auto& i : n.items()) d = std::max(d, depth_of(i));
    for (const auto& [k, v] : n.entries()) d = std::max({d, depth_of(k), depth_of(v)});
    return n.is_scalar() ? 0 : d + 1;
}

// Depth and size are measured once, when the anchor is stored, so an alias can be checked without
// walking the tree again.
struct Anchor {
    Node node;
    std::size_t depth;  // collection levels inside the node
    std::size_t size;   // nodes inside, itself included
};

// `key` holds a mapping's key until its value arrives; while it is unset, the next node is taken
// as a key. Sequences use neither `key` nor `keys`.
struct Frame {
    Node node;
    std::string anchor;
    std::optional<Node> key;
    KeySet keys;
};

// Relies on the parser for balanced events: end_collection() pops the top frame without checking
// that there is one.
class Builder {
public:
    explicit Builder(const ParseLimits& limits) : limits_(limits) {}

    Result<void> start_collection(Node node, const char* anchor) {
        // With max_depth 128, the 128th open collection passes and the 129th is refused.
        if (stack_.size() + 1 > limits_.max_depth) return fail("recursion limit exceeded" + at(node.mark()));
        stack_.push_back(Frame{std::move(node), anchor ? anchor : "", std::nullopt, {}});
        return {};
    }

    Result<void> end_collection() {
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        // Must come before attach(), which moves the node away. The name is stored only once the
        // collection has closed, so an alias inside it cannot mean the collection itself and no
        // cycle can arise.
        if (!f.anchor.empty()) remember(f.anchor, f.node);
        return attach(std::move(f.node));
    }

    Result<void> scalar(Node node, const char* anchor) {
        if (anchor) remember(anchor, node);
        return attach(std::move(node));
    }

    Result<void> alias(const std::string& name, Mark mark) {
        auto it = anchors_.find(name);
        if (it == anchors_.end()) return fail("unknown anchor" + at(mark));
        // The copy's levels add to those already open: with 127 open, an alias to `[[1]]` would
        // reach 129 and is refused under a limit of 128.
        if (stack_.size() + it->second.depth > limits_.max_depth) return fail("recursion limit exceeded" + at(mark));
        if (auto r = count(it->second.size, mark); !r) return r;
        return attach(it->second.node);
    }

    std::optional<Node>& root() { return root_; }

private:
    Result<void> count(std::size_t n, Mark mark) {
        // Adds up over the whole document and is charged before the copy is made, so an expansion
        // over the limit is never built.
        alias_nodes_ += n;
        if (alias_nodes_ > limits_.max_alias_nodes)
            return fail("aliases expand to more than " + std::to_string(limits_.max_alias_nodes) + " nodes" + at(mark));
        return {};
    }

    void remember(const std::string& name, const Node& node) {
        // A name used again replaces the earlier anchor for later aliases; copies already made
        // stay as they are.
        anchors_.insert_or_assign(name, Anchor{node, depth_of(node), node.size()});
    }

    Result<void> attach(Node node) {
        if (stack_.empty()) {
            root_ = std::move(node);
            return {};
        }
        Frame& parent = stack_.back();
        if (parent.node.is_sequence()) {
            parent.node.items().push_back(std::move(node));
            return {};
        }
        // Nodes reach a mapping as key, value, key, value. A repeated key is refused on arrival,
        // before its value is read.
        if (!parent.key) {
            if (!parent.keys.insert(node, parent.node.entries()))
                return fail("duplicate entry with key " + describe_key(node) + at(node.mark()));
            parent.key = std::move(node);
            return {};
        }
        parent.node.entries().emplace_back(std::move(*parent.key), std::move(node));
        parent.key.reset();
        return {};
    }

    // Only a reference, so the limits must outlive the Builder.
    const ParseLimits& limits_;
    std::vector<Frame> stack_;
    std::map<std::string, Anchor> anchors_;
    std::optional<Node> root_;
    std::size_t alias_nodes_ = 0;
};

std::string parser_error(const yaml_parser_t& p) {
    std::string msg = p.problem ? p.problem : "invalid YAML";
    // Reader errors concern the raw bytes and are located by offset instead of by line and column.
    if (p.error == YAML_READER_ERROR) return msg + " at byte " + std::to_string(p.problem_offset);
    msg += at(to_mark(p.problem_mark));
    if (p.context) msg += std::string(", ") + p.context + at(to_mark(p.context_mark));
    return msg;
}

struct ParserGuard {
    yaml_parser_t p;
    ParserGuard() { yaml_parser_initialize(&p); }
    ~ParserGuard() { yaml_parser_delete(&p); }
};

struct EventGuard {
    yaml_event_t e;
    // Set only after a successful parse call, so an event that was never filled is not deleted.
    bool live = false;
    ~EventGuard() {
        if (live) yaml_event_delete(&e);
    }
};

}  // namespace

Result<Node> parse(std::string_view text, const ParseLimits& limits) {
    ParserGuard guard;
    yaml_parser_t& p = guard.p;
    yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // A fixed encoding turns off libyaml's own detection, so the input is always read as UTF-8.
    yaml_parser_set_encoding(&p, YAML_UTF8_ENCODING);

    Builder builder(limits);
    std::size_t documents = 0;
    for (;;) {
        // Created anew each round, so the event is freed on every way out. `tag` and `anchor`
        // point into it and must be copied before the round ends.
        EventGuard ev;
        if (!yaml_parser_parse(&p, &ev.e)) return fail(parser_error(p));
        ev.live = true;
        const Mark mark = to_mark(ev.e.start_mark);
        const char* tag = nullptr;
        const char* anchor = nullptr;
        Result<void> r;
        switch (ev.e.type) {
            case YAML_STREAM_END_EVENT: {
                if (documents == 0) return Node::scalar("", ScalarStyle::plain, mark);
                return std::move(*builder.root());
            }
            case YAML_DOCUMENT_START_EVENT:
                if (++documents > 1) return fail("more than one document" + at(mark));
                break;
            case YAML_SEQUENCE_START_EVENT: {
                tag = reinterpret_cast<const char*>(ev.e.data.sequence_start.tag);
                anchor = reinterpret_cast<const char*>(ev.e.data.sequence_start.anchor);
                Node n = Node::sequence(mark);
                if (tag) n.set_tag(tag);
                r = builder.start_collection(std::move(n), anchor);
                break;
            }
            case YAML_MAPPING_START_EVENT: {
                tag = reinterpret_cast<const char*>(ev.e.data.mapping_start.tag);
                anchor = reinterpret_cast<const char*>(ev.e.data.mapping_start.anchor);
                Node n = Node::mapping(mark);
                if (tag) n.set_tag(tag);
                r = builder.start_collection(std::move(n), anchor);
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: r = builder.end_collection(); break;
            case YAML_SCALAR_EVENT: {
                const auto& s = ev.e.data.scalar;
                tag = reinterpret_cast<const char*>(s.tag);
                anchor = reinterpret_cast<const char*>(s.anchor);
                Node n = Node::scalar(std::string(reinterpret_cast<const char*>(s.value), s.length),
                                      s.style == YAML_PLAIN_SCALAR_STYLE ? ScalarStyle::plain : ScalarStyle::quoted,
                                      mark);
                if (tag) n.set_tag(tag);
                r = builder.scalar(std::move(n), anchor);
                break;
            }
            case YAML_ALIAS_EVENT:
                r = builder.alias(reinterpret_cast<const char*>(ev.e.data.alias.anchor), mark);
                break;
            // The stream start and document end events add nothing to the tree.
            default: break;
        }
        if (!r) return make_unexpected(std::move(r).error());
    }
}

namespace {

// A quoted "<<" stays an ordinary key unless it carries the merge tag explicitly.
bool is_merge_key(const Node& key) {
    if (!key.is_scalar() || key.text() != "<<") return false;
    if (key.tag() == "tag:yaml.org,2002:merge") return true;
    return key.tag().empty() && key.style() == ScalarStyle::plain;
}

// Works from the inside out. On failure the node may be left with entries already moved out, so
// the caller must discard it.
Result<void> merge(Node& node) {
    for (auto& item : node.items())
        if (auto r = merge(item); !r) return r;
    if (!node.is_mapping()) return {};

    std::vector<Node::Entry> own;
    std::vector<Node> sources;
    for (auto& entry : node.entries()) {
        if (auto r = merge(entry.first); !r) return r;
        // Resolved before being used as a source, so a mapping that merges others itself arrives
        // fully expanded.
        if (auto r = merge(entry.second); !r) return r;
        if (!is_merge_key(entry.first)) {
            own.push_back(std::move(entry));
            continue;
        }
        Node& value = entry.second;
        if (value.is_mapping()) {
            sources.push_back(std::move(value));
        } else if (value.is_sequence()) {
            for (auto& item : value.items()) {
                if (!item.is_mapping())
                    return fail("expected a mapping for merging, but found " + std::string(kind_name(item)) +
                                at(item.mark()));
                sources.push_back(std::move(item));
            }
        } else {
            return fail("expected a mapping or list of mappings for merging, but found " +
                        std::string(kind_name(value)) + at(value.mark()));
        }
    }
    if (sources.empty()) {
        node.entries() = std::move(own);
        return {};
    }
    KeySet keys;
    // The mapping's own keys are entered first, which is what lets them win. The result is ignored
    // because a float key finds itself in `own` and reports false.
    for (const auto& e : own) (void)keys.insert(e.first, own);
    // Sources are taken in order and the first holder of a key wins: own {a: 1} with sources {a:
    // 2, b: 3} and {b: 4, c: 5} gives {a: 1, b: 3, c: 5}.
    for (auto& source : sources)
        for (auto& e : source.entries())
            if (keys.insert(e.first, own)) own.push_back(std::move(e));
    node.entries() = std::move(own);
    return {};
}

}  // namespace

Result<Node> resolve_merge_keys(Node root) {
    if (auto r = merge(root); !r) return make_unexpected(std::move(r).error());
    return root;
}

}  // namespace common::yaml
