// The fake CLM service as a program, for the demo and manual checks: serves
// generated certificates on a loopback address until stopped; GET /stats
// gives the request counts.

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <string>

#include "fake_clm/fake_clm.hpp"

int main(int argc, char** argv) {
    CLI::App app{"Fake CLM service: a Venafi-like certificate API on a loopback address"};
    fake_clm::Options options;
    unsigned latency_ms = 0;
    app.add_option("--port", options.server.port, "Port to listen on (0: any free port)");
    app.add_option("--certificates", options.generated, "Number of generated certificates");
    app.add_option("--page-size", options.page_size, "Certificates per page");
    app.add_option("--username", options.username, "Expected user name");
    app.add_option("--password", options.password, "Expected password");
    app.add_option("--client-id", options.client_id, "Expected client id");
    app.add_option("--latency-ms", latency_ms, "Delay of every answer");
    app.add_flag("--counters-only", options.counters_only, "Keep counts only");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the server's thread starts
    fake_clm::FakeClm clm(options);
    const std::chrono::milliseconds latency(latency_ms);
    clm.set_latency(latency, latency, latency);
    std::cout << clm.url("") << std::endl;
    int signal = 0;
    sigwait(&stop_signals, &signal);
    return 0;
}
