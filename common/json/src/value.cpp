/*
 * Handles JSON values whose type is known only at run time, and the text around them. A buffered
 * value is written back by walking its tree, with each kind sent to its own writer. A separate
 * pass re-indents JSON text by scanning characters, without building a value. Plain unquoted
 * scalars are given a type by trying null words, booleans, integers and floats in turn, and stay
 * strings when none of them fits. The number tests set their result only when they succeed, so a
 * failed try leaves nothing behind for the next one.
 */
#include <charconv>
#include <limits>
#include <cmath>
#include <cstring>

#include "common/json/json.hpp"

namespace common::json {

void write_f64(std::string& out, double v) {
  // JSON has no spelling for NaN or the infinities, so they are written as null.
  if (!std::isfinite(v)) {
    write_null(out);
    return;
  }
  out += format_float(v, FloatStyle::exponent);
}

// Appends to out without clearing it, which lets nested values share one buffer. Each level of
// nesting takes one level of recursion.
void write_buffered(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: write_null(out); return;
    case Value::Kind::boolean: write_bool(out, v.as_bool()); return;
    case Value::Kind::u64: write_integer(out, v.as_u64()); return;
    case Value::Kind::i64: write_integer(out, v.as_i64()); return;
    case Value::Kind::f64: write_f64(out, v.as_f64()); return;
    case Value::Kind::string: write_string(out, v.as_string()); return;
    case Value::Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_buffered(out, e);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& m : v.members()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, m.key);
        out.push_back(':');
        write_buffered(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
}

ReadResult<Value> parse_value(std::string_view text) { return read_plain<Value>(text); }

// Expects compact JSON with balanced brackets. It checks no grammar, and whitespace outside
// strings is copied as it stands, next to the line breaks added here.
std::string pretty(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  int depth = 0;
  bool in_string = false;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      out.push_back(c);
      // The character after a backslash is copied along with it, so an escaped quote does not end
      // the string and an escaped backslash does not hide the quote that follows.
      if (c == '\\' && i + 1 < s.size()) {
        out.push_back(s[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; out.push_back(c); break;
      case '{':
      case '[':
        // Empty containers stay on one line. Their closing bracket is consumed here, so depth must
        // not change.
        if (i + 1 < s.size() && (s[i + 1] == '}' || s[i + 1] == ']')) {
          out.push_back(c);
          out.push_back(s[++i]);
          break;
        }
        out.push_back(c);
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        // Depth drops before the line break, so the closing bracket lines up with the line that
        // opened it: in {"a":[1]} the 1 is indented by four spaces and the ] by two.
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',': out.push_back(c); newline(); break;
      case ':': out += ": "; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace detail {

namespace {
// Accepts a decimal integer with an optional sign, or an unsigned 0x or 0o form, and the whole
// text has to match.
bool is_int_text(std::string_view s, Value& out) {
  if (s.empty()) return false;
  std::size_t i = 0;
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return false;
  int base = 10;
  // A prefix counts only without a sign: 0x1F is 31 and 0o17 is 15, while -0x1F is read as
  // decimal, stops at the x and is refused. A leading zero alone does not mean octal, so 010 is
  // ten.
  if (i == 0 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    base = s[1] == 'x' ? 16 : 8;
    i = 2;
  }
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, base);
  // Trailing characters and values above 64 bits both fail. An overlong integer such as
  // 18446744073709551616 then goes on to the float test and becomes a double.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  if (!neg) {
    out = Value::make_u64(v);
    return true;
  }
  // The negative range reaches one further than the positive one, so a magnitude of exactly 2^63
  // is still allowed.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return false;
  // Negating while unsigned wraps instead of overflowing, so a magnitude of 2^63 turns into the
  // smallest int64 value.
  out = Value::make_i64(v == 0 ? 0 : static_cast<std::int64_t>(0 - v));
  return true;
}

bool is_float_text(std::string_view s, Value& out) {
  std::string_view t = s;
  bool neg = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t == ".inf" || t == ".Inf" || t == ".INF") {
    out = Value::make_f64(neg ? -HUGE_VAL : HUGE_VAL);
    return true;
  }
  // Compares the whole text and not the part after the sign, so a signed NaN is not accepted.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = Value::make_f64(std::nan(""));
    return true;
  }
  // [0-9]*(\.[0-9]*)?([eE][-+]?[0-9]+)? with at least one digit
  std::size_t i = 0, digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // Refuses a lone point or a bare exponent such as e5, which then remain strings.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t ed = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++ed;
    if (ed == 0) return false;
  }
  if (i != t.size()) return false;
  std::string text(t);
  if (!text.empty() && text[0] == '.') text.insert(text.begin(), '0');
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    d = HUGE_VAL;
  } else if (r.ec != std::errc()) {
    return false;
  }
  // The sign was cut off before parsing and is put back here, so -0.0 keeps its negative zero.
  out = Value::make_f64(neg ? -d : d);
  return true;
}
}  // namespace

// Integers are tried before floats because digits such as 12 satisfy both tests. The words match
// only in the listed spellings, so nULL stays a string.
Value resolve_plain_scalar(const Value& v) {
  const std::string& s = v.as_string();
  Value out;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value::make_null();
  if (s == "true" || s == "True" || s == "TRUE") return Value::make_bool(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value::make_bool(false);
  if (is_int_text(s, out)) return out;
  if (is_float_text(s, out)) return out;
  return Value::make_string(s);
}

}  // namespace detail
}  // namespace common::json
