// The generic walker: reads any described or standard type from a value
// source (text_source.hpp, value_source.hpp) and writes it compactly.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <concepts>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/box.hpp"
#include "common/json/describe.hpp"
#include "common/json/detail/value_source.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "common/text/utf8.hpp"

namespace common::json {

// Reads any supported C++ type from a source and writes it as compact JSON, choosing the handling
// at compile time: a Codec first, then the standard types, then the description meta_of gives.
// read_value and write_value are the recursive entry points; records, unions, lists and maps call
// back into them for the parts they hold. A failed read returns false and leaves the error with
// the source, so callers pass the false on and close what they opened. A path entry is pushed
// before a nested read and popped after it, whatever the outcome.
template <class Src, class T>
bool read_value(Src& src, T& out);
template <class T>
void write_value(std::string& out, const T& v);

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T, class A>
struct is_vector<std::deque<T, A>> : std::true_type {};
template <class T>
struct is_set : std::false_type {};
template <class T, class C, class A>
struct is_set<std::set<T, C, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct is_map<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};

// The std::variant a union type is or derives from.
template <class... A>
std::variant<A...> variant_base(const std::variant<A...>&);
// Overload resolution does the work in an unevaluated context, so variant_base needs no body. A
// class derived from std::variant<A...> converts to its base, and the result is the plain
// std::variant that variant_size_v and variant_alternative_t accept.
template <class T>
using variant_base_t = decltype(variant_base(std::declval<const T&>()));

template <class A, class V>
struct alt_index_in;
template <class A, class... Ts>
struct alt_index_in<A, std::variant<Ts...>> {
  // Yields the position of the first alternative of type A, or the number of alternatives when
  // there is none. The first assertion below turns that one-past-the-end value into a compile
  // error.
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<A, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i)
      if (same[i]) return i;
    return sizeof...(Ts);
  }();
  static_assert(value < sizeof...(Ts), "union variant type is not an alternative of the std::variant");
  // Looking up by type is clear only when the type occurs once. In std::variant<int, std::string,
  // int>, std::string counts 1 and gives position 1, while int counts 2 and does not compile.
  static_assert((0 + ... + std::size_t{std::is_same_v<A, Ts>}) == 1,
                "union variant type stands for several alternatives: name each by position (newtype_at, ...)");
};
template <class A, class V>
using alt_index = alt_index_in<A, variant_base_t<V>>;

// The alternative of union T that variant description V stands for.
template <class V, class T>
constexpr std::size_t alt_pos() {
  // A description either leaves the alternative to be found by its type or names a position. A
  // named position is checked for range and type at compile time, so reordering the std::variant
  // cannot quietly move a description onto an alternative of another type.
  if constexpr (V::position == by_type) {
    return alt_index<typename V::alt_type, T>::value;
  } else {
    static_assert(V::position < std::variant_size_v<variant_base_t<T>>, "union variant position out of range");
    static_assert(std::is_same_v<std::variant_alternative_t<V::position, variant_base_t<T>>, typename V::alt_type>,
                  "union variant position holds another type");
    return V::position;
  }
}

// Supplies the texts for a record read under its own name. A struct variant does not use this:
// read_alt_payload builds its texts from the union's name and the variant's text name, so that
// messages speak of the union.
template <class T>
constexpr detail::RecordTexts record_texts() {
  constexpr auto& m = meta_of<T>;
  return {m.name, m.variant, std::remove_cvref_t<decltype(m)>::read_size(m.fields)};
}

// ---- map keys
// A key type whose Codec reads keys itself (an untagged union over the key
// text, say) is read by it, even when the type is also described.
template <class K>
concept HasKeyCodec = requires(std::string_view key, K& out, std::string& error, const K& k) {
  { Codec<K>::from_key(key, out, error) } -> std::convertible_to<bool>;
  { Codec<K>::to_key(k) } -> std::convertible_to<std::string>;
};

// Turns the text of an object key into a map key. For an enumeration the index of the name becomes
// the value, so the enumerators must run from 0 in the order of the names: with names "a", "b" the
// key "b" gives static_cast<K>(1). A key that is no listed name fails, and the caller then gives
// up the whole map.
template <class Src, class K>
bool read_key(Src& src, std::string_view key, K& out) {
  if constexpr (std::is_same_v<K, std::string>) {
    out.assign(key);
    return true;
  } else if constexpr (HasKeyCodec<K>) {
    std::string error;
    if (Codec<K>::from_key(key, out, error)) return true;
    return src.fail_value(error);
  } else if constexpr (Described<K>) {
    constexpr auto& m = meta_of<K>;
    const UnionNames names = names_of<K>(m.name, m.names);
    const int i = names.find(key);
    if (i < 0) return src.fail_value(names.unknown(key));
    out = static_cast<K>(i);
    return true;
  } else {
    static_assert(sizeof(K) == 0, "map key type needs text, an enumeration or a Codec with from_key/to_key");
    return false;
  }
}

// Makes its choices in the same order as read_key, so a key written here is read by the matching
// branch. JSON allows only strings as member names, which is why each branch ends in write_string.
template <class K>
void write_key(std::string& out, const K& k) {
  if constexpr (std::is_same_v<K, std::string>) {
    write_string(out, k);
  } else if constexpr (HasKeyCodec<K>) {
    write_string(out, Codec<K>::to_key(k));
  } else if constexpr (Described<K>) {
    write_string(out, meta_of<K>.names[static_cast<std::size_t>(k)]);
  } else {
    static_assert(sizeof(K) == 0, "map key type needs text, an enumeration or a Codec with from_key/to_key");
  }
}

// Elements from this size on are counted before a list of them is read.
inline constexpr std::size_t large_element = 512;

// ---- records
template <class Src, class T, class R>
bool read_record(Src& src, T& out, const R& rec, const RecordTexts& texts, bool variant_payload);

template <class Src, class T, class F>
bool read_field_value(Src& src, T& out, const F& f);

template <class Src, class T, class F>
bool read_field(Src& src, T& out, const F& f) {
  // The source's switch is set for this one field and put back to its earlier value even when the
  // read fails. Restoring the saved value, rather than false, keeps an enclosing field's setting
  // in force.
  if (f.tag_as_text) {
    const bool saved = src.set_tag_as_text(true);
    // The copy has the flag cleared because the call below comes back into this function. With the
    // flag still set it would take this branch again without end. The secret handling further down
    // still applies to the copy.
    F plain = f;
    plain.tag_as_text = false;
    const bool ok = read_field(src, out, plain);
    src.set_tag_as_text(saved);
    return ok;
  }
  if (!f.is_secret) return read_field_value(src, out, f);
  // The end call runs on failure too, so the pair stays balanced for whatever is read after this
  // field.
  src.begin_secret();
  const bool ok = read_field_value(src, out, f);
  src.end_secret();
  return ok;
}

// Handles what only the field knows and its type does not: integer_text replaces the name that
// read_value would derive from the integer type and pass to read_int. bool is kept out because C++
// counts it as an integral type, though it is read as a truth value.
template <class Src, class T, class F>
bool read_field_value(Src& src, T& out, const F& f) {
  using M = typename F::member_type;
  auto& m = out.*(f.ptr);
  if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
    if (!f.integer_text.empty()) return src.read_int(m, f.integer_text);
  } else if constexpr (is_optional<M>::value) {
    using V = typename M::value_type;
    // An optional integer needs its null handling repeated here, since going through read_value
    // would lose integer_text. From read_null, 1 means a null was taken, 0 that a value follows,
    // and a negative result that reading failed.
    if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>) {
      if (!f.integer_text.empty()) {
        const int r = src.read_null();
        if (r < 0) return false;
        if (r == 1) {
          m.reset();
          return true;
        }
        return src.read_int(m.emplace(), f.integer_text);
      }
    }
  }
  return read_value(src, m);
}

// Gives a field that was not in the input its value. A default comes before being optional, so an
// optional field with a default gets the default and not none. A plain optional is reset rather
// than left alone, so that an object read into twice does not keep the earlier value.
template <class T, class F>
void settle_absent(T& out, const F& f) {
  if constexpr (F::has_default) {
    out.*(f.ptr) = f.make_default();
  } else if constexpr (F::is_optional) {
    (out.*(f.ptr)).reset();
  }
}

