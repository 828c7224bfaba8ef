// read_cbom (container form) at 10^3, 10^4 and 10^5 components against a
// plain parse_value of the same file, in the same run: time per read and peak
// resident memory above the start, as a multiple of the file size.
// Goal: at most 1.5x parse_value's time; peak at most 3x the file.
//
//   bench_cbom [repeats]

#include <unistd.h>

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

struct Figure {
    double ms = 0;
    double peak_ratio = 0;
};

template <class F>
Figure measure(const std::string& path, double file_bytes, int repeats, F read) {
    Figure f;
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        bench::reset_peak();
        const long before = bench::status_kib("VmRSS:");
        const auto a = Clock::now();
        if (!read(path)) std::abort();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - a).count();
        const long peak = bench::status_kib("VmHWM:");
        best = std::min(best, ms);
        f.peak_ratio = std::max(f.peak_ratio, static_cast<double>(peak - before) * 1024.0 / file_bytes);
    }
    f.ms = best;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
    const auto dir = std::filesystem::temp_directory_path() / ("qnl-bench-cbom-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const common::utils::FakeHostName host("bench-host");
    std::printf("%10s %10s %12s %12s %8s %12s %12s\n", "components", "MB", "parse ms", "read_cbom ms", "ratio",
                "parse peak", "cbom peak");
    for (const std::size_t n : {1000u, 10000u, 100000u}) {
        const std::string path = (dir / ("cbom-" + std::to_string(n) + ".json")).string();
        {
            const std::string text = document(n);
            std::ofstream(path, std::ios::binary) << text;
        }
        const double bytes = static_cast<double>(std::filesystem::file_size(path));
        const Figure parse = measure(path, bytes, repeats, [](const std::string& p) {
            auto text = common::utils::read_file(p);
            if (!text) return false;
            auto v = common::json::parse_value(*text);
            return v.has_value();
        });
        const Figure cbom = measure(path, bytes, repeats, [&host](const std::string& p) {
            qnlscnr::scanner::CbomForm form =
                qnlscnr::scanner::ContainerCbom{tarvesta_models::scan_inventory::onprem::ScannedResourceImage{}};
            auto items = qnlscnr::scanner::read_cbom_file(p, form, host);
            return items.has_value();
        });
        std::printf("%10zu %10.1f %12.2f %12.2f %7.2fx %11.2fx %11.2fx\n", n, bytes / 1e6, parse.ms, cbom.ms,
                    cbom.ms / parse.ms, parse.peak_ratio, cbom.peak_ratio);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
