#pragma once
// The datastore interface: storing one agent scan and the two reads.

#include <boost/asio/awaitable.hpp>

#include "common/runtime/stream.hpp"
#include "common/utils/result.hpp"
#include "fs_accumulator_server_lib/repository/types.hpp"

namespace fs_accumulator_server_lib::repository::agent_scans_and_objects {

template <class R>
class AgentScansAndObjects {
public:
    using Error = types::Error;
    using ScanInfo = typename R::ScanInfo;
    using ScanEvent = typename R::ScanEvent;
    template <class T>
    using Result = common::Result<T, Error>;

    virtual ~AgentScansAndObjects() = default;

    // Stores one scan: `summary` is built from its started event, `events`
    // are its events in arrival order.
    virtual boost::asio::awaitable<Result<void>> upsert_agent_scan_and_events(
        ScanInfo summary, common::runtime::BoxStream<ScanEvent> events) = 0;
    // Every agent's summary that names a completed scan, retiring vanished agents.
    virtual common::runtime::BoxStream<Result<ScanInfo>> select_last_completed_scans() = 0;
    // The stored events of the summary's last completed scan, one item per line.
    virtual boost::asio::awaitable<common::runtime::BoxStream<Result<ScanEvent>>> select_completed_scan_events(
        const ScanInfo& info) = 0;
};

}  // namespace fs_accumulator_server_lib::repository::agent_scans_and_objects
