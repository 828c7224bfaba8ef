// No secret reaches a peer it is not for. One run of the real launcher (the
// Oracle build) against the fakes: every connection kind, every secret-bearing
// setting with a canary of its own (written in the value, file and variable
// forms, plain and with characters that URL encoding changes, user-info in
// every URL-valued setting), peers that refuse, fail, drop the connection or
// answer malformed, and scanning programs that print their command line and
// environment. Then every output is searched for every canary in every form it
// could take: as it is (and as written in its URL), percent-encoded with upper-
// and lower-case hex, and base64. A canary may turn up only in what its own
// peer received.
//
// Adding a setting: add a row to canaries() and seed it in the configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent.hpp"
#include "fake_clm/fake_clm.hpp"
#include "fake_kms/fake_kms.hpp"
#include "fake_platform/fake_platform.hpp"
#include "fake_scanner/fake_scanner.hpp"
#include "fake_tds/fake_tds.hpp"
#include "korbo/testing/account_builders.hpp"
#include "qnl_paths.hpp"
#include "test_support/pki.hpp"
#include "test_support/servers.hpp"
#include "test_support/shell.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using e2e::wait_until;
using fake_platform::FakePlatform;
using Json = nlohmann::json;

constexpr const char* kOnPrem = "0c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
constexpr const char* kClm = "1d2e3f4a-5b6c-4d7e-8f9a-0b1c2d3e4f5a";
constexpr const char* kKvx = "2e3f4a5b-6c7d-4e8f-9a0b-1c2d3e4f5a6b";
constexpr const char* kOnPremScan = "a1b2c3d4-9414-11ec-b3c8-9f6bdeced846";
constexpr const char* kClmScan = "b2c3d4e5-9414-11ec-b3c8-9f6bdeced846";
constexpr const char* kKvxScan = "c3d4e5f6-9414-11ec-b3c8-9f6bdeced846";
// Where the agent cuts a long line of a program's output.
constexpr std::size_t LineCut = 64 * 1024;

// The one peer a canary may reach.
enum class Peer {
    nowhere,
    platform,
    platform_proxy,
    kvx_proxy,
    sql_server,
    refusing_sql_server,
    oracle_client,
    clm,
    kms,
    source_program,
    container_program,
};

std::string peer_name(Peer p) {
    switch (p) {
        case Peer::nowhere: return "nowhere";
        case Peer::platform: return "platform";
        case Peer::platform_proxy: return "platform proxy";
        case Peer::kvx_proxy: return "KVX proxy";
        case Peer::sql_server: return "SQL Server";
        case Peer::refusing_sql_server: return "refusing SQL Server";
        case Peer::oracle_client: return "Oracle client";
        case Peer::clm: return "CLM service";
        case Peer::kms: return "key-management service";
        case Peer::source_program: return "source-code program";
        case Peer::container_program: return "container-image program";
    }
    return "?";
}

struct Canary {
    std::string setting;  // where it is seeded
    std::string value;    // the secret itself
    Peer allowed;
    bool used;  // its peer must have received it: the setting is live in this run
};

