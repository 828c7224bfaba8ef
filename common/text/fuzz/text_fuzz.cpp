// Outside text through the UTF-8, Base64, UUID, quoting and float helpers, with the
// properties that must hold for any input.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/text/base64.hpp"
#include "common/text/debug.hpp"
#include "common/text/float_format.hpp"
#include "common/text/utf8.hpp"
#include "common/text/uuid.hpp"

namespace {

// Aborting turns a broken property into a crash, which is how libFuzzer learns that an input
// failed. Unlike assert, it stays active when NDEBUG is defined.
void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace common::text;
    const std::string_view in(reinterpret_cast<const char*>(data), size);

    const auto err = validate_utf8(in);
    const std::string lossy = decode_utf8_lossy(in);
    check(is_valid_utf8(lossy));
    // Lossy decoding may change the text only when it is invalid. Input that already contains
    // U+FFFD is valid and must come back unchanged.
    check(!err == (lossy == in));
    if (err) check(err->valid_up_to < in.size() && is_valid_utf8(in.substr(0, err->valid_up_to)));

    const std::string quoted = debug_quote(in);
    // The size test keeps a lone quotation mark from counting as both the opening and the closing
    // one.
    check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
    check(is_valid_utf8(quoted));

    if (auto u = Uuid::parse(in)) {
        // Several spellings parse to one UUID, so the round trip compares values, not texts.
        auto again = Uuid::parse(u->to_string());
        check(again && *again == *u);
    } else {
        check(!u.error().message().empty());
    }

    // Decoded bytes are compared because different texts, padded or not, can decode to the same
    // bytes.
    if (auto b = base64_decode_strict(in)) check(base64_decode_strict(base64_encode(*b)) == b);
    if (auto b = base64_decode_lenient(in)) check(base64_decode_lenient(base64_encode(*b, Base64Alphabet::UrlSafe)) == b);
    if (auto b = base64_decode_setting(in)) {
        auto again = base64_decode_setting(base64_encode(*b, Base64Alphabet::Standard, false));
        check(again && *again == *b);
    }
    if (size >= sizeof(double)) {
        double d;
        std::memcpy(&d, data, sizeof d);
        // NaN never equals itself, so the equality tests below need finite values.
        if (std::isfinite(d)) {
            check(std::strtod(format_float_plain(d).c_str(), nullptr) == d);
            check(std::strtod(format_float_exponent(d).c_str(), nullptr) == d);
        }
    }
    return 0;
}
