// The fake SQL Server as a program, for the demo and manual checks: logs in
// the given accounts and tokens, answers every batch with an empty result (an
// instance without keys), and prints its port.

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>

#include "fake_tds/fake_tds.hpp"

int main(int argc, char** argv) {
    CLI::App app{"Fake SQL Server (TDS 7.4 over TLS) on loopback"};
    std::vector<std::string> accounts, tokens;
    std::string cert, key;
    app.add_option("--account", accounts, "user=password accepted for SQL logins");
    app.add_option("--token", tokens, "access token accepted");
    app.add_option("--cert", cert, "server certificate chain (PEM)");
    app.add_option("--key", key, "server key (PEM)");
    CLI11_PARSE(app, argc, argv);

    fake_tds::FakeTdsOptions options;
    options.cert_file = cert;
    options.key_file = key;
    for (const auto& a : accounts) {
        const auto eq = a.find('=');
        if (eq == std::string::npos) {
            std::cerr << "--account needs user=password\n";
            return 2;
        }
        options.accounts[a.substr(0, eq)] = a.substr(eq + 1);
    }
    for (const auto& t : tokens) options.tokens.insert(t);

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    fake_tds::FakeTdsServer server(options);
    std::cout << server.port() << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
