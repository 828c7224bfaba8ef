#pragma once
// The `fs_accumulator` section of an on-premises connection. Only `enabled`
// is interpreted here; the server and datastore settings are kept as written
// until the accumulator reads them with its own defaults.

#include <optional>
#include <string_view>

#include "common/json/json.hpp"
#include "common/utils/result.hpp"
#include "common/yaml/node.hpp"

namespace fs_accumulator_server_lib::configs::accumulator_config {

// Absent `section`: the server defaults.
struct HttpsServerConfigs {
    std::optional<common::json::Value> section;
};

// Absent `section`: the datastore defaults.
struct DatastoreConfigs {
    std::optional<common::json::Value> section;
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

constexpr auto json_meta(common::json::Tag<AccumulatorConfigs>) {
    using namespace common::json;
    using A = AccumulatorConfigs;
    return record<A>("AccumulatorConfigs", field("enabled", &A::enabled).defaulted(),
                     field("server_configs", &A::server_configs).defaulted(),
                     field("datastore_configs", &A::datastore_configs).defaulted());
}

namespace detail {
// A settings record kept whole, as written, for its reader.
template <class S>
struct SettingsCodec {
    template <class Src>
    static bool read(Src& src, S& out, std::string_view expecting) {
        if constexpr (!Src::buffered) {
            return src.fail_value("the settings are read from YAML only");
        } else {
            const auto kind = src.current().kind();
            if (kind != common::json::Value::Kind::object && kind != common::json::Value::Kind::array)
                return src.fail_expecting(expecting);
            out.section.emplace();
            return src.buffer(*out.section);
        }
    }
};
}  // namespace detail

}  // namespace fs_accumulator_server_lib::configs::accumulator_config

template <>
struct common::json::Codec<fs_accumulator_server_lib::configs::accumulator_config::HttpsServerConfigs> {
    template <class Src>
    static bool read(Src& src, fs_accumulator_server_lib::configs::accumulator_config::HttpsServerConfigs& out) {
        return fs_accumulator_server_lib::configs::accumulator_config::detail::SettingsCodec<
            fs_accumulator_server_lib::configs::accumulator_config::HttpsServerConfigs>::read(src, out,
                                                                                          "struct HttpsServerConfigs");
    }
};
template <>
struct common::json::Codec<fs_accumulator_server_lib::configs::accumulator_config::DatastoreConfigs> {
    template <class Src>
    static bool read(Src& src, fs_accumulator_server_lib::configs::accumulator_config::DatastoreConfigs& out) {
        return fs_accumulator_server_lib::configs::accumulator_config::detail::SettingsCodec<
            fs_accumulator_server_lib::configs::accumulator_config::DatastoreConfigs>::read(src, out,
                                                                                        "struct DatastoreConfigs");
    }
};
