// The relay of scanning programs' output lines into log records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/logging/testing/capture.hpp"
#include "qnlscnr/scanner/scanner_log.hpp"

namespace qnlscnr::scanner {
namespace {

using common::logging::Level;

struct Written {
    std::string level;
    std::string message;
    friend bool operator==(const Written&, const Written&) = default;
};

void PrintTo(const Written& w, std::ostream* os) { *os << w.level << " " << ::testing::PrintToString(w.message); }

// Records as written with the most detailed configurable level (debug).
std::vector<Written> relayed(void (*relay)(std::string_view), std::string_view text, std::string_view target) {
    common::logging::testing::ScopedCapture logs(Level::debug);
    relay(text);
    std::vector<Written> out;
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.target, target);
        const auto j = nlohmann::json::parse(r.line);
        EXPECT_EQ(j.size(), 3u) << r.line;  // timestamp, level, message only
        EXPECT_TRUE(j.contains("timestamp"));
        out.push_back({j.at("level").get<std::string>(), j.at("message").get<std::string>()});
    }
    return out;
}

TEST(ScannerLogRelay, LevelsAndMessagesForBothTargets) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<Written> records;
    };
    const std::vector<Case> cases = {
        {"error with message words", "[main] ERROR scanner.Main - could not open the image",
         {{"ERROR", "could not open the image"}}},
        {"two spaces after the level", "[main] INFO  scanner.Main - done", {{"INFO", "- done"}}},
        {"one more word", "[main] INFO word", {{"INFO", "word"}}},
        {"level word only", "[main] WARN", {{"WARN", "WARN"}}},
        {"debug is trace", "[main] DEBUG x - y", {}},
        {"trace", "[main] TRACE x - y", {}},
        {"lower-case error", "[main] error x - y", {}},
        {"mixed-case error", "[main] Error x - y", {}},
        {"empty level word", "[main] ", {}},
        {"final space: empty message", "[main] INFO word ", {{"INFO", ""}}},
        {"upper-case tag", "[MAIN] ERROR x - y", {{"INFO", "[MAIN] ERROR x - y"}}},
        {"other tag", "[worker] ERROR x - y", {{"INFO", "[worker] ERROR x - y"}}},
        {"plain text", "Scanning layer 3 of 7", {{"INFO", "Scanning layer 3 of 7"}}},
        {"tag alone", "[main]", {{"INFO", "[main]"}}},
        {"two lines with crlf", "first\r\nsecond", {{"INFO", "first"}, {"INFO", "second"}}},
        {"final line feed", "one\n", {{"INFO", "one"}}},
        {"line feed alone", "\n", {{"INFO", ""}}},
        {"lone cr stays", "a\rb", {{"INFO", "a\rb"}}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(relayed(&container::parse_scanner_log, c.text, "qnlscnr::scanner::container"), c.records);
        EXPECT_EQ(relayed(&source_code::parse_scanner_log, c.text, "qnlscnr::scanner::source_code"), c.records);
    }
}

TEST(ScannerLogRelay, TraceRecordsReachOnlyALoggerThatAsksForThem) {
    common::logging::testing::ScopedCapture logs(Level::trace);
    container::parse_scanner_log("[main] DEBUG x - y");
    ASSERT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(logs.records()[0].level, Level::trace);
}

}  // namespace
}  // namespace qnlscnr::scanner