// One row per secret. The names are what the configuration below seeds.
const std::vector<Canary>& canaries() {
    static const std::vector<Canary> rows = {
        {"ostra.url user-info user", "qx01plat-user", Peer::platform, false},
        {"ostra.url user-info password", "qx02|pl^at %@:/\xC3\xA9", Peer::platform, false},
        {"ostra.proxy.url user-info user", "qx03pxy-user", Peer::platform_proxy, false},
        {"ostra.proxy.url user-info password", "qx04|px^y %:\xC3\xA9", Peer::platform_proxy, false},
        {"ostra.proxy basic username (value)", "qx05proxy-login", Peer::platform_proxy, true},
        {"ostra.proxy basic password (env_var)", "qx06 px|pw^:/%\xC3\xA4", Peer::platform_proxy, true},
        {"on-prem apikey (file)", "qx07onprem-key", Peer::platform, true},
        {"mssql uri user-info user", "qx08db-uri-user", Peer::sql_server, false},
        {"mssql uri user-info password", "qx09|db^uri %\xC3\xA9", Peer::sql_server, false},
        {"mssql username (value)", "qx10sql-login", Peer::sql_server, true},
        {"mssql password (file)", "qx11 sql|pw^%@:/\xC3\xBC", Peer::sql_server, true},
        {"refused mssql password (env_var, base64)", "qx12refused|pw", Peer::refusing_sql_server, true},
        {"oracle uri user-info user", "qx13ora-uri-user", Peer::oracle_client, false},
        {"oracle uri user-info password", "qx14|ora^uri \xC3\xA9", Peer::oracle_client, false},
        {"oracle username (value)", "qx15ora-login", Peer::oracle_client, true},
        {"oracle password (env_var)", "qx16 ora|pw^:\xC3\xB6", Peer::oracle_client, true},
        {"code repo uri user-info user", "qx17repo-user", Peer::source_program, true},
        {"code repo uri user-info password", "qx18pa|ss^w rd%\xC3\xA9", Peer::source_program, true},
        {"code repo basic username (value)", "qx19repo-login", Peer::source_program, true},
        {"code repo basic password (env_var)", "qx20 repo|pw^@:/", Peer::source_program, true},
        {"code repo proxy url user-info user", "qx21rpx-user", Peer::source_program, true},
        {"code repo proxy url user-info password", "qx22|rpx^pw \xC3\xA9", Peer::source_program, true},
        {"code repo proxy basic username (file)", "qx23rpx-login", Peer::source_program, true},
        {"code repo proxy basic password (value)", "qx24 rpx|pw^:%", Peer::source_program, true},
        {"second code repo proxy token (value)", "qx25rpx-token", Peer::nowhere, false},
        {"registry basic_credentials username (value)", "qx26reg-user", Peer::nowhere, false},
        {"registry basic_credentials password (env_var)", "qx27 reg|pw^:/", Peer::nowhere, false},
        {"registry bearer token (file)", "qx28reg-token", Peer::nowhere, false},
        {"registry oauth token_url user-info password", "qx29tok|url^pw", Peer::nowhere, false},
        {"registry oauth basic username (value)", "qx30oauth-user", Peer::nowhere, false},
        {"registry oauth basic password (value)", "qx31 oauth|pw", Peer::nowhere, false},
        {"daemon socket user-info user", "qx32dock-user", Peer::container_program, true},
        {"daemon socket user-info password", "qx33dock|pw^x", Peer::container_program, true},
        {"clm connection apikey (value)", "qx34clm-key", Peer::platform, true},
        {"clm.url user-info user", "qx35clm-user", Peer::clm, false},
        {"clm.url user-info password", "qx36|clm^url \xC3\xA9", Peer::clm, false},
        {"clm secret username (value)", "qx37clm-login", Peer::clm, true},
        {"clm secret password (file)", "qx38 clm|pw^%:/\xC3\xA4", Peer::clm, true},
        {"clm secret client_id (env_var)", "qx39clm-client", Peer::clm, true},
        {"clm next link user-info user (reply)", "qx40link-user", Peer::clm, false},
        {"clm next link user-info password (reply)", "qx41link-pw", Peer::clm, false},
        {"kvx connection apikey (env_var, base64)", "qx42kvx-key", Peer::platform, true},
        {"kvx.url user-info user", "qx43kvx-user", Peer::kms, false},
        {"kvx.url user-info password", "qx44|kvx^url \xC3\xA9", Peer::kms, false},
        {"kvx.proxy.url user-info user", "qx45kpx-user", Peer::kvx_proxy, false},
        {"kvx.proxy.url user-info password", "qx46|kpx^pw", Peer::kvx_proxy, false},
        {"kvx.proxy token (file)", "qx47kpx-token", Peer::kvx_proxy, true},
        {"key store url user-info user (group reply)", "qx49zrb-user", Peer::kms, false},
        {"key store url user-info password (group reply)", "qx50zrb|pw", Peer::kms, false},
        {"key store pin (group reply)", "qx51zrb-pin", Peer::kms, false},
        {"key store secret_key (group reply)", "qx52aws-secret", Peer::kms, false},
        {"account custom_logo element (malformed reply)", "qx53logo-byte", Peer::kms, false},
        {"database uri user-info user after three slashes", "qx54slash-user", Peer::nowhere, false},
        {"database uri user-info password after three slashes", "qx55|sl^ash pw", Peer::nowhere, false},
        {"database uri user-info user after backslashes", "qx56bsl-user", Peer::nowhere, false},
        {"database uri user-info password after backslashes", "qx57|bsl^pw", Peer::nowhere, false},
    };
    return rows;
}

const std::string& canary(std::string_view setting) {
    for (const auto& c : canaries())
        if (c.setting == setting) return c.value;
    throw std::logic_error("no canary for " + std::string(setting));
}

// ---- the forms a secret can take (written here, not taken from the product)

