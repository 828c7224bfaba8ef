// The fake CLM service answers a client we did not write (the curl command
// line) as a real HTTPS server would.
#include <gtest/gtest.h>

#include <string>

#include "fake_clm/fake_clm.hpp"
#include "test_support/pki.hpp"
#include "test_support/shell.hpp"

namespace {

// Runs curl through the shell and returns the response body followed by a space and the status
// code, so an empty body with status 401 gives exactly " 401". The args are pasted into a shell
// command, so each caller quotes its own URLs, headers and data.
std::string curl(const std::string& args) {
    const std::string command = "curl -s -w ' %{http_code}' --cacert '" +
                                test_support::TestPki::shared().ca_cert.string() + "' " + args;
    return test_support::shell(command).out;
}

TEST(FakeClm, AnswersCurl) {
    fake_clm::Options o;
    // Three certificates at two per page: the first page holds c0 and c1 plus a next link, while
    // total_count still says 3.
    o.generated = 3;
    o.page_size = 2;
    fake_clm::FakeClm clm(o);
    const std::string headers = "-H 'Content-Type: application/json' -H 'User-Agent: Quintrel TQ SaaS/3.25.1533' ";
    const std::string body =
        R"({"username":"scanner","password":"secret","client_id":"","scope":"certificate:discover,manage;configuration:manage"})";
    const std::string token = curl(headers + "--data '" + body + "' '" + clm.url("/vedauth/authorize/oauth") + "'");
    EXPECT_NE(token.find("\"access_token\":\"fake-access-token\""), std::string::npos) << token;
    // The last four characters are the space and the three status digits that curl appended.
    EXPECT_EQ(token.substr(token.size() - 4), " 200");
    // Another body is refused.
    const std::string wrong = curl(headers + "--data '{}' '" + clm.url("/vedauth/authorize/oauth") + "'");
    EXPECT_EQ(wrong.substr(wrong.size() - 4), " 400");

    const std::string bearer = "-H 'Authorization: Bearer fake-access-token' ";
    // Asked here with a doubled leading slash and below with a single one; both are counted as
    // list calls.
    const std::string list = curl(headers + bearer + "'" + clm.url("//vedsdk/certificates/") + "'");
    EXPECT_EQ(list, R"({"certificates":[{"Guid":"{00000000-0000-4000-8000-000000000000}","DN":"\\VED\\Policy\\c0"},)"
                    R"({"Guid":"{00000000-0000-4000-8000-000000000001}","DN":"\\VED\\Policy\\c1"}],)"
                    R"("links":[{"next":"/vedsdk/certificates/?page=1"}],"total_count":3} 200)");
    // %7B and %7D are the percent-encoded braces; the recorded guid has them decoded.
    const std::string certificate =
        curl(headers + bearer + "'" + clm.url("/vedsdk/certificates/%7B00000000-0000-4000-8000-000000000002%7D") + "'");
    EXPECT_NE(certificate.find(R"("Guid":"{00000000-0000-4000-8000-000000000002}")"), std::string::npos) << certificate;
    EXPECT_EQ(certificate.substr(certificate.size() - 4), " 200");
    const std::string unauthorized = curl(headers + "'" + clm.url("/vedsdk/certificates/") + "'");
    EXPECT_EQ(unauthorized, " 401");

    // Refused calls count too: token is one 200 and one 400, list is one 200 and one 401.
    const auto counts = clm.counters();
    EXPECT_EQ(counts.token, 2u);
    EXPECT_EQ(counts.list, 2u);
    EXPECT_EQ(counts.certificate, 1u);
    EXPECT_EQ(clm.requests("certificate").at(0).guid, "{00000000-0000-4000-8000-000000000002}");
}

}  // namespace
