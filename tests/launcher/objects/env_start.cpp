// A build that says what GNUTLS_NO_IMPLICIT_INIT held while it was loaded
// (its constructors run then, as the TLS libraries' do) and when `start` ran.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qnlscnr/entry/abi.h"

namespace {

std::string seen(const char* value) { return value != nullptr ? std::string("\"") + value + "\"" : "unset"; }

const std::string at_load = seen(std::getenv("GNUTLS_NO_IMPLICIT_INIT"));

}  // namespace

extern "C" __attribute__((visibility("default"))) QnlError* start(const char*) {
    std::printf("loaded with %s, started with %s\n", at_load.c_str(), seen(std::getenv("GNUTLS_NO_IMPLICIT_INIT")).c_str());
    std::fflush(stdout);
    return nullptr;
}
