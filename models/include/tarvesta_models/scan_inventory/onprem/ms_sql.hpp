/*
 * Models two kinds of result, a database with its encryption state and an encryption key. A
 * database doesn't contain its keys: it lists entries that pair a key id with the use made of that
 * key. Each struct and enumeration has a json_meta overload beside it, so a new member or
 * enumerator has to be added in both places. The defaulted comparisons take in all members of a
 * struct.
 */
#pragma once
// What the SQL Server scanner reports: databases with their encryption state
// and the keys they use, and the keys themselves.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "model_types/json.hpp"
#include "model_types/time.hpp"
#include "tarvesta_models/scan_inventory/onprem/key.hpp"

namespace tarvesta_models::scan_inventory::onprem::ms_sql {

using onprem::as_str;

// Value n stands for the server's database encryption state n.
enum class OnPremMsSqlDatabaseEncryptionStatus {
    // The number serves both as the server's state and as the index for as_str, so the order can't
    // change and no gap may appear. State 3, for example, is encrypted, and names[3] is
    // "encrypted".
    no_encryption_key,
    unencrypted,
    encryption_in_progress,
    encrypted,
    key_change_in_progress,
    decryption_in_progress,
    protection_change_in_progress,
};

constexpr auto json_meta(common::json::Tag<OnPremMsSqlDatabaseEncryptionStatus>) {
    return common::json::enumeration<OnPremMsSqlDatabaseEncryptionStatus>(
        "OnPremMsSqlDatabaseEncryptionStatus", "no_encryption_key", "unencrypted", "encryption_in_progress",
        "encrypted", "key_change_in_progress", "decryption_in_progress", "protection_change_in_progress");
}

enum class OnPremMsSqlDatabaseEncryptionKeyUse { tde, column_level };

constexpr auto json_meta(common::json::Tag<OnPremMsSqlDatabaseEncryptionKeyUse>) {
    return common::json::enumeration<OnPremMsSqlDatabaseEncryptionKeyUse>("OnPremMsSqlDatabaseEncryptionKeyUse",
                                                                          "tde", "column_level");
}

struct OnPremMsSqlDatabaseEncryption {
    // Holds the id alone; nothing in this type checks that a key record with that id exists.
    std::string encryption_key_id;
    // An entry whose use is never set reads as tde, so a column-level key has to be marked
    // explicitly.
    OnPremMsSqlDatabaseEncryptionKeyUse encryption_key_use = OnPremMsSqlDatabaseEncryptionKeyUse::tde;
    friend bool operator==(const OnPremMsSqlDatabaseEncryption&, const OnPremMsSqlDatabaseEncryption&) = default;
};

constexpr auto json_meta(common::json::Tag<OnPremMsSqlDatabaseEncryption>) {
    using namespace common::json;
    using E = OnPremMsSqlDatabaseEncryption;
    return record<E>("OnPremMsSqlDatabaseEncryption", field("encryption_key_id", &E::encryption_key_id),
                     field("encryption_key_use", &E::encryption_key_use));
}

// The "ms_sql_database" result item.
struct OnPremMsSqlDatabase {
    std::string database_id;
    std::string database_name;
    // Carries one of seven states, not a yes or no, so test it against an enumerator. Without the
    // initialiser, value-initialisation would give state 0, no_encryption_key.
    OnPremMsSqlDatabaseEncryptionStatus encrypted = OnPremMsSqlDatabaseEncryptionStatus::unencrypted;
    // May be empty. Comparison goes element by element, so two databases with the same entries in
    // a different order are unequal.
    std::vector<OnPremMsSqlDatabaseEncryption> encryption_key_details;
    friend bool operator==(const OnPremMsSqlDatabase&, const OnPremMsSqlDatabase&) = default;
};

constexpr auto json_meta(common::json::Tag<OnPremMsSqlDatabase>) {
    using namespace common::json;
    using D = OnPremMsSqlDatabase;
    return record<D>("OnPremMsSqlDatabase", field("database_id", &D::database_id),
                     field("database_name", &D::database_name), field("encrypted", &D::encrypted),
                     field("encryption_key_details", &D::encryption_key_details));
}

// The "ms_sql_database_encryption_key" result item.
struct OnPremMsSqlDatabaseEncryptionKey {
    std::string id;
    // An absent name and an empty one are different values and compare unequal; the same goes for
    // version.
    std::optional<std::string> name;
    std::optional<std::string> version;
    key::OnPremKeyStatus status = key::OnPremKeyStatus::valid;
    std::optional<model_types::time::Time> created_at;
    std::optional<model_types::time::Time> regenerated_at;
    // An empty optional orders before a held value, so a bare "expires_at < now" would also be
    // true for a key without an expiry time. Check that there is a value first.
    std::optional<model_types::time::Time> expires_at;
    key::OnPremKeyCategory key_category = key::OnPremKeyCategory::data_encryption_key;
    OnPremKeySource key_source = OnPremKeySource::other;
    key::OnPremEncryptionAlgorithm encryption_algorithm = key::OnPremEncryptionAlgorithm::unknown;
    // Needs no initialiser: the variant starts as KeyRotationUnknown.
    key::OnPremKeyRotationStatus key_rotation_status;
    friend bool operator==(const OnPremMsSqlDatabaseEncryptionKey&, const OnPremMsSqlDatabaseEncryptionKey&) = default;
};

constexpr auto json_meta(common::json::Tag<OnPremMsSqlDatabaseEncryptionKey>) {
    using namespace common::json;
    using K = OnPremMsSqlDatabaseEncryptionKey;
    return record<K>("OnPremMsSqlDatabaseEncryptionKey", field("id", &K::id), field("name", &K::name),
                     field("version", &K::version), field("status", &K::status), field("created_at", &K::created_at),
                     field("regenerated_at", &K::regenerated_at), field("expires_at", &K::expires_at),
                     field("key_category", &K::key_category), field("key_source", &K::key_source),
                     field("encryption_algorithm", &K::encryption_algorithm),
                     field("key_rotation_status", &K::key_rotation_status));
}

}  // namespace tarvesta_models::scan_inventory::onprem::ms_sql
