/*
 * Defines a host and an object record as plain structs, and the json_meta and debug_string
 * overloads through which generic code reads, writes and prints them. The Records template is
 * instantiated with both, and small builders on top make ids, events and summaries with fixed
 * default times, so results are the same on every run.
 */
#pragma once
// The smallest host and object records the generic accumulator code needs,
// for its tests and the crash program.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "common/text/debug.hpp"
#include "fs_accumulator_data_models/records.hpp"

namespace accumulator_test {

// Stand-ins for the agent's host record and reported object.
struct Host {
    std::string id;
    std::string hostname;
    std::vector<std::string> ips;
    std::string os_string;
};
// The order of the fields is the order in the JSON text. The record is called "HostInfo" here and
// in debug_string, not after the struct.
constexpr auto json_meta(common::json::Tag<Host>) {
    using namespace common::json;
    return record<Host>("HostInfo", field("id", &Host::id), field("hostname", &Host::hostname),
                        field("ips", &Host::ips), field("os_string", &Host::os_string));
}
inline std::string debug_string(const Host& h) {
    std::string out = "HostInfo { id: " + common::text::debug_quote(h.id) + ", hostname: " +
                      common::text::debug_quote(h.hostname) + ", ips: [";
    // The separator goes before every address but the first, so an empty list prints as "[]".
    for (std::size_t i = 0; i < h.ips.size(); ++i) out += (i ? ", " : "") + common::text::debug_quote(h.ips[i]);
    return out + "], os_string: " + common::text::debug_quote(h.os_string) + " }";
}

struct Object {
    std::string path;
};
constexpr auto json_meta(common::json::Tag<Object>) {
    using namespace common::json;
    return record<Object>("Object", field("path", &Object::path));
}

using R = fs_accumulator_data_models::Records<Host, Object>;
using Uuid = common::text::Uuid;
using UtcTime = fs_accumulator_data_models::UtcTime;

// The low 16 bits of n fill the last two bytes, high byte first: uuid(258) ends in 01 02. Numbers
// that differ by 65,536 give the same id. Bytes 6 and 8 carry the marks of a version 4 UUID.
inline Uuid uuid(unsigned n) {
    std::array<std::uint8_t, 16> b{};
    b[15] = static_cast<std::uint8_t>(n);
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[6] = 0x40;
    b[8] = 0x80;
    return Uuid(b);
}

inline Host host(std::string id) { return Host{std::move(id), "web01.example", {"10.0.0.1"}, "Linux 6.1"}; }

inline R::ScanEvent object_event(Uuid scan, std::string path, UtcTime at = UtcTime(1'700'000'000, 0)) {
    return R::ScannedObjectEvent{scan, Object{std::move(path)}, at};
}
// By default 100 s later than the default time of objects and of the scan's start.
inline R::ScanEvent completed_event(Uuid scan, UtcTime at = UtcTime(1'700'000'100, 0)) {
    return R::AgentScanCompletedEvent{scan, at};
}

// Built by way of a start event, so the summary is what the production code makes for a scan that
// has just begun.
inline R::ScanInfo summary(const Host& h, Uuid scan, UtcTime started = UtcTime(1'700'000'000, 0)) {
    R::AgentScanStartedEvent e{scan, uuid(999), h, started};
    return R::ScanInfo::for_started(e);
}

}  // namespace accumulator_test
