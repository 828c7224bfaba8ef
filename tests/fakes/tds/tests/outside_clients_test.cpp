// The fake is only trusted once clients we did not write accept it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fake_tds/fake_tds.hpp"
#include "test_support/pki.hpp"
#include "qnl_paths.hpp"
#include "test_support/tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fake_tds;

// Gives each test its own scratch directory and deletes it with everything in it when the test
// scope ends, including when a failed ASSERT returns early.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the template has to be a mutable
        // string and the final path is read from it only after the call.
        std::string t = (fs::temp_directory_path() / "qnl-tds-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
        path = t;
    }
    ~TempDir() {
        // The error_code overload keeps remove_all from reporting failures as filesystem
        // exceptions, which must not leave a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Both the tsql and the tedious test serve this result, and both spell out its values in their
// expectations, so a change here has to be carried into each. The first row fills every column;
// the second is null everywhere except i4, which carries 0.
FakeAnswer canned() {
    return FakeAnswer::single(
        {{"n", col::nvarchar}, {"v", col::bigvarchar}, {"c", col::bigchar}, {"i", col::intn}, {"i4", col::int4},
         {"dt", col::datetimn}, {"dt2", col::datetime2n}, {"b", col::bigvarbinary}, {"bit", col::bitn},
         {"nmax", col::nvarchar, true}},
        {{std::string("key-\xC3\xA9"), std::string("vc"), std::string("ch"), std::int64_t{-42}, std::int64_t{7},
          DateTime{2024, 2, 29, 13, 14, 15}, DateTime{2001, 2, 3, 4, 5, 6}, Bytes{std::string("\xAB\x01", 2)},
          std::int64_t{1}, std::string("plp-text")},
         {std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::int64_t{0}, std::monostate{},
          std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}}});
}

TEST(FakeTdsWithTsql, LogsInOverVerifiedTlsAndPrintsEveryType) {
    QNL_REQUIRE_TOOL(test_support::has_program("tsql"), "tsql (freetds-bin)");
    const auto& pki = test_support::TestPki::shared();
    FakeTdsOptions o;
    o.accounts["sa"] = "Secr3t!";
    o.answers["SELECT * FROM canned"] = canned();
    FakeTdsServer server(o);
    TempDir dir;
    // Written after the server starts because the port is known only then. The CA file and
    // hostname check make tsql verify the certificate for localhost, and the UTF-8 client charset
    // lets the accented key come back as the bytes C3 A9.
    test_support::write_file(dir.path / "freetds.conf",
                             "[fake]\n\thost = localhost\n\tport = " + std::to_string(server.port()) +
                                 "\n\ttds version = 7.4\n\tencryption = require\n\tca file = " + pki.ca_cert.string() +
                                 "\n\tcheck certificate hostname = yes\n\tclient charset = UTF-8\n");
    test_support::write_file(dir.path / "in.sql", "SELECT * FROM canned\ngo\nexit\n");
    // The cd lets in.sql and out.txt be relative names. A hung client is killed after 60 seconds,
    // which gives a nonzero status instead of a stuck test.
    const std::string cmd = "cd '" + dir.path.string() + "' && FREETDSCONF='" + (dir.path / "freetds.conf").string() +
                            "' FREETDS='" + dir.path.string() + "' timeout 60 tsql -S fake -U sa -P 'Secr3t!' < in.sql > out.txt 2>&1";
    const int status = std::system(cmd.c_str());
    // Read before the status is asserted, so that a failure prints what the client said.
    const std::string out = test_support::read_file(dir.path / "out.txt");
    ASSERT_EQ(status, 0) << out;
    // tsql renders dates in its own style: 13:14:15 becomes 01:14PM without seconds, and a
    // one-digit day is padded with a second space.
    for (const char* expected : {"key-\xC3\xA9", "vc", "ch", "-42", "7", "Feb 29 2024 01:14PM", "Feb  3 2001 04:05AM",
                                 "ab01", "plp-text", "(2 rows affected)"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    }
    const auto seen = server.connections();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].tls_version, "TLSv1.2");
    ASSERT_TRUE(seen[0].login);
    EXPECT_EQ(seen[0].login->password, "Secr3t!");
}

