// A server's answers before a session exists, of any shape: the pre-login
// answer and the login answer end with a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/tds/decoder.hpp"
#include "common/tds/prelogin.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto answer = common::tds::parse_prelogin_answer(bytes)) {
        if (answer->nonce && answer->nonce->size() != 32) __builtin_trap();
    } else if (answer.error().text().empty()) {
        __builtin_trap();
    }
    // The login answer is decoded as the client decodes it: rows checked, not kept.
    auto login = common::tds::decode_tokens(bytes, false);
    if (login.error && login.error->text().empty()) __builtin_trap();
    return 0;
}
