// The error object handed across `start`, and the start task's failures as
// the launcher sees them.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/utils/error.hpp"
#include "qnlscnr/entry/error.hpp"
#include "qnlscnr/lib/start_task.hpp"

namespace qnlscnr::entry {
namespace {

namespace fs = std::filesystem;

std::string display(const QnlError* error) {
    const QnlErrorText text = error->display(error);
    return std::string(text.data, text.size);
}

TEST(BoundaryError, DisplaysTheOutermostMessageOnly) {
    common::Error error = common::Error("No such file or directory (os error 2)").context("reading the configuration");
    QnlError* boundary = into_boundary_error(std::move(error));
    ASSERT_NE(boundary, nullptr);
    EXPECT_EQ(display(boundary), "reading the configuration");
    // Displaying twice gives the same text; the object stays usable until released.
    EXPECT_EQ(display(boundary), "reading the configuration");
    boundary->release(boundary);
}

TEST(BoundaryError, KeepsBytesAsTheyAre) {
    const std::string message("line one\nline two\0tail", 22);
    QnlError* boundary = into_boundary_error(common::Error(message));
    EXPECT_EQ(display(boundary), message);
    boundary->release(boundary);

    QnlError* from_text = boundary_error_from_text("caf\xc3\xa9");
    EXPECT_EQ(display(from_text), "caf\xc3\xa9");
    from_text->release(from_text);
}

class StartTask : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "start-task-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void write(const fs::path& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    // A configuration the start-up accepts: no connections, logging quietly into the scratch folder.
    std::string accepted_config() const {
        return "ostra:\n  url: \"https://ostra.example.com\"\nlog:\n  folder: \"" + (dir_ / "logs").string() +
               "\"\n  file_size_mb: 50\n  max_files: 5\n  level: error\nconnections: []\n";
    }
    std::string outcome(const std::string& path) {
        auto result = lib::run_start(path);
        return result ? "ok" : result.error().message();
    }

    fs::path dir_;
};

TEST_F(StartTask, FailureTexts) {
    write(dir_ / "good.yaml", accepted_config());
    fs::create_directory(dir_ / "x");
    write(dir_ / "latin1.yaml", "name: caf\xe9\n");
    write(dir_ / "truncated.yaml", "name: \xe2\x82");
    // A link with a UTF-8 name whose target's name is not UTF-8.
    write(dir_ / "caf\xe9.yaml", accepted_config());
    fs::create_symlink("caf\xe9.yaml", dir_ / "link.yaml");
    fs::create_symlink("link.yaml", dir_ / "link-to-link.yaml");
    struct Case {
        std::string name, path, expected;
    };
    const std::vector<Case> cases = {
        {"readable file", (dir_ / "good.yaml").string(), "ok"},
        {"dot and dot-dot", (dir_ / "x" / ".." / "." / "good.yaml").string(), "ok"},
        {"through a file", (dir_ / "good.yaml" / "x").string(), "Not a directory (os error 20)"},
        {"missing file", (dir_ / "missing.yaml").string(), "No such file or directory (os error 2)"},
        {"directory", dir_.string(), "Is a directory (os error 21)"},
        {"content not UTF-8", (dir_ / "latin1.yaml").string(), "stream did not contain valid UTF-8"},
        {"content ends inside a sequence", (dir_ / "truncated.yaml").string(), "stream did not contain valid UTF-8"},
        {"resolved path not UTF-8", (dir_ / "link-to-link.yaml").string(), "Invalid UTF-8 string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.path), c.expected);
    }
}

TEST_F(StartTask, RelativePathIsResolvedAgainstTheWorkingDirectory) {
    write(dir_ / "good.yaml", accepted_config());
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const std::string found = outcome("good.yaml");
    const std::string missing = outcome("sub/../good.yaml");
    fs::current_path(before);
    EXPECT_EQ(found, "ok");
    // realpath needs every component to exist, as the system's resolution does.
    EXPECT_EQ(missing, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qnlscnr::entry
