#pragma once
// A logger that renders each record up to `level`, as the agent's file
// appender would, and then drops it: benchmarks pay for logging without
// writing anything.

#include <chrono>
#include <string>

#include "common/logging/log.hpp"
#include "common/logging/render.hpp"

namespace bench {

class DiscardingLogger final : public common::logging::Logger {
public:
    explicit DiscardingLogger(common::logging::Level level = common::logging::Level::info) : level_(level) {}
    common::logging::Level max_level() const noexcept override { return level_; }
    bool enabled(common::logging::Level level, std::string_view) const noexcept override { return level <= level_; }
    void log(const common::logging::Record& record) noexcept override {
        thread_local std::string line;
        line.clear();
        common::logging::render(line, record, std::chrono::system_clock::now());
    }

private:
    common::logging::Level level_;
};

}  // namespace bench
