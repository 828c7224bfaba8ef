// Server bytes of any shape: decoding ends with rows or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/tds/decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto d = common::tds::decode_tokens(bytes);
    // Reading every cell exercises the conversions too.
    for (std::size_t r = 0; r < d.first.size(); ++r) {
        for (const auto& c : d.first.columns()) {
            auto row = d.first.row(r);
            (void)row.text(c.name);
            (void)row.i32(c.name);
            (void)row.datetime(c.name);
            (void)row.binary(c.name);
        }
    }
    return 0;
}
