// Runs one scripted agent scan against an accumulator and prints each call
// as "PATH STATUS BODY" (the demo shows one agent's upload with it).
#include <CLI/CLI.hpp>

#include <iostream>

#include "fs_agent/fs_agent.hpp"

// Exit status is 0 when every call of the scan succeeded, 1 when one failed and 2 when an
// exception such as an unreadable certificate file ends the run; argument errors and --help take
// the status that CLI11 returns.
int main(int argc, char** argv) {
    CLI::App app{"Filesystem agent for tests"};
    fs_agent::Endpoint at;
    bool plain = false;
    bool h2 = false;
    bool no_complete = false;
    std::string id = "agent-1";
    std::string hostname;
    std::size_t objects = 3;
    std::size_t size = 256;
    app.add_option("--host", at.host, "accumulator address (127.0.0.1 or ::1)");
    app.add_option("--port", at.port, "accumulator port")->required();
    app.add_flag("--plain", plain, "plain HTTP instead of mutual TLS");
    app.add_option("--ca", at.ca_file, "CA of the accumulator's certificate");
    app.add_option("--cert", at.cert_file, "client certificate chain");
    app.add_option("--key", at.key_file, "client key");
    app.add_flag("--h2", h2, "HTTP/2 with prior knowledge");
    app.add_option("--id", id, "host id");
    app.add_option("--hostname", hostname, "host name (default: the id)");
    app.add_option("--objects", objects, "objects to send");
    app.add_option("--size", size, "bytes per object");
    app.add_flag("--no-complete", no_complete, "leave the scan uncompleted");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    // Computed after parsing, because the flag is the inverse of the field and holds its default
    // until then.
    at.tls = !plain;
    try {
        auto client = fs_agent::connect(at, h2 ? fs_agent::Protocol::h2 : fs_agent::Protocol::http1);
        fs_agent::Agent agent(*client, fs_agent::host_json(id, hostname));
        // The result is kept rather than returned at once, so that the calls made before a failure
        // are still printed.
        const bool ok = agent.run_scan(objects, size, !no_complete);
        for (const auto& c : agent.calls()) {
            // Status 0 means that no answer came, so the transport's error text stands where the
            // body would be.
            std::cout << c.path << ' ' << c.reply.status << ' ' << (c.reply.status ? c.reply.body : c.reply.error)
                      << '\n';
        }
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "fs-agent: " << e.what() << '\n';
        return 2;
    }
}
