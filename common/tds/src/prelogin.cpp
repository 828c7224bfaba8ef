/*
 * Walks the option table at the front of a pre-login answer and copies out the options it knows.
 * An entry is five bytes: a token, then a big-endian offset and length, with the offset counted
 * from the start of the packet.
 */
#include "common/tds/prelogin.hpp"

namespace common::tds {

common::Result<PreloginAnswer, Error> parse_prelogin_answer(std::string_view p) {
    PreloginAnswer a;
    std::size_t i = 0;
    for (;;) {
        if (i >= p.size()) return common::make_unexpected(Error::protocol("pre-login answer without terminator"));
        const auto token = static_cast<std::uint8_t>(p[i]);
        if (token == 0xFF) break;
        if (i + 5 > p.size()) return common::make_unexpected(Error::protocol("pre-login option table cut short"));
        const std::size_t offset = static_cast<std::uint8_t>(p[i + 1]) << 8 | static_cast<std::uint8_t>(p[i + 2]);
        const std::size_t length = static_cast<std::uint8_t>(p[i + 3]) << 8 | static_cast<std::uint8_t>(p[i + 4]);
        // Checking the offset first keeps the subtraction from wrapping. In a 6-byte packet,
        // offset 64 is refused here, even for an unknown token.
        if (offset > p.size() || length > p.size() - offset)
            return common::make_unexpected(Error::protocol("pre-login option outside the packet"));
        const auto value = p.substr(offset, length);
        if (token == 0x01 && length >= 1) a.encryption = static_cast<std::uint8_t>(value[0]);
        if (token == 0x06 && length >= 1) a.fedauth_required = value[0] != 0;
        if (token == 0x07 && length == 32) a.nonce = std::string(value);
        i += 5;
    }
    return a;
}

}  // namespace common::tds
