// Value source over text held in memory (plain and path-tracking routes).
// Every reader is written against the operations below; value_source.hpp has
// the same operations over a buffered value. What a Codec<T>::read may use:
//   read_bool, read_int(out, "u32"), read_f64, read_string(out, expecting),
//   read_string_view(view, expecting), read_null() (1 null, 0 other, -1 failed),
//   buffer(Value&) to take the value whole, fail_value(message) for a value
//   that is well-formed but not acceptable;
//   lists: seq_begin(expecting) > 0, then seq_next(i) (1 element, 0 end, -1
//   failed) with push_index(i)/pop() around each element, then seq_end(ok);
//   objects: map_begin(expecting) > 0, map_next_key(key), map_colon(), the
//   value with push_member(key)/pop(), then map_end(ok).
// Every operation returns false (or -1) once the reading has failed; the
// failure is in sink().
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json/detail/text_core.hpp"
#include "common/json/detail/texts.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"

namespace common::json::detail {

template <bool Track>
class ValueSource;

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  else return "integer";
}

// Range check of a classified number against an integer type; on failure
// the message is returned in `error`.
template <class I>
bool integer_from_number(const Number& n, I& out, std::string_view expecting, FloatStyle style, std::string& error) {
  switch (n.kind) {
    case Number::Kind::u64:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(n.u);
        return true;
      }
      error = msg::invalid_value(found::integer(n.u), expecting);
      return false;
    case Number::Kind::i64:
      if constexpr (std::is_signed_v<I>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
            n.i <= static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
          out = static_cast<I>(n.i);
          return true;
        }
      } else {
        if (n.i >= 0) {
          out = static_cast<I>(n.i);
          return true;
        }
      }
      error = msg::invalid_value(found::integer(n.i), expecting);
      return false;
    case Number::Kind::f64:
      break;
  }
  error = msg::invalid_type(found::floating(n.f, style), expecting);
  return false;
}

// The range or type failure of a number inside a credential, without the number.
inline std::string hidden_number_error(const Number& n, std::string_view expecting) {
  if (n.kind == Number::Kind::f64) return msg::invalid_type(found::hidden_floating(), expecting);
  return msg::invalid_value(found::hidden_integer(), expecting);
}

template <bool Track>
class TextSource : public TextCore {
 public:
  static constexpr bool buffered = false;
  // JSON text carries no tags, and no plain scalars.
  std::string_view tag() const { return {}; }
  bool set_tag_as_text(bool) { return false; }
  static constexpr bool tracking = Track;
  using Nested = ValueSource<false>;

  TextSource(std::string_view text, FloatStyle style) : TextCore(text, style, Track) {}

  // ---- scalars
  bool read_bool(bool& out) {
    const int c = peek_ws();
    if (c == 't') {
      eat();
      out = true;
      return parse_ident("rue");
    }
    if (c == 'f') {
      eat();
      out = false;
      return parse_ident("alse");
    }
    if (c == -1) return fail_peek(msg::eof_value);
    return fail_invalid_type_peek(msg::a_boolean);
  }