template <class M>
constexpr bool flatten_collects_all() {
  using U = std::remove_cvref_t<M>;
  if constexpr (is_optional<U>::value) {
    return flatten_collects_all<typename U::value_type>();
  } else {
    return is_map<U>::value;
  }
}

template <class Src, class M>
bool read_flattened(Src& src, M& out, Value& collected, std::string_view record_name);

// An object that lacks a member the record needs (no default, not
// optional) cannot be read as it: reading it would end in "missing field".
// holds(match) tells whether the object may hold a key match(key) accepts.
template <class R, class Holds>
bool lacks_needed_member_of(const R& rec, Holds&& holds) {
  return std::apply(
      [&](const auto&... f) {
        return (false || ... ||
                [&] {
                  using F = std::remove_cvref_t<decltype(f)>;
                  // Flattened, defaulted and optional members can be absent without an error, so
                  // they never make the record lack anything. The fold starts from false, so a
                  // record without members lacks nothing either.
                  if constexpr (F::is_flatten || F::has_default || F::is_optional) {
                    return false;
                  } else {
                    // holds may answer yes when it is unsure, which costs only a wasted read. A
                    // wrong no would turn down an object that does read, so it must be certain.
                    return !f.is_write_only && !holds([&](std::string_view key) { return f.matches(key); });
                  }
                }());
      },
      rec.fields);
}
template <class Src, class R>
bool lacks_needed_member(const Src& src, const R& rec) {
  return lacks_needed_member_of(rec, [&](const auto& match) { return src.may_hold(match); });
}

// Field I's name when a key's text can be compared with it as it is; none
// (a null view) past the end, for flattened and write-only members and for
// names a key writes with escapes.
template <std::size_t I, class R>
constexpr std::string_view raw_name(const R& rec) {
  // The index can equal the number of members: read_record asks for I + 1 after the last member,
  // and for 0 of an empty record.
  if constexpr (I >= R::size) {
    return {};
  } else {
    const auto& f = std::get<I>(rec.fields);
    if (f.is_flatten || f.is_write_only || f.name_needs_escape) return {};
    return f.name;
  }
}

// Reads the object form key by key: find the member, refuse a repeat, take the colon, read the
// value under the member's path entry. Members not seen are settled next, and flattened ones are
// read last from the keys nobody took. The array form takes values by position. Once the record
// has begun, each way out passes the outcome to map_end, seq_end or record_array_end, and new
// exits must do so as well.
template <class Src, class T, class R>
bool read_record(Src& src, T& out, const R& rec, const RecordTexts& texts, bool variant_payload) {
  constexpr std::size_t N = R::size;
  constexpr bool has_flatten = R::has_flatten;
  // The array form is offered only when no member is flattened, because leftover members exist
  // only by key, and when the record is not marked object_form_only. The payload of a variant
  // begins through its own call, which also takes the texts.
  const int form =
      variant_payload ? src.variant_record_begin(texts) : src.record_begin(texts, !has_flatten && !rec.object_form_only);
  if (form < 0) return false;
  std::bitset<N == 0 ? 1 : N> seen;
  if (form == 1) {
    if constexpr (Src::buffered) {
      // In a quiet trial the message is never shown, so an object without a needed member can be
      // turned down before any value is read. Only a buffered source can do this, as it already
      // holds all the keys.
      if (src.quiet() && lacks_needed_member(src, rec)) {
        src.fail_quiet();
        return src.map_end(false);
      }
    }
    // Members usually come in declaration order: the one after the last
    // member read is tried first.
    std::size_t hint = 0;
    std::string_view expected = raw_name<0>(rec);  // the hint's name, when raw
    Value collected;
    if (has_flatten) collected = Value::make_object();
    for (;;) {
      std::string_view key;
      int r;
      // A source that offers this call gets the name of the likely next member to compare with the
      // raw key. The result is 2 when the key is that name, 1 for another key, 0 at the end of the
      // object and negative on failure.
      if constexpr (requires { src.map_next_key_expecting(key, expected); }) {
        r = src.map_next_key_expecting(key, expected);
      } else {
        r = src.map_next_key(key);
      }
      if (r < 0) return src.map_end(false);
      if (r == 0) break;
      // With members a, b, c and a just read, hint is 1 and expected is "b". The key "b" then
      // comes back as 2, matched becomes 1, and both searches below are skipped.
      int matched = r == 2 ? static_cast<int>(hint) : -1;
      bool ok = true;
      std::string_view member_name = key;
      if constexpr (Src::buffered) {
        // A buffered key may be something other than text. When the record refuses such keys, the
        // failure names the key's kind, and this has to come before the key is compared with
        // indexes or names.
        if (rec.refuse_other_keys) {
          if (const std::string kind = src.other_key_kind(key); !kind.empty()) {
            src.fail_record(msg::invalid_type(kind, msg::field_name_or_index));
            return src.map_end(false);
          }
        }
        // A YAML integer key names the member by its index, as the array form does.
        if (const long long index = src.key_index(key); index >= 0) {
          // On a match member_name becomes the field's own name, so that the path shows the name
          // and not the number. An index past the last member, or one that falls on a flattened
          // member, matches nothing here and leaves the key to the search by name.
          [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((static_cast<long long>(I) == index && !std::get<I>(rec.fields).is_flatten &&
                    (matched = static_cast<int>(I), member_name = std::get<I>(rec.fields).name, true)) ||
                   ...);
          }(std::make_index_sequence<N>{});
        }
      }
      if (matched < 0) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
          (void)((I == hint && !std::get<I>(rec.fields).is_flatten && std::get<I>(rec.fields).matches(key) &&
                  (matched = static_cast<int>(I), true)) ||
                 ...);
        }(std::make_index_sequence<N>{});
      }
      if (matched < 0) {
        // Then onwards from the hint, and the ones before it last: members
        // left out lie between two that are given, so this passes over each
        // absent member about once per object. Names are distinct, so the
        // order of the search never changes which member matches.
        [&]<std::size_t... I>(std::index_sequence<I...>) {
          (void)(((I > hint && !std::get<I>(rec.fields).is_flatten && std::get<I>(rec.fields).matches(key) &&
                   (matched = static_cast<int>(I), true)) ||
                  ...) ||
                 ((I < hint && !std::get<I>(rec.fields).is_flatten && std::get<I>(rec.fields).matches(key) &&
                   (matched = static_cast<int>(I), true)) ||
                  ...));
        }(std::make_index_sequence<N>{});
      }
      // A key no member takes is not an error. With flattened members its value is kept in
      // collected for them; without, the value is skipped. Such keys are not checked for repeats
      // in this loop.
      if (matched < 0) {
        // The colon comes before the value begins: its failure is the record's.
        if (!src.map_colon()) return src.map_end(false);
        if constexpr (has_flatten) {
          // The entry is added with an empty Value and then filled in place, so the tree that was
          // read need not be moved. The reference is taken after push_back, not before, since
          // adding an entry may move the ones already there.
          collected.members().push_back(Member{std::string(key), Value()});
          Member& m = collected.members().back();
          src.push_member(m.key);
          ok = src.buffer(m.value);
        } else {
          src.push_member(key);
          ok = src.skip();
        }
        src.pop();
        if (!ok) return src.map_end(false);
        continue;
      }
      // The bit belongs to the member and not to the spelling of the key, so two different keys
      // that f.matches accepts for one member also count as a repeat. The fold only serves to
      // reach the field's name for the message.
      if (seen[static_cast<std::size_t>(matched)]) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
          (void)((matched == static_cast<int>(I) &&
                  (src.fail_record(msg::duplicate_field(std::get<I>(rec.fields).name)), true)) ||
                 ...);
        }(std::make_index_sequence<N>{});
        return src.map_end(false);
      }
      seen[static_cast<std::size_t>(matched)] = true;
      hint = static_cast<std::size_t>(matched) + 1;
      if (!src.map_colon()) return src.map_end(false);
      src.push_member(member_name);
      // expected is set here because this is the one place where the index of the member is a
      // constant, as raw_name requires. The closing true ends the fold even when the read failed;
      // ok carries the outcome.
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((matched == static_cast<int>(I) &&
                (expected = raw_name<I + 1>(rec), ok = read_field(src, out, std::get<I>(rec.fields)), true)) ||
               ...);
      }(std::make_index_sequence<N>{});
      src.pop();
      if (!ok) return src.map_end(false);
    }
    // Members not seen, in declaration order: defaults, none, or the first missing.
    const bool settled = [&]<std::size_t... I>(std::index_sequence<I...>) {
      // The && stops at the first member that cannot be settled. If a and b are both needed and
      // both absent, the error names a.
      return ((([&] {
                const auto& f = std::get<I>(rec.fields);
                // Flattened members get their turn after this step, and write-only members are not
                // expected in the input, so neither kind can be missing here.
                if (f.is_flatten || seen[I] || f.is_write_only) return true;
                using F = std::remove_cvref_t<decltype(f)>;
                if constexpr (F::has_default || F::is_optional) {
                  settle_absent(out, f);
                  return true;
                } else {
                  if constexpr (Src::buffered) {
                    // A quiet trial needs only the fact of the failure, so the message is not
                    // built.
                    if (src.quiet()) return src.fail_quiet();
                  }
                  src.fail_record(msg::missing_field(f.name));
                  return false;
                }
              }()) &&
              ...));
    }(std::make_index_sequence<N>{});
    if (!settled) return src.map_end(false);
    // Flattened members share one collected object and are read in declaration order. A record
    // removes the members it matched while a map leaves them, so a map declared after a flattened
    // record gets only the rest, and one declared before it gets everything.
    if constexpr (has_flatten) {
      bool fok = true;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((([&] {
                  const auto& f = std::get<I>(rec.fields);
                  if constexpr (!std::remove_cvref_t<decltype(f)>::is_flatten) {
                    return true;
                  } else {
                    fok = read_flattened(src, out.*(f.ptr), collected, texts.type_name);
                    return fok;
                  }
                }()) &&
                ...));
      }(std::make_index_sequence<N>{});
      if (!fok) return src.map_end(false);
    }
    return src.map_end(true);
  }
  // Array form.
  bool ended = false;
  // Members take the array's values in declaration order. Once the source reports the end, ended
  // keeps it from being asked again, and the members still open have to do without a value.
  bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((([&] {
              const auto& f = std::get<I>(rec.fields);
              using F = std::remove_cvref_t<decltype(f)>;
              if (f.is_write_only) return true;
              if (!ended) {
                const int r = src.seq_next(I);
                if (r < 0) return false;
                if (r > 0) {
                  src.push_index(I);
                  const bool fine = read_field(src, out, f);
                  src.pop();
                  return fine;
                }
                ended = true;
              }
              // Only a default fills a missing position; an optional member without one is an
              // error here, unlike in the object form. For members a and b with b defaulting to 5,
              // [1] gives a = 1 and b = 5, but with array_every_position it fails with a length of
              // 1.
              if constexpr (F::has_default) {
                if (!rec.array_every_position) {
                  settle_absent(out, f);
                  return true;
                }
              }
              src.fail_record(msg::invalid_length(I, texts.array_expecting()));
              return false;
            }()) &&
            ...));
  }(std::make_index_sequence<N>{});
  if (!ok) return src.seq_end(false);
  // If the array ran out during the loop, its end has been seen and it can be closed. Otherwise
  // the last member took a value, and record_array_end still has to deal with what follows it.
  if (ended) return src.seq_end(true);
  // Without members the loop never asked for a value, so the end of an empty array is looked for
  // here.
  if constexpr (N == 0) {
    if (src.seq_next(0) == 0) return src.seq_end(true);
    if (src.failed()) return src.seq_end(false);
  }
  return src.record_array_end(texts.fields);
}

