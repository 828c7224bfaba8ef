#pragma once
// One listening address of the accumulator: accepts connections, speaks TLS
// when given a configuration, then HTTP/1.1 or HTTP/2 (by its preface) to
// the shared request handler. Every session runs in the listener's tracked
// group; cancelling the listener stops them all.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "common/runtime/channel.hpp"
#include "fs_accumulator_server_lib/server/handlers.hpp"

namespace fs_accumulator_server_lib::server {

struct ServerOptions {
    // A TLS handshake must end within this.
    std::chrono::nanoseconds handshake_timeout = std::chrono::seconds(10);
    // A connection waiting for its next request head, or a body making no
    // progress, is closed after this.
    std::chrono::nanoseconds idle_timeout = std::chrono::seconds(30);
    // After a failed accept (descriptors used up, ...).
    std::chrono::nanoseconds accept_pause = std::chrono::milliseconds(100);
    std::size_t head_limit = 16'384;
    std::size_t body_limit = BODY_LIMIT;
    std::uint32_t h2_max_concurrent_streams = 256;
    std::uint32_t h2_stream_window = 262'144;
    std::uint32_t h2_connection_window = 1'048'576;
    std::uint32_t h2_max_header_list = 16'384;
    // Connections held at once; more are closed as they come, with a log
    // record. 0: default_max_connections().
    std::size_t max_connections = 0;
};

// Half the process's descriptor limit: the other half stays for the
// datastore's files, one open per scan being stored.
std::size_t default_max_connections();

// Where a server task listens: its port once its socket is open (0 before,
// and for good when it could not be opened). Settled once either way, so a
// start waits for exactly that rather than for a guessed pause.
class BoundPort {
public:
    BoundPort() : signal_(common::runtime::make_channel<char>(1)) {}
    std::uint16_t load() const { return port_.load(); }
    // The socket is open on `port`, or could not be opened (0).
    void settle(std::uint16_t port);
    // Waits at most `bound` for the settling; whether it came.
    boost::asio::awaitable<bool> wait_settled(std::chrono::nanoseconds bound) const;
    // The connections the server task holds now, counted by the task.
    const std::shared_ptr<std::atomic<std::size_t>>& connections() const { return connections_; }

private:
    std::atomic<std::uint16_t> port_{0};
    std::atomic<bool> settled_{false};
    // Closed when settled: a closed channel wakes every waiter, now and later.
    common::runtime::Channel<char> signal_;
    std::shared_ptr<std::atomic<std::size_t>> connections_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// Opens the listening socket as the task first runs (IPv6 sockets accept
// IPv6 only, so "0.0.0.0" and "[::]" can share a port), then serves until
// cancelled (no error) or gives the error of opening the socket; `bound` is
// settled either way. `tls`
// null: plain HTTP.
boost::asio::awaitable<std::error_code> serve(boost::asio::ip::tcp::endpoint address,
                                              std::shared_ptr<boost::asio::ssl::context> tls,
                                              std::shared_ptr<const RequestHandler> handler, ServerOptions options,
                                              std::shared_ptr<BoundPort> bound = nullptr);

}  // namespace fs_accumulator_server_lib::server
