// A build whose `start` succeeds after saying which file it was loaded from
// and which path it was given.

#include <dlfcn.h>

#include <cstdio>

#include "qnlscnr/entry/abi.h"

extern "C" __attribute__((visibility("default"))) QnlError* start(const char* config_path) {
    Dl_info info{};
    ::dladdr(reinterpret_cast<void*>(&start), &info);
    std::printf("started %s with %s\n", info.dli_fname, config_path);
    std::fflush(stdout);
    return nullptr;
}
