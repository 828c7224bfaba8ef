// The pull tokenizer over text held in memory: whitespace, literals, numbers,
// strings, skipping, position and path bookkeeping. Record readers drive it
// through TextSource (text_source.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/detail/byte_scan.hpp"
#include "common/json/error.hpp"

namespace common::json::detail {

// Bytes a string's fast scan stops at: '"', '\\', controls and non-ASCII.
[[gnu::always_inline]] inline const char* scan_plain_run(const char* q, const char* end) {
  return scan_string_run<true>(q, end);
}

// Where a reading's failure is kept; shared by a text source and the buffered
// sources it starts for unions and flattened members.
struct ErrorSink {
  ReadError err;
  bool failed = false;
};

struct Number {
  enum class Kind : std::uint8_t { u64, i64, f64 };
  Kind kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

inline constexpr int max_depth = 128;

// The steps to the value being read on the path-tracking route, kept without
// allocating: names are views of the description's names or of the text, and
// turn into an error's path only when a reading fails.
class PathStack {
 public:
  // Trivial, so that the inline steps cost nothing until used.
  struct Step {
    const char* name;
    std::size_t size_or_index;
    PathSegment::Kind kind;
    bool owned;  // the name is a copy held in owned_
  };
  // `scratch` holds the text of the last decoded string: a name viewing it is
  // copied, since the next string read overwrites it.
  void push(PathSegment::Kind kind, std::string_view name, std::size_t index, const std::string& scratch) {
    bool owned = false;
    if (!name.empty() && name.data() >= scratch.data() && name.data() < scratch.data() + scratch.size()) {
      owned_.emplace_front(name);
      name = owned_.front();
      owned = true;
    }
    const Step step{name.data(), kind == PathSegment::Kind::index ? index : name.size(), kind, owned};
    if (size_ < inline_steps) {
      small_[size_] = step;
    } else {
      big_.push_back(step);
    }
    ++size_;
  }
  void pop() {
    --size_;
    const Step& s = size_ < inline_steps ? small_[size_] : big_.back();
    if (s.owned) owned_.pop_front();
    if (size_ >= inline_steps) big_.pop_back();
  }
  std::size_t size() const { return size_; }
  void unwind(std::size_t n) {
    while (size_ > n) pop();
  }
  std::vector<PathSegment> segments() const {
    std::vector<PathSegment> out;
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) {
      const Step& s = i < inline_steps ? small_[i] : big_[i - inline_steps];
      if (s.kind == PathSegment::Kind::index) {
        out.push_back(PathSegment::element(s.size_or_index));
      } else {
        out.push_back(PathSegment{s.kind, std::string(s.name, s.size_or_index), 0});
      }
    }
    return out;
  }

 private:
  static constexpr std::size_t inline_steps = 24;
  Step small_[inline_steps];
  std::vector<Step> big_;
  std::forward_list<std::string> owned_;  // newest first
  std::size_t size_ = 0;
};

// The kind of the value a source is about to read.
enum class ValueKind : std::uint8_t { end, null, boolean, number, string, array, object, other };

class TextCore {
 public:
  TextCore(std::string_view text, FloatStyle style, bool track)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), float_style_(style), track_(track) {
    sink_.err.tracked = track;
  }

