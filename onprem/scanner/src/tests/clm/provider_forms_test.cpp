// The scan with a provider client handed in through the service options:
// certificates listed complete are posted without a request, and the
// client's failures become texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "fake_platform/fake_platform.hpp"
#include "qnlscnr/config/config.hpp"
#include "qnlscnr/scanner/clm/clm_scanner_service.hpp"
#include "test_support/async.hpp"

namespace qnlscnr::scanner::clm {
namespace {

namespace asio = boost::asio;
namespace inventory = tarvesta_models::scan_inventory::clm;

constexpr const char* kConnection = "5b6c7d8e-9f0a-4b1c-8d2e-3f4a5b6c7d8e";
// Time-based, because the test dereferences the TimeUuid conversion without a check.
constexpr const char* kScan = "c232ab00-9414-11ec-b3c8-9f6bdeced846";

// Adds nothing to the base. It stands for a listed entry that is an identifier only, so the scan
// has to fetch its certificate.
struct OtherIdentifier final : inventory::ClmCertificateIdentifier {};

// A provider client that works without a network. Its one page lists a complete certificate and a
// bare identifier, which sends one entry past get_certificate and the other through it.
class ListedForms final : public tarvesta_clm_sdk::ClmProviderSdk {
public:
    explicit ListedForms(bool throws = false) : throws_(throws) {}
    // Mutable because get_certificate is const, and atomic so that the count holds whichever
    // thread runs the fetch.
    mutable std::atomic<int> fetched{0};
    asio::awaitable<common::Result<std::string>> authenticate() const override { co_return std::string("token"); }
    asio::awaitable<common::Result<tarvesta_clm_sdk::ClmCertificateListPage>> list_certificates(
        std::string, std::optional<std::string>) const override {
        tarvesta_clm_sdk::ClmCertificateListPage page;
        inventory::ClmCertificate complete;
        complete.certificate_id = "complete";
        complete.certificate_name = "listed whole";
        page.certificates.emplace_back(std::move(complete));
        page.certificates.emplace_back(std::make_unique<OtherIdentifier>());
        co_return page;
    }
    asio::awaitable<common::Result<inventory::ClmCertificate>> get_certificate(
        std::string, std::unique_ptr<inventory::ClmCertificateIdentifier>) const override {
        ++fetched;
        // Thrown inside a coroutine, so the exception reaches the scan where it awaits the result,
        // not where it makes the call.
        if (throws_) throw std::runtime_error("the provider client broke");
        co_return common::fail("Invalid venafi certificate identifier");
    }

private:
    bool throws_;
};

TEST(ClmScanProviderForms, CompleteCertificatesNeedNoRequest) {
    struct Case {
        const char* name;
        bool throws;
        // Both ways of failing end in the same form: a fixed prefix followed by the error's
        // message or the exception's what().
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a failed fetch", false, "Failed to retrieve certificate: Invalid venafi certificate identifier"},
        {"a fetch that ends by an exception", true, "Failed to retrieve certificate: the provider client broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::ScopedTestTrust trust;
        fake_platform::FakePlatform platform;
        platform.add_pending_scan(kConnection, fake_platform::FakePlatform::scan_json(kConnection, kScan));
        // The .invalid domain is reserved and does not resolve, so a request that went past the
        // injected client would fail. The keyfactor provider runs here because the client comes
        // from the options.
        const std::string yaml = "ostra:\n  url: " + platform.url() + "\nconnections:\n  - connection_id: '" + kConnection +
                                 "'\n    credential: {type: apikey, apikey: {value: 'k'}}\n    clm:\n      url: "
                                 "'https://clm.invalid'\n      provider: keyfactor\n      credential: {type: secret, "
                                 "username: {value: 'u'}, password: {value: 'p'}}\n";
        auto config = config::Config::from_str(yaml);
        ASSERT_TRUE(config);
        auto provider = std::make_shared<ListedForms>(c.throws);
        int built = 0;
        ServiceOptions options;
        // Captures by reference, which holds because provider and built outlive the scan that is
        // run to its end below. Each call wraps the same provider, so fetched counts across all
        // the clients built.
        options.clm_sdk = [&](config::ClmConfig, config::OstraConnectionCredential,
                              std::optional<config::ProxyConfig>) -> asio::awaitable<common::Result<http::clm::ClmSdk>> {
            ++built;
            co_return http::clm::ClmSdk(provider);
        };
        ClmScannerService service(config->ostra, *config->connections.at(0).clm(), options);
        asio::io_context ioc;
        auto client = common::runtime::run_until_complete(ioc, service.ostra_client());
        ASSERT_TRUE(client);
        tarvesta_api_model::generated::Scan scan;
        scan.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kScan));
        // Starts after the platform client is made and takes errors only, so the records searched
        // below come from the scan.
        common::logging::testing::ScopedCapture logs(common::logging::Level::error);
        auto errors = common::runtime::run_until_complete(ioc, service.scan(scan, *client));
        ASSERT_TRUE(errors) << errors.error().message();
        // The factory is called twice in one scan, for the listing and for the details.
        EXPECT_EQ(built, 2);
        // The identifier alone was fetched. A count of 2 would mean that the complete certificate
        // was requested again.
        EXPECT_EQ(provider->fetched.load(), 1);
        EXPECT_EQ(*errors, std::vector<std::string>{c.error});
        // Every failed fetch has its record, whatever way it failed.
        std::vector<std::string> failures;
        for (const auto& r : logs.records()) {
            const auto j = nlohmann::json::parse(r.line);
            if (j.at("message") != "Error while fetching details for CLM certificate") continue;
            EXPECT_EQ(j.at("level"), "ERROR");
            EXPECT_EQ(j.at("connection"), kConnection);
            EXPECT_EQ(j.at("scan"), kScan);
            failures.push_back(j.at("error").get<std::string>());
        }
        // Exactly one record, with the same text that the scan returns.
        EXPECT_EQ(failures, std::vector<std::string>{c.error});
        std::vector<nlohmann::json> posts;
        for (const auto& r : platform.received())
            if (r.method == "PUT") posts.push_back(nlohmann::json::parse(r.body));
        ASSERT_EQ(posts.size(), 1u);
        // The failed entry is left out of the post, and the complete certificate is sent although
        // its neighbour failed.
        ASSERT_EQ(posts[0]["items"].size(), 1u);
        const auto& object = posts[0]["items"][0]["details"]["details"];
        EXPECT_EQ(object["provider"], "keyfactor");
        EXPECT_EQ(object["details"]["certificate_id"], "complete");
    }
}

}  // namespace
}  // namespace qnlscnr::scanner::clm
