/*
 * Pops one OpenSSL error code, discards the rest, then formats it.
 */
#include "common/text/openssl_error.hpp"

#include <openssl/err.h>

namespace common::text {

std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS library error";
    char buf[256];
    // Longer text is cut to fit, still NUL-terminated.
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

}  // namespace common::text
