// The on-premises service with its extensions configured against the fakes:
// a whole scan, and two services that would write one CBOM file at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "fake_tds/fake_tds.hpp"
#include "external_tools_fixture.hpp"

namespace qnlscnr::scanner::on_prem {
namespace {

using ::testing::ElementsAre;
using namespace qnlscnr::scanner::testing;

constexpr const char* kOther = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
// Keeps the 11ec group of kScanId, as it goes through the same time-based conversion.
constexpr const char* kOtherScan = "d343bc11-9414-11ec-b3c8-9f6bdeced846";

// Builds services from YAML text: connection() writes one list entry, read() wraps the entries
// into a whole configuration, and service() creates the service for the entry at an index.
class OnPremServiceTest : public ExternalToolsTest {
protected:
    ServiceOptions options() const {
        ServiceOptions o;
        o.host_name = tools.host;
        o.external_tools = tools.settings;
        // Must follow the assignment above, which replaces the whole external_tools value, runner
        // included.
        o.external_tools.runner = tools.runner;
        return o;
    }
    // The argument is pasted directly under the connections key, so it must already be indented as
    // list entries.
    config::Config read(const std::string& connections) {
        auto config = config::Config::from_str("ostra:\n  url: " + platform.url() + "\nconnections:\n" + connections);
        EXPECT_TRUE(config) << (config ? "" : config.error().message());
        return std::move(config).value();
    }
    on_prem::OnPremScannerService service(const config::Config& config, std::size_t index = 0) {
        auto s = run(on_prem::OnPremScannerService::create(config.ostra, *config.connections.at(index).onprem(),
                                                           options()));
        EXPECT_TRUE(s);
        return std::move(s).value();
    }
    static std::string connection(const char* id, const std::string& sections) {
        // The entry ends with a newline, so sections must be indented by four spaces to belong to
        // it, and several results can be joined with +.
        return std::string("  - connection_id: '") + id + "'\n    credential: {type: apikey, apikey: {value: 'k1'}}\n" +
               sections;
    }
};

// What an item of a results body is: the database instance, the repository
// or the container image's record, or a batch of the image's components.
std::string kind_of(const Json& item) {
    const auto& host = item["details"]["resource_host_details"];
    // Tested before the details are looked at, so a database is named by its address even if its
    // list is empty. rfind with position 0 is a prefix test.
    if (host.contains("uri") && host["uri"].get<std::string>().rfind("mssql://", 0) == 0)
        return "database " + host["uri"].get<std::string>();  // an instance without keys lists nothing
    const auto& details = item["details"]["details"];
    if (details.empty()) return "empty";
    const std::string type = details[0]["$type"];
    // The first entry is the repository itself and the rest are its components, so three entries
    // give "+ 2".
    if (type == "source_code_repo")
        return "repository " + details[0]["name"].get<std::string>() + " + " + std::to_string(details.size() - 1);
    // Prints 1 if the record came by itself and 0 if anything was posted along with it.
    if (type == "container_image") return "container image alone " + std::to_string(details.size() == 1);
    return type + " " + std::to_string(details.size());
}

// Each of the three sections holds one target that works and one that fails, which shows that a
// failure neither stops its neighbours nor loses their results.
TEST_F(OnPremServiceTest, EverythingConfiguredScansAndPostsWithTextsInExtensionOrder) {
    fake_tds::FakeTdsOptions sql;
    sql.accounts["reader"] = "Secr3t!";
    fake_tds::FakeTdsServer server(sql);
    const std::string good_db = "mssql://localhost:" + std::to_string(server.port());
    // Both programs hand out this file, so the repository and the image each end up with two
    // components.
    const std::string cbom = write_file("two.json", cbom_text(2));
    // The first plan line applies only to the run whose PROJECT_URL is broken.git; the run for
    // tools.git goes on to the second line and delivers the CBOM.
    source_program.plan("when-env PROJECT_URL https://git.example/team/broken.git exit 1\ncbom-file " + cbom + "\n");
    container_program.plan("out-file " + cbom + "\n");
    const auto config = read(connection(
        kConnection,
        "    databases:\n"
        "      - {uri: '" + good_db + "', credential: {type: password, username: {value: reader}, password: {value: 'Secr3t!'}}}\n"
        "      - {uri: 'mssql:/nowhere', credential: {type: azure_cli}}\n"
        "    code_repos:\n"
        "      - {uri: 'https://git.example/team/tools.git'}\n"
        "      - {uri: 'https://git.example/team/broken.git'}\n"
        "    container_images:\n"
        "      artifacts:\n"
        "        - {type: local_docker_image_tar, path: '/images/a.tar'}\n"
        "        - {type: oci_repository_image, image: nginx, image_tag: ''}\n"));
    const auto s = service(config);
    auto ostra = run(s.ostra_client());
    ASSERT_TRUE(ostra) << ostra.error().message();
    auto errors = run(s.scan(pending_scan(), *ostra));
    ASSERT_TRUE(errors) << errors.error().message();
    // The order is databases, repositories, images, as in the configuration, whichever extension
    // finishes first.
    EXPECT_THAT(*errors, ElementsAre("Unsupported uri detected for database config: mssql:/nowhere",
                                     "Scanning repository https://git.example/team/broken.git failed with exit status Some(1)",
                                     "Image tag is required"));

    // The extensions run side by side: their posts interleave, each one's in its own order.
    std::vector<std::string> kinds;
    for (const auto& body : results_posted()) {
        ASSERT_EQ(body["items"].size(), 1u);
        kinds.push_back(kind_of(body["items"][0]));
    }
    // Sorting removes the interleaving from the comparison. Order is by byte, so "container image"
    // comes before "container_image", a space being lower than an underscore.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_THAT(kinds, ElementsAre("container image alone 1", "container_image_cbom_component 2", "database " + good_db,
                                   "repository https://git.example/team/tools.git + 2"));
    // One connection for two configured databases: the entry with the unsupported uri never
    // reached the server.
    ASSERT_EQ(server.connections().size(), 1u);
    EXPECT_EQ(server.connections()[0].login->user, "reader");
}

