/*
 * Scans JSON text with one cursor, p_, which moves towards end_, and turns it into numbers,
 * strings or a skipped value. Functions return false on failure, and the first failure is the one
 * that stays in sink_, so callers can pass the false straight up. The literal and string scanners
 * start after the byte that chose them, whereas the number scanner starts on its first byte.
 * Decoded strings share one scratch buffer. On the path-tracking route an error also copies the
 * current path from stack_.
 */
#include "common/json/detail/text_core.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "common/text/utf8.hpp"

namespace common::json::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the significand of the number text [p, end) has a nonzero digit.
bool has_nonzero_digit(const char* p, const char* end) {
  // Stops at the exponent, so `0.00e5` counts as zero although its exponent has a nonzero digit.
  for (; p != end && *p != 'e' && *p != 'E'; ++p) {
    if (*p >= '1' && *p <= '9') return true;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at p (lead byte >= 0x80), 0 if invalid.
std::size_t utf8_sequence(const char* p, const char* end) {
  // Continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot start a sequence. The lead byte
  // gives the length, the first bits of the code point and the smallest value that needs this
  // length.
  const auto b0 = static_cast<unsigned char>(p[0]);
  std::size_t len;
  std::uint32_t min;
  std::uint32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2; min = 0x80; cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; min = 0x800; cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; min = 0x10000; cp = b0 & 0x07;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // is invalid rather than read past it.
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(p[k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses what the byte patterns alone let through: E0 80 80 decodes to 0, below the 0x800 that
  // three bytes are for, ED A0 80 is the surrogate 0xD800, and F4 90 80 80 is 0x110000, past the
  // last code point.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool TextCore::fail_at(std::size_t consumed, std::string_view m) {
  // A later failure, raised while callers unwind, must not replace the first one.
  if (sink_.failed) return false;
  sink_.failed = true;
  auto& e = sink_.err;
  e.message.assign(m);
  if (quiet_ != 0) {
    e.line = 1;  // positioned; never shown
    return false;
  }
  std::size_t line = 1;
  const char* line_start = begin_;
  const char* stop = begin_ + consumed;
  for (const char* q = begin_; q != stop; ++q) {
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  }
  e.line = line;
  e.column = static_cast<std::size_t>(stop - line_start);
  if (track_) set_path(false);
  return false;
}

// Leaves the position unset, so that stamp_here() can add it once the cursor stands where the
// error should point.
bool TextCore::fail_nopos(std::string m) {
  if (sink_.failed) return false;
  sink_.failed = true;
  sink_.err.message = std::move(m);
  if (track_) set_path(false);
  return false;
}

bool TextCore::fail_key_peek(std::string_view m) {
  if (sink_.failed) return false;
  // Set before fail_peek(), because the first path recorded stays: the plain path that a failure
  // would store is then ignored, and the unknown key remains its last segment.
  if (track_) set_path(true);
  return fail_peek(m);
}

// Gives a failure without position the current one by raising it again; without a failure, or with
// a line already set, it does nothing.
void TextCore::stamp_here() {
  auto& e = sink_.err;
  if (!sink_.failed || e.line != 0) return;
  // The message is moved out first because raising the error writes to e.message, and failed is
  // cleared because a recorded failure would turn the new one away.
  const std::string message = std::move(e.message);
  sink_.failed = false;
  const bool had_path = e.path_set;
  fail_here(message);
  e.path_set = had_path || e.path_set;
}

void TextCore::set_path(bool unknown_key) {
  auto& e = sink_.err;
  if (e.path_set || quiet_ != 0) return;
  // Copied at the moment of failure: callers such as buffer_array() pop their segment before they
  // look at the result, so a later copy would be too short.
  e.path = stack_.segments();
  if (unknown_key) e.path.push_back(PathSegment::unknown());
  e.path_set = true;
}

// The caller has eaten the first letter. `nul` at the end of the text is an early end, while in
// `nulx` the x is consumed and then refused.
bool TextCore::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) return fail_here(msg::eof_value);
    const char c = *p_++;
    if (c != expected) return fail_here(msg::expected_ident);
  }
  return true;
}

bool TextCore::parse_number(Number& n) { return scan_number(&n); }

// Syntax of a number; with `n` also its value (skipped values only need the syntax).
bool TextCore::scan_number(Number* n_out) {
  // Needs at least one byte at p_, which is read without a check. The dummy lets the skipping call
  // share this code.
  Number dummy;
  Number& n = n_out ? *n_out : dummy;
  const char* start = p_;
  // A skipped number is checked like a read one, but its end of text is "invalid number".
  const std::string_view eof = n_out ? msg::eof_value : msg::invalid_number;
  bool neg = false;
  if (*p_ == '-') {
    neg = true;
    ++p_;
  }
  if (p_ == end_) return fail_here(eof);
  const char c = *p_++;
  std::uint64_t sig = 0;
  bool overflow = false;
  if (c == '0') {
    // A leading zero must stand alone before a point, an exponent or the end: `0.5` passes and
    // `01` fails at the 1.
    if (p_ != end_ && is_digit(*p_)) return fail_peek(msg::invalid_number);
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<std::uint64_t>(c - '0');
    while (p_ != end_ && is_digit(*p_)) {
      const auto d = static_cast<std::uint64_t>(*p_ - '0');
      if (!overflow) {
        // Tests before multiplying, so sig never wraps: at 1844674407370955161 a next digit 5
        // still fits and gives the largest 64-bit value, while 6 sets overflow. The remaining
        // digits are then only checked as syntax.
        if (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          overflow = true;
        } else {
          sig = sig * 10 + d;
        }
      }
      ++p_;
    }
  } else {
    return fail_here(msg::invalid_number);
  }
  // An integer too large for 64 bits is read as a float instead of failing.
  bool is_float = overflow;
  if (p_ != end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    std::size_t digits = 0;
    while (p_ != end_ && is_digit(*p_)) {
      ++p_;
      ++digits;
    }
    if (digits == 0) return fail_peek(p_ != end_ ? msg::invalid_number : eof);
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    bool exp_neg = false;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) exp_neg = *p_++ == '-';
    if (p_ == end_) return fail_here(eof);
    // The offending byte is consumed first, so that the reported position includes it.
    if (!is_digit(*p_)) return ++p_, fail_here(msg::invalid_number);
    // A positive exponent beyond 32 bits on a nonzero number is out of range at
    // the digit that overflows it.
    std::int32_t exp = *p_++ - '0';
    bool exp_overflow = false;
    while (p_ != end_ && is_digit(*p_)) {
      const int d = *p_++ - '0';
      if (!exp_overflow && n_out) {
        // For `1e2147483648`, exp is 214748364 when the 8 arrives and the limit is 214748363, so
        // it overflows here. A zero significand or a negative exponent goes on, since neither can
        // make the number too large.
        if (exp > (std::numeric_limits<std::int32_t>::max() - d) / 10) {
          exp_overflow = true;
          if (!exp_neg && has_nonzero_digit(start, p_)) return fail_here(msg::number_out_of_range);
        } else {
          exp = exp * 10 + d;
        }
      }
    }
  }
  if (!n_out) return true;
  if (!is_float) {
    if (!neg) {
      n.kind = Number::Kind::u64;
      n.u = sig;
      return true;
    }
    // The negative range reaches one further than the positive, so 9223372036854775808 is still
    // allowed as a magnitude; anything beyond falls through to the float reading.
    if (sig <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      n.kind = Number::Kind::i64;
      // The subtraction is unsigned, where wrapping is defined, and the cast gives the negative
      // value even for the smallest one, whose magnitude has no positive signed form.
      n.i = sig == 0 ? 0 : static_cast<std::int64_t>(0 - sig);
      return true;
    }
  }
  return parse_float_text(start, neg, n);
}

