#pragma once
// The event bus's error, shown in its structure form:
// Storing { message: "...", cause: SendError(..) }.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fs_accumulator_server_lib::event_bus::types {

class Error {
public:
    enum class Kind : std::uint8_t {
        Storing,
        Fetching,
        ScanNotCompleted,
        ScanIdDoesNotExist,
        ScanIdAlreadyExists,
        StorageIsFull,
        Concurrency,
        ScanTimedOut,
    };

    // The diagnostic form of a refused send.
    static constexpr std::string_view kSendErrorCause = "SendError(..)";

    Error() = default;
    Error(Kind kind, std::string message, std::optional<std::string> cause = std::nullopt)
        : kind_(kind), message_(std::move(message)), cause_(std::move(cause)) {}

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::optional<std::string>& cause() const { return cause_; }

    std::string text() const;
    static std::string_view kind_name(Kind kind);

private:
    Kind kind_ = Kind::Concurrency;
    std::string message_;
    std::optional<std::string> cause_;  // diagnostic form, Storing and Fetching only
};

}  // namespace fs_accumulator_server_lib::event_bus::types
