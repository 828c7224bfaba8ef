#include "qnlscnr/config/deprecated.hpp"

#include "common/yaml/parse.hpp"
#include "records.hpp"

namespace qnlscnr::config {

namespace detail {

namespace {

constexpr FieldSpec kLegacyFields[] = {{"quintrel"}, {"databases", true}, {"fs_accumulator", true}};
constexpr FieldSpec kQuintrelFields[] = {{"url"}, {"connection_id"}, {"credential"}};

common::Result<deprecated::QuintrelConfig> read_quintrel(const Node& node, const Path& path) {
    CONFIG_TRY(f, read_fields(node, Mode::direct, path, RecordShape{"struct QuintrelConfig", kQuintrelFields}));
    for (std::size_t i = 0; i < 3; ++i)
        if (!f[i]) return common::make_unexpected(missing_field(path, kQuintrelFields[i].name, node));
    CONFIG_TRY(url, read_text(*f[0], Mode::direct, path.key("url")));
    CONFIG_TRY(id, read_uuid(*f[1], Mode::direct, path.key("connection_id")));
    CONFIG_TRY(cred, read_ostra_credential(*f[2], path.key("credential")));
    return deprecated::QuintrelConfig{std::move(url), id, std::move(cred)};
}

}  // namespace

common::Result<deprecated::Config> read_legacy(const Node& root) {
    const Path top;
    CONFIG_TRY(f, read_fields(root, Mode::direct, top, RecordShape{"struct Config", kLegacyFields}));
    if (!f[0]) return common::make_unexpected(missing_field(top, "quintrel", root));
    CONFIG_TRY(quintrel, read_quintrel(*f[0], top.key("quintrel")));
    deprecated::Config legacy{std::move(quintrel), {}, std::nullopt};
    if (f[1]) {
        CONFIG_TRY(dbs, read_databases(*f[1], Mode::direct, top.key("databases")));
        legacy.databases = std::move(dbs);
    }
    if (!absent(f[2])) {
        CONFIG_TRY(acc, read_accumulator(*f[2], Mode::direct, top.key("fs_accumulator")));
        legacy.fs_accumulator = std::move(acc);
    }
    return legacy;
}

}  // namespace detail

namespace deprecated {

common::Result<Config> Config::from_str(std::string_view text) {
    auto root = common::yaml::parse(text);
    if (!root) return common::make_unexpected(std::move(root).error());
    return detail::read_legacy(*root);
}

qnlscnr::config::Config Config::into_config() && {
    qnlscnr::config::Config out;
    out.ostra.url = std::move(quintrel.url);
    out.ostra.region = OstraRegion::european_union;
    OstraOnPremConnectionConfig entry{quintrel.connection_id, std::move(quintrel.credential), std::move(databases),
                                      {}, {}, std::move(fs_accumulator)};
    out.connections.emplace_back(std::move(entry));
    return out;
}

}  // namespace deprecated

}  // namespace qnlscnr::config
