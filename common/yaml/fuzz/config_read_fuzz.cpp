// Any input: the configuration reader (both layouts) ends with a configuration
// or an error, without a crash or a leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qnlscnr/config/config.hpp"
#include "config/read_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The reader's diagnostic lines would flood the fuzzer's output.
    auto config = qnlscnr::config::detail::read_config_text(text, [](std::string_view) {});
    if (config) {
        const auto copy = config->clone();
        for (const auto& c : copy.connections) (void)c.connection_id();
        if (copy.ostra.proxy) (void)copy.ostra.proxy->validate_proxy_config();
    }
    return 0;
}
