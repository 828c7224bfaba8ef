#pragma once
// The `fs_accumulator` section of an on-premises connection. Only `enabled`
// is interpreted here; the server and datastore settings are kept as written
// until the accumulator reads them with its own defaults.

#include <optional>
#include <string_view>

#include "common/utils/result.hpp"
#include "common/yaml/node.hpp"

namespace fs_accumulator_server_lib::configs::accumulator_config {

// Absent `section`: the server defaults.
struct HttpsServerConfigs {
    std::optional<common::yaml::Node> section;
};

// Absent `section`: the datastore defaults.
struct DatastoreConfigs {
    std::optional<common::yaml::Node> section;
};

struct ReadOptions {
    // Prefixes error texts ("fs_accumulator.enabled: ...").
    std::string_view path;
    // Inside a connection entry a key may be the field's position.
    bool index_keys = false;
};

struct AccumulatorConfigs {
    bool enabled = false;
    HttpsServerConfigs server_configs;
    DatastoreConfigs datastore_configs;

    // A mapping, or a sequence of the three values in key order. Unknown
    // keys are ignored; a repeated key, a non-boolean `enabled` or a
    // settings value that is not a record is refused.
    static common::Result<AccumulatorConfigs> from_yaml(const common::yaml::Node& node, const ReadOptions& options = {});

    AccumulatorConfigs clone() const { return *this; }
};

}  // namespace fs_accumulator_server_lib::configs::accumulator_config