bool TextCore::parse_float_text(const char* start, bool neg, Number& n) {
  double d = 0;
  const auto r = std::from_chars(start, p_, d);
  // from_chars reports the same error for too large and too small, and leaves d as it was. Too
  // large has to fail, while too small becomes a zero that keeps its sign.
  if (r.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal exponent.
    const char* q = start + (neg ? 1 : 0);
    long long point = 0;  // position of the first significant digit relative to the point
    bool seen_point = false;
    bool found = false;
    long long int_digits = 0;
    long long lead_frac_zeros = 0;
    for (; q != p_ && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        seen_point = true;
        continue;
      }
      if (!found && *q == '0') {
        if (seen_point) ++lead_frac_zeros;
        continue;
      }
      found = true;
      if (!seen_point) ++int_digits;
    }
    long long exp = 0;
    if (q != p_) {
      ++q;
      bool eneg = false;
      if (*q == '+' || *q == '-') eneg = *q++ == '-';
      for (; q != p_; ++q) {
        // Stops growing once it has six digits, so a very long exponent cannot overflow the
        // counter.
        if (exp < 100000) exp = exp * 10 + (*q - '0');
      }
      if (eneg) exp = -exp;
    }
    // For `1e400` this is 1 + 400 = 401, hence too large. For `0.001e-400` it is -2 - 400 = -402,
    // hence zero.
    point = (int_digits > 0 ? int_digits : -lead_frac_zeros) + exp;
    if (found && point > 0) return fail_here(msg::number_out_of_range);
    d = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return fail_here(msg::invalid_number);
  }
  n.kind = Number::Kind::f64;
  n.f = d;
  return true;
}