  // Next non-whitespace byte (consumed whitespace), or -1 at the end.
  [[gnu::always_inline]] int peek_ws() {
    // Every whitespace byte is below '!': one test settles the usual case.
    if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') [[likely]]
      return static_cast<unsigned char>(*p_);
    while (p_ != end_) {
      const char c = *p_;
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++p_;
        continue;
      }
      return static_cast<unsigned char>(c);
    }
    return -1;
  }
  void eat() { ++p_; }

  // Failures. "here": position of the last consumed byte; "peek": the byte
  // about to be read (the end of the text if none).
  bool fail_here(std::string_view m) { return fail_at(static_cast<std::size_t>(p_ - begin_), m); }
  bool fail_peek(std::string_view m) {
    return fail_at(static_cast<std::size_t>(p_ - begin_) + (p_ != end_ ? 1 : 0), m);
  }
  bool fail_at(std::size_t consumed, std::string_view m);
  // A failure about a record or a buffered reading: positioned when it leaves
  // the enclosing container.
  bool fail_nopos(std::string m);
  // Syntax failure while looking for an object's next key: the path ends in
  // an unreadable key.
  bool fail_key_peek(std::string_view m);
  void stamp_here();
  // A nested (buffered) reading failed into our sink: record our path.
  void note_nested_failure() {
    if (track_ && !sink_.err.path_set) set_path(false);
  }

  // Literal rest after its first letter was consumed ("ull", "rue", "alse").
  bool parse_ident(std::string_view rest);
  // At '-' or a digit.
  bool parse_number(Number& n);
  // After the opening quote: the decoded text, a view into the input or into
  // scratch (valid until the next string).
  [[gnu::always_inline]] bool parse_string(std::string_view& out, bool validate_utf8 = true) {
    const char* start = p_;
    const char* q = scan_plain_run(p_, end_);
    if (q != end_ && *q == '"') {
      out = std::string_view(start, static_cast<std::size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    p_ = q;
    return parse_string_slow(start, out, validate_utf8);
  }
  // The same, decoded straight into `out`.
  [[gnu::always_inline]] bool parse_string_into(std::string& out) {
    const char* start = p_;
    const char* q = scan_plain_run(p_, end_);
    if (q != end_ && *q == '"') {
      out.assign(start, static_cast<std::size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    p_ = q;
    return decode_string(start, out, true);
  }
  // Skips one value of any depth with an explicit bracket stack.
  bool skip_value();
  // Inside a list just begun: about how many elements of `element_size`
  // bytes to make room for. A hint only (nothing is checked, nothing
  // fails): the elements in the list as far as its closing bracket, held to
  // what a small multiple of the list's text can justify; 0 when unsure.
  std::size_t list_length_hint(std::size_t element_size) const;
  // Fails with "invalid type: <found>, expected <expecting>" describing the next value.
  bool fail_invalid_type_peek(std::string_view expecting);
  bool fail_invalid_type_number(const Number& n, std::string_view expecting);

  // Nesting counter.
  bool enter_peek() {
    if (--depth_ == 0) {
      ++depth_;
      return fail_peek(msg::recursion_limit);
    }
    return true;
  }
  void leave() { ++depth_; }

  // While reading a credential, texts found are not quoted in messages.
  void begin_secret() { ++secret_; }
  void end_secret() { --secret_; }

  // Path bookkeeping (path-tracking route only).
  void push_member(std::string_view name) {
    if (track_) stack_.push(PathSegment::Kind::member, name, 0, scratch_);
  }
  void push_index(std::size_t i) {
    if (track_) stack_.push(PathSegment::Kind::index, {}, i, scratch_);
  }
  void push_variant(std::string_view name) {
    if (track_) stack_.push(PathSegment::Kind::variant, name, 0, scratch_);
  }
  void pop() {
    if (track_) stack_.pop();
  }

  ErrorSink& sink() { return sink_; }
  bool failed() const { return sink_.failed; }
  FloatStyle float_style() const { return float_style_; }
  bool tracking() const { return track_; }
  std::size_t consumed() const { return static_cast<std::size_t>(p_ - begin_); }
  bool at_end() const { return p_ == end_; }

 protected:
  void set_path(bool unknown_key);
  bool parse_string_slow(const char* start, std::string_view& out, bool validate_utf8);
  // From `start` (the string's first byte) up to the closing quote into dst;
  // the bytes before p_ hold no escape.
  bool decode_string(const char* start, std::string& dst, bool validate_utf8);
  bool parse_hex4(unsigned& out);
  bool parse_float_text(const char* start, bool neg, Number& n);
  bool scan_number(Number* n);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = max_depth;
  int secret_ = 0;
  // While a union is read in place, its failures are never shown (the
  // buffered reading then gives the failure shown): a failure there costs no
  // line count and no path.
  int quiet_ = 0;
  FloatStyle float_style_;
  bool track_;
  ErrorSink sink_;
  std::string scratch_;
  PathStack stack_;
};

}  // namespace common::json::detail
