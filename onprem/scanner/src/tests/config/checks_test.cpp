/*
 * Checks what validate_config logs for on-premises and CLM connections. A test builds a YAML text
 * with one connection entry through read(), then onprem_lines or clm_lines runs the check on it
 * while a ScopedCapture is alive and returns the logged lines. Those are compared as whole JSON
 * strings built by line(), so key order, level and order of records count. The config is parsed
 * before the capture starts, which keeps records from the parser out of the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logging/testing/capture.hpp"
#include "qnlscnr/config/config.hpp"

namespace qnlscnr::config {
namespace {

using common::logging::Level;
using common::logging::testing::ScopedCapture;

// The id goes into the file in upper case and is expected in the log in lower case, so the
// comparisons also show that the logged id is the normalised one.
constexpr const char* kId = "3F2B8A9E-1C4D-4E5F-9A6B-7C8D9E0F1A2B";
constexpr const char* kIdText = "3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b";

// The section text is pasted in after the credential line, so it needs four spaces of indentation
// to belong to the entry and a line break at its end.
Config read(const std::string& section) {
    testing::internal::CaptureStderr();
    auto config = Config::from_str("ostra: {url: u}\nconnections:\n  - connection_id: '" + std::string(kId) +
                                   "'\n    credential: [1, {value: k}]\n" + section);
    // Fetching the text also ends the capture, so it comes before the expectation, which prints it
    // when the read fails.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(config.has_value()) << err;
    return config ? std::move(config).value() : Config{};
}

// The extra part lands between message and timestamp; it has to bring its own leading comma and be
// finished JSON members.
std::string line(const char* level, const std::string& message, const std::string& extra = "") {
    return std::string("{\"connection\":\"") + kIdText + "\",\"level\":\"" + level + "\",\"message\":\"" + message +
           "\"" + extra + ",\"timestamp\":\"1970-01-01 00:00:00.000\"}";
}

std::vector<std::string> onprem_lines(const std::string& section, Level max = Level::trace) {
    const Config config = read(section);
    ScopedCapture logs(max);
    const auto* e = config.connections.at(0).onprem();
    EXPECT_NE(e, nullptr);
    if (e) e->validate_config();
    for (const auto& r : logs.records()) EXPECT_EQ(r.target, "qnlscnr::config");
    return logs.lines();
}

TEST(OnPremConnectionCheck, OneRecordPerSectionInOrder) {
    const std::string no_db = line("WARN", "No databases configured for scanning");
    const std::string no_repo = line("WARN", "No Code Repos configured for scanning");
    const std::string no_images = line("WARN", "No Container Images configured for scanning");
    const std::string no_acc = line("WARN", "No Filesystem Accumulator configured for scanning");
    struct Case {
        std::string name, section;
        std::vector<std::string> expected;
    };
    // Empty lists, logins and daemons without artifacts, and an accumulator whose enabled is false
    // log the same warnings as missing sections. `accumulator` is a second name for
    // `fs_accumulator`.
    const std::vector<Case> cases = {
        {"no sections", "", {no_db, no_repo, no_images, no_acc}},
        {"empty lists and a disabled accumulator",
         "    databases: []\n    code_repos: []\n    container_images: {}\n    fs_accumulator: {}\n",
         {no_db, no_repo, no_images, no_acc}},
        {"registry logins and daemons scan nothing",
         "    container_images: {oci_auth_configs: [[n, [bearer, {value: t}]]], daemons: [[d, s]]}\n    fs_accumulator: {enabled: false}\n",
         {no_db, no_repo, no_images, no_acc}},
        {"every section",
         "    databases: [{uri: 'mssql://h'}]\n    code_repos: [{uri: r}]\n"
         "    container_images: {artifacts: [[local_oci_image_tar, /i.tar]]}\n    accumulator: {enabled: true}\n",
         {line("INFO", "Starting database scanner"), line("INFO", "Starting Code Repos Scanner"),
          line("INFO", "Starting Container Images Scanner"), line("INFO", "Starting Filesystem Scanner Accumulator")}},
        {"some sections", "    code_repos: [{uri: r}]\n    fs_accumulator: [true]\n",
         {no_db, line("INFO", "Starting Code Repos Scanner"), no_images, line("INFO", "Starting Filesystem Scanner Accumulator")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(onprem_lines(c.section), c.expected);
    }
}

// With databases set, a limit of warn drops the INFO record for them and keeps the three warnings;
// a limit of error drops those too.
TEST(OnPremConnectionCheck, FollowsTheLogLevel) {
    const std::string section = "    databases: [{uri: 'mssql://h'}]\n";
    EXPECT_EQ(onprem_lines(section, Level::warn),
              (std::vector<std::string>{line("WARN", "No Code Repos configured for scanning"),
                                        line("WARN", "No Container Images configured for scanning"),
                                        line("WARN", "No Filesystem Accumulator configured for scanning")}));
    EXPECT_TRUE(onprem_lines(section, Level::error).empty());
}

std::vector<std::string> clm_lines(const std::string& clm) {
    const Config config = read("    clm: " + clm + "\n");
    ScopedCapture logs;
    const auto* e = config.connections.at(0).clm();
    EXPECT_NE(e, nullptr);
    if (e) e->validate_config();
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.target, "qnlscnr::config");
        EXPECT_EQ(r.level, Level::error);
    }
    return logs.lines();
}

TEST(ClmConnectionCheck, BlankUrlAndMissingFields) {
    const std::string empty_url = line("ERROR", "CLM URL is empty");
    const auto missing = [](const char* provider, const char* names) {
        return line("ERROR", "CLM credential fields missing",
                    std::string(",\"missing\":\"") + names + "\",\"provider\":\"" + provider + "\"");
    };
    // No variable or file is set up for these settings, yet the complete case expects no records:
    // naming a source is enough for the check.
    const std::string given = "username: {value: u}, password: {env_var: UNSET_CLM_PASSWORD_VARIABLE}";
    struct Case {
        std::string name, clm;
        std::vector<std::string> expected;
    };
    // The blank URL and the missing fields are judged separately, and one record names the missing
    // fields together. A client id may be absent when the file is read but is reported here. `{x:
    // ~}` and bare text read as unspecified, which counts as missing. The wide spaces are YAML
    // escapes, so the blank test has to know U+3000 and U+00A0.
    const std::vector<Case> cases = {
        {"complete", "{url: 'https://tpp', provider: venafi, credential: {type: secret, " + given + ", client_id: {file: /none}}}", {}},
        {"address not valid but not blank", "{url: 'not a url', provider: venafi, credential: {type: secret, " + given +
                                                ", client_id: {value: c}}}",
         {}},
        {"empty url", "{url: '', provider: venafi, credential: {type: secret, " + given + ", client_id: {value: c}}}", {empty_url}},
        {"blanks, tabs, line breaks and wide spaces",
         "{url: \" \\t\\r\\n\\u3000\\u00a0\", provider: venafi, credential: {type: secret, " + given + ", client_id: {value: c}}}",
         {empty_url}},
        {"client id left out", "{url: u, provider: keyfactor, credential: {type: secret, " + given + "}}",
         {missing("keyfactor", "client_id")}},
        {"all unspecified, url blank", "{url: ' ', provider: app_view_x, credential: [secret, {unspecified: }, bare, {unspecified: }]}",
         {empty_url, missing("app_view_x", "username, password, client_id")}},
        {"only the password", "{url: u, provider: venafi, credential: {type: secret, username: {value: u}, password: {x: ~}, client_id: {value: c}}}",
         {missing("venafi", "password")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clm_lines(c.clm), c.expected);
    }
}

}  // namespace
}  // namespace qnlscnr::config
