/*
 * Runs coroutine code against local fakes with real background threads. The fixture's constructor
 * wires paths, runner and host name into shared tool settings and starts two threads on one
 * io_context; run() then spawns a coroutine there and blocks the test thread until it ends. Tests
 * write a plan and input files, scan, and read the requests the fake platform recorded. The
 * destructor must let the context drain before the members go.
 */
#pragma once
// Shared set-up of the container-image and source-code tests: the fake
// scanning programs installed in a temporary directory, settings pointing
// there, a context with a blocking pool, and the fake platform.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/runtime/blocking.hpp"
#include "fake_platform/fake_platform.hpp"
#include "fake_scanner/fake_scanner.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/scanner/on_prem/on_prem_scanner_service.hpp"
#include "qnlscnr/scanner/service_options.hpp"
#include "test_support/async.hpp"

namespace qnlscnr::scanner::testing {

namespace asio = boost::asio;
using Json = nlohmann::json;

inline constexpr const char* kConnection = "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
inline constexpr const char* kScanId = "c232ab00-9414-11ec-b3c8-9f6bdeced846";

// Carries the same two ids that the fixture registers with the platform. The parse results are
// dereferenced unchecked, so a new constant must still parse, and kScanId must also convert to a
// time-based UUID (its 11ec group has version digit 1).
inline tarvesta_api_model::generated::Scan pending_scan() {
    tarvesta_api_model::generated::Scan scan;
    scan.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScanId));
    scan.connection_id = *common::text::Uuid::parse(kConnection);
    return scan;
}

// A text for the fake's plan: its words are split at spaces.
inline std::string plan_text(std::string text) {
    std::string out;
    for (const char c : text) out += c == ' ' ? std::string("\\s") : std::string(1, c);
    return out;
}

// A CBOM with `n` components, written compact.
inline std::string cbom_text(std::size_t n, const Json& properties = Json::array()) {
    // Json::array() is spelled out because an empty braced list would become null. With n = 0 the
    // document still has a components array, just an empty one.
    Json doc = {{"bomFormat", "CycloneDX"}, {"metadata", {{"properties", properties}}}, {"components", Json::array()}};
    for (std::size_t i = 0; i < n; ++i)
        doc["components"].push_back({{"bom-ref", "ref-" + std::to_string(i)},
                                     {"name", "c" + std::to_string(i)},
                                     {"evidence", {{"occurrences", Json::array({{{"location", "f"}}})}}},
                                     {"cryptoProperties", {{"assetType", "algorithm"}}}});
    return doc.dump();
}

class ExternalToolsTest : public ::testing::Test {
protected:
    ExternalToolsTest()
        : container_program(dir.path() / "plugin" / "container-image-scanner"),
          source_program(dir.path() / "plugin" / "source-code-scanner"),
          work(asio::make_work_guard(ioc)) {
        common::runtime::use_blocking_pool(ioc, pool);
        // The work guard already exists here, so run() does not return at once for lack of work.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ioc.run(); });
        tools.settings.container_image_program = container_program.path().string();
        tools.settings.source_code_program = source_program.path().string();
        tools.settings.cbom_directory = (dir.path() / "cbom").string() + "/";
        tools.settings.workspace_directory = (dir.path() / "workspace").string() + "/";
        tools.host = std::make_shared<common::utils::FakeHostName>("scan-host");
        tools.runner = common::process::make_posix_process_runner();
        platform.add_pending_scan(kConnection, fake_platform::FakePlatform::scan_json(kConnection, kScanId));
    }
    ~ExternalToolsTest() override {
        // Without this reset run() would keep waiting for work and the joins below would hang. The
        // threads must be joined before their destructors run, since destroying a joinable
        // std::thread terminates the process.
        work.reset();
        for (auto& t : threads) t.join();
        pool.join();
    }

    template <class T>
    T run(asio::awaitable<T> task) {
        // The optional lets T lack a default constructor. Passing it by reference is sound because
        // get() blocks until the coroutine has finished; get() also rethrows what the task threw.
        // Call this from the test thread, as it would block a context thread.
        std::optional<T> out;
        auto wrap = [](asio::awaitable<T> t, std::optional<T>& o) -> asio::awaitable<void> {
            T v = co_await std::move(t);
            o.emplace(std::move(v));
        };
        asio::co_spawn(ioc, wrap(std::move(task), out), asio::use_future).get();
        return std::move(*out);
    }

    std::string write_file(const std::string& name, const std::string& text) {
        const auto path = dir.path() / name;
        // The temporary stream is closed at the end of this statement, so the content is on file
        // before the path is handed out. An existing file of that name is replaced.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // A platform client for the connection.
    http::ostra::OstraClient client() {
        auto config = config::Config::from_str("ostra:\n  url: " + platform.url() +
                                               "\nconnections:\n  - connection_id: '" + kConnection +
                                               "'\n    credential: {type: apikey, apikey: {value: 'k1'}}\n");
        EXPECT_TRUE(config);
        auto service = run(on_prem::OnPremScannerService::create(config->ostra, *config->connections.at(0).onprem(),
                                                                 ServiceOptions{}));
        EXPECT_TRUE(service);
        auto c = run(service->ostra_client());
        EXPECT_TRUE(c);
        return std::move(c).value();
    }

    // The PUT bodies the platform received, parsed.
    std::vector<Json> results_posted() const {
        std::vector<Json> out;
        for (const auto& r : platform.received())
            if (r.method == "PUT") {
                // Holds only for tests with the one default scan; a test with a second scan has to
                // read platform.received() itself.
                EXPECT_EQ(r.operation, std::string("scans/") + kScanId + "/results");
                out.push_back(Json::parse(r.body));
            }
        return out;
    }

    // Declaration order matters: the programs take their paths from dir, and work is made from
    // ioc, so each must come after what it uses.
    fake_scanner::TempDir dir;
    fake_scanner::Install container_program;
    fake_scanner::Install source_program;
    ExternalTools tools;
    test_support::ScopedTestTrust trust;
    fake_platform::FakePlatform platform;
    asio::thread_pool pool{2};
    asio::io_context ioc;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;
};

}  // namespace qnlscnr::scanner::testing
