// Reads and writes a generated JSON-lines file of 100,000 algorithm-bearing
// records on the plain and buffered routes, against a generic DOM parse and
// serialisation of the same bytes measured in the same run.
#include <sys/resource.h>

#include <boost/json/src.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "records.hpp"
#include "types.hpp"


namespace {

namespace cm = fs_scan_models::crypto_metadata;
using Finding = json_read::records::KeyFinding;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

Finding make(std::uint64_t i) {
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
  if (next() % 4 == 0) f.subject_cn["O"] = "Example \"Quoted\" Org";
  if (next() % 4 == 0) f.comment = "line\nbreak and \\ backslash";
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

void report(const char* what, std::size_t bytes, double secs, double baseline_secs = 0) {
  const double mbs = static_cast<double>(bytes) / (1024.0 * 1024.0) / secs;
  if (baseline_secs > 0) {
    std::printf("%-34s %8.1f MB/s  %7.1f ms  (%.2fx the baseline)\n", what, mbs, secs * 1000, baseline_secs / secs);
  } else {
    std::printf("%-34s %8.1f MB/s  %7.1f ms\n", what, mbs, secs * 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  std::vector<Finding> records;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) records.push_back(make(i));

  // Compact writer: one line at a time into a reused buffer, as the datastore writes.
  std::string text;
  std::string line;
  std::size_t written = 0;
  auto t0 = Clock::now();
  for (const auto& r : records) {
    line.clear();
    common::json::write(line, r);
    written += line.size();
  }
  const double write_secs = seconds_since(t0);
  for (const auto& r : records) {
    common::json::write(text, r);
    text.push_back('\n');
  }
  records.clear();
  records.shrink_to_fit();

  std::vector<std::string_view> lines;
  lines.reserve(count);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t nl = text.find('\n', pos);
    lines.emplace_back(text.data() + pos, nl - pos);
    pos = nl + 1;
  }
  std::printf("%zu records, %.1f MB of JSON lines\n", count, static_cast<double>(text.size()) / (1024.0 * 1024.0));

  // Plain route, one record at a time; the peak memory must not grow with the count.
  const long rss_before = peak_rss_kb();
  long rss_tenth = 0;
  std::uint64_t check = 0;
  t0 = Clock::now();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto r = common::json::read_plain<Finding>(lines[i]);
    if (!r) {
      std::fprintf(stderr, "read failed: %s\n", r.error().text().c_str());
      return 1;
    }
    check += r->offset;
    if (i == lines.size() / 10) rss_tenth = peak_rss_kb();
  }
  const double plain_secs = seconds_since(t0);
  const long rss_after = peak_rss_kb();
  if (argc > 2 && std::string_view(argv[2]) == "plain-only") {
    // For profiling the plain route on its own.
    report("plain route: read records", text.size(), plain_secs);
    return 0;
  }

  // Buffered route: the line read whole into a buffered value, then the record from it.
  t0 = Clock::now();
  for (auto line : lines) {
    auto v = common::json::parse_value(line);
    auto r = common::json::read_buffered<Finding>(*v);
    if (!r) return 1;
    check += r->offset;
  }
  const double buffered_secs = seconds_since(t0);

  // Baseline: a generic DOM parse and serialisation of the same lines.
  std::vector<boost::json::value> doms;
  doms.reserve(lines.size());
  t0 = Clock::now();
  for (auto line : lines) doms.push_back(boost::json::parse(line));
  const double dom_parse_secs = seconds_since(t0);
  std::size_t dom_bytes = 0;
  t0 = Clock::now();
  for (const auto& d : doms) dom_bytes += boost::json::serialize(d).size();
  const double dom_write_secs = seconds_since(t0);

  // The json-read table reads the same records the same way.
  const auto* entry = json_read::find_type("KeyFinding");
  const auto outcome = entry->read(json_read::Route::tracked, lines[0]);
  if (!outcome.ok || outcome.text != lines[0]) {
    std::fprintf(stderr, "table entry disagrees: %s\n", outcome.text.c_str());
    return 1;
  }

  report("baseline DOM parse", text.size(), dom_parse_secs);
  report("baseline DOM serialise", dom_bytes, dom_write_secs);
  report("plain route: read records", text.size(), plain_secs, dom_parse_secs);
  report("buffered route: read records", text.size(), buffered_secs, dom_parse_secs);
  report("compact writer: write records", written, write_secs, dom_write_secs);
  std::printf("plain route peak RSS: %ld KB before, %ld KB after 10%% of the records, %ld KB after all (%+ld KB)\n",
              rss_before, rss_tenth, rss_after, rss_after - rss_tenth);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(check));
  return 0;
}
