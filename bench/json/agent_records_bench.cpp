// Filesystem agents' records as the datastore keeps them, one JSON line each,
// against a generic DOM parse and serialisation of the same bytes measured in
// the same run:
//   - found objects: CryptographicMetadata lines in an agent-like mix;
//   - network logs: CryptographicNetworkMetadata lines of 20 Zeek records;
//   - scanned objects: whole OnPremAgentScannedObject lines (file info with
//     permissions, the found-object mix with containers and tokens, and
//     network objects).
// Figures: MB/s on the plain and tracked routes, the writer, the deep copy
// (all copies kept, as a queue of records keeps them), each the median of
// three rounds of every phase, and the plain route's peak RSS after 10% and
// after all lines of the first round.
#include <boost/json/src.hpp>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "common/json/json.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_metadata.hpp"
#include "fs_scan_models/crypto_metadata/network_metadata.hpp"
#include "fs_scan_models/filesystem_scanned_object.hpp"

namespace {

namespace cm = fs_scan_models::crypto_metadata;
namespace so = fs_scan_models::filesystem_scanned_object;
using json_bench::Clock;
using json_bench::peak_rss_kb;
using json_bench::seconds_since;

// A small deterministic generator. main() seeds one instance and passes it by reference through
// the builders, so each record depends on all draws made before it: adding, dropping or reordering
// a draw changes the later records and the checksum, and figures from before and after are no
// longer for the same input.
struct Rng {
    std::uint64_t x;
    std::uint64_t next() {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 29;
        x += 0x9e3779b97f4a7c15ULL;
        return x;
    }
};

cm::Bytes bytes(Rng& r, std::size_t n) {
    cm::Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(r.next());
    return b;
}

cm::CertificateMetadata certificate(Rng& r) {
    cm::CertificateMetadata c;
    c.subject_cn = cm::NameMap{{"CN", "host-" + std::to_string(r.next() % 1000) + ".example"}, {"O", "Example Org"}};
    c.issuer_cn = cm::NameMap{{"CN", "Example CA " + std::to_string(r.next() % 10)}, {"O", "Example Org"}};
    c.serial = std::to_string(r.next());
    // The start falls between 1600000000000 and 1699999999999 ms; the end is 31536000000 ms later,
    // which is 365 days of 86400000 ms.
    c.valid_from_unix_millis = 1600000000000 + r.next() % 100000000000;
    c.valid_to_unix_millis = c.valid_from_unix_millis + 31536000000;
    c.signature_algorithm = cm::algorithm::Rsa{2048};
    c.pubkey_algorithm = r.next() % 2 ? cm::CryptographicAlgorithm(cm::algorithm::Rsa{2048})
                                      : cm::CryptographicAlgorithm(cm::algorithm::Ec{256, cm::Curve(cm::CurveKind::P256)});
    c.fingerprint = bytes(r, 32);
    return c;
}

cm::CertificateRevocationList crl(Rng& r) {
    cm::CertificateRevocationList l;
    l.issuer_cn = cm::NameMap{{"CN", "Example CA"}};
    l.next_update = "2025-06-01T00:00:00Z";
    l.last_update = "2025-05-01T00:00:00Z";
    l.signature_algorithm = cm::algorithm::Rsa{4096};
    // i % 9 + 1 stays within 1 to 9, so the single digit after the "0" makes a two-digit day: i =
    // 8 gives day 09 and i = 9 starts again at 01.
    for (int i = 0; i < 20; ++i) l.revoked_certificates.push_back({std::to_string(r.next()), "2025-04-0" + std::to_string(i % 9 + 1)});
    return l;
}

// Draws one number from 0 to 99 and walks cumulative thresholds, so the order of the tests sets
// the shares. With containers, 0 to 14 go to the kinds in the first block and certificates get 15
// to 49; without them certificates get 0 to 49. The last five values give a Multiple.
cm::CryptographicMetadata found_object(Rng& r, bool containers, int depth = 0) {
    const auto pick = r.next() % 100;
    // Built before the kind is chosen, so its 32 draws are spent on each call, also where the key
    // is not used. Moving it into the two branches that take it would change the records that
    // follow.
    const cm::PrivateKeyMetadata key{cm::algorithm::Rsa{2048}, cm::EncryptionMetadata(cm::Unencrypted{}), bytes(r, 32)};
    if (containers) {
        if (pick < 5) {
            return cm::Pkcs12Metadata{true, cm::Pkcs12MacMetadata{cm::algorithm::Sha{256}, bytes(r, 32)}};
        }
        if (pick < 10) {
            cm::Pkcs7SignedDataMetadata s;
            s.version = 1;
            s.encapsulated_content_type = "1.2.840.113549.1.7.1";
            s.digest_algorithms = {cm::algorithm::Sha{256}};
            cm::Pkcs7SignerInfoMetadata signer;
            signer.version = 1;
            signer.digest_alg = cm::algorithm::Sha{256};
            signer.sid = cm::IssuerAndSerialNumber{{"CN=Example CA", "O=Example Org"}, bytes(r, 16)};
            signer.signature_alg = cm::algorithm::Rsa{2048};
            signer.signature = bytes(r, 256);
            signer.signed_attributes = std::vector<cm::Pkcs7Attribute>{{"1.2.840.113549.1.9.3", {"1.2.840.113549.1.7.1"}},
                                                                       {"1.2.840.113549.1.9.5", {"250501000000Z"}}};
            s.signer_info.push_back(std::move(signer));
            s.certificates = std::vector<cm::CertificateMetadata>{certificate(r), certificate(r)};
            return cm::Pkcs7Metadata(std::move(s));
        }
        if (pick < 13) {
            cm::JwsHeaderMetadata h;
            h.algorithm = "RS256";
            h.token_type = "JWT";
            h.key_id = "key-" + std::to_string(r.next() % 100);
            // The header's key is itself a CryptographicMetadata, the type this function returns,
            // so the type contains itself and the inner value sits behind a Box.
            h.jwk = common::json::Box<cm::CryptographicMetadata>(
                cm::CryptographicMetadata(cm::PublicKeyMetadata{cm::algorithm::Rsa{2048}, bytes(r, 32)}));
            cm::JwtMetadata jwt;
            // The alternative is chosen by position, so index 0 of the header variant has to stay
            // the one that takes a JwsHeaderMetadata.
            jwt.header.emplace<0>(std::move(h));
            jwt.signature = bytes(r, 256);
            return jwt;
        }
        if (pick < 15) return cm::PgpMetadata(cm::PgpMessageMetadata::Signed);
    }
    if (pick < 50) return certificate(r);
    if (pick < 60) return cm::PrivateKeyMetadata(key);
    if (pick < 65) return cm::SymmetricKeyMetadata{cm::algorithm::Aes{256, cm::AesMode::Gcm},
                                                   cm::Encrypted{cm::algorithm::Aes{256, cm::AesMode::Cbc}}, bytes(r, 32)};
    if (pick < 70) return cm::PublicKeyMetadata{cm::algorithm::Ec{256, cm::Curve(cm::CurveKind::P256)}, bytes(r, 32)};
    if (pick < 80) return cm::TrustedCertificateMetadata{
        certificate(r), cm::ExtendedUsage{std::vector<cm::ExtendedKeyUsage>{cm::ExtendedKeyUsageKind::ServerAuth}, {}}};
    if (pick < 85) return crl(r);
    if (pick < 90) return cm::SshMetadata(cm::OpenSshPrivateKeyMetadata{
        "user@host", cm::PublicKeyMetadata{cm::algorithm::Ed25519{256}, bytes(r, 32)}, key});
    if (pick < 95) return cm::ParametersMetadata(cm::DiffieHellmanParamsMetadata{bytes(r, 256), {2}, std::nullopt});
    cm::CryptographicMetadata::Multiple items;
    // Only the outer call fills the list. The two inner calls pass depth 1, so one that also draws
    // 95 or more returns an empty Multiple, and the recursion ends after one level.
    if (depth == 0) {
        items.push_back(found_object(r, false, 1));
        items.push_back(found_object(r, false, 1));
    }
    return items;
}

// The lowest bit of one draw chooses v4 or v6. In the v6 array the initialiser sets four bytes and
// the language zeroes the other twelve; only the last two are then drawn.
cm::IpAddress address(Rng& r) {
    if (r.next() % 2) {
        return cm::IpAddress::v4({10, static_cast<std::uint8_t>(r.next()), static_cast<std::uint8_t>(r.next()), 1});
    }
    std::array<std::uint8_t, 16> b{0x20, 0x01, 0x0d, 0xb8};
    b[14] = static_cast<std::uint8_t>(r.next());
    b[15] = static_cast<std::uint8_t>(r.next());
    return cm::IpAddress::v6(b);
}

// The kind follows from i % 4, so each line holds exactly five HTTP, five DNS, five TLS and five
// X.509 records in a fixed rotation; lines differ in their values, not in the mix.
cm::CryptographicNetworkMetadata network(Rng& r) {
    cm::CryptographicNetworkMetadata n;
    for (int i = 0; i < 20; ++i) {
        cm::LogMetadata log{cm::MilliTime(1700000000000 + r.next() % 1000000000), "C" + std::to_string(r.next() % 100000)};
        switch (i % 4) {
            case 0: n.zeek().push_back(cm::HttpMetadata{log, address(r), address(r), 49152, 80, "GET", "example.org"}); break;
            case 1: n.zeek().push_back(cm::DnsMetadata{log, address(r), address(r), 5353, 53, "udp", "example.org"}); break;
            case 2:
                n.zeek().push_back(cm::TlsCryptoMetadata{log, "TLS_AES_128_GCM_SHA256", "TLSv13", cm::Curve(cm::CurveKind::X25519),
                                                         cm::CryptographicAlgorithm(cm::algorithm::Ecdh{256, cm::Curve(cm::CurveKind::X25519)}),
                                                         cm::CryptographicAlgorithm(cm::algorithm::Rsa{2048}),
                                                         cm::CryptographicAlgorithm(cm::algorithm::Aes{128, cm::AesMode::Gcm}),
                                                         cm::CryptographicAlgorithm(cm::algorithm::Sha{256})});
                break;
            default: {
                cm::X509CryptoMetadata x;
                x.log_metadata = log;
                x.fingerprint = bytes(r, 32);
                x.subject_cn = {{"CN", "example.org"}};
                x.issuer_cn = {{"CN", "Example CA"}, {"O", "Example"}};
                x.serial = std::to_string(r.next());
                x.valid_from = cm::MilliTime(1700000000000);
                x.valid_to = cm::MilliTime(1730000000000);
                x.signature_algorithm = cm::algorithm::Rsa{2048};
                x.pubkey_algorithm = cm::algorithm::Rsa{2048};
                x.exponent = 65537;
                x.san_dns = {"example.org", "www.example.org"};
                x.is_ca = false;
                n.zeek().push_back(std::move(x));
            }
        }
    }
    return n;
}

so::FileInfo file_info(Rng& r) {
    so::FileInfo f;
    f.file_path = "/srv/keys/k" + std::to_string(r.next() % 100000) + ".pem";
    f.file_size = r.next() % 10000;
    f.file_permissions = so::Permissions{so::OwnerAndFlags{"0", "root", {so::PermissionFlag::Read, so::PermissionFlag::Write}},
                                         so::OwnerAndFlags{"0", "root", {so::PermissionFlag::Read}},
                                         {so::PermissionFlag::Read}};
    f.modification_unix_millis = 1700000000000 + r.next() % 1000000;
    return f;
}

// About one object in ten is a network log with its 20 records; the others take the found-object
// mix with its first block switched on, the only place that asks for it.
so::OnPremAgentScannedObject scanned(Rng& r) {
    if (r.next() % 10 == 0) {
        return common::json::Box<so::NetworkLogScannedObject>(so::NetworkLogScannedObject{file_info(r), network(r)});
    }
    return so::FilesystemScannedObject{file_info(r), found_object(r, true)};
}

// The ratio divides times, not rates: 400 ms for the baseline against 200 ms prints 2.00x, and
// more is better. A baseline of 0 drops the whole bracket, and a goal of 0 only its last part. MB
// means 1024 * 1024 bytes.
void report(const char* what, std::size_t bytes, double secs, double baseline_secs = 0, const char* of = "",
            double goal = 0) {
    const double mbs = static_cast<double>(bytes) / (1024.0 * 1024.0) / secs;
    if (baseline_secs > 0) {
        std::printf("  %-30s %8.1f MB/s  %8.1f ms  (%.2fx %s", what, mbs, secs * 1000, baseline_secs / secs, of);
        if (goal > 0) std::printf(", goal >= %.1f", goal);
        std::printf(")\n");
    } else {
        std::printf("  %-30s %8.1f MB/s  %8.1f ms\n", what, mbs, secs * 1000);
    }
}

// The goals of one kind of line: reading against the DOM parse, and the deep
// copy against the plain read (0: none).
struct Goals {
    // A lower bound on the DOM parse's time divided by the read's time. Goals are only printed;
    // missing one does not change the exit code.
    double read = 0;
    // An upper bound on the copy's time divided by the plain read's time.
    double copy = 0;
};

// Writes the values as lines, then reads them back on both routes, copies
// them, and measures the DOM baseline on the same lines.
template <class T>
int run(const char* title, std::vector<T> values, Goals goals = {}) {
    std::string text;
    std::string line;
    std::size_t written = 0;
    auto t0 = Clock::now();
    // One pass, timed before the rounds, so write_secs is a single measurement. The line buffer is
    // reused, so its growth hardly enters the figure.
    for (const auto& v : values) {
        line.clear();
        common::json::write(line, v);
        written += line.size();
    }
    const double write_secs = seconds_since(t0);

    // Written again, outside the clock, into the one text that all readers share. Splitting it at
    // line breaks needs records without raw ones, which holds for compact JSON, where a line break
    // inside a string is escaped.
    for (const auto& v : values) {
        common::json::write(text, v);
        text.push_back('\n');
    }
    const std::size_t count = values.size();
    std::vector<std::string_view> lines;
    // Each line ends with a line break, the last one too, so find() succeeds each time and pos
    // ends exactly at text.size(). The views point into text, which must not be changed from here
    // on.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t nl = text.find('\n', pos);
        lines.emplace_back(text.data() + pos, nl - pos);
        pos = nl + 1;
    }
    std::printf("%s: %zu lines, %.1f MB; median of 3 rounds\n", title, count,
                static_cast<double>(text.size()) / (1024.0 * 1024.0));

