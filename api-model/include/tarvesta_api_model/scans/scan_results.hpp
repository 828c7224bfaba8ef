#pragma once
// The scan-results upload body: a list of result items, each tagged by the
// connection kind; on-premises items carry a list of detail kinds. Every
// union is tagged by a "$type" member (CBOM properties by "$schema").
//
// The system only writes these records. Writing fails only where a member
// cannot be written (a time past 9999-12-31); then no text is produced.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/box.hpp"
#include "common/json/json.hpp"
#include "common/url/url.hpp"
#include "common/utils/result.hpp"
#include "fs_scan_models/filesystem_scanned_object.hpp"
#include "fs_scan_models/host_info.hpp"
#include "model_types/public_/cryptographic_policy.hpp"
#include "tarvesta_api_model/scans/oracle_database.hpp"
#include "tarvesta_models/scan_inventory/clm/clm_certificate.hpp"
#include "tarvesta_models/scan_inventory/kvx/kvx_sobject.hpp"
#include "tarvesta_models/scan_inventory/onprem/container_image.hpp"
#include "tarvesta_models/scan_inventory/onprem/filesystem.hpp"
#include "tarvesta_models/scan_inventory/onprem/ms_sql.hpp"
#include "tarvesta_models/scan_inventory/onprem/oracle.hpp"
#include "tarvesta_models/scan_inventory/onprem/resource_host_details.hpp"
#include "tarvesta_models/url_value.hpp"