std::string percent_encode(std::string_view s, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

// As the canary is written inside a URL: only what would end the user-info
// or start an escape is encoded, so "|", "^", spaces and non-ASCII go in raw.
std::string in_url(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (c == '%' || c == '@' || c == ':' || c == '/' || c == '?' || c == '#' || c == '\\') {
            out += percent_encode(std::string(1, c), true);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// By the system's own base64 tool.
std::string base64(const std::string& s) {
    const auto run = test_support::shell("printf %s " + test_support::shell_quote(s) + " | base64 -w0",
                                         test_support::StdErr::to_test_log);
    EXPECT_EQ(run.status, 0) << run.out;
    return run.out;
}

std::string base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+' || c == '-') return 62;
        if (c == '/' || c == '_') return 63;
        return -1;
    };
    std::string out;
    int bits = 0;
    unsigned acc = 0;
    for (const char c : text) {
        const int v = value(c);
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i] == '+' ? ' ' : s[i]);
        }
    }
    return out;
}

struct Form {
    std::string name;
    std::string text;
};

std::vector<Form> forms(const std::string& value) {
    const std::vector<Form> all = {{"raw", value},
                                   {"as written in a URL", in_url(value)},
                                   {"percent-encoded, upper-case hex", percent_encode(value, true)},
                                   {"percent-encoded, lower-case hex", percent_encode(value, false)},
                                   {"base64", base64(value)}};
    std::vector<Form> out;
    for (const auto& f : all) {
        bool seen = false;
        for (const auto& o : out) seen = seen || o.text == f.text;
        if (!seen) out.push_back(f);
    }
    return out;
}

// ---- what each peer received, as text that holds every decoded form

// Texts inside a JSON body, so that an escaped form counts as the secret.
void json_strings(const Json& j, std::string& out) {
    if (j.is_string()) {
        out += j.get<std::string>() + "\n";
    } else if (j.is_structured()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (j.is_object()) out += it.key() + "\n";
            json_strings(*it, out);
        }
    }
}

std::string decoded(const std::string& text) {
    std::string out = text + "\n" + percent_decode(text) + "\n";
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_discarded()) json_strings(j, out);
    return out;
}

std::string headers_text(const test_support::Headers& headers) {
    std::string out;
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\n";
        if (value.starts_with("Basic ")) out += "decoded: " + base64_decode(value.substr(6)) + "\n";
    }
    return out;
}

std::string request_text(const std::string& method, const std::string& target, const test_support::Headers& headers,
                         const std::string& body) {
    return method + " " + decoded(target) + headers_text(headers) + decoded(body) + "\n";
}

std::string plan_text(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == ' ') out += "\\s";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t nl = text.find('\n', from);
        out.push_back(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    return out;
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class CanaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!e2e::private_mounts_supported())
            GTEST_SKIP() << "no mount namespace for the agent: the scanning programs' fixed paths cannot be shown";
    }

    std::filesystem::path secret_file(const std::string& name, const std::string& content) {
        const auto path = dir.path() / "secrets" / name;
        std::filesystem::create_directories(path.parent_path());
        test_support::write_file(path, content);
        return path;
    }

    e2e::ScratchDir dir;
};

