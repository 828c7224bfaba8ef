/*
 * Types scalar text by the YAML 1.2 core schema and answers questions about the tree.
 * resolve_plain() works from text alone; typed() decides by style and tag whether it applies.
 * is_null(), same_key() and kind_name() build on typed(), so a change in resolve_plain() also
 * reaches key comparison and error texts. Nothing is cached: a node keeps its text as written and
 * types it anew on each call.
 */
#include "common/yaml/node.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace common::yaml {

namespace {

constexpr std::string_view core_str_tag = "tag:yaml.org,2002:str";

bool all_of(std::string_view s, bool (*pred)(char)) {
    // Empty text has no digits, so a lone `-` does not pass as an integer.
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that is_dec, is_oct or is_hex has already accepted.
unsigned digit_value(char c) {
    if (is_dec(c)) return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// Magnitude of a digit string in `base`; false on overflow.
bool parse_magnitude(std::string_view digits, unsigned base, std::uint64_t& out) {
    std::uint64_t v = 0;
    for (char c : digits) {
        const unsigned d = digit_value(c);
        // Tested before multiplying, since unsigned arithmetic wraps silently. In base 10, v =
        // 1844674407370955161 still takes a 5, giving 2^64 - 1, but not a 6, for which the bound
        // drops to 1844674407370955160.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base) return false;
        v = v * base + d;
    }
    out = v;
    return true;
}

// Walks the text once and accepts it only if the walk ends at its end: `1.`, `.5` and `1e3` pass,
// while `.`, `1e` and `1.5x` do not.
bool is_float_text(std::string_view s) {
    // [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_dec(s[i])) ++i, ++int_digits;
    bool dot = false;
    if (i < s.size() && s[i] == '.') {
        dot = true;
        ++i;
        while (i < s.size() && is_dec(s[i])) ++i, ++frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return false;
    if (int_digits == 0 && !dot) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_dec(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

TypedScalar make_string() {
    TypedScalar t;
    t.type = TypedScalar::Type::string;
    return t;
}

}  // namespace

// The order of the tests matters: is_float_text() also accepts bare digits, so integers must be
// tried before it. Text that no test claims is a string.
TypedScalar resolve_plain(std::string_view s) {
    using T = TypedScalar::Type;
    TypedScalar t;
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return t;
    if (s == "true" || s == "True" || s == "TRUE") {
        t.type = T::boolean;
        t.boolean = true;
        return t;
    }
    if (s == "false" || s == "False" || s == "FALSE") {
        t.type = T::boolean;
        return t;
    }
    std::uint64_t mag = 0;
    // Zero is unsigned whatever its sign, so `-0` and `0` are the same key. Negatives down to
    // -2^63 are signed; lower ones become a double and may lose precision.
    auto integer = [&](bool negative) {
        if (!negative) {
            t.type = T::unsigned_integer;
            t.u64 = mag;
        } else if (mag == 0) {
            t.type = T::unsigned_integer;
        } else if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            t.type = T::signed_integer;
            // The subtraction is unsigned, so mag = 2^63 wraps to the bit pattern of the smallest
            // int64, whose magnitude int64 itself cannot hold.
            t.i64 = static_cast<std::int64_t>(0 - mag);
        } else {
            t.type = T::floating;
            t.f64 = -static_cast<double>(mag);
        }
        return t;
    };
    if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex)) {
        // Hex and octal take no sign, and beyond 64 bits they remain text, whereas a decimal that
        // wide becomes a double.
        if (parse_magnitude(s.substr(2), 16, mag)) return integer(false);
        return make_string();
    }
    if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_oct)) {
        if (parse_magnitude(s.substr(2), 8, mag)) return integer(false);
        return make_string();
    }
    {
        // s[0] exists, as empty text has already returned as null.
        const bool sign = s[0] == '-' || s[0] == '+';
        const std::string_view digits = sign ? s.substr(1) : s;
        if (all_of(digits, is_dec)) {
            if (parse_magnitude(digits, 10, mag)) return integer(s[0] == '-');
            // Too wide for 64 bits: the core schema still calls it a number.
            t.type = T::floating;
            // strtod needs a terminated string, which a view does not promise, hence the copy.
            t.f64 = std::strtod(std::string(s).c_str(), nullptr);
            return t;
        }
    }
    {
        std::string_view rest = s;
        bool negative = false;
        if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
            negative = rest[0] == '-';
            rest.remove_prefix(1);
        }
        if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
            t.type = T::floating;
            t.f64 = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            return t;
        }
    }
    // Compared with the sign included, so `-.nan` is a string although `-.inf` is a number.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") {
        t.type = T::floating;
        t.f64 = std::numeric_limits<double>::quiet_NaN();
        return t;
    }
    if (is_float_text(s)) {
        t.type = T::floating;
        // strtod alone would also read `inf` or hex floats; the check above has already ruled
        // those forms out.
        t.f64 = std::strtod(std::string(s).c_str(), nullptr);
        return t;
    }
    return make_string();
}

