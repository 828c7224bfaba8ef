// The source-code scanner's run of the scanning program and its extension
// against the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "common/logging/testing/capture.hpp"
#include "external_tools_fixture.hpp"
#include "model_types/json.hpp"
#include "qnlscnr/scanner/source_code/source_code_extension.hpp"
#include "qnlscnr/scanner/source_code/source_code_repo_scanner.hpp"

namespace qnlscnr::scanner::source_code {
namespace {

using config::CodeRepoConfig;
using config::CodeRepoCredential;
using config::ConfigValue;
using config::ProxyConfig;
using config::ProxyCredential;
using ::testing::ElementsAre;
using namespace qnlscnr::scanner::testing;

// Runs the source-code scanner against a fake scanning program and a fake platform, checking what
// the program is given, what it leaves behind and what gets logged or posted. A test writes a plan
// for the fake program, builds a configuration with repo and basic, runs the scan to its end and
// then reads the program's records, the captured logs or the results the platform received.
// SourceRunTest scans one repository at a time through SourceCodeRepoScanner; SourceExtensionTest
// hands a list to the extension and follows the results to the platform. The plan has to be in
// place before the scan it is meant for, and it stays in force for later scans until replaced.
CodeRepoConfig repo(std::string uri) {
    CodeRepoConfig r;
    r.uri = std::move(uri);
    return r;
}

CodeRepoCredential basic(ConfigValue user, ConfigValue password) {
    return CodeRepoCredential(CodeRepoCredential::Basic{std::move(user), std::move(password)});
}

// The program also inherits the environment of the test process, which differs between machines,
// so comparisons are cut down to these names. A variable the scanner newly sets must be added
// here, or the exact comparison in the first test will not notice it.
const std::vector<std::string> kVariables = {
    "PROXY_URL",          "PROXY_USER",          "PROXY_PASSWORD",         "PROJECT_URL",
    "CLONE_DIRECTORY",    "GITHUB_WORKSPACE",    "CBOMKIT_OUTPUT_DIR",     "CBOM_SCANNER_BRANCH",
    "CBOM_SCANNER_DIRECTORY", "CBOM_SCANNER_USERNAME", "CBOM_SCANNER_PASSWORD"};

class SourceRunTest : public ExternalToolsTest {
protected:
    // Two components give three details in a scan result: the repository's own record and one for
    // each component.
    SourceRunTest() { cbom = write_file("two.json", cbom_text(2)); }
    // Takes the configuration by value and keeps the scanner in a local until run has returned, so
    // the scan can refer to the scanner while it is in progress.
    common::Result<std::vector<tarvesta_api_model::scans::ScanResult>> scan(CodeRepoConfig config) {
        const SourceCodeRepoScanner scanner(std::move(config));
        return run(scanner.scan_repo(tools));
    }
    // The program's variables of the last run that the run sets.
    std::map<std::string, std::string> variables() const {
        // Reads the last record, so at least one run must have started the program before this is
        // called; back() on an empty list is undefined. Names absent from the environment stay
        // absent from the map, which keeps "not set" apart from "set to empty".
        std::map<std::string, std::string> out;
        for (const auto& [name, value] : fake_scanner::environment_of(source_program.records().back()))
            if (std::find(kVariables.begin(), kVariables.end(), name) != kVariables.end()) out[name] = value;
        return out;
    }
    // Plain concatenation: the configured directory has to end with its separator already, and the
    // same holds for cb below.
    std::string ws(const std::string& name) const { return tools.settings.workspace_directory + name; }
    std::string cb(const std::string& name) const { return tools.settings.cbom_directory + name; }
    std::string cbom;
};

// Each case states the complete set of listed variables it expects, so a variable set without
// cause fails just as a missing one does. One plan serves all the cases, and the two environment
// variables stay set throughout.
TEST_F(SourceRunTest, VariablesAndExactlyWhenEachIsSet) {
    source_program.plan("cbom-file " + cbom + "\n");
    // Stands for a variable the agent already had. It must come through untouched unless the
    // configuration has a basic proxy credential, which replaces it with "pu" in the third case.
    const test_support::ScopedEnv preset("PROXY_USER", "from the agent");
    const test_support::ScopedEnv secret("QNL_TEST_REPO_PASSWORD", "pw-from-env");
    using Vars = std::map<std::string, std::string>;
    // Starts from the four variables expected for tools.git and lays the extras on top; assigning
    // by key means an extra would replace a base entry of the same name.
    const auto base = [&](Vars extra) {
        Vars v = {{"PROJECT_URL", "https://git.example/team/tools.git"},
                  {"CLONE_DIRECTORY", ws("tools.git")},
                  {"GITHUB_WORKSPACE", ws("tools.git")},
                  {"CBOMKIT_OUTPUT_DIR", cb("tools.git")}};
        for (auto& [k, val] : extra) v[k] = val;
        return v;
    };
    struct Case {
        std::string name;
        CodeRepoConfig config;
        Vars vars;
    };
    std::vector<Case> cases;
    cases.push_back({"nothing optional", repo("https://git.example/team/tools.git"), base({})});
    cases.back().vars["PROXY_USER"] = "from the agent";  // not ours to remove
    {
        auto c = repo("https://git.example/team/tools.git");
        c.proxy = ProxyConfig{"http://proxy:3128", std::nullopt};
        // An empty branch is not the same as no branch: here CBOM_SCANNER_BRANCH is expected to be
        // present with an empty value, while in the first case, with no branch configured, it must
        // be missing.
        c.branch = "";
        c.subfolder = "src/lib";
        cases.push_back({"proxy without credential, empty branch", c,
                         base({{"PROXY_URL", "http://proxy:3128"}, {"PROXY_USER", "from the agent"},
                               {"CBOM_SCANNER_BRANCH", ""}, {"CBOM_SCANNER_DIRECTORY", "src/lib"}})});
    }
    {
        auto c = repo("https://git.example/team/tools.git");
        c.proxy = ProxyConfig{"http://proxy:3128",
                              ProxyCredential(ProxyCredential::Basic{ConfigValue::value("pu"), ConfigValue::value("pp")})};
        c.branch = "main";
        // Mixes a literal user with a password held in an environment variable; the program must
        // get the resolved text "pw-from-env", not the variable's name.
        c.credential = basic(ConfigValue::value("ru"), ConfigValue::env_var("QNL_TEST_REPO_PASSWORD"));
        cases.push_back({"basic proxy and credential", c,
                         base({{"PROXY_URL", "http://proxy:3128"}, {"PROXY_USER", "pu"}, {"PROXY_PASSWORD", "pp"},
                               {"CBOM_SCANNER_BRANCH", "main"}, {"CBOM_SCANNER_USERNAME", "ru"},
                               {"CBOM_SCANNER_PASSWORD", "pw-from-env"}})});
    }
    {
        auto c = repo("https://git.example/team/tools.git");
        // A token has no user or password to hand over, so PROXY_PASSWORD stays absent and
        // PROXY_USER keeps the inherited value.
        c.proxy = ProxyConfig{"http://proxy:3128", ProxyCredential(ProxyCredential::Token{ConfigValue::value("t")})};
        cases.push_back({"token proxy sets only its URL", c,
                         base({{"PROXY_URL", "http://proxy:3128"}, {"PROXY_USER", "from the agent"}})});
    }
    // The URL reaches the program with its space as configured, but the directory name is taken
    // from the encoded path segment: "my tools" becomes "my%20tools" in the three directory
    // variables.
    cases.push_back({"a %20 segment", repo("https://git.example/team/my tools"),
                     {{"PROJECT_URL", "https://git.example/team/my tools"},
                      {"CLONE_DIRECTORY", ws("my%20tools")},
                      {"GITHUB_WORKSPACE", ws("my%20tools")},
                      {"CBOMKIT_OUTPUT_DIR", cb("my%20tools")},
                      {"PROXY_USER", "from the agent"}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto items = scan(c.config);
        // Has to be fatal, because the lines below dereference items and read the record of this
        // run.
        ASSERT_TRUE(items) << items.error().message();
        EXPECT_EQ(variables(), c.vars);
        const auto record = source_program.records().back();
        // The one entry is the program's own name, so the configuration travels through the
        // environment alone.
        EXPECT_EQ(record["argv"].size(), 1u);  // no arguments
        ASSERT_EQ(items->size(), 1u);
        EXPECT_EQ(std::get<tarvesta_api_model::scans::OnPremScanResult>((*items)[0].details).details.size(), 3u);
    }
    // The run makes no directory of its own: the fake made the CBOM one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "workspace"));
}

// Covers failures found before the program starts: a URL that yields no usable directory name, and
// credentials that cannot be resolved. The name becomes part of a path below the workspace, so an
// empty or dot-dot segment must be turned down, also when written as %2e%2e.
TEST_F(SourceRunTest, RefusedRepositoriesNeverStartTheProgram) {
    struct Case {
        std::string name;
        CodeRepoConfig config;
        // Left empty where the text comes from resolving a setting; the loop then just requires
        // some message, and the end of the test compares one such text exactly.
        std::string error;
    };
    // "git@host:team/tools.git" has no scheme, since "@" cannot occur in one, so it parses as a
    // relative reference. "mailto:x" does parse, but has an opaque path without segments. The
    // messages quote the URL as configured, with %2e%2e still encoded, except that the user-info
    // is dropped.
    std::vector<Case> cases = {
        {"not a URL", repo("git@host:team/tools.git"), "relative URL without a base"},
        {"opaque", repo("mailto:x"), "Repository URI mailto:x has no hierarchical path"},
        {"empty last segment", repo("https://h/"), "Repository URI https://h/ has no name in its path"},
        {"dot-dot segment", repo("https://h/a/%2e%2e"), "Repository URI https://h/a/%2e%2e has no name in its path"},
        {"user-info not shown", repo("https://bob:Pw0rd-9x@h/"), "Repository URI https://h/ has no name in its path"},
    };
    {
        auto c = repo("https://h/r.git");
        // Relies on this variable not being set in the environment the tests run in.
        c.credential = basic(ConfigValue::value("u"), ConfigValue::env_var("QNL_TEST_UNSET_VARIABLE"));
        cases.push_back({"unresolvable password", c, ""});
    }
    {
        auto c = repo("https://h/r.git");
        // Points at a file in the test's own directory that is never written, so reading the proxy
        // user fails while its password is a plain value.
        c.proxy = ProxyConfig{"http://p", ProxyCredential(ProxyCredential::Basic{
                                              ConfigValue::file((dir.path() / "none").string()), ConfigValue::value("p")})};
        cases.push_back({"unresolvable proxy user", c, ""});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto items = scan(c.config);
        ASSERT_FALSE(items);
        if (!c.error.empty()) EXPECT_EQ(items.error().message(), c.error);
        else EXPECT_FALSE(items.error().message().empty());
        // A password that no random temporary directory name holds by chance.
        EXPECT_EQ(items.error().message().find("Pw0rd-9x"), std::string::npos);
    }
    // Checked once after the loop: a single start in any of the cases above would leave a record
    // here.
    EXPECT_TRUE(source_program.records().empty());
    // The unresolvable texts are those of the setting's own resolution.
    auto c = repo("https://h/r.git");
    c.credential = basic(ConfigValue::value("u"), ConfigValue::env_var("QNL_TEST_UNSET_VARIABLE"));
    // Resolves the same setting directly and takes its message as the expectation, so the test
    // does not repeat wording that belongs to ConfigValue.
    const auto expected = ConfigValue::env_var("QNL_TEST_UNSET_VARIABLE").get_blocking();
    ASSERT_FALSE(expected);
    EXPECT_EQ(scan(c).error().message(), expected.error().message());
}

// The steps share one fixture and build on each other: a plan lasts until the next one, and the
// program's path is replaced last because no run after that could start.
TEST_F(SourceRunTest, FailuresAndAStaleCbom) {
    // A stale file from an earlier run is removed before the start.
    std::filesystem::create_directories(cb("r.git"));
    // Lies exactly where the run for r.git looks for its output. The planned program then exits
    // with 0 without writing anything, so if this file survived, the scan would succeed and report
    // the single old component.
    write_file("cbom/r.git/cbom.json", cbom_text(1));
    source_program.plan("exit 0\n");
    auto stale = scan(repo("https://h/r.git"));
    ASSERT_FALSE(stale);
    // Exit status 0 is not enough for success: the CBOM must also be there, and the message is
    // that of the missing file.
    EXPECT_EQ(stale.error().message(), "No such file or directory (os error 2)");

    source_program.plan("exit 2\n");
    // The user-info is left out of the error text, while the variable handed to the program still
    // carries it, as the check on PROJECT_URL shows.
    auto exit2 = scan(repo("https://bob:secret@h/team/r.git"));
    ASSERT_FALSE(exit2);
    EXPECT_EQ(exit2.error().message(), "Scanning repository https://h/team/r.git failed with exit status Some(2)");
    EXPECT_EQ(variables()["PROJECT_URL"], "https://bob:secret@h/team/r.git");  // the program gets it as configured

    // A process ended by a signal has no exit code, hence None where the case above has Some(2).
    source_program.plan("signal 9\n");
    EXPECT_EQ(scan(repo("https://h/r.git")).error().message(),
              "Scanning repository https://h/r.git failed with exit status None");

    // Where the file must go there is a directory: removing it fails.
    std::filesystem::create_directories(cb("d.git") + "/cbom.json");
    // The plan is still "signal 9", so a program that had started would have led to the exit
    // status text. Getting the directory error instead shows that the failed removal ends the scan
    // first.
    EXPECT_EQ(scan(repo("https://h/d.git")).error().message(), "Is a directory (os error 21)");

    // The text equals that of a missing CBOM, but here it is the program itself that cannot be
    // found.
    tools.settings.source_code_program = (dir.path() / "missing").string();
    EXPECT_EQ(scan(repo("https://h/r.git")).error().message(), "No such file or directory (os error 2)");
}

// Output on stdout and stderr must reach the log with secrets replaced by "***", and a secret must
// not slip into the results either.
TEST_F(SourceRunTest, BothStreamsRelayedWithSecretsMasked) {
    const test_support::ScopedEnv secret("QNL_TEST_REPO_PASSWORD", "hunter2");
    // The 23-byte line repeated 20000 times comes to 460,000 bytes, more than a Linux pipe holds
    // by default. A run that waited for the exit before reading stderr would hang here. The lines
    // are marked DEBUG and must not be relayed, although the capture takes debug records.
    source_program.plan("err-repeat 20000 " + plan_text("[main] DEBUG x - noise\\n") + "\n" +
                        "out-env CBOM_SCANNER_PASSWORD\n"
                        "err " + plan_text("[main] WARN x - user ru pass hunter2 proxy pp\\n") + "\n" +
                        "out " + plan_text("cloning https://bob:uipw@h/team/r.git\\n") + "\n" +
                        "cbom-file " + cbom + "\n");
    auto c = repo("https://bob:uipw@h/team/r.git");
    c.proxy = ProxyConfig{"http://proxy:3128",
                          ProxyCredential(ProxyCredential::Basic{ConfigValue::value("pu"), ConfigValue::value("pp")})};
    c.credential = basic(ConfigValue::value("ru"), ConfigValue::env_var("QNL_TEST_REPO_PASSWORD"));
    // Must exist before the scan starts, since it can only hold records logged during its
    // lifetime.
    common::logging::testing::ScopedCapture logs(common::logging::Level::debug);
    auto items = scan(c);
    ASSERT_TRUE(items) << items.error().message();
    std::vector<std::string> lines;
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.target, "qnlscnr::scanner::source_code");
        lines.push_back(Json::parse(r.line).at("message"));
    }
    // Three records remain: the bare password, the WARN line without its "[main] WARN x - "
    // prefix, and the clone URL with both parts of its user-info masked. The order is left open
    // because the two streams are separate pipes.
    EXPECT_THAT(lines, ::testing::UnorderedElementsAre("***", "user *** pass *** proxy ***",
                                                       "cloning https://***:***@h/team/r.git"));
    // Reported without the user-info.
    tarvesta_api_model::scans::ScanResultsRequest body{*items};
    std::string text;
    // Serializes the results as a request body, so the searches below cover each field that would
    // be sent, not just the repository's name.
    ASSERT_TRUE(model_types::time::write_checked(text, body));
    EXPECT_EQ(text.find("uipw"), std::string::npos);
    EXPECT_EQ(text.find("bob"), std::string::npos);
}

// The program is handed the repository and proxy URLs as configured and
// inherits the agent's environment: whatever form of a credential in them it
// prints (as written, decoded, encoded with either case of hex) is masked.
TEST_F(SourceRunTest, EveryFormOfACredentialItMayPrintIsMasked) {
    // Neither variable belongs to the repository's configuration. What ties them to settings are
    // the two env_var calls below, whose results are dropped: naming a variable there has to be
    // enough for its value to be masked.
    const test_support::ScopedEnv inherited("QNL_TEST_INHERITED_DB_PASSWORD", "db|pw");
    const test_support::ScopedEnv encoded("QNL_TEST_INHERITED_B64", "aW4tYjY0 | base64");
    // Settings of any connection name these variables.
    (void)ConfigValue::env_var("QNL_TEST_INHERITED_DB_PASSWORD");
    (void)ConfigValue::env_var("QNL_TEST_INHERITED_B64");
    struct Case {
        std::string name;
        std::string uri;
        std::string proxy;
        // An entry starting with "$" names a variable the program prints from its own environment
        // to stderr; any other entry is printed literally to stdout.
        std::vector<std::string> printed;  // each must come out with no trace of a secret
    };
    // User-info splits at its first colon and ends at the last "@" before the host. So
    // "proxy-user:px:pw" has the password "px:pw", and the third URL's password contains an "@"
    // itself. The encoded spellings appear with upper- and lower-case hex because a program may
    // use either.
    const std::vector<Case> cases = {
        {"a password with characters URL encoding changes", "https://repo-user:pa|ss^w%20rd@h/team/r.git",
         "http://proxy:3128",
         {"$PROJECT_URL", "pa|ss^w rd", "pa%7Css%5Ew%20rd", "pa%7css%5ew%20rd", "pa|ss^w%20rd", "repo-user"}},
        {"proxy URL user-info", "https://h/team/r.git", "http://proxy-user:px:pw@proxy:3128",
         {"$PROXY_URL", "proxy-user", "px:pw", "px%3Apw", "px%3apw"}},
        {"non-ASCII and an at sign", "https://u%C3%A9:p@ss\xC3\xA4@h/r.git", "http://proxy:3128",
         {"$PROJECT_URL", "u\xC3\xA9", "u%c3%a9", "p@ss\xC3\xA4", "p%40ss%C3%A4", "p%40ss%c3%a4"}},
        {"inherited variables", "https://h/team/r.git", "http://proxy:3128",
         {"$QNL_TEST_INHERITED_DB_PASSWORD", "db%7Cpw", "$QNL_TEST_INHERITED_B64", "in-b64"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string plan;
        for (const auto& p : c.printed) {
            if (p.starts_with("$")) {
                plan += "err-env " + p.substr(1) + "\n";
            } else {
                // The word in front keeps the secret from being the whole line, so masking has to
                // work inside longer text.
                plan += "out " + plan_text("said " + p + "\\n") + "\n";
            }
        }
        source_program.plan(plan + "cbom-file " + cbom + "\n");
        auto r = repo(c.uri);
        r.proxy = ProxyConfig{c.proxy, std::nullopt};
        common::logging::testing::ScopedCapture logs(common::logging::Level::debug);
        auto items = scan(r);
        ASSERT_TRUE(items) << items.error().message();
        // One record for each printed entry. Without this count, a line that was dropped would
        // pass the search below unseen.
        ASSERT_EQ(logs.records().size(), c.printed.size());
        for (const auto& record : logs.records()) {
            const std::string message = Json::parse(record.line).at("message");
            SCOPED_TRACE(message);
            // Searches for fragments, not whole secrets, so a value masked in part is found as
            // well. A new case needs its own fragments here, and they must not occur in "said", in
            // the hosts or in the paths, which stay readable in the message.
            for (const char* trace : {"pa", "ss", "rd", "repo-user", "proxy-user", "px", "pw", "db", "in-b64",
                                      "aW4tYjY0", "\xC3"})
                EXPECT_EQ(message.find(trace), std::string::npos) << trace;
        }
    }
}

// Drives the extension with a whole list of repositories. Failures of single repositories come
// back as a list of texts inside a successful result, which is why scan expects success even when
// some of them fail.
class SourceExtensionTest : public ExternalToolsTest {
protected:
    std::vector<std::string> scan(std::vector<CodeRepoConfig> repos) {
        SourceCodeScannerExtension extension(*common::text::Uuid::parse(kConnection), std::move(repos), tools);
        const auto ostra = client();
        auto errors = run(extension.scan(ostra, pending_scan()));
        EXPECT_TRUE(errors);
        return std::move(errors).value();
    }
};

// Five repositories, three of which fail in different ways, show that one failure does not keep
// the later ones from being scanned and posted.
TEST_F(SourceExtensionTest, CredentialChecksRunsAndPosts) {
    const std::string cbom = write_file("two.json", cbom_text(2));
    // The condition stands before the cbom-file line, so for fail.git the program exits with 1
    // before writing anything; for other URLs it goes on and writes the CBOM.
    source_program.plan("when-env PROJECT_URL https://h/fail.git exit 1\ncbom-file " + cbom + "\n");
    auto no_user = repo("https://h/second.git");
    // Both parts are missing here, yet just the username is reported: it is checked before the
    // password.
    no_user.credential = basic(ConfigValue::unspecified(), ConfigValue::unspecified());
    auto no_password = repo("https://h/third.git");
    no_password.credential = basic(ConfigValue::value("u"), ConfigValue::unspecified());
    common::logging::testing::ScopedCapture logs;
    // ElementsAre also fixes the order: errors are listed in the order of the repositories.
    EXPECT_THAT(scan({repo("https://h/first.git"), no_user, no_password, repo("https://h/fail.git"),
                      repo("https://h/last.git")}),
                ElementsAre("Username is required", "Password is required",
                            "Scanning repository https://h/fail.git failed with exit status Some(1)"));
    const auto posted = results_posted();
    // Fatal, since the lines below index into the list. Each scanned repository gets a post of its
    // own: first.git and last.git, nothing for the three that failed.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0]["items"].size(), 1u);
    EXPECT_EQ(posted[0]["items"][0]["details"]["details"][0]["name"], "https://h/first.git");
    EXPECT_EQ(posted[0]["items"][0]["details"]["details"].size(), 3u);
    EXPECT_EQ(posted[1]["items"][0]["details"]["details"][0]["name"], "https://h/last.git");
    std::vector<std::string> messages;
    for (const auto& r : logs.records())
        if (r.target == "qnlscnr::scanner::source_code") {
            const Json j = Json::parse(r.line);
            EXPECT_EQ(j["connection"], kConnection);
            messages.push_back(j["message"]);
        }
    // The two repositories with incomplete credentials log the creation error in place of
    // "Scanning source code repo". fail.git does log that it is being scanned; its exit status
    // shows up in the returned errors alone.
    EXPECT_THAT(messages, ElementsAre("Scanning source code repo", "Create source code repo scanner error",
                                      "Create source code repo scanner error", "Scanning source code repo",
                                      "Scanning source code repo"));
}

// A CBOM without components is still a result worth posting, and a post the platform refuses
// becomes an entry in the error list without stopping the next repository.
TEST_F(SourceExtensionTest, NoComponentsPostsTheRecordAloneAndAFailedPostIsListed) {
    const std::string empty = write_file("none.json", cbom_text(0));
    source_program.plan("cbom-file " + empty + "\n");
    const auto ostra = client();
    // Aims at the next call the platform receives, counted from those it already has. It therefore
    // has to come after the client is made and before the scan; the call it hits is the post for
    // a.git.
    platform.script_call(platform.received().size() + 1, fake_platform::FakePlatform::failure(500, "down"));
    SourceCodeScannerExtension extension(*common::text::Uuid::parse(kConnection),
                                         {repo("https://bob:pw@h/a.git"), repo("https://h/b.git")}, tools);
    common::logging::testing::ScopedCapture logs;
    auto errors = run(extension.scan(ostra, pending_scan()));
    ASSERT_TRUE(errors);
    EXPECT_THAT(*errors, ElementsAre("Posting scan results for source code repo https://h/a.git failed: down"));
    const auto posted = results_posted();
    // The refused post counts too, as it did reach the platform; index 1 is therefore b.git, with
    // the repository's record as its single detail.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1]["items"][0]["details"]["details"].size(), 1u);
    // Needed because the loop merely looks at records that exist: without the flag, a missing
    // failure message would go unnoticed.
    bool logged = false;
    for (const auto& r : logs.records()) {
        // Stands before the filter on the target, so the password must be absent from records of
        // any module.
        EXPECT_EQ(r.line.find("pw"), std::string::npos);
        if (r.target != "qnlscnr::scanner::source_code") continue;
        const Json j = Json::parse(r.line);
        if (j["message"] == "Posting scan results failed") {
            logged = true;
            EXPECT_EQ(j["repo"], "https://h/a.git");
            EXPECT_EQ(j["error"], "down");
        }
    }
    EXPECT_TRUE(logged);
    // Counts the configured repositories, so the failed post makes no difference.
    EXPECT_EQ(run(extension.fetch_resource_summary())->source_code_repo_count, 2u);
}

}  // namespace
}  // namespace qnlscnr::scanner::source_code