// ---- unions
template <class T, class U>
UnionNames union_names(const U& u) {
  return names_of<T>(u.name, u.names);
}

// Reads what belongs to a variant straight into the alternative emplaced in out, which saves a
// move. After a failure out may therefore hold a half-read alternative and must not be used.
template <class Src, class T, class V>
bool read_alt_payload(Src& src, T& out, const V& v, std::string_view union_name) {
  using A = typename V::alt_type;
  if constexpr (V::kind == VariantKind::unit) {
    // A unit variant may stand for one particular value, so several names can share an alternative
    // and differ by value only. When T is itself that type and not a std::variant, the value is
    // assigned whole.
    if constexpr (requires { v.value; }) {
      if constexpr (std::is_same_v<T, A>) {
        out = v.value;
      } else {
        out.template emplace<alt_pos<V, T>()>(v.value);
      }
    } else {
      out.template emplace<alt_pos<V, T>()>();
    }
    return true;
  } else if constexpr (V::kind == VariantKind::newtype) {
    auto& a = out.template emplace<alt_pos<V, T>()>();
    return read_value(src, a);
  } else {
    auto& a = out.template emplace<alt_pos<V, T>()>();
    constexpr auto& m = meta_of<A>;
    const RecordTexts texts{union_name, v.text_name, std::remove_cvref_t<decltype(m)>::size};
    return read_record(src, a, m, texts, true);
  }
}

// Leads from a run-time index to the description of that variant: f is called for variant idx
// alone. The result is kept in r and not used to steer the fold, as the fold must stop after the
// match even when f returned false. An index outside the union calls nothing and gives false.
template <class U, class F>
bool with_variant(const U& u, std::size_t idx, F&& f) {
  bool r = false;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(((idx == I) && (r = f(std::get<I>(u.variants)), true)) || ...);
  }(std::make_index_sequence<U::size>{});
  return r;
}

// Reads the two forms of an externally tagged union: form 0 is a bare name such as "A", form 1 an
// object such as {"A": payload}. Form 1 has been opened by union_begin, so each exit after it goes
// through union_abort or union_end, while form 0 has nothing to close.
template <class Src, class T, class U>
bool read_external(Src& src, T& out, const U& u) {
  std::string_view name;
  const int form = src.union_begin(name);
  if (form < 0) return false;
  const UnionNames names = union_names<T>(u);
  const int idx = names.find(name);
  if (idx < 0) {
    src.fail_value(names.unknown(name));
    if (form == 1) src.union_abort();
    return false;
  }
  const auto i = static_cast<std::size_t>(idx);
  if (form == 0) {
    return with_variant(u, i, [&](const auto& v) {
      using V = std::remove_cvref_t<decltype(v)>;
      // A bare name carries no payload, so it can stand for a unit variant only. For the other
      // kinds the message says whether a newtype or a struct variant was expected.
      if constexpr (V::kind == VariantKind::unit) {
        return read_alt_payload(src, out, v, u.name);
      } else {
        src.push_variant(v.name);
        std::string m = msg::invalid_type(found::unit_variant(),
                                          V::kind == VariantKind::newtype ? msg::newtype_variant : msg::struct_variant);
        // In text it is raised by the union as a whole, without a position of its own.
        if constexpr (Src::buffered) {
          src.fail_value(m);
        } else {
          src.fail_record(std::move(m));
        }
        src.pop();
        return false;
      }
    });
  }
  if (!src.union_colon()) {
    src.union_abort();
    return false;
  }
  const bool ok = with_variant(u, i, [&](const auto& v) {
    using V = std::remove_cvref_t<decltype(v)>;
    src.push_variant(v.name);
    bool fine;
    // In the object form a unit variant still has something behind the colon, and
    // union_unit_payload must accept it before the variant is stored. write_union_members puts
    // null in that place.
    if constexpr (V::kind == VariantKind::unit) {
      fine = src.union_unit_payload() && read_alt_payload(src, out, v, u.name);
    } else {
      fine = read_alt_payload(src, out, v, u.name);
    }
    src.pop();
    return fine;
  });
  return src.union_end(ok);
}

