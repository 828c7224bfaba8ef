// Reads and writes a generated JSON-lines file of 100,000 algorithm-bearing
// records on the three reading routes and with the compact writer, against
// references measured in the same run: a generic DOM parse and serialisation
// (Boost.JSON), simdjson on-demand with hand-written extraction into the same
// structs, and a hand-written writer of the same structs. Each figure is the
// median of 5 passes; allocations are counted by a replaced operator new.
//
//   bench_json [records] [phase]   phase: plain, tracked, buffered, write,
//                                  simdjson or handwriter runs only that one
//                                  (20 passes, for profiling)
#include <sys/resource.h>

#include <algorithm>
#include <boost/json/src.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <simdjson.h>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "bench_support.hpp"
#include "records.hpp"
#include "types.hpp"

namespace {

namespace cm = fs_scan_models::crypto_metadata;
using Finding = json_read::records::KeyFinding;

using json_bench::Clock;
using json_bench::peak_rss_kb;
using json_bench::seconds_since;

// Builds record i from i alone, with a generator of its own, so the same index gives the same
// record whatever the count. The draws run in sequence, so one more or fewer shifts the rest of
// that record, but no other.
Finding make(std::uint64_t i) {
  // The added constant keeps index 0 from a seed of 0, which the shifts and multiplications of
  // next() would never leave. The arithmetic wraps modulo 2^64.
  std::uint64_t x = i * 6364136223846793005ULL + 1442695040888963407ULL;
  auto next = [&] {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 29;
    return x;
  };
  Finding f;
  f.path = "/srv/keys/s" + std::to_string(i) + ".pem";
  f.offset = next() % 100000;
  switch (next() % 4) {
    case 0: f.algorithm = cm::algorithm::Aes{256, cm::AesMode::Gcm}; break;
    case 1: f.algorithm = cm::algorithm::Rsa{static_cast<std::uint32_t>(2048 << (next() % 2))}; break;
    case 2: f.algorithm = cm::algorithm::Ec{256, cm::Curve(cm::CurveKind::P256)}; break;
    default: f.algorithm = cm::algorithm::Unknown{}; break;
  }
  if (next() % 2) f.signature_algorithm = cm::CryptographicAlgorithm(cm::algorithm::Rsa{4096});
  for (int b = 0; b < 8; ++b) f.fingerprint.push_back(static_cast<std::uint8_t>(next()));
  f.subject_cn["CN"] = "host-" + std::to_string(next() % 1000) + ".example";
  // Quotes here, and a line break and backslash in the comment below, make the writers and readers
  // go through their escape paths.
  if (next() % 4 == 0) f.subject_cn["O"] = "Example \"Quoted\" Org";
  if (next() % 4 == 0) f.comment = "line\nbreak and \\ backslash";
  // About one record in eight gets an observation; the others are written with an empty array.
  if (next() % 8 == 0) {
    jt::ZeekA a;
    a.uid = "C" + std::to_string(next());
    a.port = 443;
    f.observations.emplace_back(std::move(a));
  }
  if (next() % 2) {
    f.encryption = jt::Encrypted{"aes-256-cbc"};
  } else {
    f.encryption = jt::Unencrypted{};
  }
  return f;
}

// ---- reference: simdjson on-demand, extraction written by hand for the
// shapes these records take.
namespace sj = simdjson::ondemand;

// In these readers get() hands back simdjson's error code, so a true condition means failure,
// while the sj_ functions themselves return true for success. The text is copied out, because the
// view points into the parser's buffer, which the next line overwrites.
bool sj_text(sj::value v, std::string& out) {
  std::string_view s;
  if (v.get_string().get(s)) return false;
  out.assign(s);
  return true;
}

// u is compared only once get() has succeeded. 4294967295 passes and 4294967296 is refused rather
// than cut to 0.
bool sj_u32(sj::value v, std::uint32_t& out) {
  std::uint64_t u;
  if (v.get_uint64().get(u) || u > 0xFFFFFFFFu) return false;
  out = static_cast<std::uint32_t>(u);
  return true;
}

// A kind without data is a bare string; the others are an object whose one key names the kind and
// whose value holds its members. On-demand parsing moves forward through the line, so each value
// is used up inside its own turn of the loop.
bool sj_algorithm(sj::value v, cm::CryptographicAlgorithm& out) {
  sj::json_type t;
  if (v.type().get(t)) return false;
  if (t == sj::json_type::string) {
    std::string_view s;
    if (v.get_string().get(s)) return false;
    if (s == "unknown") {
      out = cm::algorithm::Unknown{};
    } else if (s == "hidden") {
      out = cm::algorithm::Hidden{};
    } else {
      return false;
    }
    return true;
  }
  sj::object o;
  if (v.get_object().get(o)) return false;
  for (auto member : o) {
    std::string_view key;
    if (member.unescaped_key().get(key)) return false;
    sj::object payload;
    if (member.value().get_object().get(payload)) return false;
    if (key == "aes") {
      cm::algorithm::Aes a;
      for (auto f : payload) {
        std::string_view k;
        if (f.unescaped_key().get(k)) return false;
        if (k == "size") {
          if (!sj_u32(f.value(), a.size)) return false;
        } else if (k == "mode") {
          std::string_view m;
          if (f.value().get_string().get(m)) return false;
          if (m == "Gcm") a.mode = cm::AesMode::Gcm;
          else if (m == "Cbc") a.mode = cm::AesMode::Cbc;
          else if (m == "Ctr") a.mode = cm::AesMode::Ctr;
          else if (m == "Ccm") a.mode = cm::AesMode::Ccm;
          else return false;
        }
      }
      out = a;
    } else if (key == "rsa") {
      cm::algorithm::Rsa r;
      for (auto f : payload) {
        std::string_view k;
        if (f.unescaped_key().get(k)) return false;
        // Keys other than size are passed over: the loop skips a value that was not read.
        if (k == "size" && !sj_u32(f.value(), r.size)) return false;
      }
      out = r;
    } else if (key == "ec") {
      cm::algorithm::Ec e;
      for (auto f : payload) {
        std::string_view k;
        if (f.unescaped_key().get(k)) return false;
        if (k == "size") {
          if (!sj_u32(f.value(), e.size)) return false;
        } else if (k == "curve") {
          std::string_view c;
          if (f.value().get_string().get(c) || c != "p256") return false;
          e.curve = cm::Curve(cm::CurveKind::P256);
        }
      }
      out = e;
    } else {
      return false;
    }
  }
  return true;
}

bool sj_encryption(sj::value v, jt::Encryption& out) {
  sj::json_type t;
  if (v.type().get(t)) return false;
  if (t == sj::json_type::string) {
    std::string_view s;
    if (v.get_string().get(s) || s != "unencrypted") return false;
    out = jt::Unencrypted{};
    return true;
  }
  sj::object o;
  if (v.get_object().get(o)) return false;
  for (auto member : o) {
    std::string_view key;
    if (member.unescaped_key().get(key) || key != "encrypted") return false;
    sj::object payload;
    if (member.value().get_object().get(payload)) return false;
    jt::Encrypted e;
    for (auto f : payload) {
      std::string_view k;
      if (f.unescaped_key().get(k)) return false;
      if (k == "algorithm" && !sj_text(f.value(), e.algorithm)) return false;
    }
    out = std::move(e);
  }
  return true;
}

bool sj_zeek(sj::value v, jt::Zeek& out) {
  sj::object o;
  if (v.get_object().get(o)) return false;
  jt::ZeekA a;
  // The $type member may come anywhere among the others, so it is only noted in the loop and
  // required after it. The fields go into a local record, which reaches out only if everything was
  // read.
  bool tagged = false;
  for (auto f : o) {
    std::string_view k;
    if (f.unescaped_key().get(k)) return false;
    if (k == "$type") {
      std::string_view s;
      if (f.value().get_string().get(s) || s != "zeek_a") return false;
      tagged = true;
    } else if (k == "uid") {
      if (!sj_text(f.value(), a.uid)) return false;
    } else if (k == "port") {
      sj::value pv = f.value();
      bool is_null = false;
      // Testing for null leaves another value unread, so the same pv can then be taken as a
      // number. A null leaves port at its default.
      if (pv.is_null().get(is_null)) return false;
      if (!is_null) {
        std::uint64_t u;
        if (pv.get_uint64().get(u) || u > 0xFFFF) return false;
        a.port = static_cast<std::uint16_t>(u);
      }
    } else if (k == "enc") {
      sj::value ev = f.value();
      bool is_null = false;
      if (ev.is_null().get(is_null)) return false;
      if (!is_null && !sj_encryption(ev, a.enc.emplace())) return false;
    }
  }
  if (!tagged) return false;
  out = std::move(a);
  return true;
}

// Compares each key with the known names in turn, ignores unknown ones and does not notice missing
// ones; the check in main() catches those by writing the record out again. out has to be a fresh
// Finding, since fingerprint and observations are appended to.
bool sj_finding(sj::document& doc, Finding& out) {
  sj::object o;
  if (doc.get_object().get(o)) return false;
  for (auto f : o) {
    std::string_view k;
    if (f.unescaped_key().get(k)) return false;
    sj::value v = f.value();
    if (k == "path") {
      if (!sj_text(v, out.path)) return false;
    } else if (k == "offset") {
      if (v.get_uint64().get(out.offset)) return false;
    } else if (k == "algorithm") {
      if (!sj_algorithm(v, out.algorithm)) return false;
    } else if (k == "signature_algorithm") {
      bool is_null = false;
      if (v.is_null().get(is_null)) return false;
      if (!is_null && !sj_algorithm(v, out.signature_algorithm.emplace())) return false;
    } else if (k == "fingerprint") {
      sj::array a;
      if (v.get_array().get(a)) return false;
      for (auto e : a) {
        std::uint64_t u;
        // Bytes come as numbers, so anything above 255 is refused before the cast would cut it:
        // 256 would become 0.
        if (e.get_uint64().get(u) || u > 255) return false;
        out.fingerprint.push_back(static_cast<std::uint8_t>(u));
      }
    } else if (k == "subject_cn") {
      sj::object m;
      if (v.get_object().get(m)) return false;
      for (auto e : m) {
        std::string_view key;
        std::string_view val;
        if (e.unescaped_key().get(key) || e.value().get_string().get(val)) return false;
        // A repeated key keeps its last value. Both views are copied into strings, as they are
        // good only for the parser's current line.
        out.subject_cn.insert_or_assign(std::string(key), std::string(val));
      }
    } else if (k == "comment") {
      bool is_null = false;
      if (v.is_null().get(is_null)) return false;
      if (!is_null && !sj_text(v, out.comment.emplace())) return false;
    } else if (k == "observations") {
      sj::array a;
      if (v.get_array().get(a)) return false;
      for (auto e : a) {
        sj::value ev;
        // The new element is added before it is read, so a failure leaves a half-filled one
        // behind; both callers end the program then.
        if (e.get(ev) || !sj_zeek(ev, out.observations.emplace_back())) return false;
      }
    } else if (k == "encryption") {
      if (!sj_encryption(v, out.encryption)) return false;
    }
  }
  return true;
}

// ---- reference: a hand-written writer of the same structs.
void hw_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Without the unsigned type, bytes from 0x80 up would be negative where char is signed and
    // would count as control characters; as it is, UTF-8 passes through unchanged.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void hw_uint(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so to_chars always fits and its error code needs no
  // check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The members must come in the order and spelling of common::json::write, because main() compares
// the two outputs byte for byte before timing.
void hw_algorithm(std::string& out, const cm::CryptographicAlgorithm& a) {
  switch (a.kind()) {
    case cm::AlgorithmKind::Aes: {
      const auto& x = std::get<cm::algorithm::Aes>(a);
      out += "{\"aes\":{\"size\":";
      hw_uint(out, x.size);
      out += ",\"mode\":";
      if (!x.mode) {
        out += "null";
      } else {
        // Indexed by the enumerator's value, so the table has to follow the order of AesMode,
        // starting from 0.
        static constexpr const char* modes[] = {"\"Gcm\"", "\"Cbc\"", "\"Ctr\"", "\"Ccm\""};
        out += modes[static_cast<int>(*x.mode)];
      }
      out += "}}";
      return;
    }
    case cm::AlgorithmKind::Rsa:
      out += "{\"rsa\":{\"size\":";
      hw_uint(out, std::get<cm::algorithm::Rsa>(a).size);
      out += "}}";
      return;
    case cm::AlgorithmKind::Ec: {
      const auto& x = std::get<cm::algorithm::Ec>(a);
      out += "{\"ec\":{\"size\":";
      hw_uint(out, x.size);
      // A curve that is set is written as p256 whatever it is, which holds for the records of
      // make().
      out += x.curve ? ",\"curve\":\"p256\"}}" : ",\"curve\":null}}";
      return;
    }
    case cm::AlgorithmKind::Hidden: out += "\"hidden\""; return;
    default: out += "\"unknown\""; return;
  }
}

void hw_encryption(std::string& out, const jt::Encryption& e) {
  // Relies on Unencrypted being the first alternative; the std::get below throws if the value is
  // not an Encrypted.
  if (e.index() == 0) {
    out += "\"unencrypted\"";
    return;
  }
  out += "{\"encrypted\":{\"algorithm\":";
  hw_string(out, std::get<jt::Encrypted>(e).algorithm);
  out += "}}";
}

void hw_finding(std::string& out, const Finding& f) {
  out += "{\"path\":";
  hw_string(out, f.path);
  out += ",\"offset\":";
  hw_uint(out, f.offset);
  out += ",\"algorithm\":";
  hw_algorithm(out, f.algorithm);
  out += ",\"signature_algorithm\":";
  if (f.signature_algorithm) {
    hw_algorithm(out, *f.signature_algorithm);
  } else {
    out += "null";
  }
  out += ",\"fingerprint\":[";
  for (std::size_t i = 0; i < f.fingerprint.size(); ++i) {
    if (i) out.push_back(',');
    hw_uint(out, f.fingerprint[i]);
  }
  out += "],\"subject_cn\":{";
  bool first = true;
  for (const auto& [k, v] : f.subject_cn) {
    if (!first) out.push_back(',');
    first = false;
    hw_string(out, k);
    out.push_back(':');
    hw_string(out, v);
  }
  out.push_back('}');
  // An absent comment leaves out the whole member, while signature_algorithm, port and enc are
  // written as null. The comparison in main() holds this to what the compact writer does.
  if (f.comment) {
    out += ",\"comment\":";
    hw_string(out, *f.comment);
  }
  out += ",\"observations\":[";
  for (std::size_t i = 0; i < f.observations.size(); ++i) {
    if (i) out.push_back(',');
    // std::get throws for another kind of observation; make() adds only ZeekA.
    const auto& z = std::get<jt::ZeekA>(f.observations[i]);
    out += "{\"$type\":\"zeek_a\",\"uid\":";
    hw_string(out, z.uid);
    out += ",\"port\":";
    if (z.port) {
      hw_uint(out, *z.port);
    } else {
      out += "null";
    }
    out += ",\"enc\":";
    if (z.enc) {
      hw_encryption(out, *z.enc);
    } else {
      out += "null";
    }
    out.push_back('}');
  }
  out += "],\"encryption\":";
  hw_encryption(out, f.encryption);
  out.push_back('}');
}

// ---- measuring
struct Figure {
  double secs = 0;               // median of the passes
  double allocs_per_record = 0;  // of the median pass
};

// The phases run in rounds, one pass of each per round, so that a change of
// load on the machine touches every phase alike; each figure is a median.
class Rounds {
 public:
  explicit Rounds(std::size_t records) : records_(records) {}
  // Returns the index that figure() takes later. passes_ and runs_ grow together, so one index
  // serves both.
  std::size_t add(std::function<void()> pass) {
    passes_.push_back(std::move(pass));
    runs_.emplace_back();
    return passes_.size() - 1;
  }
  void run(int rounds) {
    for (int r = 0; r < rounds; ++r) {
      for (std::size_t i = 0; i < passes_.size(); ++i) {
        // The counter is read outside the clock. The second reading is an argument of
        // emplace_back, so it is taken before runs_ may grow, and this bookkeeping is not charged
        // to the pass.
        const std::uint64_t a0 = json_bench::allocations().count;
        const auto t0 = Clock::now();
        passes_[i]();
        const double s = seconds_since(t0);
        runs_[i].emplace_back(s, json_bench::allocations().count - a0);
      }
    }
  }
  // Sorts a copy of the pairs, by time first, so the allocation count belongs to the pass whose
  // time is reported. Five passes give index 2, the middle; 20 give index 10, the upper of the two
  // middle ones. A phase that never ran gives zeros.
  Figure figure(std::size_t i) const {
    if (runs_[i].empty()) return {};
    auto runs = runs_[i];
    std::sort(runs.begin(), runs.end());
    const auto& m = runs[runs.size() / 2];
    return Figure{m.first, static_cast<double>(m.second) / static_cast<double>(records_)};
  }

