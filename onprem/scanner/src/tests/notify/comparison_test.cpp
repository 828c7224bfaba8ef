#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/runtime/runtime.hpp"
#include "qnlscnr/notify/config_file_watcher.hpp"
#include "support.hpp"

namespace qnlscnr::notify {
namespace {

using testing::config_text;
using testing::kId;
using testing::kId2;
using testing::kId3;
using testing::onprem_entry;
using testing::records;
using testing::TempDir;

const std::string kRestart = "INFO Scanner configuration modified. Please restart scanner for changes to take effect";

struct Run {
    std::vector<std::string> records;
    std::string err;  // what went to standard error
};

// Writes `now` to a file and compares it with `running` read from its text.
Run compare(const std::string& running_text, const std::string& now_text, bool write = true) {
    TempDir dir;
    const std::string path = dir / "config.yaml";
    if (write) testing::write_file(path, now_text);
    ::testing::internal::CaptureStderr();
    auto running = config::Config::from_str(running_text);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(running.has_value()) << running.error().message();
    auto runtime = common::runtime::Runtime::create({.worker_threads = 1, .blocking_threads = 1});
    EXPECT_TRUE(runtime.has_value());
    common::logging::testing::ScopedCapture logs(common::logging::Level::info);
    ::testing::internal::CaptureStderr();
    (*runtime)->block_on(log_scanner_config_modifications(path, *running));
    Run out{records(logs), ::testing::internal::GetCapturedStderr()};
    // "{path}" in expectations.
    for (auto& r : out.records) {
        for (auto at = r.find(path); at != std::string::npos; at = r.find(path)) r.replace(at, path.size(), "{path}");
    }
    return out;
}

std::string conn(const char* message, const char* id = kId) {
    return std::string("INFO ") + message + " connection=" + id;
}

const std::string kApikey = "    credential: {type: apikey, apikey: {value: 'k'}}\n";

std::string entry(const char* id, const std::string& body, const std::string& credential = kApikey) {
    return std::string("  - connection_id: ") + id + "\n" + credential + body;
}
std::string kvx(const char* id, const std::string& credential = kApikey, const std::string& url = "https://kvx") {
    return entry(id,
                 "    kvx:\n      url: " + url +
                     "\n      credential: {type: certificate, authentication_key: {file: /k}, authentication_cert: "
                     "{file: /c}}\n",
                 credential);
}
std::string clm(const char* id, const std::string& url = "https://tpp/vedsdk", const std::string& provider = "venafi",
                const std::string& secret = "username: {value: u}, password: {file: /run/pw}",
                const std::string& credential = kApikey) {
    return entry(id,
                 "    clm:\n      url: '" + url + "'\n      provider: " + provider +
                     "\n      credential: {type: secret, " + secret + "}\n",
                 credential);
}

TEST(LogScannerConfigModifications, ConfigurationLevel) {
    struct Case {
        std::string name, running, now;
        std::vector<std::string> expected;
    };
    const std::string one = config_text(onprem_entry());
    const std::vector<Case> cases = {
        {"saved unchanged", one, one, {kRestart + " path={path}"}},
        {"log level, region and proxy are not compared", one,
         "ostra:\n  url: https://platform.example\n  region: european_union\n  proxy: {url: 'http://proxy:3128'}\n"
         "log: {folder: /var/log/q, file_size_mb: 1, max_files: 1, level: debug}\nconnections:\n" + onprem_entry(),
         {kRestart + " path={path}"}},
        {"platform url by exact text", one, config_text(onprem_entry(), "https://platform.example/"),
         {kRestart + " path={path}", "INFO Ostra url changed new_url=https://platform.example/ old_url=https://platform.example"}},
        {"platform url letter case", one, config_text(onprem_entry(), "https://Platform.example"),
         {kRestart + " path={path}", "INFO Ostra url changed new_url=https://Platform.example old_url=https://platform.example"}},
        {"only the password of the url", config_text(onprem_entry(), "https://me:secret@platform.example"),
         config_text(onprem_entry(), "https://me:other@platform.example"),
         {kRestart + " path={path}", "INFO Ostra url credentials changed url=https://platform.example"}},
        {"user-info added to the url", one, config_text(onprem_entry(), "https://me:secret@platform.example"),
         {kRestart + " path={path}", "INFO Ostra url credentials changed url=https://platform.example"}},
        {"user-info removed from a url that does not parse", config_text(onprem_entry(), "'https://me:pw@plat form'"),
         config_text(onprem_entry(), "'https://plat form'"),
         {kRestart + " path={path}", "INFO Ostra url credentials changed url=https://plat form"}},
        {"user-info and host changed", config_text(onprem_entry(), "https://me:secret@platform.example"),
         config_text(onprem_entry(), "https://me:other@other.example"),
         {kRestart + " path={path}", "INFO Ostra url changed new_url=https://other.example old_url=https://platform.example"}},
        {"connection id changed", one, config_text(onprem_entry(kId2)),
         {kRestart + " path={path}", conn("New connection configuration has been added", kId2) + " path={path}",
          conn("Connection configuration has been deleted") + " path={path}"}},
        {"empty connection list", config_text(onprem_entry() + onprem_entry(kId2)), "ostra:\n  url: https://platform.example\nconnections: []\n",
         {kRestart + " path={path}", conn("Connection configuration has been deleted") + " path={path}",
          conn("Connection configuration has been deleted", kId2) + " path={path}"}},
        {"the same id twice in the new file is one entry", one,
         config_text(onprem_entry() + entry(kId, "", "    credential: {type: apikey, apikey: {value: 'other'}}\n")),
         {kRestart + " path={path}", conn("Connection credentials has been modified")}},
        {"legacy format compared as converted", one,
         "quintrel: {url: https://platform.example, connection_id: " + std::string(kId) +
             ", credential: {type: apikey, apikey: {value: 'k'}}}\n",
         {kRestart + " path={path}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compare(c.running, c.now).records, c.expected);
    }
}

TEST(LogScannerConfigModifications, AdditionsBeforeDeletionsInListOrder) {
    // The lists' order is the parser's; additions follow the new list and
    // deletions the running one, additions first.
    const auto r = compare(config_text(onprem_entry(kId) + onprem_entry(kId2)), config_text(onprem_entry(kId3)));
    ASSERT_EQ(r.records.size(), 4u);
    EXPECT_EQ(r.records[0], kRestart + " path={path}");
    EXPECT_EQ(r.records[1], conn("New connection configuration has been added", kId3) + " path={path}");
    std::vector<std::string> deleted(r.records.begin() + 2, r.records.end());
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{conn("Connection configuration has been deleted", kId2) + " path={path}",
                                                 conn("Connection configuration has been deleted") + " path={path}"}));
}

TEST(LogScannerConfigModifications, UnreadableNewFile) {
    const std::string one = config_text(onprem_entry());
    struct Case {
        std::string name, now;
        bool write;
        std::string error;
        std::string err_prefix;  // standard error of the parser
    };
    const std::vector<Case> cases = {
        {"missing", "", false, "No such file or directory (os error 2)", ""},
        {"not UTF-8", "ostra: {url: \"\xff\"}\n", true, "stream did not contain valid UTF-8", ""},
        {"broken YAML", "ostra: [\n", true, "Invalid config file.\nError: ", ""},
        {"no configuration", "a: 1\n", true, "Invalid legacy config file.\nERROR: missing field `quintrel`",
         "Error reading config file.\nERROR: missing field `ostra`"},
        {"empty", "", true, "Invalid legacy config file.\nERROR: ", "Error reading config file.\nERROR: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = compare(one, c.now, c.write);
        ASSERT_EQ(r.records.size(), 1u);
        const std::string head =
            "WARN Scanner configuration modified. Reading new configuration file failed error=" + c.error;
        EXPECT_EQ(r.records[0].substr(0, head.size()), head) << r.records[0];
        EXPECT_TRUE(r.records[0].ends_with(" path={path}")) << r.records[0];
        EXPECT_EQ(r.err.substr(0, c.err_prefix.size()), c.err_prefix) << r.err;
    }
}

TEST(LogScannerConfigModifications, DirectoryInPlaceOfTheFile) {
    TempDir dir;
    std::filesystem::create_directory(dir / "config.yaml");
    auto running = config::Config::from_str(config_text(onprem_entry()));
    ASSERT_TRUE(running.has_value());
    auto runtime = common::runtime::Runtime::create({.worker_threads = 1, .blocking_threads = 1});
    ASSERT_TRUE(runtime.has_value());
    common::logging::testing::ScopedCapture logs(common::logging::Level::info);
    (*runtime)->block_on(log_scanner_config_modifications(dir / "config.yaml", *running));
    EXPECT_EQ(records(logs), std::vector<std::string>{"WARN Scanner configuration modified. Reading new configuration "
                                                      "file failed error=Is a directory (os error 21) path=" +
                                                      dir / "config.yaml"});
}

TEST(LogConnectionModifications, KindsKvxAndClm) {
    struct Case {
        std::string name, running, now;
        std::vector<std::string> expected;
    };
    const std::string onprem = onprem_entry(kId, "    databases: [{uri: 'mssql://db', username: {value: u}}]\n");
    const std::vector<Case> cases = {
        {"kvx to on-premises", kvx(kId), onprem, {conn("Connection is modified to scan onprem resources")}},
        {"kvx to clm", kvx(kId), clm(kId), {conn("Connection is modified to scan clm resources")}},
        {"on-premises to kvx", onprem, kvx(kId), {conn("Connection is modified to scan kvx")}},
        {"on-premises to clm", onprem, clm(kId), {conn("Connection is modified to scan clm")}},
        {"clm to on-premises", clm(kId), onprem, {conn("Connection is modified to scan onprem resources")}},
        {"clm to kvx", clm(kId), kvx(kId), {conn("Connection is modified to scan kvx")}},
        {"kvx unchanged", kvx(kId), kvx(kId), {}},
        {"kvx section is not compared", kvx(kId), kvx(kId, kApikey, "https://other-kvx"), {}},
        {"kvx platform credential kind", kvx(kId),
         kvx(kId, "    credential: {type: certificate, authentication_key: {file: /k}, authentication_cert: {file: /c}}\n"),
         {conn("Connection credentials has been modified")}},
        {"kvx platform credential by source", kvx(kId),
         kvx(kId, "    credential: {type: apikey, apikey: {env_var: k}}\n"), {conn("Connection credentials has been modified")}},
        {"clm unchanged, its file path written with doubled separators", clm(kId),
         clm(kId, "https://tpp/vedsdk", "venafi", "username: {value: u}, password: {file: //run//pw/}"), {}},
        {"clm platform credential is not compared", clm(kId),
         clm(kId, "https://tpp/vedsdk", "venafi", "username: {value: u}, password: {file: /run/pw}",
             "    credential: {type: apikey, apikey: {value: 'other'}}\n"),
         {}},
        {"clm credentials, provider and url in that order", clm(kId),
         clm(kId, "https://tpp/vedsdk/", "keyfactor", "username: {value: u}, password: {env_var: PW}"),
         {conn("Connection credentials has been modified"), conn("Clm provider has been modified"),
          conn("Clm provider url has been modified")}},
        {"clm url with a trailing blank", clm(kId), clm(kId, "https://tpp/vedsdk "),
         {conn("Clm provider url has been modified")}},
        {"clm client id absent in one", clm(kId),
         clm(kId, "https://tpp/vedsdk", "venafi", "username: {value: u}, password: {file: /run/pw}, client_id: {value: c}"),
         {conn("Connection credentials has been modified")}},
        {"clm value and variable of one text differ", clm(kId, "https://tpp/vedsdk", "venafi", "username: {value: u}, password: {value: PW}"),
         clm(kId, "https://tpp/vedsdk", "venafi", "username: {value: u}, password: {env_var: PW}"),
         {conn("Connection credentials has been modified")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected = {kRestart + " path={path}"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(compare(config_text(c.running), config_text(c.now)).records, expected);
    }
}

TEST(LogConnectionModifications, OnPremises) {
    struct Case {
        std::string name, running, now;
        std::vector<std::string> expected;
    };
    auto op = [](const std::string& body, const std::string& credential = kApikey) { return entry(kId, body, credential); };
    const std::string tls = "    fs_accumulator: {server_configs: {tls: {ca_file: a, certificate_chain_file: b, "
                            "certificate_key_file: c}}}\n";
    const std::string default_tls =
        "    fs_accumulator: {server_configs: {tls: {ca_file: build-with-quintrel-provided-script/pki/ca/ca-cert.pem, "
        "certificate_chain_file: build-with-quintrel-provided-script/pki/server/server-chain.pem, "
        "certificate_key_file: build-with-quintrel-provided-script/pki/server/server-key.pem}}}\n";
    const std::string db = "    databases:\n      - {uri: 'mssql://sa:pw@db:1433', username: {value: u}, password: {file: /run/db}}\n";
    const std::string repo = "    code_repos:\n      - {uri: 'https://git/r', branch: main, credential: {type: basic, "
                             "username: {value: u}, password: {env_var: GIT_PW}}}\n";
    const std::string db_changed = "mssql://db:1433";
    const std::vector<Case> cases = {
        {"unchanged", op(db + repo + tls), op(db + repo + tls), {}},
        {"accumulator added, whatever its content", op(""), op("    fs_accumulator: {server_configs: {tls: ~}}\n"),
         {conn("Connection's Filesystem Accumulator config has been added")}},
        {"accumulator removed", op(tls), op(""), {conn("Connection's Filesystem Accumulator config has been removed")}},
        {"tls set to null", op(tls), op("    fs_accumulator: {server_configs: {tls: ~}}\n"),
         {conn("Connection's Filesystem Accumulator TLS config has been modified")}},
        {"tls file changed", op(tls), op("    fs_accumulator: {server_configs: {tls: {ca_file: a2, certificate_chain_file: b, certificate_key_file: c}}}\n"),
         {conn("Connection's Filesystem Accumulator TLS config has been modified")}},
        {"tls left out equals the default files", op("    fs_accumulator: {server_configs: {}}\n"), op(default_tls), {}},
        {"a section without server settings equals the default files", op("    fs_accumulator: {}\n"), op(default_tls), {}},
        {"other accumulator settings are not compared",
         op("    fs_accumulator: {enabled: true, server_configs: {binding_ips_and_ports: ['0.0.0.0:1']}}\n"),
         op("    fs_accumulator: {server_configs: {agent_timeout: {secs: 9, nanos: 0}}, datastore_configs: {encrypt: true}}\n"),
         {}},
        {"database credential kind", op(db),
         op("    databases:\n      - {uri: 'mssql://sa:pw@db:1433', credential: {type: azure_cli}}\n"),
         {conn("Database credentials has been modified") + " host=mssql://db:1433"}},
        {"between two kinds without settings",
         op("    databases:\n      - {uri: 'mssql://db', credential: {type: azure_cli}}\n"),
         op("    databases:\n      - {uri: 'mssql://db', credential: {type: azure_managed_identity}}\n"),
         {conn("Database credentials has been modified") + " host=mssql://db"}},
        {"a kind without settings in both",
         op("    databases:\n      - {uri: 'mssql://db', credential: {type: azure_cli}}\n"),
         op("    databases:\n      - {uri: 'mssql://db', credential: {type: azure_cli}, username: {value: x}}\n"), {}},
        {"database added, removed or renamed", op(db),
         op("    databases:\n      - {uri: 'mssql://other', credential: {type: azure_cli}}\n"), {}},
        {"the entry's own keys fold into the credential", op(db),
         op("    databases:\n      - {uri: 'mssql://sa:pw@db:1433', username: {value: u}, password: {file: /run/db2}}\n"),
         {conn("Database credentials has been modified") + " host=mssql://db:1433"}},
        {"the later of two new entries with one uri", op(db),
         op(db + "      - {uri: 'mssql://sa:pw@db:1433', credential: {type: azure_cli}}\n"),
         {conn("Database credentials has been modified") + " host=mssql://db:1433"}},
        {"repository credential removed", op(repo), op("    code_repos: [{uri: 'https://git/r', branch: main}]\n"),
         {conn("Source code repo credentials has been modified") + " repo=https://git/r"}},
        {"repository branch, subfolder and proxy are not compared", op(repo),
         op("    code_repos:\n      - {uri: 'https://git/r', branch: dev, subfolder: s, proxy: {url: 'http://p:1'}, "
            "credential: {type: basic, username: {value: u}, password: {env_var: GIT_PW}}}\n"),
         {}},
        {"container images are not compared", op("    container_images: {artifacts: [[local_oci_image_tar, /a]]}\n"),
         op("    container_images: {artifacts: [[local_oci_image_tar, /b]]}\n"), {}},
        {"credential, tls and database in that order", op(db + tls),
         op("    databases:\n      - {uri: 'mssql://sa:pw@db:1433', credential: {type: windows_authentication}}\n" +
                std::string("    fs_accumulator: {server_configs: {tls: ~}}\n"),
            "    credential: {type: apikey, apikey: {file: /k}}\n"),
         {conn("Connection credentials has been modified"),
          conn("Connection's Filesystem Accumulator TLS config has been modified"),
          conn("Database credentials has been modified") + " host=mssql://db:1433"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected = {kRestart + " path={path}"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(compare(config_text(c.running), config_text(c.now)).records, expected);
    }
}

TEST(LogConnectionModifications, NoSecretReachesARecord) {
    // Every secret, secret file and variable changes; the records name none.
    const std::string running = config_text(
        entry(kId,
              "    databases: [{uri: 'mssql://db', credential: {type: azure_client_secret, client_id: {value: "
              "S3cretClientId}, client_secret: {file: /run/secret-file}, tenant_id: {env_var: TENANT_VAR}}}]\n"
              "    code_repos: [{uri: 'https://git/r', credential: {type: basic, username: {value: GitUser}, "
              "password: {value: GitPassw0rd}}}]\n",
              "    credential: {type: apikey, apikey: {value: 'PlatformKey1'}}\n") +
        clm(kId2, "https://tpp/vedsdk", "venafi", "username: {value: ClmUser}, password: {file: /run/clm-pw}"));
    const std::string now = config_text(
        entry(kId,
              "    databases: [{uri: 'mssql://db', credential: {type: azure_client_secret, client_id: {value: "
              "OtherClientId}, client_secret: {file: /run/other-file}, tenant_id: {env_var: OTHER_VAR}}}]\n"
              "    code_repos: [{uri: 'https://git/r', credential: {type: basic, username: {value: GitUser2}, "
              "password: {value: GitPassw0rd2}}}]\n",
              "    credential: {type: apikey, apikey: {env_var: 'PLATFORM_VAR'}}\n") +
        clm(kId2, "https://tpp/vedsdk", "venafi", "username: {value: ClmUser2}, password: {env_var: CLM_VAR}"));
    const auto r = compare(running, now);
    ASSERT_EQ(r.records.size(), 5u);
    for (const auto& record : r.records) {
        for (const char* secret : {"S3cret", "OtherClientId", "secret-file", "other-file", "TENANT", "OTHER_VAR", "GitUser",
                                   "Passw0rd", "PlatformKey", "PLATFORM_VAR", "ClmUser", "clm-pw", "CLM_VAR"}) {
            EXPECT_EQ(record.find(secret), std::string::npos) << record;
        }
    }
}

}  // namespace
}  // namespace qnlscnr::notify
