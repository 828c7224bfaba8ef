#pragma once
// A real accumulator started through the scanner's registry on its own run
// time, bound to a loopback port, its datastore in a temporary directory.
// The run time's shut-down stops it.

#include <filesystem>
#include <memory>
#include <string>

#include "common/runtime/runtime.hpp"
#include "fs_agent/fs_agent.hpp"
#include "qnlscnr/scanner/fs_accumulator/fs_accumulator_servers.hpp"

namespace accumulator_tests {

namespace cfg = fs_accumulator_server_lib::configs::accumulator_config;
namespace srv = fs_accumulator_server_lib::server;

// Options shortened for tests, the bus's time-out included.
srv::AccumulatorOptions fast_options();

class Accumulator {
public:
    // `bind` is "127.0.0.1:0" or "[::1]:0".
    explicit Accumulator(bool tls, std::string bind = "127.0.0.1:0", srv::AccumulatorOptions options = fast_options(),
                         std::uint32_t max_simultaneous_agents = 65535);
    ~Accumulator();

    const std::shared_ptr<srv::FsAccumulatorServer>& server() const { return server_; }
    common::runtime::Runtime& runtime() { return *rt_; }
    std::uint16_t port() const { return port_; }
    const std::filesystem::path& datastore() const { return datastore_; }
    // An agent's endpoint with the test PKI's client identity (TLS only).
    fs_agent::Endpoint endpoint() const;
    bool tls() const { return tls_; }
    // Stops the run time (and so the accumulator) now.
    void stop();

private:
    bool tls_;
    std::string host_;
    std::filesystem::path dir_;
    std::filesystem::path datastore_;
    std::unique_ptr<common::runtime::Runtime> rt_;
    std::shared_ptr<srv::FsAccumulatorServer> server_;
    std::uint16_t port_ = 0;
};

// A command's status and its output and error together.
struct Ran {
    int status = 0;
    std::string out;
};
Ran shell(const std::string& command);

// The section as a test builds it.
cfg::AccumulatorConfigs section(bool tls, const std::string& bind, const std::string& datastore);

}  // namespace accumulator_tests
