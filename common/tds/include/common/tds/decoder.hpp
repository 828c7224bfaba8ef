#pragma once
// Decoding of one whole server message (a token stream): the login answer or
// the response to a batch. Pure, so that it can be tested and fuzzed alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/tds/error.hpp"
#include "common/tds/result_set.hpp"

namespace common::tds {

struct Decoded {
    // The first failure in the stream: the server's first ERROR token (the
    // rest is still read), or a malformed stream (reading stops there).
    std::optional<Error> error;
    // The failure came after the first COLMETADATA.
    bool error_after_metadata = false;
    // The failure came before the first result set's end: its rows are dropped.
    bool first_set_lost = false;
    bool saw_metadata = false;
    // The final DONE arrived.
    bool complete = false;
    // The rows of the first result set (cleared when it could not be read whole).
    ResultSet first;

    // Login answer.
    bool login_ack = false;
    bool fedauth_ack = false;
    std::optional<Route> route;
    std::optional<std::uint32_t> packet_size;
};

// `keep_rows`: store the first result set's rows (false: only check them).
Decoded decode_tokens(std::string_view message, bool keep_rows = true);

// Text helpers shared with the row conversions.
// UTF-16LE to UTF-8; an odd length or an unpaired surrogate fails.
bool utf16le_to_utf8(std::string_view bytes, std::string& out);
// Single-byte text of a collation to UTF-8: code page 1252, or UTF-8 checked.
common::Result<std::string, Error> collation_text(std::string_view bytes, std::uint32_t collation,
                                                  std::uint8_t sort_id);

}  // namespace common::tds
