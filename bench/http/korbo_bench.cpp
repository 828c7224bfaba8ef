// 1,000 sequential key-management operations through KorboClient against the
// bare transport sending the same request to the same loopback URL.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/http/curl_http_transport.hpp"
#include "common/runtime/block_on.hpp"
#include "fake_kms/fake_kms.hpp"
#include "korbo/api_model/key_mgmt.hpp"
#include "korbo/client/common.hpp"
#include "test_support/pki.hpp"

namespace {

using Clock = std::chrono::steady_clock;
// Both the loop bound in main and the numerator of the rate in summarise.
constexpr int requests = 1000;

struct Item {
    std::string name;
};
// Ties the JSON key "name" to Item::name; it has to match the key in the page that main gives the
// fake server.
constexpr auto json_meta(common::json::Tag<Item>) {
    using namespace common::json;
    return record<Item>("Item", field("name", &Item::name));
}

// Describes the list call to session->execute: a GET without path parameters or body, whose reply
// is decoded into a list of Item.
struct OperationList {
    static constexpr std::string_view method = "GET";
    using PathParams = korbo::operations::NoParams;
    using QueryParams = korbo::operations::NoParams;
    using Body = korbo::operations::NoBody;
    using Output = korbo::api_model::key_mgmt::ListSobjectsResponse<Item>;
    // The "?" is written even without a query, which is why the bare URL in main ends in one as
    // well.
    static std::string path(const PathParams&, const std::optional<QueryParams>& q) {
        return "/crypto/v1/keys?" + korbo::operations::encode(q);
    }
    static std::optional<std::string> to_body(const Body&) { return std::nullopt; }
};

struct Figures {
    double median_us, p99_us, rps;
};
// The rate divides the constant, not the sample count, so it holds only after a full loop; main
// calls this only when every request succeeded. A total of 500 ms gives 2,000 requests per second.
Figures summarise(std::vector<double> us, double total_ms) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[(us.size() * 99) / 100], requests / (total_ms / 1000.0)};
}

}  // namespace

int main() {
    const auto& pki = test_support::TestPki::shared();
    fake_kms::FakeKms kms;
    kms.expect_session_authorization(std::nullopt);
    // Builds a JSON array from key-0 to key-9, with a comma before each object but the first.
    // client_one checks for these ten items.
    std::string page = "[";
    for (int i = 0; i < 10; ++i) page += std::string(i ? "," : "") + R"({"name":"key-)" + std::to_string(i) + R"("})";
    page += "]";
    kms.route("GET", "/crypto/v1/keys", "", 200, page);

    boost::asio::io_context ioc;
    common::http::CurlTransportOptions options;
    options.ca_file = pki.ca_cert.string();
    // The client certificate and key for mutual TLS, passed as file contents, whereas ca_file
    // above is a path.
    options.identity = common::http::TlsIdentity{test_support::read_file(pki.client_chain),
                                                 test_support::read_file(pki.client_key)};
    // Shared by the client and the bare requests, so both run with the same TLS settings and the
    // difference between them is the client's own work.
    auto transport = std::make_shared<common::http::CurlHttpTransport>(ioc.get_executor(), options);
    auto built = korbo::client::common::KorboClientBuilder().with_http_client(transport).with_api_endpoint(kms.url()).build();
    if (!built) return 1;
    // Authentication finishes before the first timing starts, so its cost is in neither figure.
    auto session = common::runtime::run_until_complete(ioc, built->authenticate_with_cert(std::nullopt));
    if (!session) {
        std::fprintf(stderr, "session failed: %s\n", session.error().display().c_str());
        return 1;
    }

    // The URL and the header value are built once here, which keeps that work out of the bare
    // timings.
    const std::string url = kms.url("/crypto/v1/keys?");
    const std::string bearer = "Bearer " + kms.token();
    auto bare_one = [&] {
        auto r = common::runtime::run_until_complete(ioc, transport->send({"GET", url, {{"Authorization", bearer}}, {}}));
        return r && r->status == 200;
    };
    // Succeeds only if ten items were decoded, so the client's time includes parsing the page.
    auto client_one = [&] {
        auto r = common::runtime::run_until_complete(ioc, session->execute<OperationList>({}, {}, std::nullopt));
        return r && r->items.size() == 10;
    };
    // Interleaved, so the load of a shared machine falls on both alike.
    std::vector<double> bare_us, client_us;
    // Sums of the single timings, since interleaving leaves neither side a continuous stretch to
    // clock.
    double bare_ms = 0, client_ms = 0;
    bool ok = true;
    for (int i = 0; i < requests && ok; ++i) {
        auto t0 = Clock::now();
        ok = bare_one();
        const double b = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        t0 = Clock::now();
        // After a failed bare request the client call is skipped. The meaningless sample is still
        // stored, but the loop then ends and no figures are made from it.
        ok = ok && client_one();
        const double c = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        bare_us.push_back(b);
        client_us.push_back(c);
        bare_ms += b / 1000.0;
        client_ms += c / 1000.0;
    }
    const std::optional<Figures> bare = ok ? std::optional<Figures>(summarise(bare_us, bare_ms)) : std::nullopt;
    const std::optional<Figures> client = ok ? std::optional<Figures>(summarise(client_us, client_ms)) : std::nullopt;
    if (!bare || !client) {
        std::fprintf(stderr, "a request failed\n");
        return 1;
    }
    std::printf("%d sequential list operations, 10-object pages, loopback mutual TLS\n", requests);
    std::printf("bare transport: %.0f req/s, median %.1f us, p99 %.1f us\n", bare->rps, bare->median_us, bare->p99_us);
    std::printf("KorboClient:    %.0f req/s, median %.1f us, p99 %.1f us\n", client->rps, client->median_us, client->p99_us);
    // Higher is better here, as it compares rates: 1,800 against 2,000 requests per second prints
    // 0.90. Missing the target does not change the exit status.
    std::printf("ratio client/bare: %.2f req/s (target >= 0.90)\n", client->rps / bare->rps);
    return 0;
}
