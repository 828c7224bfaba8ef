// Any input: parse and merge must end with a tree or an error, quickly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/yaml/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A small budget keeps each run short; the limit logic is the same.
    common::yaml::ParseLimits limits;
    limits.max_alias_nodes = 100'000;
    auto root = common::yaml::parse(text, limits);
    if (root) (void)common::yaml::resolve_merge_keys(std::move(root).value());
    return 0;
}
