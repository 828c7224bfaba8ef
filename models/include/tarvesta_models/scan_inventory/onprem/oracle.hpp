/*
 * Models an Oracle encryption key, an entry that pairs a key id with its use, and the states of a
 * wallet. The entry and the wallet status are not members of the key record; each has its own JSON
 * description and can be used alone. The key record takes its status, category, algorithm and
 * rotation types from the key namespace and its source type from the enclosing one.
 */
#pragma once
// What the Oracle scanner reports besides its wallets: the wallets' key
// details and status, and the master keys.

#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.hpp"
#include "model_types/json.hpp"
#include "model_types/time.hpp"
#include "tarvesta_models/scan_inventory/onprem/key.hpp"

namespace tarvesta_models::scan_inventory::onprem::oracle {

using onprem::as_str;

// Has the same two names as the SQL Server enumeration but is a separate type, and the two don't
// convert to each other implicitly.
enum class OnPremOracleDatabaseEncryptionKeyUse { tde, column_level };

constexpr auto json_meta(common::json::Tag<OnPremOracleDatabaseEncryptionKeyUse>) {
    return common::json::enumeration<OnPremOracleDatabaseEncryptionKeyUse>("OnPremOracleDatabaseEncryptionKeyUse",
                                                                           "tde", "column_level");
}

enum class OnPremOracleDatabaseEncryptionWalletStatus {
    valid,
    expired,
    unavailable,
    closed,
    // A wallet that is open may also be reported by either of the next two values, so a test for
    // open alone misses them.
    open,
    open_no_master_key,
    open_unknown_master_key_status,
    undefined,
};

constexpr auto json_meta(common::json::Tag<OnPremOracleDatabaseEncryptionWalletStatus>) {
    // The names keep the enumerators' order for as_str: open_no_master_key is 5, and names[5] is
    // its text.
    return common::json::enumeration<OnPremOracleDatabaseEncryptionWalletStatus>(
        "OnPremOracleDatabaseEncryptionWalletStatus", "valid", "expired", "unavailable", "closed", "open",
        "open_no_master_key", "open_unknown_master_key_status", "undefined");
}

struct OnPremOracleDatabaseEncryptionKeyDetails {
    // Refers to a key by id only, without checking that such a key record exists.
    std::string encryption_key_id;
    OnPremOracleDatabaseEncryptionKeyUse encryption_key_use = OnPremOracleDatabaseEncryptionKeyUse::tde;
    friend bool operator==(const OnPremOracleDatabaseEncryptionKeyDetails&,
                           const OnPremOracleDatabaseEncryptionKeyDetails&) = default;
};

constexpr auto json_meta(common::json::Tag<OnPremOracleDatabaseEncryptionKeyDetails>) {
    using namespace common::json;
    using D = OnPremOracleDatabaseEncryptionKeyDetails;
    return record<D>("OnPremOracleDatabaseEncryptionKeyDetails", field("encryption_key_id", &D::encryption_key_id),
                     field("encryption_key_use", &D::encryption_key_use));
}

// The "oracle_database_encryption_key" result item.
struct OnPremOracleDatabaseEncryptionKey {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> version;
    key::OnPremKeyStatus status = key::OnPremKeyStatus::valid;
    // Creation and activation times are plain values here, so the type can't express that one is
    // missing; of the three times only expires_at can be absent.
    model_types::time::Time created_at;
    model_types::time::Time activated_at;
    std::optional<model_types::time::Time> expires_at;
    OnPremKeySource key_source = OnPremKeySource::other;
    // Starts as master_key, where the SQL Server record starts as data_encryption_key, so code
    // that fills both can't rely on one shared default.
    key::OnPremKeyCategory key_category = key::OnPremKeyCategory::master_key;
    key::OnPremEncryptionAlgorithm encryption_algorithm = key::OnPremEncryptionAlgorithm::unknown;
    key::OnPremKeyRotationStatus key_rotation_status;
    // Takes part in the comparison, so the same key reported under two connections gives two
    // unequal records.
    std::string connection_id;
    friend bool operator==(const OnPremOracleDatabaseEncryptionKey&, const OnPremOracleDatabaseEncryptionKey&) = default;
};

constexpr auto json_meta(common::json::Tag<OnPremOracleDatabaseEncryptionKey>) {
    using namespace common::json;
    using K = OnPremOracleDatabaseEncryptionKey;
    return record<K>("OnPremOracleDatabaseEncryptionKey", field("id", &K::id), field("name", &K::name),
                     field("version", &K::version), field("status", &K::status), field("created_at", &K::created_at),
                     field("activated_at", &K::activated_at), field("expires_at", &K::expires_at),
                     field("key_source", &K::key_source), field("key_category", &K::key_category),
                     field("encryption_algorithm", &K::encryption_algorithm),
                     field("key_rotation_status", &K::key_rotation_status),
                     field("connection_id", &K::connection_id));
}

}  // namespace tarvesta_models::scan_inventory::onprem::oracle