TEST(FakeTdsWithTsql, RefusesAWrongPassword) {
    QNL_REQUIRE_TOOL(test_support::has_program("tsql"), "tsql (freetds-bin)");
    const auto& pki = test_support::TestPki::shared();
    FakeTdsOptions o;
    o.accounts["sa"] = "right";
    FakeTdsServer server(o);
    TempDir dir;
    test_support::write_file(dir.path / "freetds.conf",
                             "[fake]\n\thost = localhost\n\tport = " + std::to_string(server.port()) +
                                 "\n\ttds version = 7.4\n\tencryption = require\n\tca file = " + pki.ca_cert.string() +
                                 "\n\tcheck certificate hostname = yes\n");
    // Input comes from /dev/null, so tsql meets end of file instead of waiting for a query. The
    // relative FREETDSCONF resolves because of the cd.
    const std::string cmd = "cd '" + dir.path.string() + "' && FREETDSCONF=freetds.conf timeout 60 tsql -S fake -U sa -P wrong "
                            "</dev/null > out.txt 2>&1";
    // The exit status is not examined; the server's error text in the output decides the test.
    std::system(cmd.c_str());
    const std::string out = test_support::read_file(dir.path / "out.txt");
    EXPECT_NE(out.find("Login failed for user 'sa'."), std::string::npos) << out;
}

TEST(FakeTdsWithTedious, AccessTokenLoginFollowsRoutingAndReadsTheResult) {
    const fs::path node_dir = fs::path(QNL_SOURCE_DIR) / "tests/fakes/tds/node";
    QNL_REQUIRE_TOOL(test_support::has_program("node"), "node (nodejs)");
    QNL_REQUIRE_TOOL(fs::exists(node_dir / "node_modules/tedious"), "the npm package tedious");
    const auto& pki = test_support::TestPki::shared();
    FakeTdsOptions target_options;
    target_options.tokens = {"tedious-token"};
    target_options.fedauth_required = true;
    target_options.answers["SELECT * FROM canned"] = canned();
    // The target has to be listening before the router is configured, since the route needs its
    // port.
    FakeTdsServer target(target_options);
    // The router starts as a copy of the target's options, with the same token and answer, so rows
    // alone would not prove a redirect. The connection checks on both servers do.
    FakeTdsOptions router_options = target_options;
    router_options.route = {{"localhost", target.port()}};
    FakeTdsServer router(router_options);
    TempDir dir;
    // The output path is absolute because the command runs in the node directory, not in the
    // scratch one.
    const std::string cmd = "cd '" + node_dir.string() + "' && timeout 60 node check.js " + std::to_string(router.port()) +
                            " tedious-token '" + pki.ca_cert.string() + "' 'SELECT * FROM canned' > '" +
                            (dir.path / "out.txt").string() + "' 2>&1";
    const int status = std::system(cmd.c_str());
    const std::string out = test_support::read_file(dir.path / "out.txt");
    ASSERT_EQ(status, 0) << out;
    // The accented bytes sit in an ordinary literal between raw ones, since raw strings do not
    // process \x escapes. In this JSON the bit 1 appears as true, and the second row keeps its 0
    // among the nulls.
    EXPECT_NE(out.find(R"({"rows":[["key-)" "\xC3\xA9" R"(","vc","ch",-42,7,"2024-02-29T13:14:15.000Z","2001-02-03T04:05:06.000Z","ab01",true,"plp-text"],)"
                       R"([null,null,null,null,0,null,null,null,null,null]]})"),
              std::string::npos)
        << out;
    ASSERT_EQ(router.connections().size(), 1u);
    const auto seen = target.connections();
    ASSERT_EQ(seen.size(), 1u);
    // These checks read the target's record, showing that the client presented its token again
    // after being routed.
    ASSERT_TRUE(seen[0].login);
    EXPECT_TRUE(seen[0].login->fedauth);
    EXPECT_EQ(seen[0].login->token, "tedious-token");
    EXPECT_EQ(seen[0].tls_version, "TLSv1.2");
    EXPECT_EQ(seen[0].sni, "localhost");
    EXPECT_FALSE(seen[0].missing_all_headers);
}

}  // namespace