    // Rounds of every phase, so that each phase meets a heap in the same
    // state (the first round's allocations warm it for the later ones).
    const long rss_before = peak_rss_kb();
    long rss_tenth = 0;
    long rss_after = 0;
    std::size_t check = 0;
    std::vector<double> copy_runs, plain_runs, tracked_runs, dom_parse_runs;
    std::vector<T> copies;
    copies.reserve(values.size());
    std::vector<boost::json::value> doms;
    doms.reserve(lines.size());
    for (int round = 0; round < 3; ++round) {
        copies.clear();
        t0 = Clock::now();
        for (const auto& v : values) copies.push_back(v);
        copy_runs.push_back(seconds_since(t0));
        // The clock has been read, so freeing the copies is left out of the figure. It also hands
        // their memory back to the heap before the read phase starts.
        copies.clear();

        t0 = Clock::now();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto r = common::json::read_plain<T>(lines[i]);
            if (!r) {
                std::fprintf(stderr, "plain read failed: %s\n", r.error().text().c_str());
                return 1;
            }
            // Using the result keeps the compiler from dropping the read; it also means T must
            // have an index(), as a variant does.
            check += r->index();
            // With 100000 lines this samples at index 10000. Peak RSS never falls and already
            // covers this round's copy phase, so the difference printed at the end shows only
            // growth beyond that peak.
            if (round == 0 && i == lines.size() / 10) rss_tenth = peak_rss_kb();
        }
        plain_runs.push_back(seconds_since(t0));
        // Taken before the tracked and DOM phases of the first round, whose memory would otherwise
        // raise the mark.
        if (round == 0) rss_after = peak_rss_kb();

