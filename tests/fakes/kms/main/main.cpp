// The fake key-management service as a program, for benchmarks and manual
// checks: generated security objects in the given number of groups, every
// group they name, and a one-account list, on a loopback address. Only
// counters are kept. Prints its URL first; on SIGTERM, SIGINT or the end of
// a piped stdin it prints its counters on one line and exits.

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fake_kms/fake_kms.hpp"
#include "fake_kms/fake_kms_process.hpp"
#include "korbo/testing/account_builders.hpp"
#include "korbo/testing/builders.hpp"
#include "test_support/pki.hpp"

namespace {

namespace bodies = korbo::testing::bodies;
using korbo::api_model::generated::ZrbKind;

// A small policy, so that every posted page is led by the policy item.
constexpr const char* kPolicy = R"({"hmac":{"minimum_key_length":128},"legacy_policy":"allowed"})";

std::string group_body(const common::text::Uuid& account, std::size_t index) {
    bodies::GroupFields fields{
        .acct_id = account,
        .group_id = *common::text::Uuid::parse(fake_kms::FakeKms::generated_group(index)),
        .name = "group-" + std::to_string(index),
        // Two external key stores, one of each written form.
        .zrb = std::vector<std::pair<common::text::Uuid, std::string>>{
            {korbo::testing::uuid_of(1), bodies::zrb_connection(ZrbKind::AwsKms, false, "https://kms.example")},
            {korbo::testing::uuid_of(2),
             bodies::zrb_connection(ZrbKind::AzureKeyVault, true, "https://vault.example")}}};
    return bodies::group(fields);
}

// Stdin is watched only when a parent holds its other end, so that a fake
// started in the background (stdin at /dev/null) keeps running.
bool stdin_is_piped() {
    struct stat st{};
    if (::fstat(STDIN_FILENO, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(STDIN_FILENO);
}

// Written beside, then renamed: a reader never sees half a URL.
bool write_url_file(const std::string& path, const std::string& url) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << url << "\n";
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    // A parent's sockets (its own servers' listeners among them) are not ours
    // to keep open.
    ::close_range(3, ~0U, 0);
    CLI::App app{"Fake key-management service: generated security objects, groups and one account on a loopback "
                 "address (mutual TLS)"};
    std::size_t objects = 0;
    std::size_t groups = 1;
    unsigned latency_ms = 0;
    std::string url_file;
    fake_kms::Options options;
    options.keep_requests = false;
    app.add_option("--objects", objects, "Number of generated security objects");
    app.add_option("--groups", groups, "Number of groups the objects are spread over")->check(CLI::PositiveNumber);
    app.add_option("--latency-ms", latency_ms, "Delay of every answer");
    app.add_option("--url-file", url_file, "File to write the URL to once listening");
    app.add_option("--port", options.port, "Port to listen on (0: any free port)");
    app.add_option("--bind", options.bind, "Loopback address to listen on (127.0.0.1 or ::1)");
    app.add_option("--cert", options.cert_file, "Server certificate (PEM); default: a certificate made at start")
        ->check(CLI::ExistingFile);
    app.add_option("--key", options.key_file, "Server private key (PEM)")->check(CLI::ExistingFile);
    app.add_option("--client-ca", options.client_ca, "CA of the client certificates it accepts (PEM)")
        ->check(CLI::ExistingFile);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    if (options.cert_file.empty() != options.key_file.empty()) {
        std::cerr << "--cert and --key go together\n";
        return 2;
    }
    options.latency = std::chrono::milliseconds(latency_ms);

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the server's thread starts
    const int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (signal_fd < 0) {
        std::perror("fake-kms: signalfd");
        return 1;
    }

    try {
        fake_kms::FakeKms kms(options);
        const auto account = common::text::Uuid::parse(kms.account_id());
        kms.generate_objects(objects, groups);
        for (std::size_t g = 0; g < groups; ++g)
            kms.set_group(fake_kms::FakeKms::generated_group(g), 200, group_body(*account, g));
        kms.set_accounts(200, bodies::account_list({bodies::minimal_account(*account, "acme", std::string(kPolicy))}));
        kms.expect_session_authorization(std::nullopt);

        std::cout << kms.url() << std::endl;
        if (options.cert_file.empty() || options.client_ca.empty()) {
            // Made for this run: a client needs their paths.
            const auto& pki = test_support::TestPki::shared();
            std::cout << "test CA: " << pki.ca_cert.string() << "; client certificate: " << pki.kvx_client_cert.string()
                      << ", key: " << pki.kvx_client_key.string() << std::endl;
        }
        if (!url_file.empty() && !write_url_file(url_file, kms.url())) {
            std::cerr << "fake-kms: cannot write " << url_file << "\n";
            return 1;
        }

        std::vector<pollfd> waits{{signal_fd, POLLIN, 0}};
        if (stdin_is_piped()) waits.push_back({STDIN_FILENO, POLLIN, 0});
        for (bool stop = false; !stop;) {
            if (::poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR) continue;
                std::perror("fake-kms: poll");
                return 1;
            }
            if (waits[0].revents != 0) stop = true;
            if (waits.size() > 1 && waits[1].revents != 0) {
                char buf[256];
                const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
                if (n <= 0) stop = true;  // end of input (or a broken pipe): the parent is gone
            }
        }
        std::cout << fake_kms::format_counters(kms.counters()) << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "fake-kms: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
