/*
 * Implements the capture by installing a process-wide logger that renders each admitted record and
 * stores it in a state shared with the ScopedCapture. The logging threads write to that state and
 * the test reads it, both under its mutex.
 */
#include "common/logging/testing/capture.hpp"

#include "common/logging/render.hpp"

namespace common::logging::testing {

namespace {

// State is a template parameter because ScopedCapture::State is private and cannot be named here;
// the constructor passes it in.
template <class State>
class CaptureLogger final : public Logger {
public:
    CaptureLogger(std::shared_ptr<State> state, Level max, std::chrono::system_clock::time_point time)
        : state_(std::move(state)), max_(max), time_(time) {}

    Level max_level() const noexcept override { return max_; }
    bool enabled(Level level, std::string_view) const noexcept override { return level <= max_; }
    void log(const Record& record) noexcept override {
        std::string line;
        // Rendering happens before the lock is taken, so threads wait only for the append.
        render(line, record, time_);
        std::lock_guard lock(state_->mutex);
        state_->records.push_back({record.level, std::string(record.target), std::move(line)});
    }

private:
    std::shared_ptr<State> state_;
    Level max_;
    std::chrono::system_clock::time_point time_;
};

}  // namespace

ScopedCapture::ScopedCapture(Level max, std::chrono::system_clock::time_point time)
    : state_(std::make_shared<State>()) {
    set_logger(std::make_unique<CaptureLogger<State>>(state_, max, time));
}

// Destroys the removed logger; one installed before the capture is not put back.
ScopedCapture::~ScopedCapture() { remove_logger(); }

std::vector<CapturedRecord> ScopedCapture::records() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

std::vector<std::string> ScopedCapture::lines() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    out.reserve(state_->records.size());
    for (const auto& r : state_->records) out.push_back(r.line);
    return out;
}

void ScopedCapture::clear() {
    std::lock_guard lock(state_->mutex);
    state_->records.clear();
}

}  // namespace common::logging::testing
