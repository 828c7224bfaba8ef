#include "records.hpp"

#include "described.hpp"
#include "sections.hpp"

#include <map>
#include <unordered_map>

namespace qnlscnr::config::detail {

namespace {

template <class T>
common::Result<std::optional<T>> optional_field(const Node* node, auto&& read) {
    if (absent(node)) return std::optional<T>();
    auto r = read(*node);
    if (!r) return common::make_unexpected(std::move(r).error());
    return std::optional<T>(std::move(r).value());
}

// ---- platform credential ----


common::Result<const Node*> read_list(const Node& node, const Path& path) {
    if (!node.is_sequence()) return common::make_unexpected(invalid_type(path, node, "a sequence"));
    return &node;
}

// ---- connection forms ----

constexpr FieldSpec kOnPremFields[] = {{"connection_id"}, {"credential"}, {"databases", true},
                                       {"code_repos", true}, {"container_images", true},
                                       {"fs_accumulator", true, "accumulator"}};

struct Common {
    common::text::Uuid connection_id;
    OstraConnectionCredential credential;
};

common::Result<Common> read_common(const std::vector<const Node*>& f, const FieldSpec* specs, const Node& node,
                                   const Path& path) {
    CONFIG_TRY(id_node, required(f, 0, specs, path, node));
    CONFIG_TRY(cred_node, required(f, 1, specs, path, node));
    CONFIG_TRY(id, read_uuid(*id_node, Mode::buffered, path.key("connection_id")));
    CONFIG_TRY(cred, read_ostra_credential(*cred_node, path.key("credential")));
    return Common{id, std::move(cred)};
}

common::Result<OstraKvxConnectionConfig> read_kvx_entry(const Node& node, const Path& path) {
    return read_described<OstraKvxConnectionConfig>(node, path);
}

common::Result<OstraClmConnectionConfig> read_clm_entry(const Node& node, const Path& path) {
    return read_described<OstraClmConnectionConfig>(node, path);
}

common::Result<OstraOnPremConnectionConfig> read_onprem_entry(const Node& node, const Path& path) {
    CONFIG_TRY(f, read_fields(node, Mode::buffered, path, RecordShape{"struct OstraOnPremConnectionConfig", kOnPremFields}));
    CONFIG_TRY(c, read_common(f, kOnPremFields, node, path));
    OstraOnPremConnectionConfig entry{c.connection_id, std::move(c.credential), {}, {}, {}, std::nullopt};
    if (f[2]) {
        CONFIG_TRY(dbs, read_databases(*f[2], Mode::buffered, path.key("databases")));
        entry.databases = std::move(dbs);
    }
    if (f[3]) {
        CONFIG_TRY(repos, read_described<std::vector<CodeRepoConfig>>(*f[3], path.key("code_repos")));
        entry.code_repos = std::move(repos);
    }
    if (f[4]) {
        CONFIG_TRY(images, read_container_images(*f[4], path.key("container_images")));
        entry.container_images = std::move(images);
    }
    CONFIG_TRY(acc, optional_field<AccumulatorConfigs>(f[5], [&](const Node& n) { return read_accumulator(n, Mode::buffered, path.key("fs_accumulator")); }));
    entry.fs_accumulator = std::move(acc);
    return entry;
}

bool has_string_key(const Node& node, std::string_view key) {
    if (!node.is_mapping()) return false;
    for (const auto& [k, v] : node.entries())
        if (k.is_scalar() && k.typed().type == common::yaml::TypedScalar::Type::string && k.text() == key) return true;
    return false;
}

// ---- top level ----

constexpr FieldSpec kConfigFields[] = {{"ostra"}, {"log", true}, {"connections", true}};

common::Result<OstraConfig> read_ostra(const Node& node, const Path& path) {
    return read_described<OstraConfig>(node, path, Mode::direct);
}

common::Result<OstraLogConfig> read_log(const Node& node, const Path& path) {
    return read_described<OstraLogConfig>(node, path, Mode::direct);
}

}  // namespace

common::Result<ProxyConfig> read_proxy(const Node& node, Mode mode, const Path& path) {
    return read_described<ProxyConfig>(node, path, mode);
}

common::Result<OstraConnectionCredential> read_ostra_credential(const Node& node, const Path& path) {
    return read_described<OstraConnectionCredential>(node, path);
}

common::Result<std::vector<DatabaseConfig>> read_databases(const Node& node, Mode mode, const Path& path) {
    return read_described<std::vector<DatabaseConfig>>(node, path, mode);
}

common::Result<AccumulatorConfigs> read_accumulator(const Node& node, Mode mode, const Path& path) {
    return AccumulatorConfigs::from_yaml(node, {path.text(), mode == Mode::buffered});
}

common::Result<OstraConnectionConfig> read_connection(const Node& node, const Path& path) {
    // A `kvx` or `clm` key decides the form, so a fault in that section is
    // reported rather than turning the entry into an on-premises one.
    if (has_string_key(node, "kvx")) {
        CONFIG_TRY(e, read_kvx_entry(node, path));
        return OstraConnectionConfig(std::move(e));
    }
    if (has_string_key(node, "clm")) {
        CONFIG_TRY(e, read_clm_entry(node, path));
        return OstraConnectionConfig(std::move(e));
    }
    if (node.is_sequence()) {
        if (auto e = read_kvx_entry(node, path)) return OstraConnectionConfig(std::move(e).value());
        if (auto e = read_clm_entry(node, path)) return OstraConnectionConfig(std::move(e).value());
    }
    if (auto e = read_onprem_entry(node, path)) return OstraConnectionConfig(std::move(e).value());
    return common::make_unexpected(error_at(path, "data did not match any variant of untagged enum OstraConnectionConfig", node));
}

common::Result<Config> read_config(const Node& root) {
    const Path top;
    CONFIG_TRY(f, read_fields(root, Mode::direct, top, RecordShape{"struct Config", kConfigFields}));
    CONFIG_TRY(ostra_node, required(f, 0, kConfigFields, top, root));
    Config config;
    CONFIG_TRY(ostra, read_ostra(*ostra_node, top.key("ostra")));
    config.ostra = std::move(ostra);
    if (f[1]) {
        CONFIG_TRY(log, read_log(*f[1], top.key("log")));
        config.log = std::move(log);
    }
    if (f[2]) {
        const Path p = top.key("connections");
        CONFIG_TRY(list, read_list(*f[2], p));
        for (std::size_t i = 0; i < list->items().size(); ++i) {
            CONFIG_TRY(c, read_connection(list->items()[i], p.index(i)));
            config.connections.push_back(std::move(c));
        }
    }
    return config;
}

void finish(Config& config) {
    std::vector<OstraConnectionConfig> unique;
    std::unordered_map<common::text::Uuid, std::size_t> index;
    for (auto& c : config.connections) {
        auto [it, inserted] = index.emplace(c.connection_id(), unique.size());
        if (inserted)
            unique.push_back(std::move(c));
        else
            unique[it->second] = std::move(c);
    }
    for (auto& c : unique)
        if (auto* onprem = std::get_if<OstraOnPremConnectionConfig>(&c.get())) onprem->normalize();
    config.connections = std::move(unique);
}

}  // namespace qnlscnr::config::detail
