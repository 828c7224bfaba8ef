// Value source over a buffered value (the buffered route: inside "$type"
// unions, untagged unions and flattened members, and documents that the YAML
// layer turned into a buffered value).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/detail/text_source.hpp"
#include "common/json/value.hpp"

namespace common::json::detail {

// The type a YAML plain scalar stands for (null, boolean, integer, float or text).
Value resolve_plain_scalar(const Value& v);

// A stack that holds its first N elements inline: a reading, and each trial
// of an untagged union's forms, allocates nothing for shallow values.
template <class T, std::size_t N>
class SmallStack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  // The inline block is left raw: a source made for one trial costs nothing
  // for the frames it never uses.
  SmallStack() = default;
  SmallStack(const SmallStack& o) : size_(o.size_), more_(o.more_) {
    std::memcpy(raw_, o.raw_, std::min(size_, N) * sizeof(T));
  }
  SmallStack& operator=(const SmallStack&) = delete;

  bool empty() const { return size_ == 0; }
  T& back() { return size_ <= N ? block()[size_ - 1] : more_.back(); }
  const T& back() const { return size_ <= N ? block()[size_ - 1] : more_.back(); }
  void push_back(const T& v) {
    if (size_ < N) {
      new (static_cast<void*>(raw_ + size_ * sizeof(T))) T(v);
    } else {
      more_.push_back(v);
    }
    ++size_;
  }
  void pop_back() {
    if (size_ > N) more_.pop_back();
    --size_;
  }

 private:
  T* block() { return std::launder(reinterpret_cast<T*>(raw_)); }
  const T* block() const { return std::launder(reinterpret_cast<const T*>(raw_)); }

  alignas(T) unsigned char raw_[N * sizeof(T)];
  std::size_t size_ = 0;
  std::vector<T> more_;
};

struct ValueSourceOptions {
  FloatStyle float_style = FloatStyle::plain;
  // Plain scalars are typed before they are read (collected content); when
  // false a plain scalar is read as whatever the reader asks for.
  bool typed_scalars = true;
  // Stamp failures with the position of the value that failed, where known.
  bool positions = false;
  // A trial whose failure is never shown (a form of an untagged union): a
  // failure costs no text, and a record lacking a member it needs fails
  // before reading any.
  bool quiet = false;
  // Off: the forms of untagged unions are tried as any reading (tests
  // compare both ways).
  bool quiet_trials = true;
};

template <bool Track>
class ValueSource {
 public:
  static constexpr bool buffered = true;
  static constexpr bool tracking = Track;
  using Nested = ValueSource<Track>;

  ValueSource(const Value& root, ErrorSink& sink, ValueSourceOptions options)
      : sink_(&sink), cur_(&root), options_(options) {
    if (Track) sink.err.tracked = true;
  }

  ErrorSink& sink() { return *sink_; }
  bool failed() const { return sink_->failed; }
  bool quiet() const { return options_.quiet; }
  void set_quiet() { options_.quiet = true; }
  bool quiet_trials() const { return options_.quiet_trials; }
  // Fails a quiet reading (no text is kept).
  bool fail_quiet() {
    sink_->failed = true;
    return false;
  }
  // Whether the object just begun may hold a member whose key satisfies
  // `match`; a YAML plain key may name a member by its index, so it may.
  template <class Match>
  bool may_hold(Match&& match) const {
    const Frame& f = frames_.back();
    const auto& members = f.node->members();
    for (std::size_t k = f.next; k < members.size(); ++k) {
      const Member& m = members[k];
      if (m.key_plain || (match(m.key) && (f.exclude.empty() || m.key != f.exclude))) return true;
    }
    return false;
  }
  FloatStyle float_style() const { return options_.float_style; }
  const Value& current() const { return *cur_; }
  // The YAML tag of the value about to be read, empty when it has none.
  std::string_view tag() const { return cur_->tag(); }

  // ---- failures
  bool fail_value(std::string_view m) { return fail_node(*cur_, m); }
  // "invalid type: <what was found>, expected <expecting>" for the current value.
  bool fail_expecting(std::string_view expecting) { return fail_type(scalar(), expecting); }
  bool fail_record(std::string m) {
    const Value* node = frames_.empty() ? cur_ : frames_.back().node;
    return fail_node(*node, m);
  }

