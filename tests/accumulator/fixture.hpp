#pragma once
// A real accumulator started through the scanner's registry on its own run
// time, bound to a loopback port, its datastore in a temporary directory.
// The run time's shut-down stops it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
    // `bind` is "127.0.0.1:0" or "[::1]:0"; an empty `datastore` is a new
    // one in the temporary directory.
    explicit Accumulator(bool tls, std::string bind = "127.0.0.1:0", srv::AccumulatorOptions options = fast_options(),
                         std::uint32_t max_simultaneous_agents = 65535, std::filesystem::path datastore = {});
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

// Posts every agent's last completed scan through the extension to a fake
// platform; gives each upload's filesystem objects by host id, in the order
// posted.
std::map<std::string, std::vector<nlohmann::json>> upload_all(Accumulator& acc);

// A new temporary directory, removed with what it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);
// The scan a summary file names as last completed ("" when none).
std::string last_completed_scan(const std::filesystem::path& summary);
// Polls `done` until it holds or `bound` has passed; whether it held.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(120));

// The section as a test builds it.
cfg::AccumulatorConfigs section(bool tls, const std::string& bind, const std::string& datastore);

}  // namespace accumulator_tests