Node Node::scalar(std::string text, ScalarStyle style, Mark mark) {
    Node n;
    n.kind_ = NodeKind::scalar;
    n.text_ = std::move(text);
    n.style_ = style;
    n.mark_ = mark;
    return n;
}

Node Node::sequence(Mark mark) {
    Node n;
    n.kind_ = NodeKind::sequence;
    n.mark_ = mark;
    return n;
}

Node Node::mapping(Mark mark) {
    Node n;
    n.kind_ = NodeKind::mapping;
    n.mark_ = mark;
    return n;
}

std::string_view Node::local_tag() const {
    std::string_view t = tag_;
    // A lone `!` and tags starting with `!!` give an empty name. The view points into tag_, so it
    // must not be used after set_tag().
    if (t.size() >= 2 && t[0] == '!' && t[1] != '!') return t.substr(1);
    return {};
}

TypedScalar Node::typed() const {
    if (kind_ != NodeKind::scalar) return make_string();
    // `!!int 5` is typed as an integer and `!!int abc` falls back to a string, while `!!int "5"`
    // and `!local 5` are strings.
    if (style_ == ScalarStyle::quoted || !tag_.empty()) {
        // A core tag other than !!str asks for its own type; anything the
        // schema cannot read under it stays text.
        if (tag_.rfind("tag:yaml.org,2002:", 0) == 0 && tag_ != core_str_tag && style_ == ScalarStyle::plain)
            return resolve_plain(text_);
        return make_string();
    }
    return resolve_plain(text_);
}

bool Node::is_null() const {
    // Going through typed() means `!!null ~` is null too, while a quoted empty string is not.
    return kind_ == NodeKind::scalar && typed().type == TypedScalar::Type::null;
}

const Node* Node::find(std::string_view key) const {
    // Compares text, not typed values, so "1" does not find a key written `0x1`. If `1` and `"1"`
    // are both present, the first wins. Changing the entries can invalidate the returned pointer.
    for (const auto& [k, v] : entries_)
        if (k.is_scalar() && k.text() == key) return &v;
    return nullptr;
}

std::size_t Node::size() const {
    // Keys count as well: `{a: [1, 2]}` has 5 nodes, the mapping, its key, the sequence and two
    // items.
    std::size_t n = 1;
    for (const auto& i : items_) n += i.size();
    for (const auto& [k, v] : entries_) n += k.size() + v.size();
    return n;
}

bool Node::same_key(const Node& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
        case NodeKind::scalar: {
            const TypedScalar a = typed(), b = o.typed();
            // Types must match before values do, so `1` and `1.0` are different keys.
            if (a.type != b.type) return false;
            using T = TypedScalar::Type;
            switch (a.type) {
                case T::null: return true;
                case T::boolean: return a.boolean == b.boolean;
                case T::unsigned_integer: return a.u64 == b.u64;
                case T::signed_integer: return a.i64 == b.i64;
                // NaN is not equal to itself, so it needs its own test to count as a repeated key.
                case T::floating: return a.f64 == b.f64 || (std::isnan(a.f64) && std::isnan(b.f64));
                case T::string: return text_ == o.text_;
            }
            return false;
        }
        case NodeKind::sequence:
            if (items_.size() != o.items_.size()) return false;
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (!items_[i].same_key(o.items_[i])) return false;
            return true;
        case NodeKind::mapping:
            if (entries_.size() != o.entries_.size()) return false;
            // Entries are compared pairwise in document order, so the same entries in another
            // order make a different key.
            for (std::size_t i = 0; i < entries_.size(); ++i)
                if (!entries_[i].first.same_key(o.entries_[i].first) ||
                    !entries_[i].second.same_key(o.entries_[i].second))
                    return false;
            return true;
    }
    return false;
}

std::string_view kind_name(const Node& node) {
    switch (node.kind()) {
        case NodeKind::sequence: return "sequence";
        case NodeKind::mapping: return "map";
        case NodeKind::scalar: break;
    }
    using T = TypedScalar::Type;
    // Named by the resolved type, so a quoted "5" is reported as a string.
    switch (node.typed().type) {
        case T::null: return "null";
        case T::boolean: return "boolean";
        case T::unsigned_integer:
        case T::signed_integer: return "integer";
        case T::floating: return "floating point";
        case T::string: return "string";
    }
    return "string";
}

}  // namespace common::yaml
