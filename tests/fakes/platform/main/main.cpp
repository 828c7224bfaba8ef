// The fake platform as a program, for the demo: serves the discovery API on a
// loopback address and prints one line per request it receives.

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "fake_platform/fake_platform.hpp"
#include "test_support/pki.hpp"

namespace {

// A fresh version-1 UUID text (random timestamp and node; the fake needs no real clock).
std::string random_v1_uuid(std::mt19937_64& rng) {
    // The two draws are cut into the five UUID fields: the top 32 bits of a, its next 16 and its
    // low 12 fill the first three, and b fills the last two. Bits 12 to 15 of a go unused because
    // the format prints a fixed version digit 1 in their place.
    const std::uint64_t a = rng(), b = rng();
    // 32 hex digits, 4 dashes and the terminating NUL make 37.
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08x-%04x-1%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>(a >> 16 & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | (b >> 48 & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Fake platform: the discovery API on a loopback address"};
    std::uint16_t port = 0;
    std::string bind = "127.0.0.1";
    std::string cert, key, client_ca;
    std::vector<std::string> pending;
    app.add_option("--port", port, "Port to listen on (0: any free port)");
    app.add_option("--bind", bind, "Loopback address to listen on (127.0.0.1 or ::1)");
    app.add_option("--cert", cert, "Server certificate (PEM); default: a certificate made at start")->check(CLI::ExistingFile);
    app.add_option("--key", key, "Server private key (PEM)")->check(CLI::ExistingFile);
    app.add_option("--client-ca", client_ca, "Require client certificates signed by this CA (PEM)")
        ->check(CLI::ExistingFile);
    app.add_option("--pending", pending, "Connection id to offer one pending scan to (repeatable)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help through this exception too, so exit() prints either the help or the
        // error and picks the matching exit code.
        return app.exit(e);
    }
    if (cert.empty() != key.empty()) {
        std::cerr << "--cert and --key go together\n";
        return 2;
    }

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Threads inherit the signal mask of the thread that creates them. Blocking here keeps SIGINT
    // and SIGTERM pending for sigwait below; if a server thread had them unblocked, the default
    // action would end the process without the orderly stop.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the server's thread starts

    fake_platform::Options options;
    options.server.port = port;
    options.server.bind = bind;
    options.server.cert_file = cert;
    options.server.key_file = key;
    if (!client_ca.empty()) {
        options.server.client_cert = test_support::ClientCertMode::require;
        options.server.client_ca = client_ca;
    } else {
        options.server.client_cert = test_support::ClientCertMode::request;
    }

    try {
        fake_platform::FakePlatform platform(std::move(options));
        std::mt19937_64 rng(std::random_device{}());
        // An id given twice gets two scans, each with its own scan id.
        for (const auto& connection : pending) {
            const std::string scan_id = random_v1_uuid(rng);
            platform.add_pending_scan(connection, fake_platform::FakePlatform::scan_json(connection, scan_id));
            std::cout << "pending scan " << scan_id << " for connection " << connection << std::endl;
        }
        // Set before the address is printed, so a client that waits for the "listening" line has
        // its requests logged from the first one.
        platform.on_request([](const fake_platform::Received& r) { std::cout << describe(r) << std::endl; });
        if (cert.empty())
            std::cout << "server certificate made at start; its CA: " << test_support::TestPki::shared().ca_cert.string()
                      << std::endl;
        std::cout << "listening on " << platform.url() << std::endl;
        int sig = 0;
        // Blocks the main thread until one of the two signals is pending. Leaving the try block
        // afterwards destroys the platform, and its server with it.
        sigwait(&stop_signals, &sig);
        std::cout << "stopping" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "fake-platform: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
