#pragma once
// Tests' handle on the fake scanning program: installs it under a chosen name
// in a test directory, writes its plan and reads what it recorded.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake_scanner {

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The fake linked at `path`; its plan and record sit beside it.
class Install {
public:
    explicit Install(std::filesystem::path path);
    const std::filesystem::path& path() const { return path_; }
    // Replaces the plan (one action per line; see fake_scanner.cpp).
    void plan(const std::string& text) const;
    // One record per start, in order.
    std::vector<nlohmann::json> records() const;

private:
    std::filesystem::path path_;
};

// The built program.
std::filesystem::path program();

// Environment entries of a record as name -> value.
std::vector<std::pair<std::string, std::string>> environment_of(const nlohmann::json& record);

// Polls `done` until it holds or `limit` passes; true when it held.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

// Opens the FIFO at `path` for writing and closes it: releases a fake waiting on it.
void release_fifo(const std::filesystem::path& path);

// True while /proc shows `pid` as a child of this process, zombie or not. A
// reaped pid may soon name another process (pids wrap quickly on a busy
// machine), but never one of ours unless we start it.
bool is_child(int pid);

// The pids of every process whose parent is this process, zombies included.
std::vector<int> children();

}  // namespace fake_scanner