 private:
  std::size_t records_;
  std::vector<std::function<void()>> passes_;
  std::vector<std::vector<std::pair<double, std::uint64_t>>> runs_;
};

double mbs(std::size_t bytes, double secs) { return static_cast<double>(bytes) / (1024.0 * 1024.0) / secs; }

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const std::string_view only = argc > 2 ? std::string_view(argv[2]) : std::string_view();
  const int passes = only.empty() ? 5 : 20;

  std::vector<Finding> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) records.push_back(make(i));

  // The JSON lines, padded at the end for simdjson.
  std::string text;
  for (const auto& r : records) {
    common::json::write(text, r);
    text.push_back('\n');
  }
  // Taken before the padding is added, so neither the splitting below nor the MB/s figures see it.
  const std::size_t text_bytes = text.size();
  // simdjson may read SIMDJSON_PADDING bytes beyond a document. For earlier lines the following
  // text helps to cover them, for the last one these spaces do. The append may move the buffer, so
  // it has to come before the views in lines are taken.
  text.append(simdjson::SIMDJSON_PADDING, ' ');
  std::vector<std::string_view> lines;
  lines.reserve(count);
  for (std::size_t pos = 0; pos < text_bytes;) {
    const std::size_t nl = text.find('\n', pos);
    lines.emplace_back(text.data() + pos, nl - pos);
    pos = nl + 1;
  }

  // Every reader and writer agrees on every record before anything is timed.
  {
    std::string a;
    std::string b;
    sj::parser parser;
    for (std::size_t i = 0; i < count; ++i) {
      a.clear();
      b.clear();
      common::json::write(a, records[i]);
      hw_finding(b, records[i]);
      // Equal text here is also what lets one byte count, written, serve both writers later.
      if (a != b || a != lines[i]) fail("hand-written writer disagrees", b);
      auto plain = common::json::read_plain<Finding>(lines[i]);
      auto tracked = common::json::read_tracked<Finding>(lines[i]);
      if (!plain) fail("plain route failed", plain.error().text());
      if (!tracked) fail("tracked route failed", tracked.error().text());
      if (common::json::to_json(*plain) != lines[i] || common::json::to_json(*tracked) != lines[i])
        fail("read back differs", std::string(lines[i]));
      Finding f;
      // The bytes from the line's start to the end of the padded text, which iterate() takes as
      // the capacity. For the last line that is its length, one line break and the padding.
      const std::size_t avail = text.size() - static_cast<std::size_t>(lines[i].data() - text.data());
      sj::document doc;
      if (parser.iterate(lines[i].data(), lines[i].size(), avail).get(doc) || !sj_finding(doc, f))
        fail("simdjson extraction failed", std::string(lines[i]));
      // Writing the extracted record out again shows a member that sj_finding passed over, which
      // its return value would not.
      if (common::json::to_json(f) != lines[i]) fail("simdjson extraction differs", common::json::to_json(f));
    }
    // The json-read table reads the same records the same way.
    const auto* entry = json_read::find_type("KeyFinding");
    const auto outcome = entry->read(json_read::Route::tracked, lines[0]);
    if (!outcome.ok || outcome.text != lines[0]) fail("table entry disagrees", outcome.text);
  }

  std::printf("%zu records, %.1f MB of JSON lines; median of %d passes\n", count,
              static_cast<double>(text_bytes) / (1024.0 * 1024.0), passes);

  std::uint64_t check = 0;
  // Without a phase argument every phase is wanted. A name that matches none registers nothing,
  // and the run ends with a checksum of 0.
  auto want = [&](std::string_view phase) { return only.empty() || only == phase; };
  Rounds rounds(count);
  // Marks a phase that was not registered. figure() never sees it, because a run of one phase
  // returns before the figures are taken.
  constexpr std::size_t none = static_cast<std::size_t>(-1);

  long rss_tenth = 0;
  const std::size_t plain_i = !want("plain") ? none : rounds.add([&] {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // No check for failure, since these lines have all been read once above. Adding the offset
      // to check keeps the result in use.
      auto r = common::json::read_plain<Finding>(lines[i]);
      check += r->offset;
      if (i == lines.size() / 10) rss_tenth = peak_rss_kb();
    }
  });
  const std::size_t tracked_i = !want("tracked") ? none : rounds.add([&] {
    for (auto line : lines) check += common::json::read_tracked<Finding>(line)->offset;
  });
  const std::size_t buffered_i = !want("buffered") ? none : rounds.add([&] {
    for (auto line : lines) {
      auto v = common::json::parse_value(line);
      check += common::json::read_buffered<Finding>(*v)->offset;
    }
  });
  // One parser for all lines, so its buffers are reused. It is captured by reference and has to
  // outlive rounds.run().
  sj::parser parser;
  const std::size_t simd_i = !want("simdjson") ? none : rounds.add([&] {
    for (auto line : lines) {
      Finding f;
      const std::size_t avail = text.size() - static_cast<std::size_t>(line.data() - text.data());
      sj::document doc;
      if (parser.iterate(line.data(), line.size(), avail).get(doc) || !sj_finding(doc, f)) std::exit(1);
      check += f.offset;
    }
  });
  // Writers: one line at a time into a reused buffer, as the datastore writes.
  std::string out_line;
  std::size_t written = 0;
  const std::size_t writer_i = !want("write") ? none : rounds.add([&] {
    // Reset at each pass, so that the total is that of one pass and not of all.
    written = 0;
    for (const auto& r : records) {
      out_line.clear();
      common::json::write(out_line, r);
      written += out_line.size();
    }
  });
  const std::size_t hand_i = !want("handwriter") ? none : rounds.add([&] {
    for (const auto& r : records) {
      out_line.clear();
      hw_finding(out_line, r);
      check += out_line.size();
    }
  });
  std::vector<boost::json::value> doms;
  std::size_t dom_bytes = 0;
  std::size_t dom_parse_i = none;
  std::size_t dom_write_i = none;
  // These trees are built once, outside the clock, for the serialise phase. They stay alive
  // through the rounds and so are part of the final peak RSS.
  if (only.empty()) {
    doms.reserve(lines.size());
    for (auto line : lines) doms.push_back(boost::json::parse(line));
    // Parsed DOMs are dropped one at a time, as a reader of lines would.
    dom_parse_i = rounds.add([&] {
      for (auto line : lines) check += boost::json::parse(line).as_object().size();
    });
    dom_write_i = rounds.add([&] {
      dom_bytes = 0;
      for (const auto& d : doms) dom_bytes += boost::json::serialize(d).size();
    });
  }
  rounds.run(passes);
  if (!only.empty()) {
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(check));
    return 0;
  }
  const long rss_after = peak_rss_kb();
  const Figure plain = rounds.figure(plain_i);
  const Figure tracked = rounds.figure(tracked_i);
  const Figure buffered = rounds.figure(buffered_i);
  const Figure simd = rounds.figure(simd_i);
  const Figure writer = rounds.figure(writer_i);
  const Figure hand = rounds.figure(hand_i);
  const Figure dom_parse = rounds.figure(dom_parse_i);
  const Figure dom_write = rounds.figure(dom_write_i);

  auto row = [](const char* what, std::size_t bytes, const Figure& f) {
    std::printf("%-38s %8.1f MB/s %8.1f ms\n", what, mbs(bytes, f.secs), f.secs * 1000);
  };
  row("reference: Boost.JSON DOM parse", text_bytes, dom_parse);
  row("reference: Boost.JSON serialise", dom_bytes, dom_write);
  row("reference: simdjson + hand extraction", text_bytes, simd);
  row("reference: hand-written writer", written, hand);
  row("plain route", text_bytes, plain);
  row("tracked route", text_bytes, tracked);
  row("buffered route", text_bytes, buffered);
  row("compact writer", written, writer);
  std::printf("ratios (higher is faster):\n");
  // Each ratio is the second one's time over the first one's. Where both handle the same bytes,
  // that equals the ratio of their rates: 0.10 s for simdjson against 0.08 s for the plain route
  // gives 1.25x.
  std::printf("  plain    / simdjson      %5.2fx  (goal >= 1.0)\n", simd.secs / plain.secs);
  std::printf("  plain    / Boost parse   %5.2fx\n", dom_parse.secs / plain.secs);
  std::printf("  tracked  / plain         %5.2fx  (goal >= 0.8)\n", plain.secs / tracked.secs);
  std::printf("  tracked  / simdjson      %5.2fx\n", simd.secs / tracked.secs);
  std::printf("  buffered / plain         %5.2fx  (goal >= 0.5)\n", plain.secs / buffered.secs);
  std::printf("  writer   / hand-written  %5.2fx  (goal >= 1.0)\n", hand.secs / writer.secs);
  std::printf("  writer   / Boost         %5.2fx\n", dom_write.secs / writer.secs);
  // The counts are calls of operator new in the median pass divided by the records, so the growth
  // of a reused buffer, spread over the whole pass, hardly shows.
  std::printf("allocations per record: plain %.2f, tracked %.2f, buffered %.2f, writer %.2f (simdjson + hand %.2f, "
              "hand-written writer %.2f)\n",
              plain.allocs_per_record, tracked.allocs_per_record, buffered.allocs_per_record,
              writer.allocs_per_record, simd.allocs_per_record, hand.allocs_per_record);
  std::printf("peak RSS: %ld KB after 10%% of a plain pass, %ld KB after all passes (%+ld KB)\n", rss_tenth, rss_after,
              rss_after - rss_tenth);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(check));
  return 0;
}