// Folds only the letters A to Z, independent of the locale. "ABC" equals "abc", but the bytes of
// any character outside ASCII have to be the same on both sides.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An enumeration value is the index of its name, so the enumerators must run from 0 in the order
// of names. When case is ignored only a string is accepted; otherwise the value is read like an
// external union of unit variants, as a bare name or a one-member object.
template <class Src, class T, class E>
bool read_enum(Src& src, T& out, const E& e) {
  if (e.ignore_ascii_case) {
    std::string_view text;
    if (!src.read_string_view(text, msg::a_string)) return false;
    // The names are tried in order, so if two differ only in case, the first one is taken.
    for (std::size_t i = 0; i < e.names.size(); ++i) {
      if (ascii_iequals(e.names[i], text)) {
        out = static_cast<T>(i);
        return true;
      }
    }
    // The message is built from listed and not from names, so the texts a user sees can differ
    // from the names compared above.
    const UnionNames listed{e.name, std::span<const std::string_view>(e.listed.data(), e.listed.size())};
    return src.fail_value(listed.unknown(text));
  }
  std::string_view name;
  const int form = src.union_begin(name);
  if (form < 0) return false;
  const UnionNames names = names_of<T>(e.name, e.names);
  int idx = names.find(name);
  if constexpr (Src::buffered) {
    // Only an object key may be an index, and only after the lookup by name found nothing, so a
    // name that looks like a number wins. With 5 names the key 2 gives value 2, while 5 is out of
    // range and fails.
    if (idx < 0 && form == 1 && e.index_keys) {
      if (const long long k = src.key_index(name); k >= 0) {
        if (static_cast<std::size_t>(k) >= e.names.size()) {
          src.fail_value(msg::variant_index(static_cast<std::uint64_t>(k), e.names.size()));
          src.union_abort();
          return false;
        }
        idx = static_cast<int>(k);
      } else if (const std::string kind = src.other_key_kind(name); !kind.empty()) {
        src.fail_value(msg::invalid_type(kind, msg::variant_identifier));
        src.union_abort();
        return false;
      }
    }
  }
  if (idx < 0) {
    src.fail_value(names.unknown(name));
    if (form == 1) src.union_abort();
    return false;
  }
  // The value is stored before the payload of the object form is checked, so out may be changed
  // even though the function returns false further down.
  out = static_cast<T>(idx);
  if (form == 0) return true;
  if (!src.union_colon()) {
    src.union_abort();
    return false;
  }
  // As for any union, a failure inside the payload lies under the variant's name.
  src.push_variant(e.names[static_cast<std::size_t>(idx)]);
  const bool ok = src.union_unit_payload();
  src.pop();
  return src.union_end(ok);
}

// Whether a "$type" variant's payload is a record the text routes can read
// straight behind the tag: struct variants, and newtypes of described
// records that have no reader of their own.
template <class V>
constexpr bool payload_is_record() {
  if constexpr (V::kind == VariantKind::structure) {
    return true;
  } else if constexpr (V::kind == VariantKind::newtype) {
    using A = typename V::alt_type;
    // A type with a Codec is left out even when it is also described: read_value would use the
    // Codec, and reading the record by its description would pass it by.
    if constexpr (!HasCodec<A> && Described<A>) {
      return std::remove_cvref_t<decltype(meta_of<A>)>::kind == DescKind::record;
    } else {
      return false;
    }
  } else {
    return false;
  }
}

// The source finds the tag and the variant and then calls read with the source to go on from. That
// source is a parameter because a text source may hand over a buffered one, so the function must
// compile for both kinds and asks VS, not Src, which it has.
template <class Src, class T, class U>
bool read_internal(Src& src, T& out, const U& u) {
  const UnionNames names = union_names<T>(u);
  auto read = [&](auto& vs, std::size_t idx, bool array_form) {
    return with_variant(u, idx, [&](const auto& v) {
      using V = std::remove_cvref_t<decltype(v)>;
      using VS = std::remove_cvref_t<decltype(vs)>;
      if constexpr (V::kind == VariantKind::unit) {
        // The array form is buffered only.
        if constexpr (VS::buffered) {
          if (array_form && !vs.unit_rest_empty()) return false;
        }
        return read_alt_payload(vs, out, v, u.name);
      } else if constexpr (V::kind == VariantKind::newtype) {
        auto& a = out.template emplace<alt_pos<V, T>()>();
        if constexpr (!VS::buffered) {
          if constexpr (payload_is_record<V>()) {
            using A = typename V::alt_type;
            // When the text source is resuming, the object is already open behind its tag.
            // read_value would begin a new one, so the record is read directly, with
            // variant_payload set to make it begin as a variant's record.
            if (vs.resuming()) return read_record(vs, a, meta_of<A>, record_texts<A>(), true);
          }
        }
        return read_value(vs, a);
      } else {
        return read_alt_payload(vs, out, v, u.name);
      }
    });
  };
  if constexpr (Src::buffered) {
    return src.read_internal(names, u.tag, read);
  } else {
    // The text source also gets a way to classify a variant before reading it: 1 for a payload
    // record that can be read straight behind the tag, 2 for a unit variant, 0 for the rest.
    return src.read_internal(names, u.tag, read, [&](std::size_t idx) {
      int how = 0;
      with_variant(u, idx, [&](const auto& v) {
        using V = std::remove_cvref_t<decltype(v)>;
        how = payload_is_record<V>() ? 1 : V::kind == VariantKind::unit ? 2 : 0;
        return true;
      });
      return how;
    });
  }
}

// Tries the alternatives on one buffered value in declaration order, and the first that reads
// wins, so a form that accepts more belongs after a narrower one. Each trial has its own sink,
// which keeps the error of a failed form out of src; the caller reports that none matched.
template <class Src, class T, std::size_t I = 0>
bool try_alternatives(Src& src, T& out, const Value& v) {
  using B = variant_base_t<T>;
  if constexpr (I == std::variant_size_v<B>) {
    return false;
  } else {
    using A = std::variant_alternative_t<I, B>;
    ErrorSink local;
    auto vs = src.sub(v, local);
    // Only whether the form reads counts: its failure is never shown.
    if (src.quiet_trials()) vs.set_quiet();
    if constexpr (std::is_same_v<A, std::monostate>) {
      if (v.is_null()) {
        out.template emplace<I>();
        return true;
      }
    } else {
      // The form is read into a local and moved into out only on success, so a failed trial leaves
      // out as it was.
      A a{};
      if (read_value(vs, a)) {
        out.template emplace<I>(std::move(a));
        return true;
      }
    }
    return try_alternatives<Src, T, I + 1>(src, out, v);
  }
}

// ---- untagged unions read in place
// Which description a form reads by: its own, or for a type with a Codec,
// the record the Codec names as `read_as` (it reads exactly when that does).
template <class A>
constexpr bool reads_as_record() {
  // read_as may name a type that has a Codec of its own, so the question is passed along until it
  // reaches a described type or a Codec without read_as. Codecs whose read_as lead back to each
  // other would not compile.
  if constexpr (HasCodec<A>) {
    if constexpr (requires { typename Codec<A>::read_as; }) {
      return reads_as_record<typename Codec<A>::read_as>();
    } else {
      return false;
    }
  } else if constexpr (Described<A>) {
    return std::remove_cvref_t<decltype(meta_of<A>)>::kind == DescKind::record;
  } else {
    return false;
  }
}
// Follows the same chain of read_as to the description at its end. It may be used only where
// reads_as_record<A>() holds, since otherwise there may be no description to return.
template <class A>
constexpr const auto& record_meta() {
  if constexpr (HasCodec<A>) {
    return record_meta<typename Codec<A>::read_as>();
  } else {
    return meta_of<A>;
  }
}
// A type with a Codec does not count, whatever its description says, because read_value asks the
// Codec first.
template <class A>
constexpr bool is_untagged() {
  if constexpr (!HasCodec<A> && Described<A>) {
    return std::remove_cvref_t<decltype(meta_of<A>)>::kind == DescKind::untagged_union;
  } else {
    return false;
  }
}

// Forms whose reading in place logs the object's keys: records (nothing
// flattened), maps and untagged unions of such forms.
template <class A>
constexpr bool form_logs_keys() {
  if constexpr (reads_as_record<A>()) {
    return !std::remove_cvref_t<decltype(record_meta<A>())>::has_flatten;
  } else if constexpr (!HasCodec<A> && is_map<A>::value) {
    return true;
  } else if constexpr (is_untagged<A>()) {
    using B = variant_base_t<A>;
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (false || ... || form_logs_keys<std::variant_alternative_t<I, B>>());
    }(std::make_index_sequence<std::variant_size_v<B>>{});
  } else {
    return false;
  }
}

