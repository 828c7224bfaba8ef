#pragma once
// The server's answer to the pre-login message. Pure, so that it can be
// tested and fuzzed alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/tds/error.hpp"
#include "common/utils/result.hpp"

namespace common::tds {

struct PreloginAnswer {
    std::uint8_t encryption = 0xFF;  // 0xFF: the option was not sent
    bool fedauth_required = false;
    std::optional<std::string> nonce;  // 32 bytes when sent
};

// The option table of a pre-login answer's payload; a table without its
// terminator, or an option outside the payload, is a protocol error.
common::Result<PreloginAnswer, Error> parse_prelogin_answer(std::string_view payload);

}  // namespace common::tds
