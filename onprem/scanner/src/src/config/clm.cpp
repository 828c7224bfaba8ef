#include "sections.hpp"

namespace qnlscnr::config::detail {

namespace {

using tarvesta_models::scan_inventory::clm::ClmProvider;

constexpr FieldSpec kClmFields[] = {{"url"}, {"provider"}, {"credential"}};
// client_id may be left off the end of the sequence form.
constexpr FieldSpec kSecretFields[] = {{"username"}, {"password"}, {"client_id", true}};
constexpr VariantSpec kClmCredentialVariants[] = {
    {"secret", "struct variant ScannerClmProviderCredential::Secret", kSecretFields},
};
// In the order of ClmProvider's values.
constexpr std::string_view kProviders[] = {"venafi", "app_view_x", "keyfactor"};

}  // namespace

common::Result<ClmConfig> read_clm(const Node& node, const Path& path) {
    CONFIG_TRY(f, read_fields(node, Mode::buffered, path, RecordShape{"struct ClmConfig", kClmFields}));
    for (std::size_t i = 0; i < 3; ++i)
        if (!f[i]) return common::make_unexpected(missing_field(path, kClmFields[i].name, node));
    CONFIG_TRY(url, read_text(*f[0], Mode::buffered, path.key("url")));
    CONFIG_TRY(provider, read_enum(*f[1], Mode::buffered, path.key("provider"), kProviders));

    const Path cp = path.key("credential");
    CONFIG_TRY(t, read_tagged(*f[2], cp, UnionShape{"ScannerClmProviderCredential", kClmCredentialVariants}));
    CONFIG_TRY(username, read_config_value(*t.fields[0], cp.key("username")));
    CONFIG_TRY(password, read_config_value(*t.fields[1], cp.key("password")));
    std::optional<ConfigValue> client_id;
    if (!absent(t.fields[2])) {
        CONFIG_TRY(id, read_config_value(*t.fields[2], cp.key("client_id")));
        client_id = std::move(id);
    }
    return ClmConfig{std::move(url), static_cast<ClmProvider>(provider),
                     ScannerClmProviderCredential(
                         ScannerClmProviderCredential::Secret{std::move(username), std::move(password), std::move(client_id)})};
}

}  // namespace qnlscnr::config::detail
