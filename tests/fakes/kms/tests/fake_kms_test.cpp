// The fake is checked with the curl command line, a client we did not write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_kms/fake_kms.hpp"
#include "fake_kms/fake_kms_process.hpp"
#include "test_support/pki.hpp"
#include "test_support/shell.hpp"
#include "qnl_paths.hpp"

namespace fake_kms {
namespace {

using ::testing::HasSubstr;
using test_support::ShellRun;

// Arguments are pasted into a shell command, so callers quote URLs themselves to protect "&" and
// "?". Without the client certificate the CA is still given, so the server's certificate can be
// verified either way.
ShellRun curl(const std::string& args, bool with_cert = true) {
    const auto& pki = test_support::TestPki::shared();
    std::string cmd = "curl -sS --cacert '" + pki.ca_cert.string() + "' ";
    if (with_cert) cmd += "--cert '" + pki.kvx_client_cert.string() + "' --key '" + pki.kvx_client_key.string() + "' ";
    return test_support::shell(cmd + args);
}

// Ends with a space so that the next argument can follow directly.
std::string bearer(const FakeKms& kms) { return "-H 'Authorization: Bearer " + kms.token() + "' "; }

TEST(FakeKms, RefusesAClientWithoutCertificate) {
    FakeKms kms;
    // curl runs without -f and exits with 0 even for an HTTP error status, so a nonzero status
    // means that the connection itself failed.
    EXPECT_NE(curl("-X POST '" + kms.url("/sys/v1/session/auth") + "'", false).status, 0);
    const ShellRun ok = curl("-X POST '" + kms.url("/sys/v1/session/auth") + "'");
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_THAT(ok.out, HasSubstr(kms.token()));
    // Index 0 also shows that the refused attempt left no recorded request.
    EXPECT_EQ(kms.requests().at(0).client_cert_subject, "CN=kvx-app");
}

// Names are added out of order, so the page is right only if add_object() sorts them: "a", "a b",
// "a b/c?d", "a b/c?e", "b".
TEST(FakeKms, PagesByNameAfterAPercentEncodedStart) {
    FakeKms kms;
    for (const char* name : {"a b/c?d", "a", "b", "a b/c?e", "a b"})
        kms.add_object(name, std::string(R"({"name":")") + name + R"("})");
    // The start decodes to "a b/c?d", itself a listed name, so the page must begin with the one
    // after it.
    const std::string query = "limit=2&sort=name%3Aasc&show_destroyed=true&show_deleted=true&show_value=false"
                              "&show_kcv=true&start=a+b%2Fc%3Fd";
    const ShellRun page = curl(bearer(kms) + "'" + kms.url("/crypto/v1/keys?" + query) + "'");
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.out, R"([{"name":"a b/c?e"},{"name":"b"}])");

    // Every other key set or value is refused.
    for (const std::string& bad : std::vector<std::string>{"limit=2&sort=name%3Aasc", query + "&offset=1",
                                  "limit=2&sort=name:desc&show_destroyed=true&show_deleted=true&show_value=false"
                                  "&show_kcv=true"}) {
        SCOPED_TRACE(bad);
        const ShellRun refused = curl("-w ' %{http_code}' " + bearer(kms) + "'" + kms.url("/crypto/v1/keys?" + bad) + "'");
        EXPECT_THAT(refused.out, HasSubstr(" 400"));
    }
    // One good request and three refused ones: refused requests count as key-list requests too.
    EXPECT_EQ(kms.counters().keys, 4u);
    EXPECT_EQ(kms.counters().refused, 3u);
}

TEST(FakeKms, GeneratedObjectsFaultsGroupsAndAccounts) {
    FakeKms kms;
    kms.generate_objects(5, 2);
    // Set before the first listing, so page 2 is the second key-list request of this test.
    ListingFaults faults;
    faults.failing_page = 2;
    faults.nameless_last = true;
    kms.set_listing_faults(faults);
    const std::string query = "limit=3&sort=name%3Aasc&show_destroyed=true&show_deleted=true&show_value=false"
                              "&show_kcv=true";
    const ShellRun first = curl(bearer(kms) + "'" + kms.url("/crypto/v1/keys?" + query) + "'");
    // With limit 3 the page holds objects 0 to 2 and is full, so object 2 loses its name but keeps
    // its kid. Group 1 appears through object 1, since 1 % 2 is 1.
    EXPECT_THAT(first.out, HasSubstr(FakeKms::generated_name(1)));
    EXPECT_THAT(first.out, ::testing::Not(HasSubstr(FakeKms::generated_name(2))));
    EXPECT_THAT(first.out, HasSubstr(FakeKms::generated_kid(2)));
    EXPECT_THAT(first.out, HasSubstr(FakeKms::generated_group(1)));
    // The same query without a start fails now, because fault pages count requests and not
    // positions in the list.
    const ShellRun second = curl("-w ' %{http_code}' " + bearer(kms) + "'" + kms.url("/crypto/v1/keys?" + query) + "'");
    EXPECT_THAT(second.out, HasSubstr(" 500"));

    kms.set_accounts(200, "[]");
    // The bare "?" is required; without it the fake answers 400.
    EXPECT_EQ(curl(bearer(kms) + "'" + kms.url("/sys/v1/accounts?") + "'").out, "[]");
    kms.set_group("g1", 200, R"({"name":"one"})");
    kms.set_default_group(200, R"({"name":"{id}"})");
    EXPECT_EQ(curl(bearer(kms) + "'" + kms.url("/sys/v1/groups/g1") + "'").out, R"({"name":"one"})");
    // g2 has no reply of its own, so it gets the default body with "{id}" replaced by "g2".
    EXPECT_EQ(curl(bearer(kms) + "'" + kms.url("/sys/v1/groups/g2") + "'").out, R"({"name":"g2"})");
    EXPECT_EQ(kms.counters().group.at("g1"), 1u);
    EXPECT_EQ(kms.counters().groups, 2u);
}

// The program: its URL, the generated inventory with a group for every
// object and one account, and its counters once its stdin is closed.
TEST(FakeKmsProgram, ServesTheGeneratedInventoryAndPrintsItsCounters) {
    std::string templ = (std::filesystem::temp_directory_path() / "fake-kms-XXXXXX").string();
    // mkdtemp() writes the chosen name over the X characters in place, so dir must be taken from
    // templ only after this call.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const std::filesystem::path dir = templ;
    const auto& pki = test_support::TestPki::shared();
    // The child gets the certificate files of this process's test PKI, so that curl() above, which
    // uses the same PKI, and the server accept each other.
    const std::vector<std::string> tls = {"--cert", pki.server_cert.string(), "--key", pki.server_key.string(),
                                          "--client-ca", pki.ca_cert.string()};
    std::vector<std::string> arguments = {"--objects", "3", "--groups", "2"};
    arguments.insert(arguments.end(), tls.begin(), tls.end());
    {
        // The inner block ends this process object before the second start below uses the same
        // directory and file names.
        FakeKmsProcess kms(QNL_FAKE_KMS_PROGRAM, arguments, dir);
        ASSERT_THAT(kms.url(), ::testing::StartsWith("https://localhost:"));
        // The command line sets neither token nor account, so the program runs with the defaults
        // read here.
        const Options defaults;
        const std::string bearer = "-H 'Authorization: Bearer " + defaults.token + "' ";
        EXPECT_THAT(curl("-X POST '" + kms.url() + "/sys/v1/session/auth'").out, HasSubstr(defaults.token));
        // Starting after object 0 with limit 2 leaves objects 1 and 2 of the three. Generated
        // names hold only letters, digits and "-", so they need no encoding.
        const std::string query = "limit=2&sort=name%3Aasc&show_destroyed=true&show_deleted=true&show_value=false"
                                  "&show_kcv=true&start=" + FakeKms::generated_name(0);
        const ShellRun page = curl(bearer + "'" + kms.url() + "/crypto/v1/keys?" + query + "'");
        EXPECT_THAT(page.out, HasSubstr(FakeKms::generated_name(2)));
        EXPECT_THAT(page.out, ::testing::Not(HasSubstr(FakeKms::generated_name(0))));
        const ShellRun accounts = curl(bearer + "'" + kms.url() + "/sys/v1/accounts?" + "'");
        EXPECT_THAT(accounts.out, HasSubstr(defaults.account_id));
        EXPECT_THAT(accounts.out, HasSubstr("\"cryptographic_policy\""));
        const ShellRun group = curl(bearer + "'" + kms.url() + "/sys/v1/groups/" + FakeKms::generated_group(1) + "'");
        EXPECT_THAT(group.out, HasSubstr("\"name\":\"group-1\""));
        EXPECT_THAT(group.out, HasSubstr("\"zrb\""));
        // Stops the program, so every request has to come before this line.
        const auto counts = kms.stop();
        // One request was made on each route above, and one group id was asked for, hence a single
        // distinct group.
        const std::map<std::string, std::size_t> expected = {{"session", 1}, {"accounts", 1}, {"keys", 1},
                                                             {"groups", 1},  {"distinct_groups", 1}, {"refused", 0}};
        EXPECT_EQ(counts, expected);
    }
    // A refused option ends the program, and the start says so at once.
    std::vector<std::string> bad = {"--groups", "0"};
    bad.insert(bad.end(), tls.begin(), tls.end());
    // The option check rejects 0 groups before any URL is written, so the constructor sees the
    // child end and throws without using up its waiting time.
    EXPECT_THROW(FakeKmsProcess(QNL_FAKE_KMS_PROGRAM, bad, dir), std::runtime_error);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace fake_kms
