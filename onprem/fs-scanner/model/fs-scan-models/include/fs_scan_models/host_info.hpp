#pragma once
// The host a filesystem agent runs on, as the agent describes it. No member
// is checked here: the identifier is free text, the addresses are texts.

#include <string>
#include <vector>

#include "common/json/describe.hpp"
#include "fs_scan_models/crypto_metadata/detail/read_once.hpp"

namespace fs_scan_models::host_info {

struct HostInfo {
    std::string id;
    std::string hostname;
    std::vector<std::string> ips;
    std::string os_string;
    friend bool operator==(const HostInfo&, const HostInfo&) = default;
};
constexpr auto json_meta(common::json::Tag<HostInfo>) {
    using namespace common::json;
    return record<HostInfo>("HostInfo", field("id", &HostInfo::id), field("hostname", &HostInfo::hostname),
                            field("ips", &HostInfo::ips), field("os_string", &HostInfo::os_string));
}

// The indented form kept inside an agent's summary file: two spaces per
// level, ": " after names, [] for an empty list, no final line feed.
std::string to_indented_json(const HostInfo& host);

// HostInfo { id: "...", hostname: "...", ips: ["..."], os_string: "..." }
std::string debug_string(const HostInfo& host);

}  // namespace fs_scan_models::host_info

// Read through the readers compiled once in fs_scan_models
// (fs_scan_models/crypto_metadata/detail/read_once.hpp).
#define FS_SCAN_MODELS_HOST_INFO_RECORDS(X) \
    X(fs_scan_models::host_info::HostInfo)
FS_SCAN_MODELS_HOST_INFO_RECORDS(FS_SCAN_MODELS_READ_ONCE)