TEST_F(CanaryTest, NoSecretReachesAnyOutputButItsOwnPeer) {
    const auto& pki = test_support::TestPki::shared();
    const auto c = [](std::string_view setting) { return canary(setting); };
    // User-info as written: raw where the URL is only handed on or parsed
    // leniently; fully encoded where the HTTP clients' stricter parser reads it.
    const auto url_info = [&](std::string_view user, std::string_view password) {
        return in_url(c(user)) + ":" + in_url(c(password)) + "@";
    };
    const auto http_url_info = [&](std::string_view user, std::string_view password) {
        return percent_encode(c(user), true) + ":" + percent_encode(c(password), true) + "@";
    };

    // ---- peers
    test_support::ConnectProxy platform_proxy;
    test_support::ConnectProxy kvx_proxy;
    FakePlatform platform;
    for (const auto& [conn, scan] : {std::pair{kOnPrem, kOnPremScan}, {kClm, kClmScan}, {kKvx, kKvxScan}})
        platform.add_pending_scan(conn, FakePlatform::scan_json(conn, scan));

    fake_tds::FakeTdsOptions good;
    good.accounts[c("mssql username (value)")] = c("mssql password (file)");
    good.answers["SELECT db.name as DatabaseName, db.is_encrypted, dek.encryption_state FROM sys.databases db LEFT "
                 "OUTER JOIN sys.dm_database_encryption_keys dek ON db.database_id = dek.database_id"] =
        fake_tds::FakeAnswer::single({{"DatabaseName", fake_tds::col::nvarchar},
                                      {"is_encrypted", fake_tds::col::bitn},
                                      {"encryption_state", fake_tds::col::intn}},
                                     {{std::string("master"), std::int64_t{0}, std::monostate{}}});
    fake_tds::FakeTdsServer sql(good);
    fake_tds::FakeTdsOptions refusing;
    refusing.accounts["sa"] = "another password";
    fake_tds::FakeTdsServer refuser(refusing);

    // The Oracle stand-in accepts only the seeded login.
    Json fixture = Json::parse(e2e::read_file(std::string(QNL_E2E_DATA_DIR) + "/oracle_fixture.json"));
    fixture["databases"]["//db.example:1521/XE"]["user"] = c("oracle username (value)");
    fixture["databases"]["//db.example:1521/XE"]["password"] = c("oracle password (env_var)");
    const auto oci_fixture = dir.path() / "oci-fixture.json";
    test_support::write_file(oci_fixture, fixture.dump());
    const auto oci_report = dir.path() / "oci-report.json";

    // CLM: next links with user-info, a page that fails with 500 and a
    // certificate whose connection is closed.
    fake_clm::Options clm_options;
    clm_options.username = c("clm secret username (value)");
    clm_options.password = c("clm secret password (file)");
    clm_options.client_id = c("clm secret client_id (env_var)");
    clm_options.generated = 5;
    clm_options.page_size = 2;
    clm_options.links = fake_clm::LinkStyle::absolute_same_origin;
    clm_options.link_userinfo = http_url_info("clm next link user-info user (reply)", "clm next link user-info password (reply)");
    clm_options.link_userinfo.pop_back();
    fake_clm::FakeClm clm(clm_options);
    clm.fail_page(3);
    clm.set_certificate_mode([](std::size_t i) {
        return i == 1 ? fake_clm::CertificateMode::drop : fake_clm::CertificateMode::full;
    });

    // Key management: key stores with user-info and secrets in the group
    // reply, and an account list whose blob holds a text where a byte belongs.
    fake_kms::FakeKms kms;
    kms.generate_objects(3, 1);
    const auto store = [&](const char* kind, const std::string& extra) {
        return std::string(R"({"kind":")") + kind + R"(","url":"https://)" +
               http_url_info("key store url user-info user (group reply)", "key store url user-info password (group reply)") +
               R"(hsm.example:8443/api","tls":)" + korbo::testing::bodies::tls_required() + extra + "}";
    };
    kms.set_default_group(
        200, fake_kms::group_template(
                 "canary group",
                 std::vector<std::pair<common::text::Uuid, std::string>>{
                     {common::text::Uuid::parse("8c3e415d-2a07-4b19-9f61-00000000c001").value(),
                      store("Ncipher", R"(,"slot":3,"pin":")" + c("key store pin (group reply)") + R"(","hsm_order":1)")},
                     {common::text::Uuid::parse("8c3e415d-2a07-4b19-9f61-00000000c002").value(),
                      store("AwsKms", R"(,"access_key":"AKIA","secret_key":")" + c("key store secret_key (group reply)") +
                                          R"(","region":"eu-west-1")")}}));
    std::string account = korbo::testing::bodies::minimal_account(
        common::text::Uuid::parse(kms.account_id()).value(), "canary account");
    account.insert(1, R"("custom_logo":[1,")" + c("account custom_logo element (malformed reply)") + R"("],)");
    kms.set_accounts(200, "[" + account + "]");

    // ---- the scanning programs, at the paths the agent uses
    const auto plugin = dir.path() / "plugin";
    const auto var_lib = dir.path() / "var-lib";
    std::filesystem::create_directories(var_lib);
    fake_scanner::Install source(plugin / "source-code-scanner");
    fake_scanner::Install container(plugin / "container-image-scanner");
    const auto cbom = dir.path() / "cbom.json";
    test_support::write_file(cbom, R"({"bomFormat":"CycloneDX","metadata":{"properties":[]},"components":[]})");
    // The program prints the repository URL it was handed on a line longer
    // than 64 KiB, its password straddling the cut; enough plain lines follow
    // for the log to roll over into archives.
    const std::size_t before_password =
        std::string("https://" + in_url(c("code repo uri user-info user")) + ":").size();
    // It also prints a URL it built with the password it was handed in a
    // variable, percent-encoded with lower-case hex as some programs do.
    const std::string built_url = "fatal: unable to access 'https://login:" +
                                  percent_encode(c("code repo basic password (env_var)"), false) +
                                  "@git.example/team/tools.git/'\n";
    source.plan("err-argv\nerr-environ\nerr-repeat 1 " + plan_text(built_url) + "\nout-repeat " +
                std::to_string(LineCut - before_password - 2) +
                " x\nout-env PROJECT_URL\nerr-repeat 9000 " +
                plan_text("[main] INFO relay - a line that only fills the log\n") + "\ncbom-file " + cbom.string() +
                "\n");
    container.plan("err-argv\nerr-environ\nout-file " + cbom.string() + "\n");

    // ---- secrets in files and variables
    const auto onprem_key = secret_file("onprem.key", c("on-prem apikey (file)"));
    const auto sql_password = secret_file("sql.pw", c("mssql password (file)"));
    const auto repo_proxy_user = secret_file("repo-proxy.user", c("code repo proxy basic username (file)"));
    const auto registry_token = secret_file("registry.token", c("registry bearer token (file)"));
    const auto clm_password = secret_file("clm.pw", c("clm secret password (file)"));
    const auto kvx_proxy_token = secret_file("kvx-proxy.token", c("kvx.proxy token (file)"));
    std::vector<std::string> env = {
        std::string("LD_LIBRARY_PATH=") + QNL_FAKE_ORACLE_CLIENT_DIR,
        "QNL_FAKE_OCI_FIXTURE=" + oci_fixture.string(),
        "QNL_FAKE_OCI_REPORT=" + oci_report.string(),
        "QNL_CANARY_PROXY_PASSWORD=" + c("ostra.proxy basic password (env_var)"),
        "QNL_CANARY_REFUSED_PASSWORD=" + base64(c("refused mssql password (env_var, base64)")) + " | base64",
        "QNL_CANARY_ORACLE_PASSWORD=" + c("oracle password (env_var)"),
        "QNL_CANARY_REPO_PASSWORD=" + c("code repo basic password (env_var)"),
        "QNL_CANARY_REGISTRY_PASSWORD=" + c("registry basic_credentials password (env_var)"),
        "QNL_CANARY_CLM_CLIENT=" + c("clm secret client_id (env_var)"),
        "QNL_CANARY_KVX_APIKEY=" + base64(c("kvx connection apikey (env_var, base64)")) + " | base64",
    };

    // ---- the configuration: one entry of each kind
    const std::string port = std::to_string(platform.port());
    const std::string yaml =
        "ostra:\n"
        "  url: 'https://" + http_url_info("ostra.url user-info user", "ostra.url user-info password") + "localhost:" + port + "'\n"
        "  proxy:\n"
        "    url: 'http://" + http_url_info("ostra.proxy.url user-info user", "ostra.proxy.url user-info password") +
        "127.0.0.1:" + std::to_string(platform_proxy.port()) + "'\n"
        "    credential: {type: basic, username: {value: '" + c("ostra.proxy basic username (value)") +
        "'}, password: {env_var: QNL_CANARY_PROXY_PASSWORD}}\n"
        "log:\n  folder: " + (dir.path() / "logs").string() + "\n  file_size_mb: 1\n  max_files: 3\n  level: debug\n"
        "connections:\n"
        "  - connection_id: '" + std::string(kOnPrem) + "'\n"
        "    credential: {type: apikey, apikey: {file: '" + onprem_key.string() + "'}}\n"
        "    databases:\n"
        "      - uri: 'mssql://localhost:" + std::to_string(sql.port()) + "'\n"
        "        credential: {type: password, username: {value: '" + c("mssql username (value)") +
        "'}, password: {file: '" + sql_password.string() + "'}}\n"
        // An entry with user-info is refused, and named without it.
        "      - uri: 'mssql://" + url_info("mssql uri user-info user", "mssql uri user-info password") + "localhost:" +
        std::to_string(sql.port()) + "'\n"
        "        credential: {type: password, username: {value: sa}, password: {value: plain}}\n"
        "      - uri: 'mssql://localhost:" + std::to_string(refuser.port()) + "'\n"
        "        credential: {type: password, username: {value: sa}, password: {env_var: QNL_CANARY_REFUSED_PASSWORD}}\n"
        // Scheme-less texts that a one-"//" strip would miss: refused, and
        // named without their user-info.
        "      - uri: '///" + url_info("database uri user-info user after three slashes",
                                        "database uri user-info password after three slashes") +
        "db.example/x'\n"
        "        credential: {type: password, username: {value: sa}, password: {value: plain}}\n"
        "      - uri: '\\\\" + url_info("database uri user-info user after backslashes",
                                          "database uri user-info password after backslashes") +
        "db.example\\x'\n"
        "        credential: {type: password, username: {value: sa}, password: {value: plain}}\n"
        "      - uri: 'oracle://" + url_info("oracle uri user-info user", "oracle uri user-info password") +
        "db.example:1521/XE'\n"
        "        credential: {type: password, username: {value: '" + c("oracle username (value)") +
        "'}, password: {env_var: QNL_CANARY_ORACLE_PASSWORD}}\n"
        "    code_repos:\n"
        "      - uri: 'https://" + url_info("code repo uri user-info user", "code repo uri user-info password") +
        "git.example/team/tools.git'\n"
        "        credential: {type: basic, username: {value: '" + c("code repo basic username (value)") +
        "'}, password: {env_var: QNL_CANARY_REPO_PASSWORD}}\n"
        "        proxy:\n"
        "          url: 'http://" + url_info("code repo proxy url user-info user", "code repo proxy url user-info password") +
        "proxy.example:3128'\n"
        "          credential: {type: basic, username: {file: '" + repo_proxy_user.string() + "'}, password: {value: '" +
        c("code repo proxy basic password (value)") + "'}}\n"
        "      - uri: 'https://git.example/team/other.git'\n"
        "        proxy: {url: 'http://proxy.example:3128', credential: {type: token, token: {value: '" +
        c("second code repo proxy token (value)") + "'}}}\n"
        "    container_images:\n"
        "      oci_auth_configs:\n"
        "        - {name: reg, auth: {type: basic_credentials, username: {value: '" +
        c("registry basic_credentials username (value)") + "'}, password: {env_var: QNL_CANARY_REGISTRY_PASSWORD}}}\n"
        "        - {name: tok, auth: {type: bearer, token: {file: '" + registry_token.string() + "'}}}\n"
        "        - name: oauth\n"
        "          auth:\n"
        "            type: oauth_client_credentials\n"
        "            token_url: 'https://tok-user:" + in_url(c("registry oauth token_url user-info password")) +
        "@auth.example/token'\n"
        "            scopes: [pull]\n"
        "            credentials: {type: basic, username: {value: '" + c("registry oauth basic username (value)") +
        "'}, password: {value: '" + c("registry oauth basic password (value)") + "'}}\n"
        "      daemons:\n"
        "        - {name: dock, socket: 'ssh://" + url_info("daemon socket user-info user", "daemon socket user-info password") +
        "dock.example'}\n"
        "      artifacts:\n"
        "        - {type: oci_repository_image, image: registry.example/app, image_tag: '1', oci_auth_name: reg}\n"
        "        - {type: daemon_repository_image, image: app, image_tag: '2', daemon: dock}\n"
        "  - connection_id: '" + std::string(kClm) + "'\n"
        "    credential: {type: apikey, apikey: {value: '" + c("clm connection apikey (value)") + "'}}\n"
        "    clm:\n"
        "      url: 'https://" + http_url_info("clm.url user-info user", "clm.url user-info password") + "localhost:" +
        std::to_string(clm.port()) + "'\n"
        "      provider: venafi\n"
        "      credential: {type: secret, username: {value: '" + c("clm secret username (value)") +
        "'}, password: {file: '" + clm_password.string() + "'}, client_id: {env_var: QNL_CANARY_CLM_CLIENT}}\n"
        "  - connection_id: '" + std::string(kKvx) + "'\n"
        "    credential: {type: apikey, apikey: {env_var: QNL_CANARY_KVX_APIKEY}}\n"
        "    kvx:\n"
        "      url: '" + std::string("https://") + http_url_info("kvx.url user-info user", "kvx.url user-info password") +
        kms.url().substr(8) + "'\n"
        "      proxy:\n"
        "        url: 'http://" + http_url_info("kvx.proxy.url user-info user", "kvx.proxy.url user-info password") +
        "127.0.0.1:" + std::to_string(kvx_proxy.port()) + "'\n"
        "        credential: {type: token, token: {file: '" + kvx_proxy_token.string() + "'}}\n"
        "      credential: {type: certificate, authentication_key: {file: '" + pki.kvx_client_key.string() +
        "'}, authentication_cert: {file: '" + pki.kvx_client_cert.string() + "'}}\n";
    const auto config = dir.path() / "scanner.yaml";
    test_support::write_file(config, yaml);

    // The application key never leaves the agent: a line of it is a canary too.
    const auto key_lines = lines_of(e2e::read_file(pki.kvx_client_key));
    ASSERT_GE(key_lines.size(), 3u);
    std::vector<Canary> all = canaries();
    all.push_back({"kvx application private key (file)", key_lines[1], Peer::nowhere, false});

    e2e::Agent agent(QNL_LAUNCHER, config, dir.path(), env,
                     e2e::PrivateMounts{{"/opt", "/var/lib"},
                                        {{plugin, "/opt/quintrel/scanner/plugin"}, {var_lib, "/var/lib/quintrel/scanner"}}});
    const auto log_dir = dir.path() / "logs";
    const auto find = [&](const std::string& method, const std::string& operation) {
        std::vector<fake_platform::Received> out;
        for (const auto& r : platform.received())
            if (r.method == method && r.operation == operation) out.push_back(r);
        return out;
    };
    const auto log_text = [&] {
        std::string out;
        if (!std::filesystem::exists(log_dir)) return out;
        for (const auto& f : std::filesystem::recursive_directory_iterator(log_dir))
            if (f.is_regular_file()) out += e2e::read_file(f.path());
        return out;
    };
    ASSERT_TRUE(wait_until(
        [&] {
            for (const char* scan : {kOnPremScan, kClmScan, kKvxScan})
                if (find("PATCH", std::string("scans/") + scan).empty()) return false;
            for (const auto& beat : {std::string("connections/") + kOnPrem + "/on_prem_details",
                                     std::string("connections/") + kClm + "/clm_agent_details",
                                     std::string("connections/") + kKvx + "/kvx_agent_details"})
                if (find("PATCH", beat).empty()) return false;
            return count(log_text(), "\"Completed scan\"") >= 3;
        },
        60s, agent))
        << agent.err().substr(0, 20000);
    agent.stop();
    // The Oracle stand-in reports when it is unloaded.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(oci_report); }, 10s));

    // ---- every output, by the peer it belongs to (none for the agent's own)
    struct Output {
        std::string name;
        Peer peer;
        std::string text;
    };
    std::vector<Output> outputs;
    for (const auto& f : std::filesystem::recursive_directory_iterator(log_dir)) {
        if (!f.is_regular_file()) continue;
        const std::string text = e2e::read_file(f.path());
        outputs.push_back({"log file " + f.path().filename().string(), Peer::nowhere, text});
        // A long line is logged in pieces, and records of other tasks may come
        // between them: each piece cut at the limit is read together with the
        // start of every record that follows it, so that a secret cut in two
        // is whole again.
        std::vector<std::string> messages;
        for (const auto& line : lines_of(text)) {
            const Json record = Json::parse(line, nullptr, false);
            if (!record.is_discarded() && record.contains("message") && record["message"].is_string())
                messages.push_back(record["message"].get<std::string>());
        }
        std::string rejoined;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].size() + 3 < LineCut) continue;
            const std::string tail = messages[i].substr(messages[i].size() - 100);
            for (std::size_t j = i + 1; j < messages.size() && j < i + 5000; ++j)
                rejoined += tail + messages[j].substr(0, 100) + "\n";
        }
        outputs.push_back({"pieces of long lines in " + f.path().filename().string() + " read back together",
                           Peer::nowhere, rejoined});
    }
    outputs.push_back({"launcher stdout", Peer::nowhere, agent.out()});
    outputs.push_back({"launcher stderr", Peer::nowhere, agent.err()});
    {
        std::string text;
        for (const auto& r : platform.received()) text += request_text(r.method, r.target, r.headers, r.body);
        outputs.push_back({"requests to the platform", Peer::platform, text});
    }
    const auto proxy_text = [](const test_support::ConnectProxy& proxy) {
        std::string text;
        for (const auto& r : proxy.requests()) text += request_text(r.method, r.target, r.headers, "");
        return text;
    };
    outputs.push_back({"requests to the platform proxy", Peer::platform_proxy, proxy_text(platform_proxy)});
    outputs.push_back({"requests to the KVX proxy", Peer::kvx_proxy, proxy_text(kvx_proxy)});
    const auto sql_text = [](const fake_tds::FakeTdsServer& server) {
        std::string text;
        for (const auto& conn : server.connections()) {
            if (conn.login)
                text += "login " + conn.login->user + " " + conn.login->password + " " + conn.login->host_name + " " +
                        conn.login->app_name + " " + conn.login->server_name + " " + conn.login->database + " " +
                        conn.login->token + "\n";
            for (const auto& b : conn.batches) text += b + "\n";
        }
        return text;
    };
    outputs.push_back({"logins and batches at the SQL Server", Peer::sql_server, sql_text(sql)});
    outputs.push_back({"logins and batches at the refusing SQL Server", Peer::refusing_sql_server, sql_text(refuser)});
    outputs.push_back({"the Oracle stand-in's record", Peer::oracle_client, decoded(e2e::read_file(oci_report))});
    {
        std::string text;
        for (const auto& r : clm.requests()) text += request_text(r.method, r.target, r.headers, r.body);
        outputs.push_back({"requests to the CLM service", Peer::clm, text});
        text.clear();
        for (const auto& r : kms.requests()) text += request_text(r.method, r.target, r.headers, r.body);
        outputs.push_back({"requests to the key-management service", Peer::kms, text});
    }
    // What each program was handed: its arguments and the variables the agent
    // set. What it inherits unchanged is the operator's own environment.
    std::set<std::string> inherited(env.begin(), env.end());
    for (char** e = environ; *e != nullptr; ++e) inherited.insert(*e);
    inherited.insert("SSL_CERT_FILE=" + pki.ca_cert.string());
    const auto handed = [&](const fake_scanner::Install& program) {
        std::string text;
        for (const auto& record : program.records()) {
            for (const auto& arg : record.at("argv")) text += arg.get<std::string>() + "\n";
            for (const auto& [k, v] : fake_scanner::environment_of(record))
                if (!inherited.contains(k + "=" + v)) text += k + "=" + v + "\n";
        }
        return text;
    };
    outputs.push_back({"what the source-code program was handed", Peer::source_program, handed(source)});
    outputs.push_back({"what the container-image program was handed", Peer::container_program, handed(container)});

    // ---- the run went where it should, so that the search means something
    const std::string logs = log_text();
    EXPECT_TRUE(std::filesystem::exists(log_dir / "audit.0.log")) << "the log never rolled over";
    EXPECT_EQ(source.records().size(), 2u);
    EXPECT_EQ(container.records().size(), 2u);
    EXPECT_THAT(logs, ::testing::HasSubstr("PROJECT_URL=https://***:***@git.example/team/tools.git"));
    EXPECT_THAT(logs, ::testing::HasSubstr("QNL_CANARY_REPO_PASSWORD=***"));
    // The line cut at 64 KiB: its secret masked before the cut.
    EXPECT_THAT(logs, ::testing::HasSubstr(std::string(8, 'x') + "https://***:***@"));
    EXPECT_THAT(logs, ::testing::HasSubstr("Error while fetching CLM certificates"));
    EXPECT_THAT(logs, ::testing::HasSubstr("Unsupported uri detected for database config: ///db.example/x"));
    EXPECT_THAT(logs, ::testing::HasSubstr(R"(Unsupported uri detected for database config: \\\\db.example\\x)"));
    EXPECT_THAT(logs, ::testing::HasSubstr("Unable to list KVX OnPrem accounts"));
    EXPECT_THAT(find("PATCH", std::string("scans/") + kOnPremScan).at(0).body,
                ::testing::HasSubstr("Login failed for user 'sa'"));
    EXPECT_EQ(clm.requests("token").size(), 2u);
    bool zrb_posted = false;
    for (const auto& r : find("PUT", std::string("scans/") + kKvxScan + "/results"))
        zrb_posted = zrb_posted || r.body.find("\"url\":\"https://hsm.example:8443/api\"") != std::string::npos;
    EXPECT_TRUE(zrb_posted) << "no key store was posted";

    // ---- the search
    std::vector<std::string> leaks;
    for (const auto& canary : all) {
        bool arrived = false;
        for (const auto& form : forms(canary.value)) {
            for (const auto& output : outputs) {
                if (output.text.find(form.text) == std::string::npos) continue;
                if (output.peer == canary.allowed) {
                    arrived = true;
                } else {
                    leaks.push_back(canary.setting + " (" + form.name + ") in " + output.name + "; it is for " +
                                    peer_name(canary.allowed));
                }
            }
        }
        if (canary.used && !arrived)
            leaks.push_back(canary.setting + " never reached the " + peer_name(canary.allowed) +
                            ": the run did not use it, so its search proves nothing");
    }
    std::string statuses;
    for (const char* scan : {kOnPremScan, kClmScan, kKvxScan})
        for (const auto& r : find("PATCH", std::string("scans/") + scan)) statuses += r.body + "\n";
    EXPECT_THAT(leaks, ::testing::IsEmpty()) << "scan statuses:\n" << statuses;
}

}  // namespace
