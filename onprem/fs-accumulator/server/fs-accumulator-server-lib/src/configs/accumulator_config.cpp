#include "fs_accumulator_server_lib/configs/accumulator_config.hpp"

#include "common/yaml/json_value.hpp"

namespace fs_accumulator_server_lib::configs::accumulator_config {

common::Result<AccumulatorConfigs> AccumulatorConfigs::from_yaml(const common::yaml::Node& node,
                                                                 const ReadOptions& options) {
    auto value = common::yaml::to_json_value(node);
    if (!value) return common::make_unexpected(std::move(value).error());
    common::json::BufferedOptions o;
    // Outside a connection entry keys are names only.
    o.direct_plain_scalars = !options.index_keys;
    o.positions = true;
    o.track_path = true;
    o.secret = true;
    auto read = common::json::read_buffered<AccumulatorConfigs>(*value, o);
    if (!read) return common::fail(read.error().text_under(options.path));
    return std::move(read).value();
}

}  // namespace fs_accumulator_server_lib::configs::accumulator_config
