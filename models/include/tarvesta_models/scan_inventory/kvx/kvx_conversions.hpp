#pragma once
// The KVX inventory record's values taken from the key-management API's.

#include "korbo/api_model/generated/sobject.hpp"
#include "korbo/api_model/generated/vocabulary.hpp"
#include "tarvesta_models/scan_inventory/kvx/kvx_sobject.hpp"

namespace tarvesta_models::scan_inventory::kvx {

// Types the platform has no name for (SLIP10, XMSS, MLDSA, MLKEM) are "other".
KvxSobjectType to_kvx_sobject_type(korbo::api_model::generated::ObjectType type);
KvxSobjectEllipticCurve to_kvx_elliptic_curve(korbo::api_model::generated::EllipticCurve curve);

// The record of a listed object; cannot fail. The group's name and key
// stores are left for the scan, which looks the group up.
KvxSobject to_kvx_sobject(korbo::api_model::generated::Sobject object);

}  // namespace tarvesta_models::scan_inventory::kvx
