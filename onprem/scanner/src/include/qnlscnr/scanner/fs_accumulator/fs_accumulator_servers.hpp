#pragma once
// The accumulators a run time started, one per ordered binding list. The
// registry belongs to the run time's I/O context: its shut-down stops every
// accumulator and empties it, so nothing outlives the library's run time.

#include <map>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>

#include "common/runtime/rw_lock.hpp"
#include "common/utils/result.hpp"
#include "fs_accumulator_server_lib/server/fs_accumulator_server.hpp"

namespace qnlscnr::scanner::fs_accumulator {

using FsAccumulatorServer = fs_accumulator_server_lib::server::FsAccumulatorServer;
using AccumulatorConfigs = fs_accumulator_server_lib::configs::accumulator_config::AccumulatorConfigs;
using BindingList = std::vector<fs_accumulator_server_lib::configs::accumulator_config::SocketAddress>;

class FsAccumulatorServers final : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;
    explicit FsAccumulatorServers(boost::asio::execution_context& context) : service(context) {}

    // Held across a whole lookup-or-create: starts are serialized.
    common::runtime::Mutex mutex;
    std::map<BindingList, std::shared_ptr<FsAccumulatorServer>> servers;

private:
    // The context destroys what it queued; a task parked in a bus's own
    // queue is handed back to it by closing the bus, so its frame goes too.
    void shutdown() override {
        for (auto& entry : servers) entry.second->bus()->close();
        servers.clear();
    }
};

// The registry of the calling coroutine's run time (FS_ACCUMULATOR_SERVERS).
boost::asio::awaitable<FsAccumulatorServers*> accumulator_servers();

// The running accumulator of the section's binding list, started when
// there is none; `enabled` is not looked at.
boost::asio::awaitable<common::Result<std::shared_ptr<FsAccumulatorServer>>> spawn_accumulator_server(
    AccumulatorConfigs section, fs_accumulator_server_lib::server::AccumulatorOptions options = {});

}  // namespace qnlscnr::scanner::fs_accumulator
