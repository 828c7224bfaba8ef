#include "qnlscnr/scanner/fs_accumulator/fs_accumulator_servers.hpp"

#include <chrono>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qnlscnr::scanner::fs_accumulator {

namespace asio = boost::asio;
namespace srv = fs_accumulator_server_lib::server;

asio::awaitable<FsAccumulatorServers*> accumulator_servers() {
    auto ex = co_await asio::this_coro::executor;
    auto& context = asio::query(ex, asio::execution::context);
    co_return &asio::use_service<FsAccumulatorServers>(context);
}

asio::awaitable<common::Result<std::shared_ptr<FsAccumulatorServer>>> spawn_accumulator_server(
    AccumulatorConfigs section, srv::AccumulatorOptions options) {
    const BindingList key = section.server_configs.binding_ips_and_ports;
    const std::string where = srv::binding_list_text(key);
    auto* registry = co_await accumulator_servers();
    auto guard = co_await registry->mutex.lock();
    if (auto it = registry->servers.find(key); it != registry->servers.end()) co_return it->second;

    auto made = co_await FsAccumulatorServer::create(std::move(section), std::move(options));
    if (!made) {
        co_return common::fail("Filesystem Scanner Accumulator error while instantiating the server @" + where +
                               ": Reason: " + made.error().text());
    }
    auto server = std::move(*made);
    auto spawned = co_await server->spawn();
    if (!spawned) {
        co_await server->shutdown();
        co_return common::fail("Filesystem Scanner Accumulator error while spawning the HTTP(S) server @" + where +
                               ". Reason: " + spawned.error().text());
    }
    // A socket that cannot be opened has normally ended its task by then.
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    auto [ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
    // On a loaded host a task may not have run yet: the check waits for it.
    co_await server->wait_until_listening(std::chrono::seconds(10));
    auto running = co_await server->assert_running();
    if (!running) {
        // A failed start leaves nothing running and frees its ports.
        co_await server->shutdown();
        co_return common::fail("Filesystem Scanner Accumulator error while asserting the server is really running @" +
                               where + ". Reason: " + running.error().text());
    }
    registry->servers.emplace(key, server);
    co_return server;
}

}  // namespace qnlscnr::scanner::fs_accumulator
