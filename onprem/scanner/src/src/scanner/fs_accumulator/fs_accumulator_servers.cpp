/*
 * Starts filesystem accumulator servers and keeps the running ones in a registry that is a service
 * of the Asio execution context, keyed by their list of binding addresses. A start takes the
 * registry's mutex, hands back the server already stored under the same key, or else creates,
 * spawns and checks a new one. A server enters the registry only as the last step, so a failed
 * start leaves no entry and a later call tries again from the beginning.
 */
#include "qnlscnr/scanner/fs_accumulator/fs_accumulator_servers.hpp"

#include <string>

#include <boost/asio/this_coro.hpp>

namespace qnlscnr::scanner::fs_accumulator {

namespace asio = boost::asio;
namespace srv = fs_accumulator_server_lib::server;

// The pointer is non-owning: use_service creates the registry on the first call in a context, and
// the context destroys it.
asio::awaitable<FsAccumulatorServers*> accumulator_servers() {
    auto ex = co_await asio::this_coro::executor;
    auto& context = asio::query(ex, asio::execution::context);
    co_return &asio::use_service<FsAccumulatorServers>(context);
}

asio::awaitable<common::Result<std::shared_ptr<FsAccumulatorServer>>> spawn_accumulator_server(
    AccumulatorConfigs section, srv::AccumulatorOptions options) {
    // The key, its text and the bound are copied out first, because section and options are moved
    // into create() below.
    const BindingList key = section.server_configs.binding_ips_and_ports;
    const std::string where = srv::binding_list_text(key);
    const auto readiness_bound = options.readiness_bound;
    auto* registry = co_await accumulator_servers();
    // Held across every await below, so two starts for the same bindings cannot both miss the
    // lookup: the second waits and then finds the first one's server. Starts for different
    // bindings wait for each other too.
    auto guard = co_await registry->mutex.lock();
    // On a hit the options and the rest of the section are dropped; the running server keeps the
    // settings it was started with.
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
    // Instead of a fixed pause: every task has tried its address before the
    // check, so a socket that cannot be opened always fails the start.
    co_await server->wait_until_listening(readiness_bound);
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