namespace tarvesta_api_model::scans {

// On-premises detail kinds.

// Repository addresses are posted without user-info (PublicUrl).
struct OnPremSourceCodeRepoDetails {
    common::url::PublicUrl repo_url;
    common::url::PublicUrl name;
    std::string branch;
    std::string revision;
    std::optional<std::string> subfolder;
};

constexpr auto json_meta(common::json::Tag<OnPremSourceCodeRepoDetails>) {
    using namespace common::json;
    using D = OnPremSourceCodeRepoDetails;
    return record<D>("OnPremSourceCodeRepoDetails", field("repo_url", &D::repo_url), field("name", &D::name),
                     field("branch", &D::branch), field("revision", &D::revision), field("subfolder", &D::subfolder));
}

// The properties of one CBOM component: the entries follow the tag as
// members, in the map's order. Values are held as their compact text: a
// container image's CBOM can carry 100,000 components.
struct CbomV16 {
    std::map<std::string, common::json::RawJson> properties;
};

constexpr auto json_meta(common::json::Tag<CbomV16>) {
    using namespace common::json;
    return record<CbomV16>("CbomV16", field("properties", &CbomV16::properties).flatten());
}

struct OnPremScanResultCbomComponentDetails : std::variant<CbomV16> {
    using variant::variant;
};

constexpr auto json_meta(common::json::Tag<OnPremScanResultCbomComponentDetails>) {
    using namespace common::json;
    return internal_union<OnPremScanResultCbomComponentDetails>("OnPremScanResultCbomComponentDetails", "$schema",
                                                                struct_variant<CbomV16>("cbom_v16", "CbomV16"));
}

struct OnPremSourceCodeRepoCbomComponentDetails {
    common::url::PublicUrl repo_url;
    std::string revision;
    OnPremScanResultCbomComponentDetails details;
};

constexpr auto json_meta(common::json::Tag<OnPremSourceCodeRepoCbomComponentDetails>) {
    using namespace common::json;
    using D = OnPremSourceCodeRepoCbomComponentDetails;
    return record<D>("OnPremSourceCodeRepoCbomComponentDetails", field("repo_url", &D::repo_url),
                     field("revision", &D::revision), field("details", &D::details));
}

// The image itself.
struct OnPremContainerImageDetails {
    std::string repository;
    std::string tag;
    std::string id;
    tarvesta_models::scan_inventory::onprem::OnPremContainerImageScannedResource scanned_resource;
};

constexpr auto json_meta(common::json::Tag<OnPremContainerImageDetails>) {
    using namespace common::json;
    using D = OnPremContainerImageDetails;
    return record<D>("OnPremContainerImageDetails", field("repository", &D::repository), field("tag", &D::tag),
                     field("id", &D::id), field("scanned_resource", &D::scanned_resource));
}

struct OnPremContainerImageCbomComponentDetails {
    std::string image_repository;
    std::string image_tag;
    std::string image_id;
    OnPremScanResultCbomComponentDetails details;
};

constexpr auto json_meta(common::json::Tag<OnPremContainerImageCbomComponentDetails>) {
    using namespace common::json;
    using D = OnPremContainerImageCbomComponentDetails;
    return record<D>("OnPremContainerImageCbomComponentDetails", field("image_repository", &D::image_repository),
                     field("image_tag", &D::image_tag), field("image_id", &D::image_id),
                     field("details", &D::details));
}

// What a filesystem agent reported: an object found in a file, or a network log's observations.
// The scanned objects are held out of line: inline they would make every
// detail item of every kind over a kilobyte, where most items are a few
// hundred bytes.
struct OnPremFilesystemDetails {
    fs_scan_models::host_info::HostInfo host_info;
    tarvesta_models::scan_inventory::onprem::filesystem::OnPremFsAgentInfo agent_info;
    common::json::Box<fs_scan_models::filesystem_scanned_object::FilesystemScannedObject> fs_scanned_object;
};

constexpr auto json_meta(common::json::Tag<OnPremFilesystemDetails>) {
    using namespace common::json;
    using D = OnPremFilesystemDetails;
    return record<D>("OnPremFilesystemDetails", field("host_info", &D::host_info), field("agent_info", &D::agent_info),
                     field("fs_scanned_object", &D::fs_scanned_object));
}

struct OnPremNetworkDetails {
    fs_scan_models::host_info::HostInfo host_info;
    tarvesta_models::scan_inventory::onprem::filesystem::OnPremFsAgentInfo agent_info;
    common::json::Box<fs_scan_models::filesystem_scanned_object::NetworkLogScannedObject> scanned_object;
};

constexpr auto json_meta(common::json::Tag<OnPremNetworkDetails>) {
    using namespace common::json;
    using D = OnPremNetworkDetails;
    return record<D>("OnPremNetworkDetails", field("host_info", &D::host_info), field("agent_info", &D::agent_info),
                     field("scanned_object", &D::scanned_object));
}

struct OnPremScanResultDetails
    : std::variant<tarvesta_models::scan_inventory::onprem::ms_sql::OnPremMsSqlDatabase, OnPremOracleDatabase,
                   tarvesta_models::scan_inventory::onprem::ms_sql::OnPremMsSqlDatabaseEncryptionKey,
                   tarvesta_models::scan_inventory::onprem::oracle::OnPremOracleDatabaseEncryptionKey,
                   OnPremSourceCodeRepoDetails, OnPremSourceCodeRepoCbomComponentDetails,
                   OnPremContainerImageDetails, OnPremContainerImageCbomComponentDetails,
                   OnPremFilesystemDetails, OnPremNetworkDetails> {
    using variant::variant;
};

constexpr auto json_meta(common::json::Tag<OnPremScanResultDetails>) {
    using namespace common::json;
    namespace ms_sql = tarvesta_models::scan_inventory::onprem::ms_sql;
    namespace oracle = tarvesta_models::scan_inventory::onprem::oracle;
    return internal_union<OnPremScanResultDetails>(
        "OnPremScanResultDetails", "$type",
        struct_variant<ms_sql::OnPremMsSqlDatabase>("ms_sql_database", "MsSqlDatabase"),
        struct_variant<OnPremOracleDatabase>("oracle_database", "OracleDatabase"),
        struct_variant<ms_sql::OnPremMsSqlDatabaseEncryptionKey>("ms_sql_database_encryption_key",
                                                                 "MsSqlDatabaseEncryptionKey"),
        struct_variant<oracle::OnPremOracleDatabaseEncryptionKey>("oracle_database_encryption_key",
                                                                  "OracleDatabaseEncryptionKey"),
        struct_variant<OnPremSourceCodeRepoDetails>("source_code_repo", "SourceCodeRepo"),
        struct_variant<OnPremSourceCodeRepoCbomComponentDetails>("source_code_repo_cbom_component",
                                                                 "SourceCodeRepoCbomComponent"),
        struct_variant<OnPremContainerImageDetails>("container_image", "ContainerImage"),
        struct_variant<OnPremContainerImageCbomComponentDetails>("container_image_cbom_component",
                                                                 "ContainerImageCbomComponent"),
        struct_variant<OnPremFilesystemDetails>("filesystem", "Filesystem"),
        struct_variant<OnPremNetworkDetails>("network", "Network"));
}

// Item kinds, by connection.

struct OnPremScanResult {
    tarvesta_models::scan_inventory::onprem::OnPremResourceHostDetails resource_host_details;
    std::vector<OnPremScanResultDetails> details;
};

constexpr auto json_meta(common::json::Tag<OnPremScanResult>) {
    using namespace common::json;
    return record<OnPremScanResult>("OnPremScanResult",
                                    field("resource_host_details", &OnPremScanResult::resource_host_details),
                                    field("details", &OnPremScanResult::details));
}

// A CLM certificate: the provider object's members follow this union's tag.
struct ClmProviderAgentScanResultDetails : std::variant<tarvesta_models::scan_inventory::clm::ClmProviderObject> {
    using variant::variant;
};

constexpr auto json_meta(common::json::Tag<ClmProviderAgentScanResultDetails>) {
    using namespace common::json;
    return internal_union<ClmProviderAgentScanResultDetails>(
        "ClmProviderAgentScanResultDetails", "$type",
        struct_variant<tarvesta_models::scan_inventory::clm::ClmProviderObject>("clm_provider_object",
                                                                                "ClmProviderObject"));
}

struct ClmProviderAgentScanResult {
    ClmProviderAgentScanResultDetails details;
};

constexpr auto json_meta(common::json::Tag<ClmProviderAgentScanResult>) {
    using namespace common::json;
    return record<ClmProviderAgentScanResult>("ClmProviderAgentScanResult",
                                              field("details", &ClmProviderAgentScanResult::details));
}

// One security object of a KVX account.
struct KvxObject {
    common::text::Uuid kvx_account_id;
    tarvesta_models::scan_inventory::kvx::KvxObjectDetails details;
};

constexpr auto json_meta(common::json::Tag<KvxObject>) {
    using namespace common::json;
    return record<KvxObject>("KvxObject", field("kvx_account_id", &KvxObject::kvx_account_id),
                             field("details", &KvxObject::details));
}

// A security object, or the account's cryptographic policy, whose 23
// members follow this union's tag.
struct KvxAgentScanResultDetails : std::variant<KvxObject, model_types::public_::CryptographicPolicy> {
    using variant::variant;
};

constexpr auto json_meta(common::json::Tag<KvxAgentScanResultDetails>) {
    using namespace common::json;
    return internal_union<KvxAgentScanResultDetails>(
        "KvxAgentScanResultDetails", "$type", struct_variant<KvxObject>("kvx_object", "KvxObject"),
        struct_variant<model_types::public_::CryptographicPolicy>("kvx_account_cryptographic_policy",
                                                                  "KvxAccountCryptographicPolicy"));
}

struct KvxAgentScanResult {
    KvxAgentScanResultDetails details;
};

constexpr auto json_meta(common::json::Tag<KvxAgentScanResult>) {
    using namespace common::json;
    return record<KvxAgentScanResult>("KvxAgentScanResult", field("details", &KvxAgentScanResult::details));
}

struct ScanResultDetails : std::variant<OnPremScanResult, KvxAgentScanResult, ClmProviderAgentScanResult> {
    using variant::variant;
};

constexpr auto json_meta(common::json::Tag<ScanResultDetails>) {
    using namespace common::json;
    return internal_union<ScanResultDetails>("ScanResultDetails", "$type",
                                             struct_variant<OnPremScanResult>("on_prem", "OnPrem"),
                                             struct_variant<KvxAgentScanResult>("kvx_agent", "KvxAgent"),
                                             struct_variant<ClmProviderAgentScanResult>("clm_provider_agent",
                                                                                        "ClmProviderAgent"));
}

struct ScanResult {
    ScanResultDetails details;
};

constexpr auto json_meta(common::json::Tag<ScanResult>) {
    using namespace common::json;
    return record<ScanResult>("ScanResult", field("details", &ScanResult::details));
}

struct ScanResultsRequest {
    std::vector<ScanResult> items;
};

constexpr auto json_meta(common::json::Tag<ScanResultsRequest>) {
    using namespace common::json;
    return record<ScanResultsRequest>("ScanResultsRequest", field("items", &ScanResultsRequest::items));
}

}  // namespace tarvesta_api_model::scans