  // ---- scalars
  bool read_bool(bool& out) {
    const Value& v = scalar();
    if (v.kind() == Value::Kind::boolean) {
      out = v.as_bool();
      return true;
    }
    return fail_type(v, msg::a_boolean);
  }

  template <class I>
  bool read_int(I& out, std::string_view expecting) {
    if (cur_->kind() == Value::Kind::u64 && !cur_->plain() &&
        cur_->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      out = static_cast<I>(cur_->as_u64());
      return true;
    }
    const Value& v = scalar();
    Number n;
    switch (v.kind()) {
      case Value::Kind::u64: n.kind = Number::Kind::u64; n.u = v.as_u64(); break;
      case Value::Kind::i64: n.kind = Number::Kind::i64; n.i = v.as_i64(); break;
      case Value::Kind::f64: n.kind = Number::Kind::f64; n.f = v.as_f64(); break;
      default: return fail_type(v, expecting);
    }
    std::string error;
    if (integer_from_number(n, out, expecting, options_.float_style, error)) return true;
    if (options_.quiet) return fail_quiet();
    if (secret_) error = hidden_number_error(n, expecting);
    return fail_node(*cur_, error);
  }

  bool read_f64(double& out, std::string_view expecting = "f64") {
    const Value& v = scalar();
    switch (v.kind()) {
      case Value::Kind::u64: out = static_cast<double>(v.as_u64()); return true;
      case Value::Kind::i64: out = static_cast<double>(v.as_i64()); return true;
      case Value::Kind::f64: out = v.as_f64(); return true;
      default: return fail_type(v, expecting);
    }
  }

  bool read_string_view(std::string_view& view, std::string_view expecting) {
    const Value& v = cur_->plain() && options_.typed_scalars ? scalar() : *cur_;
    if (v.kind() == Value::Kind::string) {
      // A resolved scalar of kind string has the node's own text.
      view = cur_->as_string();
      return true;
    }
    return fail_type(v, expecting);
  }
  bool read_string(std::string& out, std::string_view expecting = msg::a_string) {
    std::string_view v;
    if (!read_string_view(v, expecting)) return false;
    out.assign(v);
    return true;
  }

  int read_null() { return scalar().is_null() ? 1 : 0; }
  bool read_unit() {
    const Value& v = scalar();
    if (v.is_null()) return true;
    return fail_type(v, msg::unit);
  }
  bool skip() { return true; }

  ValueKind peek_kind() {
    switch (scalar().kind()) {
      case Value::Kind::null: return ValueKind::null;
      case Value::Kind::boolean: return ValueKind::boolean;
      case Value::Kind::u64: case Value::Kind::i64: case Value::Kind::f64: return ValueKind::number;
      case Value::Kind::string: return ValueKind::string;
      case Value::Kind::array: return ValueKind::array;
      case Value::Kind::object: return ValueKind::object;
    }
    return ValueKind::other;
  }

  // ---- sequences
  int seq_begin(std::string_view expecting) {
    const Value& v = *cur_;
    if (v.kind() != Value::Kind::array) return fail_type(scalar(), expecting), -1;
    push_frame(v);
    return 1;
  }
  // Elements of the list just begun.
  std::size_t seq_size() const { return frames_.back().node->items().size() - frames_.back().offset; }
  int seq_next(std::size_t) {
    Frame& f = frames_.back();
    if (f.next >= f.node->items().size()) return 0;
    cur_ = &f.node->items()[f.next++];
    return 1;
  }
  bool seq_end(bool ok) {
    cur_ = frames_.back().node;
    frames_.pop_back();
    return ok;
  }
  bool record_array_end(std::size_t n) {
    const Frame f = frames_.back();
    const std::size_t total = f.node->items().size() - f.offset;
    if (total > n) {
      cur_ = f.node;
      return fail_record(msg::too_many_elements(total, n)), seq_end(false);
    }
    return seq_end(true);
  }