// Forms no object reads as.
template <class A>
constexpr bool fails_on_any_object() {
  if constexpr (HasCodec<A>) {
    return false;
  } else {
    // A false answer means only that nothing is known. std::optional is not listed because the
    // type inside it may well read an object, and a Codec may accept anything. is_arithmetic_v
    // also covers bool and char32_t.
    return std::is_same_v<A, std::monostate> || std::is_arithmetic_v<A> || std::is_same_v<A, std::string> ||
           is_vector<A>::value || is_set<A>::value;
  }
}

// Whether form A may be read from an object whose first key is `key`: a
// record with such a member, a map, or an untagged union with such a form.
template <class A>
bool form_takes_key(std::string_view key) {
  // A form that logs no keys answers false even though it might read the object. If no form takes
  // the key, read_untagged_in_place returns 0 and the buffered reading tries them all.
  if constexpr (!form_logs_keys<A>()) {
    return false;
  } else if constexpr (reads_as_record<A>()) {
    return std::apply([&](const auto&... f) { return (false || ... || f.matches(key)); }, record_meta<A>().fields);
  } else if constexpr (is_untagged<A>()) {
    using B = variant_base_t<A>;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (false || ... || form_takes_key<std::variant_alternative_t<I, B>>(key));
    }(std::make_index_sequence<std::variant_size_v<B>>{});
  } else {
    // A map accepts any key at this point; whether the text converts to the map's key type shows
    // only when the entry is read.
    return true;
  }
}

template <class Log, class Match>
bool log_holds(const Log& log, Match&& match) {
  for (std::size_t i = 0; i < log.size; ++i)
    if (match(log.keys[i])) return true;
  return false;
}

// Whether form A surely fails on an object with exactly the logged keys, as
// the buffered reading tries it; false when that cannot be told.
template <class A, class Log>
bool form_fails_on_keys(const Log& log) {
  if constexpr (fails_on_any_object<A>()) {
    return true;
  } else if constexpr (reads_as_record<A>()) {
    // A log marked as lost does not hold every key, so the absence of a key from it proves
    // nothing.
    if (log.lost) return false;
    return lacks_needed_member_of(record_meta<A>(), [&](const auto& match) { return log_holds(log, match); });
  } else if constexpr (is_untagged<A>()) {
    using B = variant_base_t<A>;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      // A nested union fails only when each of its own forms does, so one undecided form leaves
      // the whole answer at false.
      return (true && ... && form_fails_on_keys<std::variant_alternative_t<I, B>>(log));
    }(std::make_index_sequence<std::variant_size_v<B>>{});
  } else if constexpr (!HasCodec<A> && Described<A>) {
    constexpr auto& m = meta_of<A>;
    if constexpr (std::remove_cvref_t<decltype(m)>::kind == DescKind::enumeration) {
      // Only a one-member object whose key names a value reads as it.
      if (m.ignore_ascii_case) return true;
      // With index_keys a key that is no name may still read as an index, so the names alone
      // cannot settle it.
      if (log.lost || m.index_keys) return false;
      // The size is tested first because keys[0] has a meaning only when one key was logged. An
      // empty object has size 0 and surely fails.
      return log.size != 1 || names_of<A>(m.name, m.names).find(log.keys[0]) < 0;
    } else {
      return false;
    }
  } else {
    return false;
  }
}

// Reads form I of T in place; it counts only as the form the buffered
// reading would choose: every form before it failed in place or fails on
// the object's keys.
template <class Src, class T, std::size_t I, class Failed>
bool read_form_in_place(Src& src, T& out, const Failed& failed) {
  using B = variant_base_t<T>;
  // The log lives in this stack frame while the source writes to it, so end_key_log has to run on
  // every path before the return. It also learns whether the form counted, which is why ok is
  // settled first.
  typename Src::KeyLog log;
  src.begin_key_log(log);
  bool ok = read_value(src, out.template emplace<I>());
  // For I = 2, suppose form 0 failed in place and form 1 was skipped. failed[0] settles the first,
  // and the logged keys must rule out the second, or else the buffered reading might have chosen
  // it. For I = 0 there is nothing to rule out, and reading is enough.
  if (ok && ![&]<std::size_t... J>(std::index_sequence<J...>) {
        return (true && ... && (failed[J] || form_fails_on_keys<std::variant_alternative_t<J, B>>(log)));
      }(std::make_index_sequence<I>{})) {
    // It reads, but a form before it might too: not a failure of its own.
    src.give_up();
    ok = false;
  }
  src.end_key_log(log, ok);
  return ok;
}

template <class T>
constexpr bool untagged_reads_in_place() {
  using B = variant_base_t<T>;
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (false || ... || form_logs_keys<std::variant_alternative_t<I, B>>());
  }(std::make_index_sequence<std::variant_size_v<B>>{});
}

// An untagged union's object read straight from the text: the first form
// that may hold the object's first key is tried; once a form fails by
// itself, every later form that logs keys is tried too. 1 read; -1 failed
// inside another union read in place; 0 nothing consumed (the buffered
// reading follows).
template <class Src, class T>
int read_untagged_in_place(Src& src, T& out, std::string_view first) {
  using B = variant_base_t<T>;
  constexpr std::size_t N = std::variant_size_v<B>;
  // No form holds the first key: this union alone is buffered.
  if (![&]<std::size_t... I>(std::index_sequence<I...>) {
        return (false || ... || form_takes_key<std::variant_alternative_t<I, B>>(first));
      }(std::make_index_sequence<N>{}))
    return 0;
  // From here on the only way out is end_untagged_in_place, which closes the trial and turns the
  // outcome into the result. An early return between the two would leave the source in the trial.
  const auto trial = src.begin_untagged_in_place();
  // Marks only the forms that were tried and failed by themselves. A skipped form stays unmarked,
  // so read_form_in_place must rule it out by the keys before a later form may count.
  std::bitset<N> failed;
  int outcome = 0;  // 1 read, -1 gave up
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((outcome == 0 && [&] {
              using A = std::variant_alternative_t<I, B>;
              if constexpr (form_logs_keys<A>()) {
                // The first key steers the choice only until a form has failed. With records of
                // one member each, a, b and c, and the first key "b", form 0 is skipped and form 1
                // tried; if that fails, form 2 is tried although it does not take "b".
                if (failed.none() && !form_takes_key<A>(first)) return false;
                // A result of 2 means the form failed by itself, so the next one may be tried.
                // With 1 the union has been read, and with any other result the attempt in place
                // is given up.
                const int t = src.try_untagged_form(trial, [&] { return read_form_in_place<Src, T, I>(src, out, failed); });
                if (t == 2) {
                  failed[I] = true;
                  return false;
                }
                outcome = t == 1 ? 1 : -1;
                return true;
              } else {
                return false;
              }
            }()) ||
           ...);
  }(std::make_index_sequence<N>{});
  if (outcome == 0) {
    // No form read: the union fails when the forms not tried fail on any object.
    const bool all_fail = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (true && ... && (failed[I] || fails_on_any_object<std::variant_alternative_t<I, B>>()));
    }(std::make_index_sequence<N>{});
    // -2 says the union is proven to fail. -1 leaves it open, as when a form whose Codec names no
    // read_as was never tried and might still read the object.
    outcome = all_fail ? -2 : -1;
  }
  return src.end_untagged_in_place(trial, outcome);
}

template <class Src, class T, class U>
bool read_untagged(Src& src, T& out, const U& u) {
  // The requires test lets a text source without peek_first_key compile as well; it goes directly
  // to the buffered reading below.
  if constexpr (!Src::buffered && requires(std::string_view k) { src.peek_first_key(k); }) {
    if constexpr (untagged_reads_in_place<T>()) {
      std::string_view first;
      if (src.untagged_in_place_ok() && src.peek_first_key(first)) {
        // A result of 0 falls through to the buffered reading, which relies on nothing having been
        // consumed. The two other results are final and must not be followed by a second attempt.
        const int r = read_untagged_in_place(src, out, first);
        if (r > 0) return true;
        if (r < 0) return false;
      }
    }
  }
  return src.read_untagged([&](const Value& v) {
    if (try_alternatives(src, out, v)) return true;
    // One message for the union as a whole replaces the separate failures of its forms, which were
    // dropped together with their local sinks.
    return src.fail_whole(msg::untagged_no_match(u.name));
  });
}

