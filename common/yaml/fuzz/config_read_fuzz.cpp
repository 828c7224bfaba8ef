// Any input: the configuration reader (both layouts) ends with a configuration
// or an error, without a crash or a leak.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "qnlscnr/config/config.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader's diagnostic lines would flood the fuzzer's output.
    if (!std::freopen("/dev/null", "w", stderr)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = qnlscnr::config::Config::from_str(text);
    if (config) {
        const auto copy = config->clone();
        for (const auto& c : copy.connections) (void)c.connection_id();
        if (copy.ostra.proxy) (void)copy.ostra.proxy->validate_proxy_config();
    }
    return 0;
}
