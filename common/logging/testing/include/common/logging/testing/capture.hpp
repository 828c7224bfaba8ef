#pragma once
// For tests of code that logs: installs a logger that keeps every record as
// its rendered line, and removes it again when it goes out of scope.
//
//   common::logging::testing::ScopedCapture logs;
//   run_the_code();
//   EXPECT_THAT(logs.lines(), Contains(HasSubstr("\"message\":\"Completed scan\"")));

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/log.hpp"

namespace common::logging::testing {

struct CapturedRecord {
    Level level;
    std::string target;
    std::string line;  // as the renderer writes it, without the line ending
};

class ScopedCapture {
public:
    // Keeps records up to `max`, all targets alike; timestamps show `time`.
    explicit ScopedCapture(Level max = Level::trace,
                           std::chrono::system_clock::time_point time = std::chrono::system_clock::time_point{});
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::vector<CapturedRecord> records() const;
    std::vector<std::string> lines() const;
    void clear();

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<CapturedRecord> records;
    };
    std::shared_ptr<State> state_;
};

}  // namespace common::logging::testing
