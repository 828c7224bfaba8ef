#pragma once
// The accumulator's records over what filesystem agents send: their host
// record and the objects they report.

#include "fs_accumulator_data_models/records.hpp"
#include "fs_scan_models/filesystem_scanned_object.hpp"
#include "fs_scan_models/host_info.hpp"

namespace fs_accumulator_data_models {

using AgentRecords = Records<fs_scan_models::host_info::HostInfo,
                             fs_scan_models::filesystem_scanned_object::OnPremAgentScannedObject>;

}  // namespace fs_accumulator_data_models
