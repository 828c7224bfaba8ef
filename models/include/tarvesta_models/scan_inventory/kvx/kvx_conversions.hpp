#pragma once
// The KVX inventory record's values taken from the key-management API's.

#include <map>
#include <optional>
#include <vector>

#include "common/text/uuid.hpp"
#include "korbo/api_model/generated/sobject.hpp"
#include "korbo/api_model/generated/vocabulary.hpp"
#include "korbo/api_model/generated/zrb.hpp"
#include "tarvesta_models/scan_inventory/kvx/kvx_sobject.hpp"

namespace tarvesta_models::scan_inventory::kvx {

// Types the platform has no name for (SLIP10, XMSS, MLDSA, MLKEM) are "other".
KvxSobjectType to_kvx_sobject_type(korbo::api_model::generated::ObjectType type);
KvxSobjectEllipticCurve to_kvx_elliptic_curve(korbo::api_model::generated::EllipticCurve curve);

// The record of a listed object; cannot fail. The group's name and key
// stores are left for the scan, which looks the group up.
KvxSobject to_kvx_sobject(korbo::api_model::generated::Sobject object);

// A group's external key store as the platform sees it: its kind and address
// only; none of the connection's credentials is copied. OciVault, which the
// platform has no name for, is "other"; OciVault and GcpKeyRing have no URL.
KvxZrbConfig to_kvx_zrb_config(const korbo::api_model::generated::ZrbConfig& config);
// In the order of the map's keys, so the records are the same at every scan.
std::vector<KvxZrbConfig> zrb_configs_to_kvx_configs(
    const std::optional<std::map<common::text::Uuid, korbo::api_model::generated::ZrbConfig>>& zrb);

}  // namespace tarvesta_models::scan_inventory::kvx
