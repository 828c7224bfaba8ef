/*
 * Checks read_file() against real files: full content, files whose size is not known beforehand,
 * and the errno handed back on failure.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "common/utils/read_file.hpp"

namespace {

namespace fs = std::filesystem;

class ReadFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // directory, which TearDown() deletes whole.
        dir_ = fs::temp_directory_path() / ("read_file_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& content) {
        const auto p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    fs::path dir_;
};

TEST_F(ReadFile, ReturnsEveryByteOfFilesLargerThanOneRead) {
    std::string content;
    // The pattern repeats every 251 bytes, which fits no power-of-two buffer, so a lost or
    // repeated block shifts it and shows in the comparison.
    for (int i = 0; i < 200000; ++i) content.push_back(static_cast<char>(i % 251));
    // The explicit length keeps the leading NUL, at which a plain C string would end.
    content += std::string("\0tail", 5);
    const auto path = write("big", content);
    auto got = common::utils::read_file(path);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, content);

    auto empty = common::utils::read_file(write("empty", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

TEST_F(ReadFile, ReadsFilesThatTellNoSize) {
    // /proc files stat as empty; their content comes only by reading on.
    auto status = common::utils::read_file("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->rfind("Name:", 0), 0u);
    EXPECT_NE(status->find("\nVmRSS:"), std::string::npos);
    EXPECT_EQ(status->back(), '\n');
}

TEST_F(ReadFile, GivesTheErrnoOfAFailedOpenOrRead) {
    auto missing = common::utils::read_file((dir_ / "missing").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);

    // On Linux a directory opens for reading and only the read fails, which covers the second
    // error path.
    auto directory = common::utils::read_file(dir_.string());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), EISDIR);
}

}  // namespace