  template <class I>
  [[gnu::always_inline]] bool read_int(I& out, std::string_view expecting) {
    const int c = peek_ws();
    if (c >= '0' && c <= '9') {
      // Up to 19 digits that end the number: no classification needed.
      // Up to seven take one word; a leading zero takes the long way.
      const char* q = nullptr;
      std::uint64_t v = 0;
      if (end_ - p_ >= 8) {
        const unsigned n = short_digits(p_, v);
        if (n < 8 && (c != '0' || n == 1)) q = p_ + n;
      }
      if (q == nullptr) {
        q = p_ + 1;
        v = static_cast<std::uint64_t>(c - '0');
        if (c != '0') {
          for (const char* stop = q + 18; q != end_ && q != stop && *q >= '0' && *q <= '9'; ++q)
            v = v * 10 + static_cast<std::uint64_t>(*q - '0');
        }
      }
      if ((q == end_ || !(*q == '.' || *q == 'e' || *q == 'E' || (*q >= '0' && *q <= '9'))) &&
          v <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        p_ = q;
        out = static_cast<I>(v);
        return true;
      }
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!parse_number(n)) return false;
      std::string error;
      if (integer_from_number(n, out, expecting, float_style_, error)) return true;
      if (secret_) error = hidden_number_error(n, expecting);
      return fail_here(error);
    }
    if (c == -1) return fail_peek(msg::eof_value);
    return fail_invalid_type_peek(expecting);
  }

  bool read_f64(double& out, std::string_view expecting = "f64") {
    const int c = peek_ws();
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      if (!parse_number(n)) return false;
      out = n.kind == Number::Kind::u64   ? static_cast<double>(n.u)
            : n.kind == Number::Kind::i64 ? static_cast<double>(n.i)
                                          : n.f;
      return true;
    }
    if (c == -1) return fail_peek(msg::eof_value);
    return fail_invalid_type_peek(expecting);
  }

  // Any JSON string; `view` stays valid until the next string is read.
  [[gnu::always_inline]] bool read_string_view(std::string_view& view, std::string_view expecting) {
    const int c = peek_ws();
    if (c == '"') {
      eat();
      return parse_string(view);
    }
    if (c == -1) return fail_peek(msg::eof_value);
    return fail_invalid_type_peek(expecting);
  }
  [[gnu::always_inline]] bool read_string(std::string& out, std::string_view expecting = msg::a_string) {
    const int c = peek_ws();
    if (c == '"') {
      eat();
      return parse_string_into(out);
    }
    if (c == -1) return fail_peek(msg::eof_value);
    return fail_invalid_type_peek(expecting);
  }

  // 1: a null was consumed; 0: something else follows (nothing consumed).
  [[gnu::always_inline]] int read_null() {
    if (peek_ws() != 'n') return 0;
    eat();
    return parse_ident("ull") ? 1 : -1;
  }
  // Unit payload of a variant: null only.
  bool read_unit() {
    const int c = peek_ws();
    if (c == 'n') {
      eat();
      return parse_ident("ull");
    }
    if (c == -1) return fail_peek(msg::eof_value);
    return fail_invalid_type_peek(msg::unit);
  }

  // Inside a union read in place, what is skipped is checked as buffering
  // would check it (text, numbers, nesting).
  bool skip() {
    if (strict_skip_ != 0) {
      Value ignored;
      return buffer(ignored);
    }
    return skip_value();
  }

  // What kind of value comes next, without reading it (for readers that take
  // more than one form); ValueKind::end at the end of the text.
  ValueKind peek_kind() {
    switch (peek_ws()) {
      case -1: return ValueKind::end;
      case 'n': return ValueKind::null;
      case 't': case 'f': return ValueKind::boolean;
      case '"': return ValueKind::string;
      case '[': return ValueKind::array;
      case '{': return ValueKind::object;
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        return ValueKind::number;
      default: return ValueKind::other;
    }
  }
  // "invalid type: <the value ahead>, expected <expecting>" (or the end-of-input error).
  bool fail_expecting(std::string_view expecting) {
    if (peek_ws() == -1) return fail_peek(msg::eof_value);
    return fail_invalid_type_peek(expecting);
  }

  // ---- failures raised by readers
  // About the value just read (wrong range, unknown name, custom check).
  bool fail_value(std::string_view m) { return fail_here(m); }
  // About a record as a whole; positioned when it leaves the container.
  bool fail_record(std::string m) { return fail_nopos(std::move(m)); }

  // ---- sequences
  [[gnu::always_inline]] int seq_begin(std::string_view expecting) {
    const int c = peek_ws();
    if (c == '[') {
      if (!enter_peek()) return -1;
      eat();
      first_ = true;
      return 1;
    }
    if (c == -1) return fail_peek(msg::eof_value), -1;
    return fail_invalid_type_peek(expecting), -1;
  }
  // 1: element i follows; 0: the list ended (the bracket is not consumed yet).
  [[gnu::always_inline]] int seq_next(std::size_t i) {
    const int c = peek_ws();
    if (c == ']') return 0;
    if (first_) {
      first_ = false;
      if (c == -1) return seq_fail(i, msg::eof_list);
      return 1;
    }
    if (c == ',') {
      eat();
      const int d = peek_ws();
      if (d == ']') return seq_fail(i, msg::trailing_comma);
      if (d == -1) return seq_fail(i, msg::eof_value);
      return 1;
    }
    if (c == -1) return seq_fail(i, msg::eof_list);
    return seq_fail(i, msg::expected_list_comma);
  }
  // Ends a list after seq_next gave 0, or after a failure inside it.
  [[gnu::always_inline]] bool seq_end(bool ok) {
    leave();
    first_ = false;
    if (ok) {
      eat();  // ']'
      return true;
    }
    close_after_failure(']');
    return false;
  }
  // In a list begun with seq_begin: takes up to `room` elements that are
  // digits only (followed right away by ',' or ']') and fit I into `into`,
  // and stops before the first other element or separator, where seq_next
  // goes on. Returns how many it took.
  template <class I>
  std::size_t take_plain_integers(I* into, std::size_t room) {
    // Locals: stores through `into` (bytes, say) could alias the members.
    const char* const end = end_;
    const bool first = first_;
    const char* q = p_;
    std::size_t n = 0;
    while (n != room) {
      const char* r = q;
      if (!first || n != 0) {
        if (r == end || *r != ',') break;
        ++r;
      }
      if (r == end || *r < '0' || *r > '9') break;
      std::uint64_t v = 0;
      const char* d = nullptr;
      if (end - r >= 8) {
        const unsigned len = short_digits(r, v);
        if (len < 8 && (*r != '0' || len == 1)) d = r + len;
      }
      if (d == nullptr) {
        v = static_cast<std::uint64_t>(*r - '0');
        d = r + 1;
        if (*r != '0') {
          for (const char* stop = d + 18; d != end && d != stop && *d >= '0' && *d <= '9'; ++d)
            v = v * 10 + static_cast<std::uint64_t>(*d - '0');
        }
      }
      if (d == end || (*d != ',' && *d != ']') || v > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        break;
      into[n++] = static_cast<I>(v);
      q = d;
    }
    if (n != 0) {
      p_ = q;
      first_ = false;
    }
    return n;
  }

  // After the n members of a record in array form: only ']' may follow.
  bool record_array_end(std::size_t /*n*/) {
    leave();
    first_ = false;
    const int c = peek_ws();
    if (c == ']') {
      eat();
      return true;
    }
    if (c == ',') {
      eat();
      return fail_peek(peek_ws() == ']' ? msg::trailing_comma : msg::trailing_characters);
    }
    if (c == -1) return fail_peek(msg::eof_list);
    return fail_peek(msg::trailing_characters);
  }

  // ---- objects (maps and records)
  [[gnu::always_inline]] int map_begin(std::string_view expecting) {
    const int c = peek_ws();
    if (c == '{') {
      if (!enter_peek()) return -1;
      eat();
      first_ = true;
      return 1;
    }
    if (c == -1) return fail_peek(msg::eof_value), -1;
    return fail_invalid_type_peek(expecting), -1;
  }
  // 1: a key was read (the colon is not consumed); 0: the object ended.
  [[gnu::always_inline]] int map_next_key(std::string_view& key) { return map_next_key_expecting(key, {}); }
  // The same; 2 when the key is `expected` written as it is (a name without
  // escapes, or none): a record's members mostly come in declaration order,
  // and comparing the text with the next member's name costs less than
  // scanning the key and searching for it.
  [[gnu::always_inline]] int map_next_key_expecting(std::string_view& key, std::string_view expected) {
    int c = peek_ws();
    if (c == '}') return 0;
    if (first_) {
      first_ = false;
    } else if (c == ',') {
      eat();
      c = peek_ws();
      if (c == '}') return fail_key_peek(msg::trailing_comma), -1;
      if (c == -1) return fail_key_peek(msg::eof_value), -1;
    } else {
      return fail_key_peek(c == -1 ? msg::eof_object : msg::expected_object_comma), -1;
    }
    if (c != '"') return fail_key_peek(c == -1 ? msg::eof_object : msg::key_must_be_string), -1;
    eat();
    if (expected.data() != nullptr) {
      const std::size_t n = expected.size();
      if (static_cast<std::size_t>(end_ - p_) > n && p_[n] == '"' && same_bytes(p_, expected.data(), n)) {
        key = std::string_view(p_, n);
        p_ += n + 1;
        if (tag_depth_ == depth_ && key == tag_) [[unlikely]]
          return fail_nopos(msg::duplicate_field(tag_)), -1;
        if (key_log_ != nullptr && key_log_->depth == depth_) key_log_->add(key, begin_, end_);
        return 2;
      }
    }
    if (!parse_string(key)) {
      if (track_) {
        sink_.err.path = stack_.segments();
        sink_.err.path.push_back(PathSegment::unknown());
      }
      return -1;
    }
    // A second tag in a union object read in place: the buffered reading
    // gives the failure.
    if (tag_depth_ == depth_ && key == tag_) [[unlikely]]
      return fail_nopos(msg::duplicate_field(tag_)), -1;
    if (key_log_ != nullptr && key_log_->depth == depth_) key_log_->add(key, begin_, end_);
    return 1;
  }
  [[gnu::always_inline]] bool map_colon() {
    const int c = peek_ws();
    if (c == ':') {
      eat();
      return true;
    }
    return fail_peek(c == -1 ? msg::eof_object : msg::expected_colon);
  }
  [[gnu::always_inline]] bool map_end(bool ok) {
    leave();
    first_ = false;
    if (ok) {
      eat();  // '}'
      return true;
    }
    close_after_failure('}');
    return false;
  }

  // ---- records: object (1) or array form (2)
  [[gnu::always_inline]] int record_begin(const RecordTexts& texts, bool allow_array = true) {
    const int c = peek_ws();
    if (c == '{' || (c == '[' && allow_array)) {
      if (!enter_peek()) return -1;
      eat();
      first_ = true;
      return c == '{' ? 1 : 2;
    }
    if (c == -1) return fail_peek(msg::eof_value), -1;
    return fail_invalid_type_peek(texts.expecting()), -1;
  }
  // A struct variant's payload reads like a record on the text routes; read
  // in place, its object (or its list, after the tag) is already open.
  int variant_record_begin(const RecordTexts& texts) {
    if (resume_ != 0) {
      const int form = resume_;
      resume_ = 0;
      return form;
    }
    return record_begin(texts);
  }
  // True while the payload of a union read in place is due (see read_internal).
  bool resuming() const { return resume_ != 0; }

  // ---- externally tagged unions
  // 0: a bare name; 1: an object's single key (colon not consumed); -1 failure.
  int union_begin(std::string_view& name) {
    const int c = peek_ws();
    if (c == '"') {
      eat();
      return parse_string(name) ? 0 : -1;
    }
    if (c == '{') {
      if (!enter_peek()) return -1;
      eat();
      // Straight into `name`: a copy through a local costs a stalled load.
      if (!read_string_view(name, msg::variant_identifier)) return leave(), -1;
      return 1;
    }
    if (c == -1) return fail_peek(msg::eof_value), -1;
    return fail_peek(msg::expected_value), -1;
  }
  bool union_colon() { return map_colon(); }
  bool union_unit_payload() { return read_unit(); }
  // After the payload of the object form: only '}' may follow.
  bool union_end(bool ok) {
    leave();
    if (!ok) return false;
    const int c = peek_ws();
    if (c == '}') {
      eat();
      return true;
    }
    return fail_here(c == -1 ? msg::eof_object : msg::expected_value);
  }
  // Leaves the union object after a failure before its payload.
  void union_abort() { leave(); }

  // ---- buffering
  // Reads the next value whole (the nesting limit applies). Defined once,
  // in the library, for both routes.
  bool buffer(Value& out);

  // Reads the next value whole into its compact text, as buffer() and the
  // writer would give it (the same checks and failures as buffer()).
  bool compact(std::string& out) {
    const int c = peek_ws();
    switch (c) {
      case -1: return fail_peek(msg::eof_value);
      case 'n': eat(); if (!parse_ident("ull")) return false; write_null(out); return true;
      case 't': eat(); if (!parse_ident("rue")) return false; write_bool(out, true); return true;
      case 'f': eat(); if (!parse_ident("alse")) return false; write_bool(out, false); return true;
      case '"': {
        eat();
        std::string_view s;
        if (!parse_string(s)) return false;
        write_string(out, s);
        return true;
      }
      case '[': {
        if (!enter_peek()) return false;
        eat();
        first_ = true;
        out.push_back('[');
        for (std::size_t i = 0;; ++i) {
          const int r = seq_next(i);
          if (r < 0) return seq_end(false);
          if (r == 0) break;
          if (i != 0) out.push_back(',');
          push_index(i);
          const bool ok = compact(out);
          pop();
          if (!ok) return seq_end(false);
        }
        out.push_back(']');
        return seq_end(true);
      }
      case '{': {
        if (!enter_peek()) return false;
        eat();
        first_ = true;
        out.push_back('{');
        for (bool first = true;; first = false) {
          std::string_view key;
          const int r = map_next_key(key);
          if (r < 0) return map_end(false);
          if (r == 0) break;
          if (!first) out.push_back(',');
          write_string(out, key);
          out.push_back(':');
          if (!map_colon()) return map_end(false);
          push_member(key);
          const bool ok = compact(out);
          pop();
          if (!ok) return map_end(false);
        }
        out.push_back('}');
        return map_end(true);
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          Number n;
          if (!parse_number(n)) return false;
          switch (n.kind) {
            case Number::Kind::u64: write_integer(out, n.u); break;
            case Number::Kind::i64: write_integer(out, n.i); break;
            case Number::Kind::f64: write_f64(out, n.f); break;
          }
          return true;
        }
        return fail_peek(msg::expected_value);
    }
  }

  // A buffered source over a value this source has collected.
  ValueSource<false> sub(const Value& v, ErrorSink& sink, bool typed = true) const;
  // A failure about the value as a whole (untagged and flattened unions).
  bool fail_whole(std::string m) { return fail_nopos(std::move(m)); }
  // A nested reading failed: its error is already in our sink.
  bool nested_failed() {
    note_nested_failure();
    return false;
  }

  // ---- internally tagged unions
  // Collects the union's object (or array), finds the tag and calls
  // read(Nested&, index, array_form) on the remaining content.
  // `in_place(index)` tells the variants whose payload is a record (1) or
  // none (2): with the tag as the object's first member, those are read
  // straight from the text; any failure reads the object again the buffered
  // way, which alone gives failures.
  template <class Read, class InPlace>
  bool read_internal(const UnionNames& names, std::string_view tag, Read&& read, InPlace&& in_place);

  // Off: every "$type" and untagged union is buffered first (tests compare both ways).
  void read_unions_in_place(bool on) { unions_in_place_ = on; }
  // Off: the forms of untagged unions are tried as any reading, failure
  // texts and all (tests compare both ways).
  void quiet_trials(bool on) { quiet_trials_ = on; }
  bool quiet_trials() const { return quiet_trials_; }

  // ---- untagged unions: collect, then try(Nested&) -> bool.
  template <class Try>
  bool read_untagged(Try&& attempt) {
    // An object whose keys a reading in place logs is read without them.
    if (key_log_ != nullptr && key_log_->depth == depth_ - 1) key_log_->lost = true;
    Value v;
    if (!buffer(v)) return false;
    return attempt(v);
  }

  // ---- untagged unions read in place (read_untagged in codec.hpp): forms
  // read straight from the text; one that reads counts only when every form
  // before it failed there or cannot read the object by its keys.
  // The keys of the object a form is read from, as written (views into the text).
  struct KeyLog {
    static constexpr std::size_t room = 16;
    std::string_view keys[room];
    std::size_t size = 0;
    // A key not kept (escaped, or beyond the room): nothing can be told by the keys.
    bool lost = false;
    int depth = 0;
    KeyLog* outer = nullptr;
    void add(std::string_view key, const char* begin, const char* end) {
      if (size == room || key.data() < begin || key.data() + key.size() > end) {
        lost = true;
        return;
      }
      keys[size++] = key;
    }
  };
  // An object follows, on a reading that has not failed, with unions read in place.
  bool untagged_in_place_ok() { return unions_in_place_ && !sink_.failed && peek_ws() == '{'; }
  // The object's first key when it is written without escapes; nothing is consumed.
  bool peek_first_key(std::string_view& key) {
    const char* q = p_ + 1;
    while (q != end_ && (*q == ' ' || *q == '\n' || *q == '\t' || *q == '\r')) ++q;
    if (q == end_ || *q != '"') return false;
    const char* const start = q + 1;
    q = scan_plain_run(start, end_);
    if (q == end_ || *q != '"') return false;
    key = std::string_view(start, static_cast<std::size_t>(q - start));
    return true;
  }
  // Logs the keys of the object ahead into `log` until end_key_log.
  void begin_key_log(KeyLog& log) {
    log.outer = key_log_;
    log.depth = depth_ - 1;
    key_log_ = &log;
  }
  // A form read from the same object as an enclosing union's form hands
  // that union the keys it saw.
  void end_key_log(KeyLog& log, bool ok) {
    key_log_ = log.outer;
    if (!ok || key_log_ == nullptr || key_log_->depth != log.depth) return;
    for (std::size_t i = 0; i < log.size; ++i) key_log_->add(log.keys[i], begin_, end_);
    if (log.lost) key_log_->lost = true;
  }
  // One union read in place: the state each failed form rewinds to.
  struct UntaggedTrial {
    const char* start;
    int depth;
    int secret;
    std::size_t steps;
    KeyLog* log;
  };
  UntaggedTrial begin_untagged_in_place() {
    if (untagged_open_ == 0) {
      // What failed forms re-read is held to what the union's text can justify.
      outer_start_ = p_;
      furthest_ = p_;
      reread_ = 0;
    }
    ++untagged_open_;
    ++quiet_;
    ++strict_skip_;
    return {p_, depth_, secret_, stack_.size(), key_log_};
  }
  // Reads one form quietly: 1 it read; 2 it failed by itself (rewound, the
  // next form may be tried); -1 a union inside gave up, or failures have
  // re-read too much.
  template <class Read>
  int try_untagged_form(const UntaggedTrial& t, Read&& read) {
    const bool outer_gave_up = gave_up_;
    gave_up_ = false;
    const bool ok = read();
    const bool gave_up = gave_up_;
    gave_up_ = outer_gave_up;
    if (ok) return 1;
    if (gave_up) return -1;
    if (p_ > furthest_) furthest_ = p_;
    const auto cost = static_cast<std::size_t>(p_ - t.start);
    if (reread_ + cost > 2 * static_cast<std::size_t>(furthest_ - outer_start_) + 4096) return -1;
    reread_ += cost;
    rewind(t);
    return 2;
  }
  // The form read cannot be told to be the one the buffered reading chooses.
  void give_up() {
    gave_up_ = true;
    if (!sink_.failed) fail_here(msg::expected_value);  // never shown
  }
  // outcome: 1 read; -2 every form fails; -1 gave up. Returns 1 read; -1
  // failed inside another union read in place (which then fails, or gives
  // up and reads everything again once); 0 the outermost union read in place
  // failed and nothing it did shows (the buffered reading follows).
  int end_untagged_in_place(const UntaggedTrial& t, int outcome) {
    --strict_skip_;
    --quiet_;
    --untagged_open_;
    if (outcome == 1) return 1;
    if (strict_skip_ != 0) {
      if (outcome == -1) gave_up_ = true;
      if (!sink_.failed) fail_here(msg::expected_value);  // never shown
      return -1;
    }
    rewind(t);
    return 0;
  }

  // ---- path: nothing at all on the plain route
  void push_member(std::string_view name) {
    if constexpr (Track) TextCore::push_member(name);
  }
  void push_index(std::size_t i) {
    if constexpr (Track) TextCore::push_index(i);
  }
  void push_variant(std::string_view name) {
    if constexpr (Track) TextCore::push_variant(name);
  }
  void pop() {
    if constexpr (Track) TextCore::pop();
  }

 private:
  // Punctuation between elements fails before element i begins: the path is
  // the list's own.
  int seq_fail(std::size_t /*i*/, std::string_view m) {
    fail_peek(m);
    return -1;
  }
  // A failure without a position takes the one where the reader stands when
  // it leaves the failed element: the element's own end, or the container's
  // closing bracket right behind it when the element was the last.
  void close_after_failure(char close) {
    if (sink_.err.line != 0) return;
    const char* element_end = p_;
    if (peek_ws() == close) {
      eat();
    } else {
      p_ = element_end;
    }
    stamp_here();
  }


  void rewind(const UntaggedTrial& t) {
    p_ = t.start;
    depth_ = t.depth;
    secret_ = t.secret;
    first_ = false;
    key_log_ = t.log;
    stack_.unwind(t.steps);
    sink_.err = ReadError{};
    sink_.err.tracked = track_;
    sink_.failed = false;
  }

  template <class Read, class InPlace>
  int read_internal_in_place(const UnionNames& names, std::string_view tag, Read& read, InPlace& in_place);

  // `out` is a fresh value.
  bool buffer_into(Value& out);
  bool buffer_array(Value& out);
  bool buffer_object(Value& out);

  bool first_ = false;
  // The union object read in place: its depth and tag, and whether its
  // payload's record is still to begin.
  std::string_view tag_;
  int tag_depth_ = 0;
  int resume_ = 0;  // the form of the payload record still to begin, 0 for none
  int strict_skip_ = 0;
  KeyLog* key_log_ = nullptr;
  // Untagged unions being read in place; whether one inside the form being
  // tried gave up; what failed forms re-read.
  int untagged_open_ = 0;
  bool gave_up_ = false;
  const char* outer_start_ = nullptr;
  const char* furthest_ = nullptr;
  std::size_t reread_ = 0;
  bool unions_in_place_ = true;
  bool quiet_trials_ = true;
};

}  // namespace common::json::detail