// ---- flatten
template <class Src, class M>
bool read_flattened_one(Src& src, M& out, Value& collected, ErrorSink& sink) {
  // What a flattened member takes depends on its type. A map reads all leftover members, a record
  // those it knows, an external union or enumeration the first member whose key is one of its
  // names, and other unions are shown the whole object.
  if constexpr (is_map<M>::value) {
    auto vs = src.sub(collected, sink);
    return read_value(vs, out);
  } else if constexpr (Described<M>) {
    constexpr auto& m = meta_of<M>;
    using D = std::remove_cvref_t<decltype(m)>;
    if constexpr (D::kind == DescKind::record) {
      auto vs = src.sub(collected, sink);
      // Returning before the removal below matters for an optional record: if it does not read,
      // its members stay available to the flattened members after it.
      if (!read_record(vs, out, m, record_texts<M>(), false)) return false;
      // Members taken by this record are not seen by later flattened members.
      auto& members = collected.members();
      std::erase_if(members, [&](const Member& mem) {
        return std::apply([&](const auto&... f) { return (false || ... || f.matches(mem.key)); }, m.fields);
      });
      return true;
    } else if constexpr (D::kind == DescKind::external_union || D::kind == DescKind::enumeration) {
      for (const Member& mem : collected.members()) {
        bool known = false;
        for (auto n : m.names) known = known || n == mem.key;
        if (!known) continue;
        // The matching member is copied into an object of its own, because this kind of union is
        // read from an object that holds just the variant's name and payload, while collected may
        // hold other members too.
        Value one = Value::make_object({mem});
        auto vs = src.sub(one, sink);
        return read_value(vs, out);
      }
      ErrorSink& s = sink;
      // An error already in the sink is kept, so the first failure is the one reported.
      if (!s.failed) {
        s.failed = true;
        s.err.message = msg::flatten_no_variant(m.name);
      }
      return false;
    } else {
      auto vs = src.sub(collected, sink);
      return read_value(vs, out);
    }
  } else {
    if (!sink.failed) {
      sink.failed = true;
      sink.err.message = std::string(msg::flatten_unsupported);
    }
    return false;
  }
}

template <class Src, class M>
bool read_flattened(Src& src, M& out, Value& collected, std::string_view) {
  if constexpr (is_optional<M>::value) {
    // A flattened optional cannot fail the record. Its error goes to a local sink that is dropped
    // and the member becomes none, so a group with a bad or missing member reads as absent.
    ErrorSink local;
    typename M::value_type v{};
    if (read_flattened_one(src, v, collected, local)) {
      out = std::move(v);
    } else {
      out.reset();
    }
    return true;
  } else {
    if (!read_flattened_one(src, out, collected, src.sink())) return src.nested_failed();
    return true;
  }
}

// ---- writing
template <class T, class F>
void write_field(std::string& out, const T& v, const F& f, bool& first);

template <class T, class R>
void write_record_members(std::string& out, const T& v, const R& rec, bool& first) {
  std::apply([&](const auto&... f) { (write_field(out, v, f, first), ...); }, rec.fields);
}

inline void write_name(std::string& out, std::string_view name, bool& first, bool escape) {
  if (escape) {
    if (!first) out.push_back(',');
    first = false;
    write_string(out, name);
    out.push_back(':');
    return;
  }
  // One resize for the separator, the quoted name and the colon.
  const std::size_t at = out.size();
  const std::size_t sep = first ? 0 : 1;
  first = false;
  // The 3 covers two quotes and the colon. For the name id after another member that makes 1 + 2 +
  // 3 = 6 bytes, written as a comma, the quoted name and the colon. The bytes are copied as they
  // are, so escape may be false only for a name that needs no escaping.
  out.resize(at + sep + name.size() + 3);
  char* p = out.data() + at;
  if (sep) *p++ = ',';
  *p++ = '"';
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = '"';
  *p = ':';
}

template <class M>
void write_flattened(std::string& out, const M& v, bool& first);

template <class T, class F>
void write_field(std::string& out, const T& v, const F& f, bool& first) {
  const auto& m = v.*(f.ptr);
  if constexpr (F::is_flatten) {
    write_flattened(out, m, first);
  } else {
    if constexpr (F::is_optional) {
      // Returning before write_name leaves first untouched, so an omitted member causes no stray
      // comma. Without omit_none the member is written, and write_value gives null for none.
      if (f.omit_none && !m.has_value()) return;
    }
    write_name(out, f.name, first, f.name_needs_escape);
    write_value(out, m);
  }
}

// The text noted when a union value is none of the union's variants.
template <class T>
std::string_view no_variant_reason(std::string_view union_name) {
  // The text is static because the returned view points into it. It is built once for each T from
  // the name given on the first call, so the callers must pass the same name for a given T.
  static const std::string reason = std::string(union_name) + " value is none of its variants";
  return reason;
}

// The quoted name and colon of member I of T's description, after a comma:
// one constant to append per member written.
template <class T, std::size_t I>
struct NamePrefix {
  static constexpr std::string_view name = std::get<I>(meta_of<T>.fields).name;
  // For the name id the array holds 6 characters: comma, quote, i, d, quote, colon. There is no
  // terminating zero, so it must be appended with its size.
  static constexpr std::array<char, name.size() + 4> text = [] {
    std::array<char, name.size() + 4> a{};
    a[0] = ',';
    a[1] = '"';
    for (std::size_t k = 0; k < name.size(); ++k) a[2 + k] = name[k];
    a[name.size() + 2] = '"';
    a[name.size() + 3] = ':';
    return a;
  }();
};

// Writes what write_field would, but with the name and its punctuation fixed at compile time.
// Flattened members and names that need escapes have no such constant and go through write_field.
template <class T, std::size_t I>
void write_own_field(std::string& out, const T& v, bool& first) {
  constexpr auto& f = std::get<I>(meta_of<T>.fields);
  using F = std::remove_cvref_t<decltype(f)>;
  if constexpr (F::is_flatten || needs_escape(f.name)) {
    write_field(out, v, f, first);
  } else {
    const auto& m = v.*(f.ptr);
    if constexpr (F::is_optional && f.omit_none) {
      if (!m.has_value()) return;
    }
    constexpr auto& prefix = NamePrefix<T, I>::text;
    if (first) {
      // The first member skips the comma at index 0 of the constant and appends the rest.
      out.append(prefix.data() + 1, prefix.size() - 1);
      first = false;
    } else {
      out.append(prefix.data(), prefix.size());
    }
    write_value(out, m);
  }
}

// The members of T by its own description.
template <class T>
void write_own_members(std::string& out, const T& v, bool& first) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (write_own_field<T, I>(out, v, first), ...);
  }(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(meta_of<T>.fields)>>>{});
}

// False when v is none of the union's variants (nothing written).
template <class T, class U>
bool write_union_members(std::string& out, const T& v, const U& u, bool& first, bool internal) {
  // Writes into an object the caller has already opened, so a union can stand alone or be
  // flattened among other members. An internal union gets its tag first and the payload's members
  // beside it; an external one gets a single member named after the variant.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (([&] {
             const auto& alt = std::get<I>(u.variants);
             using V = std::remove_cvref_t<decltype(alt)>;
             constexpr std::size_t ai = alt_pos<V, T>();
             if (v.index() != ai) return false;
             if constexpr (requires { alt.value; }) {
               // Several variants may share one alternative and differ only by value, so the index
               // alone does not identify the variant. When the value differs the fold goes on to
               // the next description.
               if (!(std::get<ai>(v) == alt.value)) return false;
             }
             if (internal) {
               write_name(out, u.tag, first, needs_escape(u.tag));
               write_string(out, alt.name);
               if constexpr (V::kind != VariantKind::unit) {
                 const auto& a = std::get<ai>(v);
                 write_own_members(out, a, first);
               }
             } else {
               if constexpr (V::kind == VariantKind::unit) {
                 write_name(out, alt.name, first, needs_escape(alt.name));
                 write_null(out);
               } else {
                 write_name(out, alt.name, first, needs_escape(alt.name));
                 write_value(out, std::get<ai>(v));
               }
             }
             return true;
           }() ||
           ...));
  }(std::make_index_sequence<U::size>{});
}

