#pragma once
// Resident memory of the benchmark process, for peak figures: reset the peak
// to the current size, run, then read the peak.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

// A "VmRSS:"-style field of /proc/self/status, in KiB.
inline long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// Resets VmHWM to the current resident size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench
