#pragma once
// One running accumulator: its section, bus, datastore and writer, and one
// server task per binding address.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/runtime/rw_lock.hpp"
#include "common/runtime/task_handle.hpp"
#include "common/utils/clock.hpp"
#include "common/utils/result.hpp"
#include "fs_accumulator_server_lib/agent_accumulator.hpp"
#include "fs_accumulator_server_lib/configs/accumulator_config.hpp"
#include "fs_accumulator_server_lib/repository/file_system.hpp"
#include "fs_accumulator_server_lib/server/handlers.hpp"
#include "fs_accumulator_server_lib/server/http_server.hpp"
#include "fs_accumulator_server_lib/types.hpp"

namespace fs_accumulator_server_lib::server {

inline constexpr std::string_view kServerTarget = "fs_accumulator_server_lib::server";

// The timings of one accumulator; the defaults are the product's.
struct AccumulatorOptions {
    ServerOptions server;
    event_bus::BusOptions bus;  // its item time-out is fixed, whatever the section says
    service::agent_writer::WriterOptions writer;
    // A start waits at most this for every server task to open its socket
    // or fail to; normally they have within microseconds.
    std::chrono::nanoseconds readiness_bound = std::chrono::seconds(10);
    std::shared_ptr<const common::utils::Clock> clock = std::make_shared<common::utils::SystemClock>();
    // The datastore's file operations (tests make them fail).
    std::shared_ptr<repository::FileSystem> file_system = repository::posix_file_system();
};

class FsAccumulatorServer : public std::enable_shared_from_this<FsAccumulatorServer> {
public:
    using Config = configs::accumulator_config::AccumulatorConfigs;
    using Address = configs::accumulator_config::SocketAddress;
    template <class T>
    using Result = common::Result<T, types::Error>;

    // Validates the section and builds the bus, the datastore and the
    // writer (not yet running).
    static boost::asio::awaitable<Result<std::shared_ptr<FsAccumulatorServer>>> create(Config section,
                                                                                     AccumulatorOptions options = {});

    // Starts the writer and one server task per binding address. A failed
    // TLS set-up stops the writer again.
    boost::asio::awaitable<Result<void>> spawn();

    // Whether every server task and the writer still run; a task found
    // ended is reported once and dropped.
    boost::asio::awaitable<Result<void>> assert_running();

    // Waits (at most `bound`) until every server task has opened its socket
    // or failed to, so that a start's check sees every task that cannot
    // listen, however loaded the host.
    boost::asio::awaitable<void> wait_until_listening(std::chrono::nanoseconds bound);

    // Stops the server tasks and the writer and waits for their ends.
    boost::asio::awaitable<void> shutdown();

    const Config& config() const { return config_; }
    const std::shared_ptr<AgentEventBus>& bus() const { return bus_; }
    const std::shared_ptr<AgentDatastore>& datastore() const { return datastore_; }
    AgentWriterService& writer() const { return *writer_; }
    // The port of each server task in binding order (0 until it listens).
    std::vector<std::uint16_t> bound_ports() const;
    // Connections the server tasks hold now.
    std::size_t open_connections_for_test() const;

private:
    struct ServerTask {
        Address address;
        common::runtime::TaskHandle<std::error_code> task;
        std::shared_ptr<BoundPort> port;
    };

    FsAccumulatorServer(Config config, AccumulatorOptions options, std::shared_ptr<AgentEventBus> bus,
                        std::shared_ptr<AgentDatastore> datastore)
        : config_(std::move(config)),
          options_(std::move(options)),
          bus_(std::move(bus)),
          datastore_(std::move(datastore)),
          writer_(std::make_shared<AgentWriterService>()) {}

    Config config_;
    AccumulatorOptions options_;
    std::shared_ptr<AgentEventBus> bus_;
    std::shared_ptr<AgentDatastore> datastore_;
    std::shared_ptr<AgentWriterService> writer_;
    common::runtime::Mutex tasks_mutex_;
    std::vector<ServerTask> tasks_;
    mutable std::mutex ports_mutex_;
    std::vector<std::shared_ptr<BoundPort>> ports_;
};

// "[0.0.0.0:8443, [::]:8443]"
std::string binding_list_text(const std::vector<configs::accumulator_config::SocketAddress>& addresses);

}  // namespace fs_accumulator_server_lib::server
