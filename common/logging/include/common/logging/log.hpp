#pragma once
// The logging facade every target logs through. Libraries below the scanner
// library log here; the process installs the one Logger that writes records.
//
// A call site is one line and evaluates nothing when the level is off:
//
//   QNL_LOG_INFO("qnlscnr", "Ostra Platform details", {"url", url}, {"region", region});
//   QNL_LOG_WARN("qnlscnr::scanner::clm", "Batch failed", {"error", err}, {"count", n});
//   QNL_LOG_TEXT(Level::debug, "qnlscnr::http", fmt::format("connected to {}", host));
//
// Field values are views: text, errors and pre-rendered JSON must outlive the
// call, which temporaries in the call expression do.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/utils/error.hpp"

namespace common::logging {

enum class Level : std::uint8_t { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_text(Level level) noexcept;

// Pre-rendered JSON, written into the record as it is.
struct RawJson {
    std::string_view text;
};

// One context value. Holds views only; see the note at the top.
class Value {
public:
    enum class Kind : std::uint8_t { null, string, i64, u64, f64, boolean, json };

    Value() noexcept : kind_(Kind::null), u64_(0) {}
    Value(std::nullptr_t) noexcept : Value() {}
    Value(std::nullopt_t) noexcept : Value() {}
    Value(std::string_view s) noexcept : kind_(Kind::string), str_(s) {}
    Value(const std::string& s) noexcept : kind_(Kind::string), str_(s) {}
    // A null pointer is written as null rather than crashing the call site.
    Value(const char* s) noexcept : Value() {
        if (s != nullptr) {
            kind_ = Kind::string;
            str_ = std::string_view(s);
        }
    }
    Value(RawJson j) noexcept : kind_(Kind::json), str_(j.text) {}
    // An error is written as its display text.
    Value(const common::Error& e) noexcept : kind_(Kind::string), str_(e.message()) {}

    template <std::same_as<bool> B>
    Value(B b) noexcept : kind_(Kind::boolean), bool_(b) {}

    template <std::signed_integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T v) noexcept : kind_(Kind::i64), i64_(v) {}

    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T v) noexcept : kind_(Kind::u64), u64_(v) {}

    template <std::floating_point T>
    Value(T v) noexcept : kind_(Kind::f64), f64_(static_cast<double>(v)) {}

    // An absent optional is null.
    template <class T>
    Value(const std::optional<T>& o) noexcept : Value() {
        if (o.has_value()) *this = Value(*o);
    }

    Kind kind() const noexcept { return kind_; }
    std::string_view str() const noexcept { return str_; }  // string and json
    std::int64_t i64() const noexcept { return i64_; }
    std::uint64_t u64() const noexcept { return u64_; }
    double f64() const noexcept { return f64_; }
    bool boolean() const noexcept { return bool_; }

private:
    Kind kind_;
    union {
        std::string_view str_;
        std::int64_t i64_;
        std::uint64_t u64_;
        double f64_;
        bool bool_;
    };
};

struct Field {
    std::string_view key;
    Value value;
};

// What a call site hands over. A plain record is a line of text of its own
// (facilities that do not log JSON); its fields are empty.
struct Record {
    Level level = Level::info;
    std::string_view target;   // module path; selects routing, never written
    std::string_view message;
    std::span<const Field> fields;
    bool plain = false;
};

// The installed sink. All methods may be called from any thread at once.
class Logger {
public:
    virtual ~Logger() = default;
    // The most verbose level any target can reach; lets enabled() refuse
    // most records with one load.
    virtual Level max_level() const noexcept = 0;
    virtual bool enabled(Level level, std::string_view target) const noexcept = 0;
    virtual void log(const Record& record) noexcept = 0;
};

// Installs the process-wide logger (replacing and destroying any earlier one
// once no call is inside it). Null removes it.
void set_logger(std::unique_ptr<Logger> logger);

// Removes the process-wide logger and returns it once no call is inside it;
// from then on every record is dropped. Call before the code that installed
// it goes away.
std::unique_ptr<Logger> remove_logger() noexcept;

namespace detail {
// 0 when no logger is installed, else the logger's max_level().
extern std::atomic<std::uint8_t> max_level;
bool logger_enabled(Level level, std::string_view target) noexcept;
}  // namespace detail

inline bool enabled(Level level, std::string_view target) noexcept {
    if (static_cast<std::uint8_t>(level) > detail::max_level.load(std::memory_order_relaxed)) return false;
    return detail::logger_enabled(level, target);
}

// Logs one JSON record (after its own enabled() check).
void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields = {}) noexcept;
void log(const Record& record) noexcept;
// Logs one plain-text line.
void log_text(Level level, std::string_view target, std::string_view text) noexcept;

}  // namespace common::logging

#define QNL_LOG(level, target, message, ...)                                                    \
    do {                                                                                        \
        const ::common::logging::Level qnl_log_level_ = (level);                                \
        const ::std::string_view qnl_log_target_ = (target);                                    \
        if (::common::logging::enabled(qnl_log_level_, qnl_log_target_))                        \
            ::common::logging::log(qnl_log_level_, qnl_log_target_, (message), {__VA_ARGS__});  \
    } while (false)

#define QNL_LOG_ERROR(target, ...) QNL_LOG(::common::logging::Level::error, target, __VA_ARGS__)
#define QNL_LOG_WARN(target, ...) QNL_LOG(::common::logging::Level::warn, target, __VA_ARGS__)
#define QNL_LOG_INFO(target, ...) QNL_LOG(::common::logging::Level::info, target, __VA_ARGS__)
#define QNL_LOG_DEBUG(target, ...) QNL_LOG(::common::logging::Level::debug, target, __VA_ARGS__)
#define QNL_LOG_TRACE(target, ...) QNL_LOG(::common::logging::Level::trace, target, __VA_ARGS__)

#define QNL_LOG_TEXT(level, target, text)                                        \
    do {                                                                         \
        const ::common::logging::Level qnl_log_level_ = (level);                 \
        const ::std::string_view qnl_log_target_ = (target);                     \
        if (::common::logging::enabled(qnl_log_level_, qnl_log_target_))         \
            ::common::logging::log_text(qnl_log_level_, qnl_log_target_, (text)); \
    } while (false)