  // ---- objects
  int map_begin(std::string_view expecting) {
    const Value& v = *cur_;
    if (v.kind() != Value::Kind::object) return fail_type(scalar(), expecting), -1;
    push_frame(v);
    return 1;
  }
  [[gnu::always_inline]] int map_next_key(std::string_view& key) { return map_next_key_expecting(key, {}); }
  // The same; 2 when the key is `expected` and not a YAML plain key (which
  // may name a member by its index): the record takes it as the member due
  // next without searching its names.
  [[gnu::always_inline]] int map_next_key_expecting(std::string_view& key, std::string_view expected) {
    Frame& f = frames_.back();
    const std::vector<Member>& members = f.node->members();
    for (;;) {
      if (f.next >= members.size()) return 0;
      const Member& m = members[f.next++];
      if (!f.exclude.empty() && m.key == f.exclude) continue;
      key = m.key;
      key_plain_ = m.key_plain;
      cur_ = &m.value;
      return expected.data() != nullptr && !m.key_plain && key == expected ? 2 : 1;
    }
  }
  bool map_colon() { return true; }
  // The key just read as a member index: a plain key that types as an
  // unsigned integer (when plain scalars are typed), else -1.
  long long key_index(std::string_view key) const {
    if (!key_plain_ || !options_.typed_scalars) return -1;
    const Value k = resolve_plain_scalar(Value::make_plain_scalar(std::string(key)));
    if (k.kind() != Value::Kind::u64 || k.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return -1;
    return static_cast<long long>(k.as_u64());
  }
  // What the key just read is when it is a plain key typed as neither text
  // nor an unsigned integer ("boolean `true`", "integer"), else empty.
  std::string other_key_kind(std::string_view key) const {
    if (!key_plain_ || !options_.typed_scalars) return {};
    const Value k = resolve_plain_scalar(Value::make_plain_scalar(std::string(key)));
    if (k.kind() == Value::Kind::string || k.kind() == Value::Kind::u64) return {};
    return describe(k);
  }
  bool map_end(bool ok) { return seq_end(ok); }

  int record_begin(const RecordTexts& texts, bool allow_array = true) {
    const Value& v = *cur_;
    if (v.kind() == Value::Kind::object) {
      push_frame(v);
      return 1;
    }
    if (v.kind() == Value::Kind::array && allow_array) {
      push_frame(v);
      return 2;
    }
    return fail_type(scalar(), texts.expecting()), -1;
  }
  int variant_record_begin(const RecordTexts&) {
    const Value& v = *cur_;
    if (v.kind() == Value::Kind::object || v.kind() == Value::Kind::array) {
      push_frame(v);
      return v.kind() == Value::Kind::object ? 1 : 2;
    }
    return fail_type(scalar(), msg::struct_variant), -1;
  }

  // ---- externally tagged unions
  int union_begin(std::string_view& name) {
    const Value& v = *cur_;
    if (v.kind() == Value::Kind::object) {
      if (v.members().size() != 1) return fail_node(v, msg::invalid_value(found::map(), msg::map_single_key)), -1;
      frames_.push_back(Frame{&v, 1, 0});
      name = v.members()[0].key;
      key_plain_ = v.members()[0].key_plain;
      return 1;
    }
    const Value& s = scalar();
    if (s.kind() == Value::Kind::string) {
      name = v.as_string();
      return 0;
    }
    return fail_type(s, msg::string_or_map), -1;
  }
  bool union_colon() {
    cur_ = &frames_.back().node->members()[0].value;
    return true;
  }
  bool union_unit_payload() {
    const Value& v = *cur_;
    if (v.kind() == Value::Kind::object && v.members().empty()) return true;
    return read_unit();
  }
  bool union_end(bool ok) { return seq_end(ok); }
  void union_abort() { seq_end(false); }

  // ---- buffering: the value is already here.
  bool buffer(Value& out) {
    out = *cur_;
    return true;
  }
  // The value whole as its compact text.
  bool compact(std::string& out) {
    write_buffered(out, *cur_);
    return true;
  }
  // The array form of a "$type" union whose variant has no payload: nothing
  // may follow the tag.
  bool unit_rest_empty() {
    if (cur_->kind() != Value::Kind::array) return true;
    const std::size_t n = cur_->items().size() - pending_offset_;
    if (n == 0) return true;
    return fail_node(*cur_, msg::too_many_elements(n, 0));
  }
  bool nested_failed() {
    if (Track && !sink_->err.path_set) {
      sink_->err.path = stack_;
      sink_->err.path_set = true;
    }
    return false;
  }

  // "$type" unions: finds the tag, then read(*this, index, array_form) reads
  // the variant from the same value (the tag member left out).
  template <class Read>
  bool read_internal(const UnionNames& names, std::string_view tag, Read&& read, bool allow_index = true) {
    const Value& v = *cur_;
    const bool saved_typed = options_.typed_scalars;
    // Read directly where the member asks for it, a plain tag is the text as
    // written (no position index); nested unions type theirs again.
    const bool tag_as_text = !saved_typed && tag_as_text_;
    tag_as_text_ = false;
    options_.typed_scalars = true;
    std::size_t index = 0;
    bool ok = false;
    if (v.kind() == Value::Kind::object) {
      // Members are taken left to right: the first tag is read before a
      // second one is found.
      const Value* tag_value = nullptr;
      bool dup = false;
      for (const Member& m : v.members()) {
        if (m.key != tag) continue;
        if (tag_value) {
          dup = true;
          break;
        }
        tag_value = &m.value;
      }
      if (!tag_value) {
        ok = fail_node(v, msg::missing_field(tag));
      } else {
        push_member(tag);
        cur_ = tag_value;
        bool tag_ok = read_identifier(names, index, allow_index, tag_as_text);
        pop();
        cur_ = &v;
        if (tag_ok && dup) tag_ok = fail_node(v, msg::duplicate_field(tag));
        if (tag_ok) {
          pending_exclude_ = tag;
          ok = read(*this, index, false);
          pending_exclude_ = {};
        }
      }
    } else if (v.kind() == Value::Kind::array) {
      if (v.items().empty()) {
        ok = fail_node(v, msg::missing_field(tag));
      } else {
        push_index(0);
        cur_ = &v.items()[0];
        const bool tag_ok = read_identifier(names, index, allow_index, tag_as_text);
        pop();
        cur_ = &v;
        if (tag_ok) {
          pending_offset_ = 1;
          ok = read(*this, index, true);
          pending_offset_ = 0;
        }
      }
    } else {
      ok = fail_type(scalar(), msg::internally_tagged_text(names.type_name));
    }
    cur_ = &v;
    options_.typed_scalars = saved_typed;
    return ok;
  }

  template <class Try>
  bool read_untagged(Try&& attempt) {
    const bool saved_typed = options_.typed_scalars;
    options_.typed_scalars = true;
    const bool ok = attempt(*cur_);
    options_.typed_scalars = saved_typed;
    return ok;
  }

  // A source over another buffered value sharing this source's settings
  // (used by untagged unions and flatten to try readings).
  ValueSource<false> sub(const Value& v, ErrorSink& sink, bool typed = true) const {
    ValueSourceOptions o = options_;
    o.typed_scalars = typed;
    ValueSource<false> s(v, sink, o);
    if (secret_) s.begin_secret();
    return s;
  }
  ValueSourceOptions options() const { return options_; }

  // A failure about the value as a whole (untagged and flattened unions).
  bool fail_whole(std::string m) { return fail_node(*cur_, m); }

  // The next union's tag as the text as written (see Field::tag_as_written).
  bool set_tag_as_text(bool on) {
    const bool was = tag_as_text_;
    tag_as_text_ = on;
    return was;
  }
  void begin_secret() { ++secret_; }
  void end_secret() { --secret_; }

  void push_member(std::string_view name) {
    if (Track) stack_.push_back(PathSegment::member(name));
  }
  void push_index(std::size_t i) {
    if (Track) stack_.push_back(PathSegment::element(i));
  }
  void push_variant(std::string_view name) {
    if (Track) stack_.push_back(PathSegment::variant(name));
  }
  void pop() {
    if (Track) stack_.pop_back();
  }

 private:
  struct Frame {
    const Value* node;
    std::size_t next;
    std::size_t offset;
    std::string_view exclude{};
  };

  bool read_identifier(const UnionNames& names, std::size_t& index, bool allow_index, bool as_text = false) {
    if (as_text && cur_->plain()) {
      const int i = names.find(cur_->as_string());
      if (i < 0) return fail_node(*cur_, names.unknown(cur_->as_string()));
      index = static_cast<std::size_t>(i);
      return true;
    }
    const Value& t = scalar();
    if (t.kind() == Value::Kind::string) {
      const int i = names.find(cur_->as_string());
      if (i < 0) return fail_node(*cur_, names.unknown(cur_->as_string()));
      index = static_cast<std::size_t>(i);
      return true;
    }
    if (allow_index && t.kind() == Value::Kind::u64) {
      if (t.as_u64() >= names.names.size()) return fail_node(*cur_, msg::variant_index(t.as_u64(), names.names.size()));
      index = static_cast<std::size_t>(t.as_u64());
      return true;
    }
    return fail_type(t, msg::variant_identifier);
  }

  // The node as the reader should see it: plain scalars typed in typed mode.
  const Value& scalar() {
    if (!cur_->plain()) return *cur_;
    resolved_ = resolve_plain_scalar(*cur_);
    return resolved_;
  }

  bool fail_type(const Value& v, std::string_view expecting) {
    if (options_.quiet) return fail_quiet();
    return fail_node(*cur_, msg::invalid_type(describe(v), expecting));
  }

  std::string describe(const Value& v) const {
    switch (v.kind()) {
      case Value::Kind::null: return found::null();
      case Value::Kind::boolean: return found::boolean(v.as_bool());
      case Value::Kind::u64: return secret_ ? found::hidden_integer() : found::integer(v.as_u64());
      case Value::Kind::i64: return secret_ ? found::hidden_integer() : found::integer(v.as_i64());
      case Value::Kind::f64:
        return secret_ ? found::hidden_floating() : found::floating(v.as_f64(), options_.float_style);
      case Value::Kind::string: return secret_ ? found::hidden_string() : found::string(v.as_string());
      case Value::Kind::array: return found::sequence();
      case Value::Kind::object: return found::map();
    }
    return {};
  }

  bool fail_node(const Value& node, std::string_view m) {
    if (sink_->failed) return false;
    sink_->failed = true;
    if (options_.quiet) return false;
    auto& e = sink_->err;
    e.message.assign(m);
    if (options_.positions && node.line() != 0) {
      e.line = node.line();
      e.column = node.column();
    }
    if (Track && !e.path_set) {
      e.path = stack_;
      e.path_set = true;
    }
    return false;
  }

  void push_frame(const Value& v) {
    frames_.push_back(Frame{&v, pending_offset_, pending_offset_, pending_exclude_});
    pending_offset_ = 0;
    pending_exclude_ = {};
  }

  ErrorSink* sink_;
  const Value* cur_;
  ValueSourceOptions options_;
  SmallStack<Frame, 16> frames_;
  std::vector<PathSegment> stack_;
  Value resolved_;
  int secret_ = 0;
  bool key_plain_ = false;
  bool tag_as_text_ = false;
  std::size_t pending_offset_ = 0;
  std::string_view pending_exclude_{};
};

template <bool Track>
inline ValueSource<false> TextSource<Track>::sub(const Value& v, ErrorSink& sink, bool typed) const {
  ValueSourceOptions o;
  o.float_style = float_style_;
  o.typed_scalars = typed;
  o.quiet_trials = quiet_trials_;
  ValueSource<false> s(v, sink, o);
  if (secret_) s.begin_secret();
  return s;
}

template <bool Track>
template <class Read, class InPlace>
int TextSource<Track>::read_internal_in_place(const UnionNames& names, std::string_view tag, Read& read,
                                              InPlace& in_place) {
  // At '{' or '['. Only a tag that comes first and names a variant read in
  // place is taken (1 read, -1 failed); anything else declines (0) before
  // the payload. in_place(index): 1 a record payload, 2 a unit variant, 0
  // neither. In the list form the tag is the first element and the record's
  // members follow it by position; unit variants are read buffered there.
  const bool list = peek_ws() == '[';
  if (!enter_peek()) return 0;
  eat();
  first_ = true;
  if (list) {
    std::string_view name;
    if (seq_next(0) != 1 || peek_ws() != '"' || !read_string_view(name, msg::variant_identifier)) return 0;
    const int i = names.find(name);
    if (i < 0 || in_place(static_cast<std::size_t>(i)) != 1) return 0;
    // What the record leaves unread is checked as buffering checks it.
    ++strict_skip_;
    resume_ = 2;
    const bool ok = read(*this, static_cast<std::size_t>(i), true);
    resume_ = 0;
    --strict_skip_;
    return ok ? 1 : -1;
  }
  std::string_view key;
  if (map_next_key(key) != 1 || key != tag || !map_colon()) return 0;
  std::string_view name;
  if (!read_string_view(name, msg::variant_identifier)) return 0;
  const int i = names.find(name);
  const int how = i < 0 ? 0 : in_place(static_cast<std::size_t>(i));
  if (how == 0) return 0;
  const std::string_view outer_tag = tag_;
  const int outer_depth = tag_depth_;
  tag_ = tag;
  tag_depth_ = depth_;
  ++strict_skip_;
  bool ok;
  if (how == 1) {
    resume_ = 1;
    ok = read(*this, static_cast<std::size_t>(i), false);
    resume_ = 0;
  } else {
    // A unit variant ignores the object's other members, once they are
    // checked as buffering checks them.
    ok = read(*this, static_cast<std::size_t>(i), false);
    while (ok) {
      std::string_view member;
      const int r = map_next_key(member);
      if (r == 0) break;
      ok = r > 0 && map_colon() && skip();
    }
    ok = map_end(ok);
  }
  --strict_skip_;
  tag_ = outer_tag;
  tag_depth_ = outer_depth;
  return ok ? 1 : -1;
}

template <bool Track>
template <class Read, class InPlace>
bool TextSource<Track>::read_internal(const UnionNames& names, std::string_view tag, Read&& read,
                                      InPlace&& in_place) {
  if (unions_in_place_ && (peek_ws() == '{' || peek_ws() == '[') && !sink_.failed) {
    // The state the buffered reading starts from, should the reading in
    // place give up: nothing it did may show, its failure included.
    const char* const start = p_;
    const int depth = depth_;
    const int secret = secret_;
    const std::size_t steps = stack_.size();
    ++quiet_;
    const int r = read_internal_in_place(names, tag, read, in_place);
    --quiet_;
    if (r == 1) return true;
    // Inside a union that is itself read in place, a failed payload fails
    // that union, which reads everything again once: text is re-read once,
    // not once per level.
    if (r < 0 && strict_skip_ != 0) return false;
    p_ = start;
    depth_ = depth;
    secret_ = secret;
    first_ = false;
    stack_.unwind(steps);
    sink_.err = ReadError{};
    sink_.err.tracked = track_;
    sink_.failed = false;
  }
  // The tag, wherever it stands, is read straight from the text (its own
  // path and position); the rest is buffered and read once the tag is known.
  auto read_tag = [&](std::size_t& index) {
    std::string_view name;
    if (!read_string_view(name, msg::variant_identifier)) return false;
    const int i = names.find(name);
    if (i < 0) return fail_here(names.unknown(name));
    index = static_cast<std::size_t>(i);
    return true;
  };
  const int c = peek_ws();
  if (c == '{') {
    if (!enter_peek()) return false;
    eat();
    first_ = true;
    Value content = Value::make_object();
    bool have_tag = false;
    std::size_t index = 0;
    for (;;) {
      std::string_view key;
      const int r = map_next_key(key);
      if (r < 0) return map_end(false);
      if (r == 0) break;
      if (key == tag) {
        if (have_tag) {
          fail_nopos(msg::duplicate_field(tag));
          return map_end(false);
        }
        have_tag = true;
        if (!map_colon()) return map_end(false);
        push_member(tag);
        const bool ok = read_tag(index);
        pop();
        if (!ok) return map_end(false);
        continue;
      }
      content.members().push_back(Member{std::string(key), Value()});
      auto& m = content.members().back();
      if (!map_colon()) return map_end(false);
      push_member(m.key);
      const bool ok = buffer(m.value);
      pop();
      if (!ok) return map_end(false);
    }
    if (!have_tag) {
      fail_nopos(msg::missing_field(tag));
      return map_end(false);
    }
    if (!map_end(true)) return false;
    Nested n = sub(content, sink_);
    if (!read(n, index, false)) return nested_failed();
    return true;
  }
  if (c == '[') {
    if (!enter_peek()) return false;
    eat();
    first_ = true;
    std::size_t index = 0;
    const int r = seq_next(0);
    if (r < 0) return seq_end(false);
    if (r == 0) {
      fail_nopos(msg::missing_field(tag));
      return seq_end(false);
    }
    push_index(0);
    const bool tag_ok = read_tag(index);
    pop();
    if (!tag_ok) return seq_end(false);
    Value rest = Value::make_array();
    for (std::size_t i = 1;; ++i) {
      const int e = seq_next(i);
      if (e < 0) return seq_end(false);
      if (e == 0) break;
      rest.items().emplace_back();
      push_index(i);
      const bool ok = buffer(rest.items().back());
      pop();
      if (!ok) return seq_end(false);
    }
    if (!seq_end(true)) return false;
    Nested n = sub(rest, sink_);
    if (!read(n, index, true)) return nested_failed();
    return true;
  }
  if (c == -1) return fail_peek(msg::eof_value);
  return fail_invalid_type_peek(msg::internally_tagged_text(names.type_name));
}

}  // namespace common::json::detail
