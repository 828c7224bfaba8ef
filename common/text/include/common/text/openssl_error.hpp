#pragma once
// Display text of the TLS library's error.

#include <string>

namespace common::text {

// The earliest error queued for this thread in the library's own words
// ("error:0480006C:PEM routines::no start line"), or "unknown TLS library
// error" when none is queued. Clears the thread's queue.
std::string openssl_error_text();

}  // namespace common::text
