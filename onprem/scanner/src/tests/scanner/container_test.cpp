// The container-image scanner, its run of the scanning program and its
// extension against the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "common/logging/testing/capture.hpp"
#include "external_tools_fixture.hpp"
#include "model_types/json.hpp"
#include "qnlscnr/scanner/container/container_image_extension.hpp"
#include "qnlscnr/scanner/container/container_image_scanner.hpp"
#include "qnlscnr/scanner/path_lock.hpp"

namespace qnlscnr::scanner::container {
namespace {

using config::ConfigValue;
using config::ContainerImageConfigArtifact;
using config::ContainerImageConfigDaemon;
using config::ContainerImageConfigOciAuth;
using config::ContainerImageConfigOciAuthKind;
using ::testing::ElementsAre;
using namespace qnlscnr::scanner::testing;
using Artifact = ContainerImageConfigArtifact;

Artifact tar(std::string path) { return Artifact(Artifact::LocalDockerImageTar{std::move(path)}); }
Artifact registry(std::string image, std::string tag, std::optional<std::string> auth = std::nullopt) {
    return Artifact(Artifact::OciRepositoryImage{std::move(image), std::move(tag), std::move(auth)});
}
Artifact daemon_image(std::string image, std::string tag, std::string daemon) {
    return Artifact(Artifact::DaemonRepositoryImage{std::move(image), std::move(tag), std::move(daemon)});
}
ContainerImageConfigOciAuth basic_auth(std::string name, ConfigValue user, ConfigValue password) {
    return {std::move(name), ContainerImageConfigOciAuthKind(ContainerImageConfigOciAuthKind::BasicCredentials{
                                 std::move(user), std::move(password)})};
}

std::vector<std::string> messages(const common::logging::testing::ScopedCapture& logs) {
    std::vector<std::string> out;
    for (const auto& r : logs.records())
        if (r.target == "qnlscnr::scanner::container") out.push_back(Json::parse(r.line).at("message"));
    return out;
}

TEST(ContainerImageScanner, ConfigurationCheck) {
    struct Case {
        std::string name;
        std::vector<ContainerImageConfigDaemon> daemons;
        std::vector<ContainerImageConfigOciAuth> auths;
        Artifact artifact;
        std::string error;  // empty: passes
    };
    const auto v = ConfigValue::value;
    const ContainerImageConfigOciAuth oauth{"o", ContainerImageConfigOciAuthKind(
                                                     ContainerImageConfigOciAuthKind::OauthClientCredentials{"", {}, {}})};
    const ContainerImageConfigOciAuth oauth_ok{
        "o", ContainerImageConfigOciAuthKind(ContainerImageConfigOciAuthKind::OauthClientCredentials{"https://t", {}, {}})};
    const ContainerImageConfigOciAuth bearer{
        "b", ContainerImageConfigOciAuthKind(ContainerImageConfigOciAuthKind::Bearer{ConfigValue::unspecified()})};
    const std::vector<Case> cases = {
        {"nothing but a tar", {}, {}, tar("/i/a.tar"), ""},
        {"empty tar path", {}, {}, tar(""), "Docker Image Tar is required"},
        {"empty directory", {}, {}, Artifact(Artifact::LocalDockerImageDirectory{""}), "Docker Image Directory is required"},
        {"empty oci tar", {}, {}, Artifact(Artifact::LocalOciImageTar{""}), "OCI Image Tar is required"},
        {"blank path is not empty", {}, {}, tar(" "), ""},
        {"empty image", {}, {}, registry("", "1"), "Image is required"},
        {"empty tag", {}, {}, registry("nginx", ""), "Image tag is required"},
        {"no auth needed", {}, {}, registry("nginx", "1"), ""},
        {"auth name unknown", {}, {}, registry("nginx", "1", "Reg"), "OCI Auth config with name Reg is missing"},
        {"auth name differs in case", {}, {basic_auth("reg", v("u"), v("p"))}, registry("nginx", "1", "Reg"),
         "OCI Auth config with name Reg is missing"},
        {"auth found", {}, {basic_auth("reg", v("u"), v("p"))}, registry("nginx", "1", "reg"), ""},
        {"auth name empty", {}, {basic_auth("", v("u"), v("p"))}, tar("/a"), "OCI config name is required"},
        {"username unspecified", {}, {basic_auth("r", ConfigValue::unspecified(), ConfigValue::unspecified())}, tar("/a"),
         "Username is required"},
        {"empty literal username passes", {}, {basic_auth("r", v(""), v("p"))}, tar("/a"), ""},
        {"password unspecified", {}, {basic_auth("r", v("u"), ConfigValue::unspecified())}, tar("/a"),
         "Password is required"},
        {"token url empty", {}, {oauth}, tar("/a"), "Token URL is required"},
        {"token url set", {}, {oauth_ok}, tar("/a"), ""},
        {"bearer unspecified", {}, {bearer}, tar("/a"), "Token is required"},
        {"daemon name empty", {{"", "/s"}}, {}, tar("/a"), "Name is required"},
        {"socket empty fails any artifact", {{"d", ""}}, {}, Artifact(Artifact::LocalOciImageTar{"/a"}),
         "Socket is required"},
        {"later daemon replaces earlier", {{"d", ""}, {"d", "/s"}}, {}, daemon_image("app", "1", "d"), ""},
        {"auth checked before daemons", {{"d", ""}}, {basic_auth("", v("u"), v("p"))}, tar("/a"),
         "OCI config name is required"},
        {"daemon missing", {{"d", "/s"}}, {}, daemon_image("app", "1", "other"), "Daemon config with name other is missing"},
        {"empty daemon name is missing", {}, {}, daemon_image("app", "1", ""), "Daemon config with name  is missing"},
        {"image before daemon lookup", {}, {}, daemon_image("", "1", "none"), "Image is required"},
        {"first faulty in configured order", {{"b", ""}, {"", "/s"}}, {}, tar("/a"), "Socket is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scanner = create_container_image_scanner(c.daemons, c.auths, c.artifact);
        if (c.error.empty()) {
            EXPECT_TRUE(scanner) << scanner.error().message();
        } else {
            ASSERT_FALSE(scanner);
            EXPECT_EQ(scanner.error().message(), c.error);
            EXPECT_EQ(scanner.error().chain().size(), 1u);
        }
    }
}

class ContainerRunTest : public ExternalToolsTest {
protected:
    common::Result<std::vector<tarvesta_api_model::scans::ScanResult>> scan(
        Artifact artifact, std::vector<ContainerImageConfigDaemon> daemons = {}) {
        ContainerImageScanner scanner(std::move(daemons), {}, std::move(artifact));
        return run(scanner.scan_repo(tools));
    }
    std::string cbom_dir() const { return tools.settings.cbom_directory; }
};

TEST_F(ContainerRunTest, ArgumentsOutputFileAndScannedResourcePerKind) {
    const std::string cbom = write_file("one.json", cbom_text(1));
    container_program.plan("err " + plan_text("[main] INFO scanner - scanning\\n") + "\nout-file " + cbom + "\n");
    struct Case {
        std::string name;
        Artifact artifact;
        std::vector<std::string> args;
        std::string file;
        Json resource;
    };
    const std::vector<Case> cases = {
        {"docker tar", tar("/data/img.tar"), {"image", "file:/data/img.tar"}, "file__data_img_tar.json",
         {{"$type", "tar"}, {"path", "/data/img.tar"}}},
        {"docker directory", Artifact(Artifact::LocalDockerImageDirectory{"/data/dir"}), {"image", "dir:/data/dir"},
         "dir__data_dir.json", {{"$type", "directory"}, {"path", "/data/dir"}}},
        {"oci tar", Artifact(Artifact::LocalOciImageTar{"/data/img.tar"}), {"image", "file:/data/img.tar"},
         "file__data_img_tar.json", {{"$type", "tar"}, {"path", "/data/img.tar"}}},
        {"registry", registry("nginx", "1.25", "reg"), {"image", "registry:nginx:1.25"}, "registry_nginx_1_25.json",
         {{"$type", "image"}}},
        {"daemon", daemon_image("my app", "v\\1", "d"), {"image", "--docker_host", "unix:///run/d.sock", "daemon:my app:v\\1"},
         "daemon_my app_v_1.json", {{"$type", "image"}}},
    };
    std::size_t runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        common::logging::testing::ScopedCapture logs;
        auto items = scan(c.artifact, {{"d", "unix:///run/d.sock"}});
        ASSERT_TRUE(items) << items.error().message();
        const auto records = container_program.records();
        ASSERT_EQ(records.size(), ++runs);
        std::vector<std::string> expected = {container_program.path().string()};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(records.back()["argv"].get<std::vector<std::string>>(), expected);
        EXPECT_TRUE(std::filesystem::exists(cbom_dir() + c.file));
        ASSERT_EQ(items->size(), 2u);
        tarvesta_api_model::scans::ScanResultsRequest body{{(*items)[0]}};
        std::string text;
        ASSERT_TRUE(model_types::time::write_checked(text, body));
        EXPECT_EQ(Json::parse(text)["items"][0]["details"]["details"][0]["scanned_resource"], c.resource);
        // The program's stderr line is relayed with its own level.
        EXPECT_THAT(messages(logs), ElementsAre("scanning"));
    }
}

// The program inherits the agent's environment and is handed the daemon's
// address: credentials in either do not reach the log through what it prints.
TEST_F(ContainerRunTest, InheritedSecretsAndTheDaemonsUserinfoAreMasked) {
    const test_support::ScopedEnv inherited("QNL_TEST_INHERITED_REGISTRY_TOKEN", "reg tok|en");
    (void)ConfigValue::env_var("QNL_TEST_INHERITED_REGISTRY_TOKEN");
    const std::string cbom = write_file("zero.json", cbom_text(0));
    container_program.plan("err-env QNL_TEST_INHERITED_REGISTRY_TOKEN\n" + std::string("err ") +
                           plan_text("host ssh://dock-user:dock-pw@d.example tok reg%20tok%7Cen\\n") +
                           "\nout-file " + cbom + "\n");
    common::logging::testing::ScopedCapture logs;
    auto items = scan(daemon_image("app", "1", "d"), {{"d", "ssh://dock-user:dock-pw@d.example"}});
    ASSERT_TRUE(items) << items.error().message();
    EXPECT_THAT(messages(logs), ElementsAre("***", "host ssh://***:***@d.example tok ***"));
}

TEST_F(ContainerRunTest, MissingDaemonEntryIsLoggedAndTheRunGoesOn) {
    const std::string cbom = write_file("zero.json", cbom_text(0));
    container_program.plan("out-file " + cbom + "\n");
    common::logging::testing::ScopedCapture logs;
    auto items = scan(daemon_image("app", "1", "gone"));
    ASSERT_TRUE(items) << items.error().message();
    EXPECT_EQ(container_program.records().at(0)["argv"].get<std::vector<std::string>>(),
              (std::vector<std::string>{container_program.path().string(), "image", "daemon:app:1"}));
    ASSERT_EQ(logs.records().size(), 1u);
    const Json record = Json::parse(logs.records()[0].line);
    EXPECT_EQ(record["level"], "ERROR");
    EXPECT_EQ(record["message"], "Daemon config is missing");
    EXPECT_EQ(record["daemon_name"], "gone");
}

TEST_F(ContainerRunTest, OutputDirectoryMadeWithItsParentsOnEveryRun) {
    const std::string cbom = write_file("zero.json", cbom_text(0));
    container_program.plan("out-file " + cbom + "\n");
    tools.settings.cbom_directory = (dir.path() / "a" / "b" / "cbom").string() + "/";
    common::logging::testing::ScopedCapture logs;
    ASSERT_TRUE(scan(tar("/i.tar")));
    ASSERT_TRUE(scan(tar("/i.tar")));  // existing: silent
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "cbom"));
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(ContainerRunTest, FailuresEndTheRunWithTheirText) {
    const std::string cbom = write_file("zero.json", cbom_text(0));
    write_file("plain-file", "");
    struct Case {
        std::string name;
        std::string plan;
        std::string cbom_dir;     // empty: the default
        std::string program;      // empty: the fake
        std::string error;
        std::vector<std::string> logged;  // "message|key=value"
    };
    const std::string in_file = (dir.path() / "plain-file" / "cbom").string() + "/";
    const std::string as_dir = (dir.path() / "cbom").string() + "/";
    const std::vector<Case> cases = {
        {"directory through a file", "", in_file, "", "Unable to create output CBOM directory: Not a directory (os error 20)",
         {"Failed to create output CBOM directory|error=Not a directory (os error 20)"}},
        {"file is a directory", "", "", "", "Unable to create output CBOM file: Is a directory (os error 21)",
         {"Unable to create output CBOM file|error=Is a directory (os error 21)"}},
        {"program missing", "", "", (dir.path() / "nothing").string(), "No such file or directory (os error 2)", {}},
        {"exit code", "exit 3\n", "", "", "Scanning artifact file:/i.tar failed with exit status Some(3)",
         {"Scan command exited unsuccessfully|exit_code=3"}},
        {"signal", "signal 9\n", "", "", "Scanning artifact file:/i.tar failed with exit status None",
         {"Scan command exited unsuccessfully|exit_code=null"}},
        {"nothing on stdout", "", "", "", "EOF while parsing a value at line 1 column 0", {}},
        {"not a CBOM", "out [1]\n", "", "", "invalid type: sequence, expected a map at line 1 column 1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path() / "cbom");
        if (c.name == "file is a directory") std::filesystem::create_directories(dir.path() / "cbom" / "file__i_tar.json");
        container_program.plan(c.plan);
        tools.settings.cbom_directory = c.cbom_dir.empty() ? as_dir : c.cbom_dir;
        tools.settings.container_image_program = c.program.empty() ? container_program.path().string() : c.program;
        common::logging::testing::ScopedCapture logs;
        auto items = scan(tar("/i.tar"));
        ASSERT_FALSE(items);
        EXPECT_EQ(items.error().message(), c.error);
        std::vector<std::string> logged;
        for (const auto& r : logs.records()) {
            if (r.target != "qnlscnr::scanner::container") continue;
            Json j = Json::parse(r.line);
            std::string line = j["message"].get<std::string>();
            for (auto& [k, val] : j.items())
                if (k != "message" && k != "level" && k != "timestamp")
                    line += "|" + k + "=" + (val.is_string() ? val.get<std::string>() : val.dump());
            logged.push_back(line);
            EXPECT_EQ(j["level"], "ERROR");
        }
        EXPECT_EQ(logged, c.logged);
        if (c.name == "program missing") {
            // The output file was made before the start and stays, empty.
            EXPECT_EQ(std::filesystem::file_size(dir.path() / "cbom" / "file__i_tar.json"), 0u);
        }
    }
}

class ContainerExtensionTest : public ExternalToolsTest {
protected:
    std::vector<std::string> scan(config::ContainerImageConfig config) {
        ContainerImageScannerExtension extension(*common::text::Uuid::parse(kConnection), std::move(config), tools);
        const auto ostra = client();
        auto errors = run(extension.scan(ostra, pending_scan()));
        EXPECT_TRUE(errors);
        return std::move(errors).value();
    }
};

TEST_F(ContainerExtensionTest, NothingConfiguredDoesNothing) {
    ContainerImageScannerExtension extension(*common::text::Uuid::parse(kConnection), {}, tools);
    EXPECT_EQ(run(extension.fetch_resource_summary())->container_image_count, 0u);
    common::logging::testing::ScopedCapture logs;
    EXPECT_TRUE(scan({}).empty());
    EXPECT_TRUE(messages(logs).empty());
    EXPECT_TRUE(results_posted().empty());
}

TEST_F(ContainerExtensionTest, AFaultyArtifactIsListedAndTheOthersArePosted) {
    const std::string cbom = write_file("two.json", cbom_text(2, Json::array({{{"name", "imageRepo"}, {"value", "lib/app"}}})));
    container_program.plan("out-file " + cbom + "\n");
    config::ContainerImageConfig config;
    config.artifacts = {tar("/a.tar"), registry("nginx", ""), tar("/c.tar")};
    common::logging::testing::ScopedCapture logs;
    EXPECT_THAT(scan(config), ElementsAre("Image tag is required"));
    EXPECT_EQ(container_program.records().size(), 2u);
    const auto posted = results_posted();
    ASSERT_EQ(posted.size(), 4u);  // per artifact: the image record, then one item of two components
    for (const auto& body : posted) ASSERT_EQ(body["items"].size(), 1u);
    EXPECT_EQ(posted[0]["items"][0]["details"]["details"][0]["scanned_resource"]["path"], "/a.tar");
    EXPECT_EQ(posted[1]["items"][0]["details"]["details"].size(), 2u);
    EXPECT_EQ(posted[2]["items"][0]["details"]["details"][0]["scanned_resource"]["path"], "/c.tar");
    std::vector<Json> records;
    for (const auto& r : logs.records())
        if (r.target == "qnlscnr::scanner::container") records.push_back(Json::parse(r.line));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["message"], "Scanning container image");
    EXPECT_EQ(records[0]["artifact"], Json::parse(R"({"type":"local_docker_image_tar","path":"/a.tar"})"));
    EXPECT_EQ(records[0]["connection"], kConnection);
    EXPECT_EQ(records[1]["message"], "Create container image scanner error");
    EXPECT_EQ(records[1]["level"], "ERROR");
    EXPECT_EQ(records[1]["error"], "Image tag is required");
    EXPECT_EQ(records[1]["connection"], kConnection);
    EXPECT_EQ(records[2]["message"], "Scanning container image");
}

TEST_F(ContainerExtensionTest, EachItemIsPostedAloneAndAFailedPostIsListedOnce) {
    const std::string cbom = write_file("many.json", cbom_text(200));
    container_program.plan("out-file " + cbom + "\n");
    const auto ostra = client();
    const std::size_t before = platform.received().size();
    platform.script_call(before + 3, fake_platform::FakePlatform::failure(500, "boom"));
    config::ContainerImageConfig config;
    config.artifacts = {registry("nginx", "1.25")};
    ContainerImageScannerExtension extension(*common::text::Uuid::parse(kConnection), config, tools);
    common::logging::testing::ScopedCapture logs;
    auto errors = run(extension.scan(ostra, pending_scan()));
    ASSERT_TRUE(errors);
    EXPECT_THAT(*errors, ElementsAre("Posting scan results for container image registry:nginx:1.25 failed: boom"));
    const auto posted = results_posted();
    ASSERT_EQ(posted.size(), 5u);
    EXPECT_EQ(posted[0]["items"][0]["details"]["details"][0]["$type"], "container_image");
    for (std::size_t i = 1; i < 5; ++i) {
        const auto& details = posted[i]["items"][0]["details"]["details"];
        ASSERT_EQ(details.size(), 50u);
        EXPECT_EQ(details[0]["details"]["bom_ref"], "ref-" + std::to_string((i - 1) * 50));
    }
    std::size_t failures = 0;
    for (const auto& r : logs.records()) {
        if (r.target != "qnlscnr::scanner::container") continue;
        const Json j = Json::parse(r.line);
        if (j["message"] == "Posting scan results failed") {
            ++failures;
            EXPECT_EQ(j["error"], "boom");
            EXPECT_EQ(j["artifact"]["image"], "nginx");
            EXPECT_TRUE(j["artifact"]["oci_auth_name"].is_null());
        }
    }
    EXPECT_EQ(failures, 1u);
}

TEST_F(ContainerExtensionTest, AFaultyDaemonFailsEveryArtifact) {
    config::ContainerImageConfig config;
    config.daemons = {{"d", ""}};
    config.artifacts = {tar("/a.tar"), tar("/b.tar")};
    common::logging::testing::ScopedCapture logs;
    EXPECT_THAT(scan(config), ElementsAre("Socket is required", "Socket is required"));
    EXPECT_THAT(messages(logs), ElementsAre("Create container image scanner error", "Create container image scanner error"));
    EXPECT_TRUE(container_program.records().empty());
}

TEST_F(ContainerExtensionTest, RunsSharingAnOutputFileTakeTurns) {
    const std::string cbom = write_file("three.json", cbom_text(3));
    const std::string marks = (dir.path() / "marks").string();
    container_program.plan("mark " + marks + " start\nsleep-ms 150\nout-file " + cbom + "\nmark " + marks + " end\n");
    ContainerImageScanner a({}, {}, registry("a.b", "c"));
    ContainerImageScanner b({}, {}, registry("a_b", "c"));  // the same output file
    auto first = asio::co_spawn(ioc, a.scan_repo(tools), asio::use_future);
    auto second = asio::co_spawn(ioc, b.scan_repo(tools), asio::use_future);
    auto r1 = first.get();
    auto r2 = second.get();
    ASSERT_TRUE(r1) << r1.error().message();
    ASSERT_TRUE(r2) << r2.error().message();
    EXPECT_EQ(r1->size(), 2u);
    EXPECT_EQ(r2->size(), 2u);
    std::ifstream in(marks);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    EXPECT_THAT(lines, ElementsAre("start", "end", "start", "end"));
    EXPECT_EQ(PathLocks::process().size_for_test(), 0u);
}

// A run abandoned by its caller leaves its program running; the output file
// stays locked until that program has been reaped, so a run of the same file
// never starts beside it.
TEST_F(ContainerExtensionTest, AnAbandonedRunKeepsItsFileUntilItsProgramIsReaped) {
    const std::string cbom = write_file("three.json", cbom_text(3));
    const std::string marks = (dir.path() / "marks").string();
    const auto fifo = dir.path() / "go.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    container_program.plan("mark " + marks + " start\nwait-fifo " + fifo.string() + "\nout-file " + cbom + "\nmark " +
                           marks + " end\n");
    const auto lines = [&] {
        std::ifstream in(marks);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    const std::string path = tools.settings.cbom_directory + "registry_a_b_c.json";
    ContainerImageScanner a({}, {}, registry("a.b", "c"));
    ContainerImageScanner b({}, {}, registry("a_b", "c"));  // the same output file
    // The signal is emitted on the run's own strand.
    auto strand = asio::make_strand(ioc);
    asio::cancellation_signal abandon;
    auto first = asio::co_spawn(strand, a.scan_repo(tools), asio::bind_cancellation_slot(abandon.slot(), asio::use_future));
    ASSERT_TRUE(fake_scanner::wait_until([&] { return lines().size() == 1; }));
    auto second = asio::co_spawn(ioc, b.scan_repo(tools), asio::use_future);
    ASSERT_TRUE(fake_scanner::wait_until([&] { return PathLocks::process().waiters_for_test(path) == 1; }));

    asio::post(strand, [&] { abandon.emit(asio::cancellation_type::terminal); });
    auto r1 = first.get();
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error().message(), common::process::kCancelledText);
    // The first program still runs: the second run still waits.
    EXPECT_EQ(PathLocks::process().waiters_for_test(path), 1u);
    EXPECT_EQ(container_program.records().size(), 1u);

    fake_scanner::release_fifo(fifo);
    ASSERT_TRUE(fake_scanner::wait_until([&] { return lines().size() == 3; }));
    fake_scanner::release_fifo(fifo);
    auto r2 = second.get();
    ASSERT_TRUE(r2) << r2.error().message();
    EXPECT_THAT(lines(), ElementsAre("start", "end", "start", "end"));
    EXPECT_EQ(PathLocks::process().size_for_test(), 0u);
    EXPECT_THAT(fake_scanner::children(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace qnlscnr::scanner::container
