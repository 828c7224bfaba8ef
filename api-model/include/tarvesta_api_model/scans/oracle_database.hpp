#pragma once
// The Oracle tablespace result item and the wallet that protects it.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "tarvesta_models/scan_inventory/onprem/oracle.hpp"

namespace tarvesta_api_model::scans {

// The wallet's kind: a union tagged by "$type"; `location` and `value` are
// written even when empty.
struct WalletTypeHsm {
    friend bool operator==(const WalletTypeHsm&, const WalletTypeHsm&) = default;
};
struct WalletTypeQuintrel {
    friend bool operator==(const WalletTypeQuintrel&, const WalletTypeQuintrel&) = default;
};
struct WalletTypeOracleKeyVault {
    friend bool operator==(const WalletTypeOracleKeyVault&, const WalletTypeOracleKeyVault&) = default;
};
struct WalletTypeFileSystemKeyStore {
    std::string location;
    friend bool operator==(const WalletTypeFileSystemKeyStore&, const WalletTypeFileSystemKeyStore&) = default;
};
struct WalletTypeOther {
    std::string value;
    friend bool operator==(const WalletTypeOther&, const WalletTypeOther&) = default;
};

struct OnPremOracleDatabaseEncryptionWalletType
    : std::variant<WalletTypeHsm, WalletTypeQuintrel, WalletTypeOracleKeyVault, WalletTypeFileSystemKeyStore,
                   WalletTypeOther> {
    using variant::variant;
};

constexpr auto json_meta(common::json::Tag<WalletTypeFileSystemKeyStore>) {
    using namespace common::json;
    return record<WalletTypeFileSystemKeyStore>("WalletTypeFileSystemKeyStore",
                                                field("location", &WalletTypeFileSystemKeyStore::location));
}
constexpr auto json_meta(common::json::Tag<WalletTypeOther>) {
    using namespace common::json;
    return record<WalletTypeOther>("WalletTypeOther", field("value", &WalletTypeOther::value));
}
constexpr auto json_meta(common::json::Tag<OnPremOracleDatabaseEncryptionWalletType>) {
    using namespace common::json;
    return internal_union<OnPremOracleDatabaseEncryptionWalletType>(
        "OnPremOracleDatabaseEncryptionWalletType", "$type", unit<WalletTypeHsm>("hsm"),
        unit<WalletTypeQuintrel>("quintrel"), unit<WalletTypeOracleKeyVault>("oracle_key_vault"),
        struct_variant<WalletTypeFileSystemKeyStore>("file_system_key_store", "FileSystemKeyStore"),
        struct_variant<WalletTypeOther>("other", "Other"));
}

enum class OnPremOracleDatabaseEncryptionWalletOrder { single, primary, secondary };

constexpr auto json_meta(common::json::Tag<OnPremOracleDatabaseEncryptionWalletOrder>) {
    return common::json::enumeration<OnPremOracleDatabaseEncryptionWalletOrder>(
        "OnPremOracleDatabaseEncryptionWalletOrder", "single", "primary", "secondary");
}

struct OnPremOracleDatabaseEncryptionWallet {
    OnPremOracleDatabaseEncryptionWalletType wallet_type;
    std::string name;
    OnPremOracleDatabaseEncryptionWalletOrder order = OnPremOracleDatabaseEncryptionWalletOrder::single;
    std::vector<tarvesta_models::scan_inventory::onprem::oracle::OnPremOracleDatabaseEncryptionKeyDetails>
        encryption_key_details;
    tarvesta_models::scan_inventory::onprem::oracle::OnPremOracleDatabaseEncryptionWalletStatus status =
        tarvesta_models::scan_inventory::onprem::oracle::OnPremOracleDatabaseEncryptionWalletStatus::undefined;
    friend bool operator==(const OnPremOracleDatabaseEncryptionWallet&,
                           const OnPremOracleDatabaseEncryptionWallet&) = default;
};

constexpr auto json_meta(common::json::Tag<OnPremOracleDatabaseEncryptionWallet>) {
    using namespace common::json;
    using W = OnPremOracleDatabaseEncryptionWallet;
    return record<W>("OnPremOracleDatabaseEncryptionWallet", field("wallet_type", &W::wallet_type),
                     field("name", &W::name), field("order", &W::order),
                     field("encryption_key_details", &W::encryption_key_details), field("status", &W::status));
}

// The "oracle_database" result item: one tablespace.
struct OnPremOracleDatabase {
    std::string database_id;
    std::string database_name;
    std::optional<OnPremOracleDatabaseEncryptionWallet> encryption_wallet;
    friend bool operator==(const OnPremOracleDatabase&, const OnPremOracleDatabase&) = default;
};

constexpr auto json_meta(common::json::Tag<OnPremOracleDatabase>) {
    using namespace common::json;
    using D = OnPremOracleDatabase;
    return record<D>("OnPremOracleDatabase", field("database_id", &D::database_id),
                     field("database_name", &D::database_name), field("encryption_wallet", &D::encryption_wallet));
}

}  // namespace tarvesta_api_model::scans
