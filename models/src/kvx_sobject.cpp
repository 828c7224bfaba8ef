#include "tarvesta_models/scan_inventory/kvx/kvx_sobject.hpp"

namespace tarvesta_models::scan_inventory::kvx {

namespace {

template <class E>
std::string_view name_of(E v) {
    return common::json::meta_of<E>.names[static_cast<std::size_t>(v)];
}

constexpr std::string_view oracle_tde_prefix = "ORACLE.TDE.HSM.MK";

}  // namespace

std::string_view to_string(KvxSobjectState v) { return name_of(v); }
std::string_view to_string(KvxSobjectType v) { return name_of(v); }
std::string_view to_string(KvxSobjectEllipticCurve v) { return name_of(v); }
std::string_view to_string(KvxZrbConfigType v) { return name_of(v); }

std::optional<std::string> extract_oracle_tde_mk_id(std::string_view name) {
    if (!name.starts_with(oracle_tde_prefix)) return std::nullopt;
    const std::string_view token = name.substr(0, name.find(' '));
    const std::size_t dot = token.rfind('.');
    return std::string(dot == std::string_view::npos ? token : token.substr(dot + 1));
}

std::vector<KvxSobjectKeyOperations> read_key_operations(std::string_view json) {
    auto read = common::json::read_plain<std::vector<KvxSobjectKeyOperations>>(json);
    if (!read) return {};
    return std::move(read).value();
}

}  // namespace tarvesta_models::scan_inventory::kvx
