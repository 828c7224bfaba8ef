// read_cbom (container form) at 10^3, 10^4 and 10^5 components against a
// plain parse_value of the same file, in the same run: time per read (best of
// the repeats) and peak resident memory above the start, as a multiple of the
// file size, each peak taken in a fresh process (a process that has read once
// reuses what it kept resident and would show no growth).
// Goal: at most 1.5x parse_value's time; peak at most 3x the file.
//
//   bench_cbom [repeats]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json/json.hpp"
#include "common/utils/host_name.hpp"
#include "common/utils/read_file.hpp"
#include "qnlscnr/scanner/cbom.hpp"

#include "../peak_memory.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string component(std::size_t i) {
    return "{\"type\":\"cryptographic-asset\",\"bom-ref\":\"crypto/algorithm/aes-128-gcm@" + std::to_string(i) +
           "\",\"name\":\"AES-128-GCM\",\"evidence\":{\"occurrences\":[{\"location\":\"src/main/java/com/example/"
           "crypto/Cipher" + std::to_string(i) + ".java\",\"line\":" + std::to_string(i % 900 + 10) +
           ",\"offset\":12,\"additionalContext\":\"javax.crypto.Cipher#getInstance\"}]},\"cryptoProperties\":{"
           "\"assetType\":\"algorithm\",\"algorithmProperties\":{\"primitive\":\"ae\",\"mode\":\"gcm\","
           "\"cryptoFunctions\":[\"keygen\",\"encrypt\",\"decrypt\"],\"classicalSecurityLevel\":128,"
           "\"nistQuantumSecurityLevel\":1},\"oid\":\"2.16.840.1.101.3.4.1.6\"}}";
}

std::string document(std::size_t n) {
    std::string out = "{\"bomFormat\":\"CycloneDX\",\"specVersion\":\"1.6\",\"metadata\":{\"properties\":["
                      "{\"name\":\"imageRepo\",\"value\":\"library/app\"},{\"name\":\"imageTag\",\"value\":\"1.0\"}]},"
                      "\"components\":[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        out += component(i);
    }
    return out + "]}";
}

bool read_parse(const std::string& path) {
    auto text = common::utils::read_file(path);
    if (!text) return false;
    auto v = common::json::parse_value(*text);
    return v.has_value();
}

bool read_container_cbom(const std::string& path) {
    const common::utils::FakeHostName host("bench-host");
    qnlscnr::scanner::CbomForm form =
        qnlscnr::scanner::ContainerCbom{tarvesta_models::scan_inventory::onprem::ScannedResourceImage{}};
    auto items = qnlscnr::scanner::read_cbom_file(path, form, host);
    return items.has_value();
}

// Best time of `repeats` reads, in ms.
template <class F>
double best_ms(const std::string& path, int repeats, F read) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto a = Clock::now();
        if (!read(path)) std::abort();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    return best;
}

// In a fresh process: KiB of resident memory one read adds at its peak.
int peak_child(const std::string& reader, const std::string& path) {
    bench::reset_peak();
    const long before = bench::status_kib("VmRSS:");
    if (!(reader == "parse" ? read_parse(path) : read_container_cbom(path))) return 1;
    std::printf("%ld\n", bench::status_kib("VmHWM:") - before);
    return 0;
}

double peak_ratio(const char* self, const char* reader, const std::string& path, double file_bytes) {
    const std::string command = std::string("'") + self + "' --peak " + reader + " '" + path + "'";
    FILE* p = ::popen(command.c_str(), "r");
    long kib = -1;
    if (!p || std::fscanf(p, "%ld", &kib) != 1) kib = -1;
    if (p && ::pclose(p) != 0) kib = -1;
    if (kib < 0) {
        std::fprintf(stderr, "the %s read of %s failed\n", reader, path.c_str());
        std::exit(1);
    }
    return static_cast<double>(kib) * 1024.0 / file_bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return peak_child(argv[2], argv[3]);
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    const auto dir = std::filesystem::temp_directory_path() / ("qnl-bench-cbom-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::printf("%10s %10s %12s %12s %8s %12s %12s\n", "components", "MB", "parse ms", "read_cbom ms", "ratio",
                "parse peak", "cbom peak");
    for (const std::size_t n : {1000u, 10000u, 100000u}) {
        const std::string path = (dir / ("cbom-" + std::to_string(n) + ".json")).string();
        {
            const std::string text = document(n);
            std::ofstream(path, std::ios::binary) << text;
        }
        const double bytes = static_cast<double>(std::filesystem::file_size(path));
        const double parse_ms = best_ms(path, repeats, read_parse);
        const double cbom_ms = best_ms(path, repeats, read_container_cbom);
        const double parse_peak = peak_ratio(argv[0], "parse", path, bytes);
        const double cbom_peak = peak_ratio(argv[0], "cbom", path, bytes);
        std::printf("%10zu %10.1f %12.2f %12.2f %7.2fx %11.2fx %11.2fx\n", n, bytes / 1e6, parse_ms, cbom_ms,
                    cbom_ms / parse_ms, parse_peak, cbom_peak);
    }
    std::printf("goals: read_cbom at most 1.5x parse_value's time; its peak at most 3x the file\n");
    std::filesystem::remove_all(dir);
    return 0;
}