// Reads exactly four digits, most significant first: `20ac` gives 0x20AC. A byte that is no hex
// digit is consumed before the failure.
bool TextCore::parse_hex4(unsigned& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    if (p_ == end_) return fail_here(msg::eof_string);
    const int h = hex_value(*p_++);
    if (h < 0) return fail_here(msg::end_of_hex_escape);
    out = (out << 4) | static_cast<unsigned>(h);
  }
  return true;
}

bool TextCore::parse_string_slow(const char* start, std::string_view& out, bool validate_utf8) {
  if (!decode_string(start, scratch_, validate_utf8)) return false;
  // The view points into scratch_ and lasts only until the next string decoded there, so a caller
  // that needs it longer copies it, as buffer_object() does with a key.
  out = scratch_;
  return true;
}

bool TextCore::decode_string(const char* start, std::string& dst, bool validate_utf8) {
  // start is the first byte of the content and p_ the point the caller's scan has reached; what
  // lies between is taken as it stands, and decoding goes on from p_.
  dst.assign(start, p_);
  // A string's bytes are checked as UTF-8 once it is complete, so that its
  // other faults (a control character, an escape, its end) come first. The
  // failure stands at the first bad byte, on the path-tracking route at the
  // closing quote.
  const char* invalid_utf8 = nullptr;
  for (;;) {
    // Bytes that need no decoding are collected as a run and appended in one go, up to a quote, a
    // backslash, a control character or the end.
    const char* run = p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) {
        if (!validate_utf8) {
          ++p_;
          continue;
        }
        const std::size_t len = utf8_sequence(p_, end_);
        if (len == 0) {
          if (!invalid_utf8) invalid_utf8 = p_;
          // Moves on by one byte to keep looking for the other faults; only the first bad place is
          // remembered.
          ++p_;
          continue;
        }
        p_ += len;
        continue;
      }
      ++p_;
    }
    dst.append(run, p_);
    if (p_ == end_) return fail_here(msg::eof_string);
    const char c = *p_++;
    if (c == '"') {
      if (invalid_utf8) {
        if (track_) return fail_here(msg::invalid_code_point);
        // One is added because fail_at() takes a count of consumed bytes, and the bad byte is
        // included in it.
        return fail_at(static_cast<std::size_t>(invalid_utf8 - begin_) + 1, msg::invalid_code_point);
      }
      return true;
    }
    // The run stops at nothing else, so a byte that is neither quote nor backslash is a control
    // character here.
    if (c != '\\') return fail_here(msg::control_character);
    if (p_ == end_) return fail_here(msg::eof_string);
    const char e = *p_++;
    switch (e) {
      case '"': dst.push_back('"'); break;
      case '\\': dst.push_back('\\'); break;
      case '/': dst.push_back('/'); break;
      case 'b': dst.push_back('\b'); break;
      case 'f': dst.push_back('\f'); break;
      case 'n': dst.push_back('\n'); break;
      case 'r': dst.push_back('\r'); break;
      case 't': dst.push_back('\t'); break;
      case 'u': {
        unsigned n1;
        if (!parse_hex4(n1)) return false;
        // A skipped text is checked for syntax only: any four hex digits do.
        if (!validate_utf8) break;
        // A low surrogate has no meaning without a high one before it, so it is refused before the
        // pair is looked for.
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here(msg::invalid_code_point);
        if (n1 >= 0xD800 && n1 <= 0xDBFF) {
          if (p_ == end_) return fail_here(msg::eof_string);
          if (*p_++ != '\\') return fail_here(msg::lone_surrogate);
          if (p_ == end_) return fail_here(msg::eof_string);
          if (*p_++ != 'u') return fail_here(msg::lone_surrogate);
          unsigned n2;
          if (!parse_hex4(n2)) return false;
          if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here(msg::lone_surrogate);
          // Each half gives ten bits: for D83D and DE00 they are 0x3D and 0x200, and 0x10000 +
          // 0xF400 + 0x200 is 0x1F600.
          common::text::append_utf8(dst, static_cast<char32_t>(0x10000 + ((n1 - 0xD800) << 10) + (n2 - 0xDC00)));
        } else {
          common::text::append_utf8(dst, static_cast<char32_t>(n1));
        }
        break;
      }
      default:
        return fail_here(msg::invalid_escape);
    }
  }
}