        t0 = Clock::now();
        for (auto l : lines) {
            auto r = common::json::read_tracked<T>(l);
            if (!r) {
                std::fprintf(stderr, "tracked read failed: %s\n", r.error().text().c_str());
                return 1;
            }
            check += r->index();
        }
        tracked_runs.push_back(seconds_since(t0));

        // Dropping the previous round's trees comes before the clock starts. The third round's
        // trees are kept, because the serialise baseline below needs them.
        doms.clear();
        t0 = Clock::now();
        for (auto l : lines) doms.push_back(boost::json::parse(l));
        dom_parse_runs.push_back(seconds_since(t0));
    }
    values.clear();
    values.shrink_to_fit();
    // Takes a copy, so sorting leaves the caller's runs alone. Three runs give index 1, the middle
    // one; the list must not be empty.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double copy_secs = median(copy_runs);
    const double plain_secs = median(plain_runs);
    const double tracked_secs = median(tracked_runs);
    const double dom_parse_secs = median(dom_parse_runs);
    std::size_t dom_bytes = 0;
    t0 = Clock::now();
    for (const auto& d : doms) dom_bytes += boost::json::serialize(d).size();
    const double dom_write_secs = seconds_since(t0);

    report("baseline DOM parse", text.size(), dom_parse_secs);
    report("baseline DOM serialise", dom_bytes, dom_write_secs);
    report("plain route", text.size(), plain_secs, dom_parse_secs, "the DOM parse", goals.read);
    report("tracked route", text.size(), tracked_secs, dom_parse_secs, "the DOM parse", goals.read);
    report("compact writer", written, write_secs, dom_write_secs, "the DOM serialise");
    // Here less is better, the reverse of report(): a copy of 50 ms against a read of 200 ms
    // prints 0.25x and meets a goal of 0.5.
    std::printf("  %-30s %8.1f ms  (%.2fx the plain read's time", "deep copy", copy_secs * 1000, copy_secs / plain_secs);
    if (goals.copy > 0) std::printf(", goal <= %.1f", goals.copy);
    std::printf(")\n");
    std::printf("  plain route peak RSS: %ld KB before, %ld KB after 10%%, %ld KB after all (%+ld KB)\n", rss_before,
                rss_tenth, rss_after, rss_after - rss_tenth);
    std::printf("  (checksum %zu)\n", check);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    Rng r{42};
    std::vector<cm::CryptographicMetadata> found;
    for (std::size_t i = 0; i < count; ++i) found.push_back(found_object(r, false));
    // A nonzero return means that a line did not read back, and the later kinds are then not run.
    if (run("found objects (CryptographicMetadata)", std::move(found), Goals{0, 0.5})) return 1;
    std::vector<cm::CryptographicNetworkMetadata> logs;
    for (std::size_t i = 0; i < count / 10; ++i) logs.push_back(network(r));
    if (run("network logs (CryptographicNetworkMetadata, 20 records)", std::move(logs), Goals{1.0, 0})) return 1;
    std::vector<so::OnPremAgentScannedObject> objects;
    for (std::size_t i = 0; i < count; ++i) objects.push_back(scanned(r));
    return run("scanned objects (OnPremAgentScannedObject)", std::move(objects));
}