template <class M>
void write_flattened(std::string& out, const M& v, bool& first) {
  if constexpr (is_optional<M>::value) {
    // None leaves no trace, not even a null, since a flattened member has no name of its own to
    // write one under.
    if (v) write_flattened(out, *v, first);
  } else if constexpr (is_map<M>::value) {
    for (const auto& [k, val] : v) {
      if (!first) out.push_back(',');
      first = false;
      write_key(out, k);
      out.push_back(':');
      write_value(out, val);
    }
  } else {
    constexpr auto& m = meta_of<M>;
    using D = std::remove_cvref_t<decltype(m)>;
    if constexpr (D::kind == DescKind::record) {
      write_own_members(out, v, first);
    } else if constexpr (D::kind == DescKind::internal_union || D::kind == DescKind::external_union) {
      if (!write_union_members(out, v, m, first, D::kind == DescKind::internal_union)) {
        // The failure is noted through write_unwritable, but its text goes to a scratch string: a
        // value without a name in the middle of an open object would break the JSON.
        std::string ignored;
        write_unwritable(ignored, no_variant_reason<M>(m.name));
      }
    } else if constexpr (D::kind == DescKind::enumeration) {
      const auto i = static_cast<std::size_t>(v);
      if (i >= m.names.size()) {
        std::string ignored;
        write_unwritable(ignored, no_variant_reason<M>(m.name));
        return;
      }
      write_name(out, m.names[i], first, needs_escape(m.names[i]));
      write_null(out);
    }
  }
}

// Writes the two forms that read_external accepts: a unit variant as its bare name, any other as a
// one-member object. The first variant that fits by index, and by value where it has one, is
// written.
template <class T, class U>
void write_external(std::string& out, const T& v, const U& u) {
  const bool written = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (([&] {
             const auto& alt = std::get<I>(u.variants);
             using V = std::remove_cvref_t<decltype(alt)>;
             constexpr std::size_t ai = alt_pos<V, T>();
             if (v.index() != ai) return false;
             if constexpr (requires { alt.value; }) {
               if (!(std::get<ai>(v) == alt.value)) return false;
             }
             if constexpr (V::kind == VariantKind::unit) {
               write_string(out, alt.name);
             } else {
               out.push_back('{');
               bool first = true;
               write_name(out, alt.name, first, needs_escape(alt.name));
               write_value(out, std::get<ai>(v));
               out.push_back('}');
             }
             return true;
           }() ||
           ...));
  }(std::make_index_sequence<U::size>{});
  if (!written) write_unwritable(out, no_variant_reason<T>(u.name));
}

}  // namespace detail

// Flag sets: bit i stands for value i of the described enumeration E. Read
// from a JSON array of E's names (each read as E reads, so E's description
// decides name case and the one-member-object form; a repeated name counts
// once); anything else is the invalid-type error expecting `expecting`.
template <class E, class Src, class Bits>
bool read_flag_names(Src& src, Bits& bits, std::string_view expecting) {
  // bits is cleared only after the array has begun, so input of another type leaves it as it was.
  // A failure inside the array leaves the bits gathered so far.
  if (src.seq_begin(expecting) < 0) return false;
  bits = 0;
  for (std::size_t i = 0;; ++i) {
    const int r = src.seq_next(i);
    if (r < 0) return src.seq_end(false);
    if (r == 0) break;
    src.push_index(i);
    E e{};
    const bool ok = read_value(src, e);
    src.pop();
    if (!ok) return src.seq_end(false);
    // Value 0 sets 1 and value 2 sets 4, so the two together give 5; a repeat sets the same bit
    // again. Bits needs room for the highest value of E. The cast takes the result back from the
    // wider type that small integers are promoted to.
    bits = static_cast<Bits>(bits | (Bits{1} << static_cast<unsigned>(e)));
  }
  return src.seq_end(true);
}

// The names of the set bits in ascending bit order, as a JSON array.
template <class E, class Bits>
void write_flag_names(std::string& out, Bits bits) {
  constexpr auto& m = meta_of<E>;
  out.push_back('[');
  bool first = true;
  // The loop runs over the names and not over the bits, so a set bit beyond the last name is
  // passed over. With names a, b, c the value 5 gives ["a","c"], and 0 gives [].
  for (std::size_t i = 0; i < m.names.size(); ++i) {
    if (!(bits & (Bits{1} << i))) continue;
    if (!first) out.push_back(',');
    first = false;
    write_string(out, m.names[i]);
  }
  out.push_back(']');
}

// A record written as an object whose first member is the caller's tag.
template <class T>
void write_with_tag(std::string& out, std::string_view tag, std::string_view value, const T& v) {
  out.push_back('{');
  bool first = true;
  // write_name clears first, so the members of v follow with a comma each. A record that writes no
  // members leaves an object with the tag alone.
  detail::write_name(out, tag, first, detail::needs_escape(tag));
  write_string(out, value);
  detail::write_own_members(out, v, first);
  out.push_back('}');
}

