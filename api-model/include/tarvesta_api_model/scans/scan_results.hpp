#pragma once
// The scan-results upload body: a list of result items, each tagged by the
// connection kind; on-premises items carry a list of detail kinds.
//
// The system only writes these records. Writing fails only where a member's
// own writer fails (a time past 9999-12-31); then no text is produced.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/value.hpp"
#include "common/url/url.hpp"
#include "common/utils/result.hpp"
#include "tarvesta_api_model/scans/oracle_database.hpp"
#include "tarvesta_models/scan_inventory/onprem/ms_sql.hpp"
#include "tarvesta_models/scan_inventory/onprem/oracle.hpp"
#include "tarvesta_models/scan_inventory/onprem/resource_host_details.hpp"

namespace tarvesta_api_model::scans {

// On-premises detail kinds.

struct OnPremSourceCodeRepoDetails {
    static constexpr std::string_view type_tag = "source_code_repo";
    common::url::Url repo_url;
    std::string name;
    std::string branch;
    std::string revision;
    std::optional<std::string> subfolder;
};
common::Result<void> write_members(std::string& out, const OnPremSourceCodeRepoDetails& d);

// The properties of one CBOM component, tagged by "$schema": the entries
// follow the tag as members, in the map's order.
struct CbomV16 {
    static constexpr std::string_view schema_tag = "cbom_v16";
    std::map<std::string, common::json::Value> properties;
};
using OnPremScanResultCbomComponentDetails = std::variant<CbomV16>;
void write_json(std::string& out, const OnPremScanResultCbomComponentDetails& d);

struct OnPremSourceCodeRepoCbomComponentDetails {
    static constexpr std::string_view type_tag = "source_code_repo_cbom_component";
    common::url::Url repo_url;
    std::string revision;
    OnPremScanResultCbomComponentDetails details;
};
common::Result<void> write_members(std::string& out, const OnPremSourceCodeRepoCbomComponentDetails& d);

struct OnPremContainerImageCbomComponentDetails {
    static constexpr std::string_view type_tag = "container_image_cbom_component";
    std::string image_repository;
    std::string image_tag;
    std::string image_id;
    OnPremScanResultCbomComponentDetails details;
};
common::Result<void> write_members(std::string& out, const OnPremContainerImageCbomComponentDetails& d);

using OnPremScanResultDetails = std::variant<tarvesta_models::scan_inventory::onprem::ms_sql::OnPremMsSqlDatabase,
                                             OnPremOracleDatabase,
                                             tarvesta_models::scan_inventory::onprem::ms_sql::OnPremMsSqlDatabaseEncryptionKey,
                                             tarvesta_models::scan_inventory::onprem::oracle::OnPremOracleDatabaseEncryptionKey,
                                             OnPremSourceCodeRepoDetails, OnPremSourceCodeRepoCbomComponentDetails,
                                             OnPremContainerImageCbomComponentDetails>;

// Item kinds, by connection.

struct OnPremScanResult {
    static constexpr std::string_view type_tag = "on_prem";
    tarvesta_models::scan_inventory::onprem::OnPremResourceHostDetails resource_host_details;
    std::vector<OnPremScanResultDetails> details;
};
common::Result<void> write_members(std::string& out, const OnPremScanResult& r);

using ScanResultDetails = std::variant<OnPremScanResult>;

struct ScanResult {
    ScanResultDetails details;
};

struct ScanResultsRequest {
    std::vector<ScanResult> items;
};

// Appends the compact body to `out`; on failure `out` is left as it was.
common::Result<void> write_json(std::string& out, const ScanResultsRequest& r);

}  // namespace tarvesta_api_model::scans
