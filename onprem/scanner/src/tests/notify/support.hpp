/*
 * Turns captured JSON log lines into flat strings, so that a test can compare a whole run with one
 * expected list, and builds the files and YAML texts that the watcher reads. The text helpers
 * nest: entries made by one are joined and passed to the other, which puts the top-level keys
 * before them.
 */
#pragma once
// Shared pieces of the watcher's tests: captured records in a short text
// form, configuration texts and a temporary directory.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/logging/testing/capture.hpp"

namespace qnlscnr::notify::testing {

inline constexpr const char* kId = "3f2b8a9e-1c4d-4e5f-9a6b-7c8d9e0f1a2b";
inline constexpr const char* kId2 = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
inline constexpr const char* kId3 = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

// "LEVEL message key=value ..." for each record of the watcher, keys in
// order, without the timestamp.
inline std::vector<std::string> records(const common::logging::testing::ScopedCapture& logs) {
    // The parsed object keeps its keys sorted by name, so a line does not depend on the order in
    // which the logger wrote its fields. Strings are added without quotes, other values as JSON
    // text.
    std::vector<std::string> out;
    for (const auto& r : logs.records()) {
        if (r.target != "qnlscnr::notify") continue;
        const auto j = nlohmann::json::parse(r.line);
        std::string line = j.at("level").get<std::string>() + " " + j.at("message").get<std::string>();
        for (const auto& [k, v] : j.items()) {
            if (k == "timestamp" || k == "level" || k == "message") continue;
            line += " " + k + "=" + (v.is_string() ? v.get<std::string>() : v.dump());
        }
        out.push_back(line);
    }
    return out;
}

class TempDir {
public:
    // mkdtemp replaces the X characters inside the buffer it is given, so the pattern has to be a
    // writable string.
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qnl-watch-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The stream is a temporary that closes at the end of the statement, so the content has reached
// the file before the function returns.
inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}
inline void append_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

// A configuration text with the given connection entries.
inline std::string config_text(const std::string& entries, const std::string& url = "https://platform.example") {
    return "ostra:\n  url: " + url + "\nconnections:\n" + entries;
}
// The body follows a finished line, so it has to bring its own indentation and final newline;
// entries can then be concatenated.
inline std::string onprem_entry(const char* id = kId, const std::string& body = "") {
    return std::string("  - connection_id: ") + id + "\n    credential: {type: apikey, apikey: {value: 'k'}}\n" + body;
}

}  // namespace qnlscnr::notify::testing
