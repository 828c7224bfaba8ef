// The Oracle scanner and its client layer against the stand-in client library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "common/logging/testing/capture.hpp"
#include "common/runtime/block_on.hpp"
#include "common/runtime/blocking.hpp"
#include "fake_oracle_client/control.hpp"
#include "model_types/json.hpp"
#include "qnlscnr/scanner/database/key_digest.hpp"
#include "qnlscnr/scanner/database/oracle/oracle_scanner.hpp"
#include "test_support/pki.hpp"
#include "test_support/shell.hpp"
#include "qnl_paths.hpp"

namespace qnlscnr::scanner::database::oracle {
namespace {

namespace asio = boost::asio;
using config::ConfigValue;
using config::DatabaseConfig;
using config::DatabaseCredential;
using Json = nlohmann::json;
using ::testing::ElementsAre;

constexpr const char* kUri = "oracle://db.example:1521/ORCLPDB1";
// The key under which fixture() files its database. It is kUri without the leading "oracle:", the
// form connect_string() returns, so the two constants have to change together or the login no
// longer finds its database.
constexpr const char* kConnect = "//db.example:1521/ORCLPDB1";

// The size counts bytes unless chars is set, and then characters. The inventory test shows that
// either kind gets a buffer of four bytes per unit. The default of 128 means nothing for NUMBER
// columns, which are read as text into 64 bytes.
Json column(std::string name, std::string type = "VARCHAR2", int size = 128, bool chars = false) {
    return Json{{"name", std::move(name)}, {"type", std::move(type)}, {"size", size}, {"char", chars}};
}

// Null binds leave the member out altogether. Take care with braced rows: nlohmann::json turns a
// list into an object when each of its elements is a pair that starts with a string, so rows of
// exactly two values would need an explicit Json::array.
Json statement(std::string_view text, Json binds, Json columns, Json rows) {
    Json s{{"text", std::string(text)}, {"columns", std::move(columns)}, {"rows", std::move(rows)}};
    if (!binds.is_null()) s["binds"] = std::move(binds);
    return s;
}

// Rows for the wallet query are positional and follow this order, as in {"FILE", nullptr, "OPEN",
// "SINGLE", 3}. Two columns are described in characters and two in bytes, so both kinds of size
// are covered.
Json wallet_columns() {
    return Json::array({column("WRL_TYPE", "VARCHAR2", 20, true), column("WRL_PARAMETER", "VARCHAR2", 4000),
                        column("STATUS", "VARCHAR2", 30, true), column("WALLET_ORDER", "VARCHAR2", 9),
                        column("CON_ID", "NUMBER")});
}
Json key_id_columns() { return Json::array({column("KEY_ID", "VARCHAR2", 78)}); }
// The column name comes before the table name here, while the digest text puts the table first:
// the row {"HR", "SSN", "EMP"} of tablespace USERS becomes "USERS/HR/EMP/SSN".
Json encrypted_columns() {
    return Json::array({column("OWNER", "VARCHAR2", 128), column("COLUMN_NAME", "VARCHAR2", 128),
                        column("TABLE_NAME", "VARCHAR2", 128)});
}
// The order fixes the define positions that the inventory test checks. Positions 3 and 4 are the
// timestamps, and the other six are read as text.
Json key_list_columns() {
    return Json::array({column("KEY_ID", "VARCHAR2", 78), column("KEY_VERSION", "NUMBER"),
                        column("CREATION_TIME", "TIMESTAMP WITH TIME ZONE"),
                        column("ACTIVATION_TIME", "TIMESTAMP WITH TIME ZONE"), column("KEYSTORE_TYPE", "VARCHAR2", 17),
                        column("ENCRYPTIONALG", "VARCHAR2", 10), column("ACTIVATING_PDBNAME", "VARCHAR2", 128),
                        column("CON_ID", "NUMBER")});
}

// The arguments stand in the order of key_list_columns(), and nullptr makes a NULL field.
// Json::array keeps the result an array whatever the values are.
Json key_row(Json id, Json version, Json created, Json activated, Json keystore, Json algorithm, Json pdb, Json con) {
    return Json::array({id, version, created, activated, keystore, algorithm, pdb, con});
}

// USERS: FILE wallet without a location, a TDE key and one encrypted column;
// SYSTEM: no wallet; HSM_TS: the fallback with "06" finds the key; OKV_TS: the
// fallback with no prefix finds nothing. Then the master keys.
Json inventory_statements() {
    const Json one_ts = Json::array();
    // Other tests rely on two positions in this list: the tablespace query is element 0, whose
    // column size or delay they change, and the key list is the last element, which the "unknown
    // statement" case erases.
    Json s = Json::array();
    // The row order decides the order in which the tablespaces are scanned, and with it the
    // expected statement and bind lists. Four rows take five fetches, the last one finding the
    // end.
    s.push_back(statement(kTablespacesQuery, nullptr, Json::array({column("TABLESPACE_NAME", "VARCHAR2", 30)}),
                          Json::array({{"USERS"}, {"SYSTEM"}, {"HSM_TS"}, {"OKV_TS"}})));
    s.push_back(statement(kWalletQuery, {"USERS"}, wallet_columns(), {{"FILE", nullptr, "OPEN", "SINGLE", 3}}));
    s.push_back(statement(kTdeKeyQuery, {"USERS"}, key_id_columns(), {{"AUsersTdeKey"}}));
    s.push_back(statement(kEncryptedColumnsQuery, {"USERS"}, encrypted_columns(), {{"HR", "SSN", "EMP"}}));
    // With no wallet row the scan asks nothing more about SYSTEM. No key or column statement is
    // listed for it, so a further query would end the scan with ORA-00942.
    s.push_back(statement(kWalletQuery, {"SYSTEM"}, wallet_columns(), Json::array()));
    s.push_back(statement(kWalletQuery, {"HSM_TS"}, wallet_columns(), {{"HSM", "slot 1", "OPEN", "PRIMARY", 1}}));
    // No row here is what sends the scan on to the fallback query for this tablespace. USERS gets
    // a row from the same query and runs no fallback.
    s.push_back(statement(kTdeKeyQuery, {"HSM_TS"}, key_id_columns(), Json::array()));
    s.push_back(statement(fallback_query("06"), {"HSM_TS"}, key_id_columns(), {{"MDZIsmKeyAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}));
    s.push_back(statement(kEncryptedColumnsQuery, {"HSM_TS"}, encrypted_columns(), Json::array()));
    s.push_back(statement(kWalletQuery, {"OKV_TS"}, wallet_columns(), {{"OKV", "okv", "OPEN", "SINGLE", 4}}));
    s.push_back(statement(kTdeKeyQuery, {"OKV_TS"}, key_id_columns(), Json::array()));
    s.push_back(statement(fallback_query(""), {"OKV_TS"}, key_id_columns(), Json::array()));
    // Two rows are needed here: the "mid-fetch" failure case breaks this statement after its first
    // row, so that the error arrives with part of the result already read.
    s.push_back(statement(kEncryptedColumnsQuery, {"OKV_TS"}, encrypted_columns(),
                          {{"APP", "CARD", "PAY"}, {"APP", "PIN", "PAY"}}));
    // Two of these rows end up in the outcome's omitted list instead of failing the scan: the one
    // without an activation time, and K-OLD, created one second before 1970. The others vary the
    // offsets, the case and trailing space of texts, and NULLs in the version, keystore, algorithm
    // and container name.
    s.push_back(statement(
        kKeyListQuery, nullptr, key_list_columns(),
        Json::array({
            key_row("KA2", 2, "2024-03-05 10:15:30.123456 +02:00", "2024-03-05 10:16:00.000000 +02:00",
                    "SOFTWARE KEYSTORE", "AES256", "A", 3),
            key_row("KA-NO-ACTIVATION", 5, "2024-02-01 00:00:00.000000 +00:00", nullptr, "OKV", "AES128", "A", 3),
            key_row("KA1", 1, "2024-01-01 00:00:00.000000 -05:30", "2024-01-01 00:00:00.000000 -05:30", "OKV",
                    "3DES168", "A", 3),
            key_row("KB1", nullptr, "2024-06-30 23:59:59.999999 +14:00", "2024-06-30 23:59:59.999999 +14:00", "HSM",
                    "ARIA128", "B", 4),
            key_row("KB0", 0, "2023-06-30 12:00:00.000000 +00:00", "2023-06-30 12:00:00.000000 +00:00",
                    "SOFTWARE KEYSTORE ", "aes256", "B", 4),
            key_row("KN1", 7, "2022-01-01 00:00:00.000000 +00:00", "2022-01-01 00:00:00.000000 +00:00", nullptr,
                    nullptr, nullptr, 5),
            key_row("KN0", 6, "2021-01-01 00:00:00.000000 +00:00", "2021-01-01 00:00:00.000000 +00:00", "HSM",
                    "GOST256", nullptr, 5),
            key_row("K-OLD", 1, "1969-12-31 23:59:59.000000 +00:00", "2021-01-01 00:00:00.000000 +00:00", "HSM",
                    "AES192", "C", 6),
        })));
    return s;
}

// The user and password are those of entry()'s default credential. A test that wants a refused
// login changes the password here, in the fixture, and leaves the entry alone.
Json database(Json statements) {
    return Json{{"user", "scanner"}, {"password", "s3cret"}, {"statements", std::move(statements)}};
}

// Databases are looked up by connect string. A scan that connects with another string gets
// ORA-12154, so a successful login also proves that the string was derived correctly.
Json fixture(Json db) { return Json{{"databases", {{kConnect, std::move(db)}}}}; }

DatabaseConfig entry(std::string uri = kUri,
                     DatabaseCredential::Variant credential = DatabaseCredential::Password{ConfigValue::value("scanner"),
                                                                                           ConfigValue::value("s3cret")}) {
    DatabaseConfig e;
    e.uri = std::move(uri);
    e.credential = std::move(credential);
    return e;
}

// A failed write is reported with EXPECT because ASSERT cannot be used in a function that returns
// a value; the test is marked failed and still gets whatever text was written. The final newline
// is there to match the expected file byte for byte.
std::string body_of(const DatabaseScanOutcome& outcome) {
    tarvesta_api_model::scans::ScanResultsRequest body{outcome.results};
    std::string written;
    EXPECT_TRUE(model_types::time::write_checked(written, body));
    return common::json::pretty(written) + "\n";
}

// One scan on its own context and blocking pool. The pool is joined after
// the scan, so every background release has run when it returns.
common::Result<DatabaseScanOutcome> scan(DatabaseConfig e = entry(), OracleOptions options = {}) {
    asio::io_context io;
    asio::thread_pool pool(2);
    common::runtime::use_blocking_pool(io, pool);
    // The scanner is a temporary that lives until the end of this full expression, which includes
    // the whole run. Taking the call apart would need a named scanner, or the scan could outlive
    // the object it was started on.
    auto outcome = common::runtime::run_until_complete(io, OracleDatabaseScanner(options).scan_database(std::move(e)));
    pool.join();
    return outcome;
}

// Compared with the whole "live" object, so a single handle left over fails the test, and so does
// a kind of handle that is reported but not listed here.
const Json kNothingLive = {{"env", 0}, {"error", 0}, {"authinfo", 0}, {"session", 0}, {"statement", 0}, {"descriptor", 0}};

class OracleScannerTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the records checked at the end of a
    // test are its own.
    common::logging::testing::ScopedCapture logs;
};

TEST_F(OracleScannerTest, InventoryOfOneDatabase) {
    // The fixture has to be loaded before the scan and the report read after it. scan() returns
    // with its pool joined, so the counts no longer move when report() takes them.
    fake_oracle_client::load(fixture(database(inventory_statements())));
    auto r = scan();
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->results.size(), 1u);
    // The comparison is of the exact text, so a change in member order, indentation or the final
    // newline fails as surely as a wrong value.
    EXPECT_EQ(body_of(*r), test_support::read_file(std::string(QNL_SOURCE_DIR) + "/onprem/scanner/src/tests/oracle/data/oracle_inventory.json"));
    // The notes follow the row order of the key list: the row without an activation time is the
    // second, K-OLD the last. KB1's missing version leaves no note.
    EXPECT_THAT(r->omitted, ElementsAre("Column ACTIVATION_TIME is null", "Column CREATION_TIME is before 1970-01-01"));

    const Json report = fake_oracle_client::report();
    EXPECT_EQ(report["live"], kNothingLive);
    // One rollback is expected although the scan succeeded. The test that breaks off a hanging
    // call expects the same single rollback, so it belongs to the end of a session however the
    // scan went.
    EXPECT_EQ(report["counts"]["rollbacks"], 1);
    EXPECT_EQ(report["counts"]["sessions"], 1);
    // The whole array is compared, which also proves that one scan creates exactly one
    // environment. The connects check that follows does the same for logins.
    EXPECT_EQ(report["environments"], Json::parse(R"([{"mode":1,"charset":873,"ncharset":871}])"));
    EXPECT_EQ(report["connects"], (Json::array({{{"connect", kConnect},
                                                 {"user", "scanner"},
                                                 {"password", "s3cret"},
                                                 {"driver", std::string(kDriverName)}}})));
    // Switched to non-blocking after the login, back before the release.
    EXPECT_EQ(report["mode_changes"], Json::parse("[true,false]"));
    // One tablespace after the other: three statements for USERS, one for SYSTEM, four each for
    // HSM_TS and OKV_TS. With the tablespace query before them and the key list after them that
    // makes 1 + 3 + 1 + 4 + 4 + 1 = 14.
    const std::vector<std::string> expected = {
        std::string(kTablespacesQuery), std::string(kWalletQuery), std::string(kTdeKeyQuery),
        std::string(kEncryptedColumnsQuery), std::string(kWalletQuery), std::string(kWalletQuery),
        std::string(kTdeKeyQuery), fallback_query("06"), std::string(kEncryptedColumnsQuery),
        std::string(kWalletQuery), std::string(kTdeKeyQuery), fallback_query(""),
        std::string(kEncryptedColumnsQuery), std::string(kKeyListQuery)};
    EXPECT_EQ(report["statements"].get<std::vector<std::string>>(), expected);
    // Equal to the executed list, so each execution has a prepare of its own and nothing is
    // prepared without being run.
    EXPECT_EQ(report["prepared"].get<std::vector<std::string>>(), expected);
    std::vector<std::string> bound;
    // Twelve of the 14 statements bind one value, the tablespace name; the tablespace query and
    // the key list bind none. The name appears once for each statement run on that tablespace:
    // three times, once, four times and four times.
    for (const auto& b : report["binds"]) {
        EXPECT_EQ(b["position"], 1);
        EXPECT_EQ(b["type"], 1);  // text
        bound.push_back(b["value"]);
    }
    EXPECT_THAT(bound, ElementsAre("USERS", "USERS", "USERS", "SYSTEM", "HSM_TS", "HSM_TS", "HSM_TS", "HSM_TS",
                                   "OKV_TS", "OKV_TS", "OKV_TS", "OKV_TS"));
    // Only the wallet query reads a single row with a prefetch of one.
    ASSERT_EQ(report["prefetch"].size(), 4u);
    // One entry for each of the four tablespaces. Rows here and in the wallet lookup belong
    // together: the single row is all that is fetched from this query.
    for (const auto& p : report["prefetch"]) EXPECT_EQ(p, (Json{{"statement", kWalletQuery}, {"rows", 1}}));
    // Text sized for UTF-8, NUMBER as text, timestamps into descriptors.
    Json key_list_defines = Json::array();
    for (const auto& d : report["defines"])
        if (d["statement"] == kKeyListQuery) key_list_defines.push_back({d["position"], d["type"], d["size"]});
    // Each triple is position, type and buffer size. The text sizes are four times the described
    // ones: 78 gives 312, 17 gives 68, 10 gives 40 and 128 gives 512. NUMBER columns get 64
    // whatever size is described.
    EXPECT_EQ(key_list_defines, Json::parse("[[1,1,312],[2,1,64],[3,188,8],[4,188,8],[5,1,68],[6,1,40],[7,1,512],[8,1,64]]"));
    Json wallet_defines = Json::array();
    // The wallet query runs four times and defines its five columns, so the limit of five keeps
    // the first run and leaves out the repeats.
    for (const auto& d : report["defines"])
        if (d["statement"] == kWalletQuery && wallet_defines.size() < 5) wallet_defines.push_back(d["size"]);
    // 20, 4000, 30 and 9 times four, then 64 for the NUMBER. The first and third columns are
    // described in characters and the other texts in bytes, yet the factor is the same.
    EXPECT_EQ(wallet_defines, Json::parse("[80,16000,120,36,64]"));
    EXPECT_TRUE(report["unknown"].empty());
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(OracleScannerTest, ColumnKeyIdIsTheDigestOpensslComputes) {
    // printf '%s' writes no newline; one more byte of input would give a different digest. The
    // openssl program has to be on the path.
    const auto digest =
        test_support::shell("printf '%s' 'USERS/HR/EMP/SSN' | openssl dgst -sha256 -r", test_support::StdErr::to_test_log);
    ASSERT_NE(digest.status, -1) << digest.out;
    // With -r openssl prints the digest first and the input's name after it. A SHA-256 digest is
    // 32 bytes, hence 64 hex digits.
    std::string hex = digest.out.substr(0, 64);
    // openssl prints lower case while key_id_digest() returns upper case. The cast to unsigned
    // char is needed because std::toupper is undefined for negative values other than EOF.
    for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(key_id_digest("USERS/HR/EMP/SSN"), hex);
    const std::string golden = test_support::read_file(std::string(QNL_SOURCE_DIR) + "/onprem/scanner/src/tests/oracle/data/oracle_inventory.json");
    // Ties the hand-written path to the inventory: the expected file has to contain the id
    // computed for the encrypted column of USERS.
    EXPECT_NE(golden.find(hex), std::string::npos);
}

TEST_F(OracleScannerTest, EmptyDatabaseStillRunsTheKeyList) {
    fake_oracle_client::load(fixture(database(Json::array(
        {statement(kTablespacesQuery, nullptr, Json::array({column("TABLESPACE_NAME")}), Json::array()),
         statement(kKeyListQuery, nullptr, key_list_columns(), Json::array())}))));
    auto r = scan(entry("oracle://db.example:1521/ORCLPDB1"));
    ASSERT_TRUE(r) << r.error().message();
    // A database without tablespaces or keys still yields one result, with an empty list of
    // details, so the host itself is reported.
    ASSERT_EQ(r->results.size(), 1u);
    tarvesta_api_model::scans::ScanResultsRequest body{r->results};
    std::string written;
    ASSERT_TRUE(model_types::time::write_checked(written, body));
    // This is the compact text as written, without the indentation that body_of() adds.
    EXPECT_EQ(written,
              R"({"items":[{"details":{"$type":"on_prem","resource_host_details":{"uri":"oracle://db.example:1521/ORCLPDB1"},"details":[]}}]})");
    EXPECT_TRUE(r->omitted.empty());
    const Json report = fake_oracle_client::report();
    EXPECT_EQ(report["statements"], (Json{kTablespacesQuery, kKeyListQuery}));
    EXPECT_EQ(report["live"], kNothingLive);
}

TEST_F(OracleScannerTest, ConnectStringAndReportedUri) {
    struct Case {
        std::string uri, connect, reported;
    };
    const std::vector<Case> cases = {
        {"oracle://db.example:1521/ORCLPDB1", "//db.example:1521/ORCLPDB1", "oracle://db.example:1521/ORCLPDB1"},
        {"oracle:h", "h", "oracle:h"},
        {"oracle://u:pw@db2:1521/S", "//u:pw@db2:1521/S", "oracle://db2:1521/S"},
        {"oracle:oracle://x", "oracle://x", "oracle:oracle://x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(connect_string(c.uri), c.connect);
        // The database is filed under the expected connect string alone, so the scan can only log
        // in if it derives that very string.
        fake_oracle_client::load(Json{{"databases",
                                       {{c.connect, database(Json::array(
                                                        {statement(kTablespacesQuery, nullptr,
                                                                   Json::array({column("TABLESPACE_NAME")}), Json::array()),
                                                         statement(kKeyListQuery, nullptr, key_list_columns(),
                                                                   Json::array())}))}}}});
        auto r = scan(entry(c.uri));
        ASSERT_TRUE(r) << r.error().message();
        const auto& onprem = std::get<tarvesta_api_model::scans::OnPremScanResult>(r->results[0].details);
        EXPECT_EQ(onprem.resource_host_details.uri, c.reported);
        EXPECT_EQ(fake_oracle_client::report()["connects"][0]["connect"], c.connect);
    }
    // Text without the "oracle:" prefix comes back unchanged; connect_string() has no failure of
    // its own for a foreign scheme.
    EXPECT_EQ(connect_string("mssql://h"), "mssql://h");
}

// Each failure ends the scan with its text, returns nothing and leaks nothing.
TEST_F(OracleScannerTest, FailuresEndTheScanWithTheirText) {
    using Edit = std::function<void(Json&)>;
    // Changes the statements of the fixture with this text (and first bind).
    auto at = [](Json& f, const std::string& text, const char* bind, const std::function<void(Json&)>& change) {
        // Changes each statement that matches; a null bind accepts any. When nothing matches the
        // fixture stays as it was, the scan succeeds and the case fails at ASSERT_FALSE, so a
        // mistyped text does not pass unnoticed.
        for (auto& s : f["databases"][kConnect]["statements"]) {
            if (s["text"] == text && (bind == nullptr || s["binds"][0] == bind)) change(s);
        }
    };
    auto set_at = [&](std::string_view text, const char* bind, const char* member, Json value) {
        // The text is copied into a string because the argument may be a temporary that is gone
        // when the edit runs. The bind and member stay plain pointers, so pass literals. The
        // helper at is held by reference, which is fine while the edits run inside this test.
        return Edit([&at, text = std::string(text), bind, member, value](Json& f) {
            at(f, text, bind, [&](Json& s) { s[member] = value; });
        });
    };
    auto ts_rows = [&](Json rows) { return set_at(kTablespacesQuery, nullptr, "rows", std::move(rows)); };
    // Replaces the wallet of USERS, the first tablespace scanned, so the bad row is met before any
    // other wallet is read.
    auto wallet_row = [&](Json row) { return set_at(kWalletQuery, "USERS", "rows", Json::array({std::move(row)})); };
    auto key_rows = [&](Json rows) { return set_at(kKeyListQuery, nullptr, "rows", std::move(rows)); };
    auto error_at = [&](std::string_view text, Json error, const char* bind = nullptr) {
        return set_at(text, bind, "error", std::move(error));
    };
    auto rows_at = [&](std::string_view text, const char* bind, Json rows) { return set_at(text, bind, "rows", std::move(rows)); };
    // A valid time for rows whose fault lies elsewhere, so that the expected error cannot come
    // from the time. Fixtures write the year first, while parse_timestamp_text() takes
    // day-month-year and rejects this form; do not copy values from one to the other.
    const Json t = "2024-03-05 10:15:30.123456 +02:00";
    struct Case {
        std::string name;
        Edit edit;
        std::string expected;
        // The namespace has to be spelled out: inside the struct the name entry means this member,
        // not the function. Cases that leave it out get the default credential, which the fixture
        // accepts.
        DatabaseConfig entry = oracle::entry();
    };
    // The expected text is compared whole. Numeric values stand at the edge of their range:
    // 9223372036854775808 is one past the largest signed value, 18446744073709551616 one past the
    // largest unsigned. The overlong name has 16 letters of two bytes, 32 bytes for a buffer of
    // 16.
    const std::vector<Case> cases = {
        {"environment", [](Json& f) { f["environment_error"] = true; }, "Cannot create OCI environment"},
        {"refused login", [](Json& f) { f["databases"][kConnect]["password"] = "other"; },
         "ORA-01017: invalid username/password; logon denied"},
        {"unknown connect string", [](Json& f) { f["databases"] = {{"//elsewhere:1521/X", database(Json::array())}}; },
         "ORA-12154: TNS:could not resolve the connect identifier specified"},
        {"unreachable listener, message without ORA-",
         [](Json& f) { f["databases"][kConnect]["login_error"] = {{"code", 12541}, {"message", "TNS:no listener"}}; },
         "ORA-12541: TNS:no listener"},
        {"code below 10000 padded",
         [](Json& f) { f["databases"][kConnect]["login_error"] = {{"code", 28}, {"message", "your session has been killed"}}; },
         "ORA-00028: your session has been killed"},
        {"session switch refused", [](Json& f) { f["databases"][kConnect]["nonblocking_refused"] = true; },
         "Cannot switch the Oracle session to non-blocking mode"},
        {"blocking task throws", [](Json& f) { f["databases"][kConnect]["session_throws"] = "boom"; }, "blocking task boom"},
        {"prepare", error_at(kTablespacesQuery, {{"at", "prepare"}, {"code", 942}, {"message", "table or view does not exist"}}),
         "ORA-00942: table or view does not exist"},
        {"execute", error_at(kWalletQuery, {{"at", "execute"}, {"code", 1031}, {"message", "ORA-01031: insufficient privileges"}}, "HSM_TS"),
         "ORA-01031: insufficient privileges"},
        {"mid-fetch", error_at(kEncryptedColumnsQuery, {{"at", "fetch"}, {"after", 1}, {"code", 3113}, {"message", "end-of-file on communication channel"}}, "OKV_TS"),
         "ORA-03113: end-of-file on communication channel"},
        {"key list mid-fetch", error_at(kKeyListQuery, {{"at", "fetch"}, {"after", 2}, {"code", 1031}, {"message", "insufficient privileges"}}),
         "ORA-01031: insufficient privileges"},
        {"unknown statement",
         [](Json& f) {
             auto& s = f["databases"][kConnect]["statements"];
             // Takes out the key list, the last statement of the fixture, so the failure comes
             // after all the tablespaces have been read. The check on "unknown" in the loop
             // depends on that.
             s.erase(s.size() - 1);
         },
         "ORA-00942: table or view does not exist"},
        {"NULL tablespace name", ts_rows({{"USERS"}, {nullptr}}), "Column TABLESPACE_NAME is null"},
        {"NULL wallet type", wallet_row({nullptr, nullptr, "OPEN", "SINGLE", 3}), "Column WRL_TYPE is null"},
        {"NULL wallet order", wallet_row({"FILE", nullptr, "OPEN", nullptr, 3}), "Column WALLET_ORDER is null"},
        {"NULL wallet container", wallet_row({"FILE", nullptr, "OPEN", "SINGLE", nullptr}), "Column CON_ID is null"},
        {"fractional container", wallet_row({"FILE", nullptr, "OPEN", "SINGLE", 1.5}),
         "Column CON_ID: '1.5' is not a 64-bit signed integer"},
        {"container below one", wallet_row({"FILE", nullptr, "OPEN", "SINGLE", 0.5}),
         "Column CON_ID: '.5' is not a 64-bit signed integer"},
        {"container past 2^63", wallet_row({"FILE", nullptr, "OPEN", "SINGLE", "9223372036854775808"}),
         "Column CON_ID: '9223372036854775808' is not a 64-bit signed integer"},
        {"NULL TDE key", rows_at(kTdeKeyQuery, "USERS", Json::array({{nullptr}})), "Column KEY_ID is null"},
        {"NULL fallback key", rows_at(fallback_query("06"), "HSM_TS", Json::array({{nullptr}})), "Column KEY_ID is null"},
        {"NULL column owner", rows_at(kEncryptedColumnsQuery, "OKV_TS", Json::array({{"APP", "X", "T"}, {nullptr, "Y", "T"}})),
         "Column OWNER is null"},
        {"negative key version", key_rows({key_row("K", -1, t, t, "HSM", "AES128", "A", 1)}),
         "Column KEY_VERSION: '-1' is not a 64-bit unsigned integer"},
        {"key version 2^64", key_rows({key_row("K", "18446744073709551616", t, t, "HSM", "AES128", "A", 1)}),
         "Column KEY_VERSION: '18446744073709551616' is not a 64-bit unsigned integer"},
        {"malformed time text", key_rows({key_row("K", 1, "yesterday", t, "HSM", "AES128", "A", 1)}),
         "unexpected character"},
        {"name not UTF-8", ts_rows({{{{"hex", "55ff"}}}}), "Column TABLESPACE_NAME is not valid UTF-8"},
        {"name longer than its buffer", ts_rows({{"\u00c4\u00d6\u00dc\u00c4\u00d6\u00dc\u00c4\u00d6\u00dc\u00c4\u00d6\u00dc\u00c4\u00d6\u00dc\u00c4"}}),
         "Column TABLESPACE_NAME is truncated"},
        {"other credential kind", [](Json&) {}, "Only password authentication supported for oracle",
         entry(kUri, DatabaseCredential::AzureCli{})},
        {"password from a missing variable", [](Json&) {}, "",
         entry(kUri, DatabaseCredential::Password{ConfigValue::value("scanner"),
                                                  ConfigValue::env_var("QNL_ORACLE_TEST_NO_SUCH_VARIABLE")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because the edits change it in place.
        Json f = fixture(database(inventory_statements()));
        // Names up to 8 bytes per character: a buffer of 4 x 4 = 16 bytes for "TABLESPACE_NAME".
        f["databases"][kConnect]["statements"][0]["columns"][0]["size"] = 4;
        std::string expected = c.expected;
        // Runs after the column size has been lowered, so an edit may replace the rows, or the
        // whole database, and has the last word.
        c.edit(f);
        if (c.name == "password from a missing variable") {
            asio::io_context io;
            // The variable name has to be the one in the case's credential. Its message is taken
            // from ConfigValue directly, so this test checks that the scan passes the text on and
            // not how it is worded.
            const ConfigValue missing = ConfigValue::env_var("QNL_ORACLE_TEST_NO_SUCH_VARIABLE");
            auto direct = common::runtime::run_until_complete(io, missing.get());
            ASSERT_FALSE(direct);
            expected = direct.error().message();
            // Without this check a scan that failed with no message at all would match.
            EXPECT_FALSE(expected.empty());
        }
        fake_oracle_client::load(f);
        auto r = scan(c.entry);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), expected);
        const Json report = fake_oracle_client::report();
        // Checked for each case, since the failures fall at different depths: before there is a
        // session, between login and first statement, and with a result half read. The handles
        // made up to that point have to be released each time.
        EXPECT_EQ(report["live"], kNothingLive);
        if (c.name == "unknown statement") {
            EXPECT_EQ(report["unknown"], Json{kKeyListQuery});
        }
        // The tablespace query is the first to be prepared, so when that fails nothing may have
        // been executed.
        if (c.name == "prepare") {
            EXPECT_TRUE(report["statements"].empty());
        }
    }
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(OracleScannerTest, NamesLongerThanTheirDescribedBytesAreReadWhole) {
    // Eight letters of two bytes each. The column is described with a size of 4, which gives a
    // buffer of 4 x 4 = 16 bytes, so the name fills it exactly and must not count as truncated.
    const std::string name = "\u00c4\u00d6\u00dc\u00c4\u00d6\u00dc\u00c4\u00d6";  // 16 bytes
    fake_oracle_client::load(fixture(database(Json::array(
        {statement(kTablespacesQuery, nullptr, Json::array({column("TABLESPACE_NAME", "VARCHAR2", 4)}), {{name}}),
         statement(kWalletQuery, {name}, wallet_columns(), Json::array()),
         statement(kKeyListQuery, nullptr, key_list_columns(), Json::array())}))));
    auto r = scan();
    ASSERT_TRUE(r) << r.error().message();
    const auto& onprem = std::get<tarvesta_api_model::scans::OnPremScanResult>(r->results[0].details);
    ASSERT_FALSE(onprem.details.empty());
    const auto& first = std::get<tarvesta_api_model::scans::OnPremOracleDatabase>(onprem.details[0]);
    // The name also had to be whole when it was bound: the wallet statement is filed under the
    // full name, and a shortened one would have ended the scan with ORA-00942.
    EXPECT_EQ(first.database_id, name);
    EXPECT_FALSE(first.encryption_wallet);
}

// The result is local time minus offset with the fraction dropped, not rounded: 10:15:30.999999 at
// -05:30 is 15:45:30Z. Times before 1970 are valid here and give negative seconds; leaving such
// keys out is up to the scan.
TEST(OracleTimes, TextToSecondsAndTheParsersTexts) {
    struct Case {
        std::string text;
        // Empty when the text must be refused; the error then holds the exact message.
        std::optional<std::int64_t> seconds;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"05-03-2024 10:15:30.123456 +02:00", 1709626530, ""},  // 2024-03-05T08:15:30Z
        {"05-03-2024 10:15:30.999999 -05:30", 1709653530, ""},  // 15:45:30Z
        {"05-03-2024 10:15:30.000000 +14:00", 1709583330, ""},  // previous day 20:15:30Z
        {"05-03-2024 10:15:30.000000 +00:00", 1709633730, ""},
        {"01-01-1970 01:00:00.000000 +01:00", 0, ""},
        {"31-12-1969 23:59:59.000000 +00:00", -1, ""},
        {"29-02-2024 00:00:00.000000 +00:00", 1709164800, ""},
        {"2024-03-05 10:15:30.123456 +02:00", std::nullopt, "unexpected character"},
        {"05-03-2024 10:15:30.12345 +02:00", std::nullopt, "unexpected character"},
        {"05-03-2024 10:15:30.123456", std::nullopt, "text ends too early"},
        {"05-03-2024 10:15:30.123456 +02:00Z", std::nullopt, "text continues after the end"},
        {"05-03-2024 10:15:30.123456 +0200", std::nullopt, "unexpected character"},
        {"30-02-2024 10:15:30.123456 +02:00", std::nullopt, "no such date"},
        {"05-13-2024 10:15:30.123456 +02:00", std::nullopt, "a field is out of range"},
        {"05-03-2024 24:00:00.000000 +02:00", std::nullopt, "a field is out of range"},
        {"", std::nullopt, "text ends too early"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = parse_timestamp_text(c.text);
        if (c.seconds) {
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(*r, *c.seconds);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

TEST(OracleNumbers, SignAndDigitsWithinRange) {
    EXPECT_EQ(parse_i64("3"), 3);
    EXPECT_EQ(parse_i64("-1"), -1);
    EXPECT_EQ(parse_i64("+7"), 7);
    // The smallest signed value must be accepted although its digits alone, 9223372036854775808,
    // are one past the largest; that number without a sign is among the rejected texts.
    EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
    for (const char* bad : {"", "+", "-", "1.5", ".5", "1e3", " 1", "1 ", "++1", "+-1", "9223372036854775808"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_i64(bad));
    }
    // A minus sign is refused even for zero. Spaces, fractions and exponents are not skipped or
    // rounded in either parser; the whole text has to be a number.
    for (const char* bad : {"", "-1", "-0", "18446744073709551616", "1.0", "+"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_u64(bad));
    }
}

TEST(OracleErrors, MessageTextsFromTheErrorHandle) {
    // Through the stand-in: a refused login for each message form.
    struct Case {
        int code;
        std::string message, expected;
    };
    // The prefix is added only when the message lacks it, so it never appears twice. The code is
    // padded to at least five digits, 1 becoming 00001, but a longer one such as 123456 is kept
    // whole. Line ends at the end of the message are cut off, however many there are.
    const std::vector<Case> cases = {
        {942, "ORA-00942: table or view does not exist", "ORA-00942: table or view does not exist"},
        {942, "table or view does not exist", "ORA-00942: table or view does not exist"},
        {12541, "TNS:no listener\n", "ORA-12541: TNS:no listener"},
        {1, "unique constraint violated\r\n\n", "ORA-00001: unique constraint violated"},
        {123456, "big", "ORA-123456: big"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // No user or password is needed in this database, because the login error answers before
        // any statement could run.
        fake_oracle_client::load(
            fixture(Json{{"login_error", {{"code", c.code}, {"message", c.message}}}, {"statements", Json::array()}}));
        auto r = scan();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.expected);
    }
}

TEST_F(OracleScannerTest, StillExecutingCallsAreRepeatedWithTheSameResult) {
    fake_oracle_client::load(fixture(database(inventory_statements())));
    auto plain = scan();
    ASSERT_TRUE(plain) << plain.error().message();

    Json f = fixture(database(inventory_statements()));
    // A fetch is asked once more than there are rows, to find the end, except in the wallet query,
    // which fetches once. That gives 5 for the tablespaces, 4 for the wallets, 4 for the keys, 3
    // for the fallbacks, 6 for the encrypted columns and 9 for the key list: 31 in all.
    for (auto& s : f["databases"][kConnect]["statements"]) s["pending"] = {{"times", 3}};
    fake_oracle_client::load(f);
    auto repeated = scan();
    ASSERT_TRUE(repeated) << repeated.error().message();
    EXPECT_EQ(body_of(*repeated), body_of(*plain));
    EXPECT_EQ(repeated->omitted, plain->omitted);
    Json report = fake_oracle_client::report();
    // Three answers for each of the 14 executes and 31 fetches.
    EXPECT_EQ(report["counts"]["still_executing"], 3 * (14 + 31));
    // Being asked again is not a timeout: a call that finishes within its limit must not be broken
    // off.
    EXPECT_EQ(report["counts"]["breaks"], 0);
    EXPECT_EQ(report["live"], kNothingLive);

    // A call that takes 150 ms is asked again after a growing wait, not in a spin.
    f = fixture(database(inventory_statements()));
    f["databases"][kConnect]["statements"][0]["pending"] = {{"ms", 150}};
    fake_oracle_client::load(f);
    auto slow = scan();
    ASSERT_TRUE(slow) << slow.error().message();
    report = fake_oracle_client::report();
    // Execute plus five fetches of the tablespace query, each waited out.
    EXPECT_GT(report["counts"]["still_executing"].get<int>(), 6);
    // Fewer than 20 repeats per call on average, which over 150 ms means waits of more than 7 ms
    // between them. Asking in a tight loop would go far beyond this.
    EXPECT_LT(report["counts"]["still_executing"].get<int>(), 6 * 20);
}

TEST_F(OracleScannerTest, ACallThatNeverEndsIsBrokenOffAtTheLimit) {
    Json f = fixture(database(inventory_statements()));
    for (auto& s : f["databases"][kConnect]["statements"]) {
        // The text is tested first because statements without binds must not be touched: on a
        // mutable Json, operator[] would insert the missing member.
        if (s["text"] == kWalletQuery && s["binds"][0] == "HSM_TS") s["pending"] = {{"until_break", true}};
    }
    fake_oracle_client::load(f);
    OracleOptions options;
    // Short, so that the test does not sit out the default limit. The other statements answer at
    // once and stay well below it.
    options.oci.call_limit = std::chrono::milliseconds(200);
    auto r = scan(entry(), options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ORA-01013: user requested cancel of current operation");
    const Json report = fake_oracle_client::report();
    EXPECT_EQ(report["counts"]["breaks"], 1);
    // The break has to be followed by a reset before the session is used again; the rollback
    // checked below still runs on that same session.
    EXPECT_EQ(report["counts"]["resets"], 1);
    EXPECT_EQ(report["live"], kNothingLive);
    EXPECT_EQ(report["counts"]["rollbacks"], 1);
}

}  // namespace
}  // namespace qnlscnr::scanner::database::oracle
