#pragma once
// A TDS 7.4 client over an open TCP connection: pre-login, TLS 1.2 (the
// handshake carried in pre-login packets, raw TLS after it), login with a SQL
// Server password or an access token, then batches one after another.
//
//   auto client = co_await Client::connect(config, std::move(socket));
//   auto result = co_await (*client)->query("SELECT 1 AS one");
//   // !result: the batch could not be run; result->read_error: its first
//   // result set could not be read to the end.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/tds/error.hpp"
#include "common/tds/result_set.hpp"
#include "common/utils/result.hpp"

namespace common::tds {

struct SqlLogin {
    std::string user;
    std::string password;
};

struct AccessToken {
    std::string token;
};

// Encryption is always required and the server's certificate verified
// against the system's trusted authorities, its name against `host`.
struct Config {
    std::string host;
    std::uint16_t port = 1433;
    std::variant<SqlLogin, AccessToken> auth;
    // An exchange ends when the server sends nothing for this long.
    std::chrono::milliseconds silence_limit = std::chrono::seconds(300);

    // "host:port", with "." standing for "localhost".
    std::string address() const;
};

struct QueryResult {
    ResultSet rows;  // the first result set; empty when read_error is set
    std::optional<Error> read_error;
};

class Client {
public:
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Runs pre-login, TLS and login. A server that answers with a routing
    // ENVCHANGE yields an Error of kind routing carrying its host and port.
    static boost::asio::awaitable<common::Result<std::unique_ptr<Client>, Error>> connect(
        const Config& config, boost::asio::ip::tcp::socket socket);

    // Sends `text` as one batch and reads the whole response. Fails when the
    // batch cannot be run (any failure before the first column metadata).
    boost::asio::awaitable<common::Result<QueryResult, Error>> query(std::string_view text);

    struct Impl;

private:
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace common::tds