// Reads one value of type T from the source; false on failure (the error is
// in the source's sink).
template <class Src, class T>
bool read_value(Src& src, T& out) {
  using namespace detail;
  // The order of the branches matters. A Codec comes before everything else, so it can replace
  // even the handling of a standard type. bool and char32_t come before the integers because C++
  // counts both as integral types.
  if constexpr (HasCodec<T>) {
    return Codec<T>::read(src, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return src.read_bool(out);
  } else if constexpr (std::is_same_v<T, char32_t>) {
    // One Unicode scalar value, as a text of exactly that character.
    std::string_view s;
    if (!src.read_string_view(s, msg::a_character)) return false;
    if (!s.empty()) {
      const common::text::Utf8Step step = common::text::decode_utf8_step(s, 0);
      // The decoded character must cover the whole text. For "ab" the step has length 1 against a
      // size of 2, so it fails, as an empty text does.
      if (step.code_point >= 0 && step.length == s.size()) {
        out = static_cast<char32_t>(step.code_point);
        return true;
      }
    }
    return src.fail_value(msg::invalid_value(found::string(s), msg::a_character));
  } else if constexpr (std::is_integral_v<T>) {
    return src.read_int(out, integer_name<T>());
  } else if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    if (!src.read_f64(d)) return false;
    out = static_cast<T>(d);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return src.read_string(out);
  } else if constexpr (std::is_same_v<T, Value>) {
    return src.buffer(out);
  } else if constexpr (is_box<T>::value) {
    return read_value(src, *out);
  } else if constexpr (is_pair<T>::value) {
    // An array of exactly two values.
    if (src.seq_begin(msg::a_pair) < 0) return false;
    for (std::size_t i = 0; i < 2; ++i) {
      const int r = src.seq_next(i);
      if (r < 0) return src.seq_end(false);
      if (r == 0) {
        // The index is the number of values found, so [1] reports a length of 1 where a pair was
        // expected.
        src.fail_record(msg::invalid_length(i, msg::a_pair));
        return src.seq_end(false);
      }
      src.push_index(i);
      const bool ok = i == 0 ? read_value(src, out.first) : read_value(src, out.second);
      src.pop();
      if (!ok) return src.seq_end(false);
    }
    return src.record_array_end(2);
  } else if constexpr (is_optional<T>::value) {
    const int r = src.read_null();
    if (r < 0) return false;
    // A null is taken by the outermost optional, so for an optional inside an optional it always
    // gives an empty outer one.
    if (r == 1) {
      out.reset();
      return true;
    }
    return read_value(src, out.emplace());
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    if (src.seq_begin(msg::a_sequence) < 0) return false;
    // The old contents go only once the sequence has begun, so input of another type leaves the
    // list unchanged.
    out.clear();
    if constexpr (Src::buffered && is_vector<T>::value) {
      // The length is known here; reserve it, but never more than 1 MiB up front.
      constexpr std::size_t cap = (std::size_t{1} << 20) / sizeof(typename T::value_type);
      // For 8-byte elements the cap is 1048576 / 8 = 131072. An element larger than 1 MiB would
      // make it 0, which is raised to 1. A longer list still reads; it grows in the usual way.
      out.reserve(std::min(src.seq_size(), cap == 0 ? std::size_t{1} : cap));
    }
    using E = typename T::value_type;
    if constexpr (!Src::buffered && is_vector<T>::value && std::is_integral_v<E> && !std::is_same_v<E, bool> &&
                  !HasCodec<E>) {
      // Numbers (byte sequences above all) gather in a small buffer first, so
      // that a short list takes one allocation, not one per doubling.
      E chunk[64];
      // n counts the numbers waiting in chunk, and i is the index of the next element. They part
      // ways once a full chunk has been appended to out, so neither can replace the other.
      std::size_t n = 0;
      std::size_t i = 0;
      if constexpr (!std::is_same_v<E, char32_t> && requires { src.template take_plain_integers<E>(chunk, n); }) {
        // Compact lists of plain numbers are taken without the per-element steps.
        while ((n = src.template take_plain_integers<E>(chunk, 64)) == 64) {
          // A full chunk is appended and another asked for; a shorter one ends the loop and stays
          // in chunk. For 70 plain numbers 64 are appended, then n is 6 and i is 70. The loop
          // below carries on from that state, so error paths keep the right index.
          out.insert(out.end(), chunk, chunk + n);
          i += n;
        }
        i += n;
      }
      for (;; ++i) {
        const int r = src.seq_next(i);
        if (r < 0) return src.seq_end(false);
        if (r == 0) break;
        // The chunk is emptied before the next number is read, which keeps the write at n++ below
        // inside its 64 places.
        if (n == 64) {
          out.insert(out.end(), chunk, chunk + n);
          n = 0;
        }
        src.push_index(i);
        const bool ok = read_value(src, chunk[n++]);
        src.pop();
        if (!ok) return src.seq_end(false);
      }
      out.insert(out.end(), chunk, chunk + n);
      return src.seq_end(true);
    }
    if constexpr (!Src::buffered && is_vector<T>::value && sizeof(E) >= large_element) {
      // Growing a list of large records by doubling moves each one and takes
      // twice its room in fresh pages; a look ahead at the text costs less.
      if constexpr (requires { src.list_length_hint(sizeof(E)); }) out.reserve(src.list_length_hint(sizeof(E)));
    }
    for (std::size_t i = 0;; ++i) {
      const int r = src.seq_next(i);
      if (r < 0) return src.seq_end(false);
      if (r == 0) break;
      src.push_index(i);
      bool ok;
      if constexpr (is_vector<T>::value) {
        // A list element is read in its final place. The elements of a set cannot be changed once
        // inserted, so those are read aside first, and an equal one already present makes insert
        // do nothing.
        ok = read_value(src, out.emplace_back());
      } else {
        typename T::value_type e{};
        ok = read_value(src, e);
        if (ok) out.insert(std::move(e));
      }
      src.pop();
      if (!ok) return src.seq_end(false);
    }
    return src.seq_end(true);
  } else if constexpr (is_map<T>::value) {
    if (src.map_begin(msg::a_map) < 0) return false;
    out.clear();
    for (;;) {
      std::string_view key;
      const int r = src.map_next_key(key);
      if (r < 0) return src.map_end(false);
      if (r == 0) break;
      typename T::key_type k{};
      src.push_member(key);
      bool ok = read_key(src, key, k);
      src.pop();
      // The colon is looked for only after the key was accepted, so a bad key is reported first.
      // The entry is created after both, and a failure up to that point adds nothing to the map.
      if (ok && src.map_colon()) {
        src.push_member(key);
        // Read straight into the entry; keys mostly come in order, so the
        // end is the hint. A repeated key starts afresh: the last one holds.
        const std::size_t before = out.size();
        auto it = out.try_emplace(out.end(), std::move(k));
        // An unchanged size shows that the key was there before. Its value is set back first
        // because reading into the old one could leave parts of it behind.
        if (out.size() == before) it->second = typename T::mapped_type{};
        ok = read_value(src, it->second);
        src.pop();
      } else {
        ok = false;
      }
      if (!ok) return src.map_end(false);
    }
    return src.map_end(true);
  } else if constexpr (Described<T>) {
    constexpr auto& m = meta_of<T>;
    using D = std::remove_cvref_t<decltype(m)>;
    if constexpr (D::kind == DescKind::record) {
      return read_record(src, out, m, record_texts<T>(), false);
    } else if constexpr (D::kind == DescKind::external_union) {
      return read_external(src, out, m);
    } else if constexpr (D::kind == DescKind::internal_union) {
      return detail::read_internal(src, out, m);
    } else if constexpr (D::kind == DescKind::untagged_union) {
      return read_untagged(src, out, m);
    } else {
      return read_enum(src, out, m);
    }
  } else {
    static_assert(sizeof(T) == 0, "no JSON description for this type");
    return false;
  }
}

// Writes one value compactly.
template <class T>
void write_value(std::string& out, const T& v) {
  using namespace detail;
  // Chooses in the same order as read_value, so a type is written by the counterpart of the branch
  // that reads it. A new branch has to go to the same place in both.
  if constexpr (HasCodec<T>) {
    Codec<T>::write(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    write_bool(out, v);
  } else if constexpr (std::is_same_v<T, char32_t>) {
    // The character is written as a text holding its UTF-8 form, which is what the reading side
    // expects back.
    std::string s;
    common::text::append_utf8(s, v);
    write_string(out, s);
  } else if constexpr (std::is_integral_v<T>) {
    write_integer(out, v);
  } else if constexpr (std::is_floating_point_v<T>) {
    write_f64(out, static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    write_string(out, v);
  } else if constexpr (std::is_same_v<T, Value>) {
    write_buffered(out, v);
  } else if constexpr (is_box<T>::value) {
    write_value(out, *v);
  } else if constexpr (is_pair<T>::value) {
    out.push_back('[');
    write_value(out, v.first);
    out.push_back(',');
    write_value(out, v.second);
    out.push_back(']');
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      write_value(out, *v);
    } else {
      write_null(out);
    }
  } else if constexpr (is_vector<T>::value || is_set<T>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      write_value(out, e);
    }
    out.push_back(']');
  } else if constexpr (is_map<T>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, val] : v) {
      if (!first) out.push_back(',');
      first = false;
      write_key(out, k);
      out.push_back(':');
      write_value(out, val);
    }
    out.push_back('}');
  } else if constexpr (Described<T>) {
    constexpr auto& m = meta_of<T>;
    using D = std::remove_cvref_t<decltype(m)>;
    if constexpr (D::kind == DescKind::record) {
      out.push_back('{');
      bool first = true;
      write_own_members(out, v, first);
      out.push_back('}');
    } else if constexpr (D::kind == DescKind::external_union) {
      write_external(out, v, m);
    } else if constexpr (D::kind == DescKind::internal_union) {
      // The start is remembered so that the opening brace can be taken back when no variant fits;
      // otherwise the text for an unwritable value would land inside an object that is never
      // closed.
      const std::size_t at = out.size();
      out.push_back('{');
      bool first = true;
      if (!write_union_members(out, v, m, first, true)) {
        out.resize(at);
        write_unwritable(out, no_variant_reason<T>(m.name));
        return;
      }
      out.push_back('}');
    } else if constexpr (D::kind == DescKind::untagged_union) {
      // An untagged value is written without any mark of its form, so reading it back takes the
      // first form that accepts it, which need not be the one written. The cast to the base gives
      // std::visit a plain std::variant when T only derives from one.
      std::visit(
          [&](const auto& a) {
            using A = std::remove_cvref_t<decltype(a)>;
            if constexpr (std::is_same_v<A, std::monostate>) {
              write_null(out);
            } else {
              write_value(out, a);
            }
          },
          static_cast<const variant_base_t<T>&>(v));
    } else {
      // The cast to an unsigned type turns a negative value into a very large one, so the single
      // comparison below catches values on both sides of the range.
      const auto i = static_cast<std::size_t>(v);
      if (i >= m.names.size()) {
        write_unwritable(out, no_variant_reason<T>(m.name));
      } else {
        write_string(out, m.names[i]);
      }
    }
  } else {
    static_assert(sizeof(T) == 0, "no JSON description for this type");
  }
}

}  // namespace common::json
