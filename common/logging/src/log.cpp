#include "common/logging/log.hpp"

#include <array>
#include <thread>

namespace common::logging {

namespace detail {
std::atomic<std::uint8_t> max_level{0};
}  // namespace detail

namespace {

std::atomic<Logger*> installed{nullptr};
// Calls inside the installed logger; removal waits for them to drain so the
// logger (and the library that owns its code) can go away safely. Counted in
// shards, each on its own cache line, so threads logging at once do not all
// contend for one counter.
constexpr std::size_t kShards = 16;
struct alignas(64) Shard {
    std::atomic<std::uint32_t> calls{0};
};
std::array<Shard, kShards> active_calls;
std::atomic<std::uint32_t> next_shard{0};

std::atomic<std::uint32_t>& my_shard() noexcept {
    thread_local const std::uint32_t index = next_shard.fetch_add(1, std::memory_order_relaxed) % kShards;
    return active_calls[index].calls;
}

class CallGuard {
public:
    CallGuard() noexcept : shard_(my_shard()) { shard_.fetch_add(1, std::memory_order_seq_cst); }
    ~CallGuard() { shard_.fetch_sub(1, std::memory_order_seq_cst); }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    Logger* logger() const noexcept { return installed.load(std::memory_order_seq_cst); }

private:
    std::atomic<std::uint32_t>& shard_;
};

std::unique_ptr<Logger> exchange_logger(Logger* next) noexcept {
    detail::max_level.store(next ? static_cast<std::uint8_t>(next->max_level()) : 0, std::memory_order_relaxed);
    Logger* previous = installed.exchange(next, std::memory_order_seq_cst);
    // A call that saw `previous` counted itself in its shard before loading
    // it, so once each shard has been zero after the exchange nobody can
    // still be inside it.
    for (auto& shard : active_calls)
        while (shard.calls.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    return std::unique_ptr<Logger>(previous);
}

}  // namespace

std::string_view level_text(Level level) noexcept {
    switch (level) {
        case Level::error: return "ERROR";
        case Level::warn: return "WARN";
        case Level::info: return "INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "TRACE";
}

void set_logger(std::unique_ptr<Logger> logger) { exchange_logger(logger.release()); }

std::unique_ptr<Logger> remove_logger() noexcept { return exchange_logger(nullptr); }

bool detail::logger_enabled(Level level, std::string_view target) noexcept {
    CallGuard guard;
    Logger* logger = guard.logger();
    return logger != nullptr && logger->enabled(level, target);
}

void log(const Record& record) noexcept {
    CallGuard guard;
    Logger* logger = guard.logger();
    if (logger != nullptr && logger->enabled(record.level, record.target)) logger->log(record);
}

void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields) noexcept {
    Record record;
    record.level = level;
    record.target = target;
    record.message = message;
    record.fields = std::span<const Field>(fields.begin(), fields.size());
    log(record);
}

void log_text(Level level, std::string_view target, std::string_view text) noexcept {
    Record record;
    record.level = level;
    record.target = target;
    record.message = text;
    record.plain = true;
    log(record);
}

}  // namespace common::logging
