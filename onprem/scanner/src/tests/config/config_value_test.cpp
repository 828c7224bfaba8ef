/*
 * Checks how a ConfigValue turns its source (literal text, a file, an environment variable or
 * nothing) into a string, and when two of them compare equal. Most cases go through resolve(),
 * which flattens the outcome of get_blocking() into one string, so a single comparison covers
 * success, failure and the exact text. The coroutine get() is exercised separately on a small
 * runtime. File cases work in a TempDir that lives as long as its test, and environment cases set
 * variables of the test process itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/runtime/runtime.hpp"

#include "qnlscnr/config/config_value.hpp"

namespace qnlscnr::config {
namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for the length of one test. The destructor deletes it with its contents,
// so paths handed out by file() are usable only while the object lives.
class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, which is why the template is a mutable
        // std::string and not a literal.
        std::string tmpl = (fs::temp_directory_path() / "cfgvalue-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    // Opening the stream truncates, so a second call with the same name replaces the content. The
    // temporary stream closes at the end of its statement, so the bytes are written out before the
    // path is returned; binary mode keeps line breaks as given.
    fs::path file(const std::string& name, std::string_view content) const {
        const fs::path p = path_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The prefix keeps a success whose text reads like an error apart from a real error, and makes an
// empty success visible as "ok:".
std::string resolve(const ConfigValue& v) {
    auto r = v.get_blocking();
    return r ? "ok:" + *r : "err:" + r.error().message();
}

TEST(ConfigValueResolve, LiteralTextsAndTheBase64Suffix) {
    struct Case {
        std::string name, text, expected;
    };
    // The suffix is the nine characters " | base64", matched exactly and only at the end.
    // "c2VjcmV0 | base64" leaves eight symbols, which give the six bytes of "secret". Padding may
    // be absent or complete, not partial: "YQ" and "YQ==" pass, "YQ=" fails. Five symbols fail
    // because the fifth carries six bits, too few for a byte.
    const std::vector<Case> cases = {
        {"plain text unchanged", "secret", "ok:secret"},
        {"no trimming without the suffix", "  secret \n", "ok:  secret \n"},
        {"suffix alone is empty", " | base64", "ok:"},
        {"shorter than the suffix", "base64", "ok:base64"},
        {"suffix in upper case is not one", "c2VjcmV0 | BASE64", "ok:c2VjcmV0 | BASE64"},
        {"suffix without the space", "c2VjcmV0| base64", "ok:c2VjcmV0| base64"},
        {"decoded", "c2VjcmV0 | base64", "ok:secret"},
        {"trailing line break of the decoded text removed, leading space kept", "IHNlY3JldAo= | base64",
         "ok: secret"},
        {"unicode white space trimmed", "c2VjcmV0wqDigIM= | base64", "ok:secret"},
        {"split over lines", "c2Vj\r\ncmV0 | base64", "ok:secret"},
        {"url-safe and standard mixed", "-_+/ | base64", "err:invalid utf-8 sequence of 1 bytes from index 0"},
        {"padding that does not complete the group", "YQ= | base64", "err:Unable to parse Base64 value"},
        {"same data without padding", "YQ | base64", "ok:a"},
        {"one symbol over", "YWJjZ | base64", "err:Unable to parse Base64 value"},
        {"not base64", "c2Vj*mV0 | base64", "err:Unable to parse Base64 value"},
        {"vertical tab is not skipped", "c2Vj\vcmV0 | base64", "err:Unable to parse Base64 value"},
        {"padding with white space between and after", "YQ= = \n | base64", "ok:a"},
        {"data after padding", "YQ==YQ | base64", "err:Unable to parse Base64 value"},
        {"decoded bytes not UTF-8", "/w== | base64", "err:invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve(ConfigValue::value(c.text)), c.expected);
    }
}

TEST(ConfigValueResolve, Unspecified) {
    EXPECT_EQ(resolve(ConfigValue::unspecified()), "err:Value not specified");
}

TEST(ConfigValueResolve, FileIsReadAtEachUse) {
    TempDir dir;
    const fs::path p = dir.file("key", "first\n");
    // The same object is resolved after each rewrite, so a cached first read would fail the later
    // checks.
    const ConfigValue v = ConfigValue::file(p.string());
    EXPECT_EQ(resolve(v), "ok:first\n");
    dir.file("key", "second");
    EXPECT_EQ(resolve(v), "ok:second");
    // The suffix must end the content: a final line break keeps it literal.
    dir.file("key", "c2VjcmV0 | base64\n");
    EXPECT_EQ(resolve(v), "ok:c2VjcmV0 | base64\n");
    dir.file("key", "c2VjcmV0 | base64");
    EXPECT_EQ(resolve(v), "ok:secret");
}

TEST(ConfigValueResolve, FileFailures) {
    TempDir dir;
    // The quotes in the file name show that the path is printed in escaped form, each quote
    // preceded by a backslash.
    const std::string missing = (dir.path() / "no \"such\" file").string();
    EXPECT_EQ(resolve(ConfigValue::file(missing)),
              "err:Error reading '\"" + (dir.path() / "no \\\"such\\\" file").string() +
                  "\"'. Reason: No such file or directory (os error 2)");
    // These two bytes can't occur in UTF-8. The file opens, so the failure comes from its content;
    // in the "/tmp/\xff" case below it is the path itself that is refused.
    const fs::path bad = dir.file("bad", "\xff\xfe");
    EXPECT_EQ(resolve(ConfigValue::file(bad.string())),
              "err:Error reading '\"" + bad.string() + "\"'. Reason: stream did not contain valid UTF-8");
    EXPECT_EQ(resolve(ConfigValue::file("/tmp/\xff")), "err:invalid path string");
    EXPECT_EQ(resolve(ConfigValue::file(dir.path().string())),
              "err:Error reading '\"" + dir.path().string() + "\"'. Reason: Is a directory (os error 21)");
}

TEST(ConfigValueResolve, EnvironmentVariables) {
    ::unsetenv("QNL_CFG_TEST_UNSET");
    ::setenv("QNL_CFG_TEST_EMPTY", "", 1);
    ::setenv("QNL_CFG_TEST_SET", "dG9rZW4K | base64", 1);
    ::setenv("QNL_CFG_TEST_BAD", "\xff", 1);
    // Unset and empty differ: the first is an error, the second a success with empty text.
    EXPECT_EQ(resolve(ConfigValue::env_var("QNL_CFG_TEST_UNSET")), "err:environment variable not found");
    EXPECT_EQ(resolve(ConfigValue::env_var("QNL_CFG_TEST_EMPTY")), "ok:");
    EXPECT_EQ(resolve(ConfigValue::env_var("QNL_CFG_TEST_SET")), "ok:token");
    // Neither the name nor the value appears in the error.
    EXPECT_EQ(resolve(ConfigValue::env_var("QNL_CFG_TEST_BAD")), "err:environment variable was not valid unicode");
    ::setenv("QNL_CFG_TEST_SET", "changed", 1);
    EXPECT_EQ(resolve(ConfigValue::env_var("QNL_CFG_TEST_SET")), "ok:changed");
}

TEST(ConfigValueResolve, AsyncGetOnTheRunTime) {
    TempDir dir;
    const ConfigValue file = ConfigValue::file(dir.file("key", "from file").string());
    const ConfigValue missing = ConfigValue::file((dir.path() / "missing").string());
    // A default-constructed value behaves like unspecified().
    const ConfigValue none;
    auto runtime = common::runtime::Runtime::create({1, 1});
    ASSERT_TRUE(runtime.has_value());
    // The captures live in the closure, not in the coroutine frame, so the lambda is a named local
    // that outlives the coroutine run by block_on.
    auto task = [&]() -> boost::asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        for (const ConfigValue* v : {&file, &missing, &none}) {
            auto r = co_await v->get();
            out.push_back(r ? *r : r.error().message());
        }
        // Naming the blocking executor must give the same text as the overload without an
        // argument.
        auto explicit_pool = co_await file.get((*runtime)->blocking_executor());
        out.push_back(explicit_pool ? *explicit_pool : explicit_pool.error().message());
        co_return out;
    };
    const auto results = (*runtime)->block_on(task());
    (*runtime)->shutdown();
    // Three sources plus the explicit executor make four entries; the assertion guards the
    // indexing below.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0], "from file");
    // rfind with position 0 is a "starts with" test; the remainder holds the random directory
    // name.
    EXPECT_EQ(results[1].rfind("Error reading '", 0), 0u) << results[1];
    EXPECT_EQ(results[2], "Value not specified");
    EXPECT_EQ(results[3], "from file");
}

TEST(ConfigValueEquality, ComparesSourcesNotContents) {
    struct Case {
        std::string name;
        ConfigValue a, b;
        bool equal;
    };
    // Paths compare by component and need not exist: "/etc//./key" equals "/etc/key", but a
    // leading "./" counts. The same text "X" from two kinds of source is unequal.
    const std::vector<Case> cases = {
        {"same value", ConfigValue::value("x"), ConfigValue::value("x"), true},
        {"different value", ConfigValue::value("x"), ConfigValue::value("y"), false},
        {"value vs env_var", ConfigValue::value("X"), ConfigValue::env_var("X"), false},
        {"trailing separator", ConfigValue::file("/etc/key/"), ConfigValue::file("/etc/key"), true},
        {"repeated separator and dot", ConfigValue::file("/etc//./key"), ConfigValue::file("/etc/key"), true},
        {"leading dot matters", ConfigValue::file("./key"), ConfigValue::file("key"), false},
        {"relative vs absolute", ConfigValue::file("etc/key"), ConfigValue::file("/etc/key"), false},
        {"different files", ConfigValue::file("/etc/a"), ConfigValue::file("/etc/b"), false},
        {"unspecified", ConfigValue::unspecified(), ConfigValue::unspecified(), true},
        {"unspecified vs empty value", ConfigValue::unspecified(), ConfigValue::value(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
    }
}

}  // namespace
}  // namespace qnlscnr::config