// Both services share one CBOM directory and name the same image, so their program runs must not
// overlap.
TEST_F(OnPremServiceTest, TwoServicesScanningOneImageTakeTurnsAndBothPostItWhole) {
    // The fixture's constructor registers only the scan of kConnection.
    platform.add_pending_scan(kOther, fake_platform::FakePlatform::scan_json(kOther, kOtherScan));
    const std::string cbom = write_file("three.json", cbom_text(3));
    const std::string marks = (dir.path() / "marks").string();
    // The pause between the marks makes an overlap visible: runs that were not serialised would
    // most likely leave start, start, end, end.
    container_program.plan("mark " + marks + " start\nsleep-ms 150\nout-file " + cbom + "\nmark " + marks + " end\n");
    const std::string image = "    container_images:\n      artifacts:\n"
                              "        - {type: oci_repository_image, image: nginx, image_tag: '1.25'}\n";
    const auto config = read(connection(kConnection, image) + connection(kOther, image));
    const auto first = service(config, 0);
    const auto second = service(config, 1);
    auto first_client = run(first.ostra_client());
    auto second_client = run(second.ostra_client());
    ASSERT_TRUE(first_client && second_client);
    // The scans hold references to these until they end.
    const auto first_scan = pending_scan();
    // Starts as a copy of the default scan; both ids are then replaced to match what was
    // registered for kOther.
    auto other_scan = pending_scan();
    other_scan.scan_id = *time_uuid::TimeUuid::try_from(*common::text::Uuid::parse(kOtherScan));
    other_scan.connection_id = *common::text::Uuid::parse(kOther);

    // Both scans are spawned before either future is waited on. Using run() here would finish the
    // first scan before the second began, and the test would prove nothing.
    auto a = asio::co_spawn(ioc, first.scan(first_scan, *first_client), asio::use_future);
    auto b = asio::co_spawn(ioc, second.scan(other_scan, *second_client), asio::use_future);
    auto ra = a.get();
    auto rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_TRUE(ra->empty());
    EXPECT_TRUE(rb->empty());

    // Read only after both futures are done, so no program is still adding marks.
    std::ifstream in(marks);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    EXPECT_THAT(lines, ElementsAre("start", "end", "start", "end"));
    // Each scan posted the image record and then all three components.
    std::map<std::string, std::vector<std::size_t>> per_scan;
    // Goes through the raw requests because results_posted() expects every PUT to name kScanId.
    // Grouping by operation separates the two scans while keeping the order within each.
    for (const auto& r : platform.received()) {
        if (r.method != "PUT") continue;
        const Json body = Json::parse(r.body);
        ASSERT_EQ(body["items"].size(), 1u);
        per_scan[r.operation].push_back(body["items"][0]["details"]["details"].size());
    }
    // One detail in the first post is the image record, three in the second are the components. A
    // CBOM damaged by the other run would show up as a different count or as an error above.
    EXPECT_EQ(per_scan[std::string("scans/") + kScanId + "/results"], (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(per_scan[std::string("scans/") + kOtherScan + "/results"], (std::vector<std::size_t>{1, 3}));
}

}  // namespace
}  // namespace qnlscnr::scanner::on_prem