bool TextCore::skip_value() {
  // Open brackets as bits: 1 = object, 0 = array; the first 64 levels
  // without allocating.
  std::uint64_t near = 0;
  // Nesting is followed in a loop with one bit for each open container instead of by recursion, so
  // deep text does not use up the call stack.
  std::vector<std::uint64_t> deeper;
  std::size_t depth = 0;
  auto word = [&](std::size_t level) -> std::uint64_t& { return level < 64 ? near : deeper[level / 64 - 1]; };
  auto push = [&](bool object) {
    // Level 64 is the first to need deeper[0], level 128 deeper[1], so the word is added just
    // before its first bit is used.
    if (depth >= 64 && depth % 64 == 0) deeper.push_back(0);
    if (object) word(depth) |= (std::uint64_t{1} << (depth % 64));
    ++depth;
  };
  auto top_is_object = [&] { return (word(depth - 1) >> ((depth - 1) % 64)) & 1; };
  auto pop = [&] {
    --depth;
    // push() writes no bit for an array and relies on finding a 0, so the bit must be cleared
    // here, before the word that holds it may be dropped.
    word(depth) &= ~(std::uint64_t{1} << (depth % 64));
    if (depth >= 64 && depth % 64 == 0) deeper.pop_back();
  };
  std::string_view ignored;
  for (;;) {
    // A value is due.
    int c = peek_ws();
    switch (c) {
      case -1: return fail_peek(msg::eof_value);
      case 'n': eat(); if (!parse_ident("ull")) return false; break;
      case 't': eat(); if (!parse_ident("rue")) return false; break;
      case 'f': eat(); if (!parse_ident("alse")) return false; break;
      case '"': eat(); if (!parse_string(ignored, false)) return false; break;
      case '[': {
        eat();
        int d = peek_ws();
        // An empty container is complete at once and never pushed, which is why a closing bracket
        // directly after a comma can be told apart below as a trailing comma.
        if (d == ']') {
          eat();
          break;
        }
        if (d == -1) return fail_peek(msg::eof_list);
        push(false);
        continue;
      }
      case '{': {
        eat();
        int d = peek_ws();
        if (d == '}') {
          eat();
          break;
        }
        if (d != '"') return fail_peek(d == -1 ? msg::eof_object : msg::key_must_be_string);
        eat();
        if (!parse_string(ignored, false)) return false;
        d = peek_ws();
        if (d != ':') return fail_peek(d == -1 ? msg::eof_object : msg::expected_colon);
        eat();
        // Pushed only after the first key and its colon, so the outer loop stands at a value here
        // just as it does in an array.
        push(true);
        continue;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!scan_number(nullptr)) return false;
          break;
        }
        return fail_peek(msg::expected_value);
    }
    // A value ended: close containers or move to the next element/member.
    for (;;) {
      // The outermost value is complete; whatever follows it is left unread for the caller.
      if (depth == 0) return true;
      const bool object = top_is_object();
      int d = peek_ws();
      if (d == ',') {
        eat();
        int e = peek_ws();
        if (object) {
          if (e == '}') return fail_peek(msg::trailing_comma);
          if (e != '"') return fail_peek(e == -1 ? msg::eof_value : msg::key_must_be_string);
          eat();
          if (!parse_string(ignored, false)) return false;
          e = peek_ws();
          if (e != ':') return fail_peek(e == -1 ? msg::eof_object : msg::expected_colon);
          eat();
        } else {
          if (e == ']') return fail_peek(msg::trailing_comma);
          if (e == -1) return fail_peek(msg::eof_value);
        }
        // Leaves only the closing loop; the outer one then reads the element or member value.
        break;  // next value
      }
      if (object ? d == '}' : d == ']') {
        eat();
        pop();
        continue;
      }
      if (d == -1) return fail_peek(object ? msg::eof_object : msg::eof_list);
      return fail_peek(object ? msg::expected_object_comma : msg::expected_list_comma);
    }
  }
}

std::size_t TextCore::list_length_hint(std::size_t element_size) const {
  // Counts the commas of this list alone, from p_ to its closing bracket, without moving the
  // cursor: `1, [2,3], 4]` has two at depth 0 and gives 3. An unclosed list gives 0. Bracket kinds
  // are not matched, so the result is a size to reserve and no check of the syntax.
  std::size_t depth = 0;
  std::size_t commas = 0;
  bool any = false;
  const char* q = p_;
  while (q != end_) {
    switch (*q++) {
      case ' ': case '\n': case '\t': case '\r': break;
      case '"':
        any = true;
        for (;;) {
          q = scan_string_run<false>(q, end_);
          if (q == end_) return 0;
          if (*q == '"') break;
          // A backslash is skipped together with the byte after it, so that an escaped quote does
          // not end the string and brackets or commas inside it are not counted.
          q += *q == '\\' && end_ - q >= 2 ? 2 : 1;
        }
        ++q;
        break;
      case '[': case '{': ++depth; any = true; break;
      case ']': case '}':
        if (depth == 0) {
          // Room for the elements costs at most 16 bytes per byte of their text
          // (64 KiB at least): what a list that fails early makes room for
          // stays bounded by the input.
          const auto span = static_cast<std::size_t>(q - p_);
          const std::size_t room = std::max<std::size_t>(std::size_t{64} << 10, span * 16) / element_size;
          // any tells `[]` from `[1]`, since neither has a comma.
          return std::min(any ? commas + 1 : 0, room);
        }
        --depth;
        break;
      case ',': if (depth == 0) ++commas; break;
      default: any = true; break;
    }
  }
  return 0;
}

bool TextCore::fail_invalid_type_number(const Number& n, std::string_view expecting) {
  // A secret number is described by its type alone, before any branch that would print its value.
  if (secret_) {
    return fail_here(msg::invalid_type(n.kind == Number::Kind::f64 ? found::hidden_floating() : found::hidden_integer(),
                                       expecting));
  }
  switch (n.kind) {
    case Number::Kind::u64: return fail_here(msg::invalid_type(found::integer(n.u), expecting));
    case Number::Kind::i64: return fail_here(msg::invalid_type(found::integer(n.i), expecting));
    case Number::Kind::f64: break;
  }
  return fail_here(msg::invalid_type(found::floating(n.f, float_style_), expecting));
}

// Scalars are read in full first, so a malformed one reports its syntax error instead of a wrong
// type, and a valid one can be quoted. Lists and objects are named from their opening bracket
// without being read.
bool TextCore::fail_invalid_type_peek(std::string_view expecting) {
  const int c = peek_ws();
  switch (c) {
    case -1: return fail_peek(msg::eof_value);
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      return fail_here(msg::invalid_type(found::null(), expecting));
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      return fail_here(msg::invalid_type(found::boolean(true), expecting));
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      return fail_here(msg::invalid_type(found::boolean(false), expecting));
    case '"': {
      eat();
      std::string_view s;
      if (!parse_string(s)) return false;
      return fail_here(msg::invalid_type(secret_ ? found::hidden_string() : found::string(s), expecting));
    }
    case '[': return fail_here(msg::invalid_type(found::sequence(), expecting));
    case '{': return fail_here(msg::invalid_type(found::map(), expecting));
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!parse_number(n)) return false;
        return fail_invalid_type_number(n, expecting);
      }
      return fail_peek(msg::expected_value);
  }
}

}  // namespace common::json::detail
