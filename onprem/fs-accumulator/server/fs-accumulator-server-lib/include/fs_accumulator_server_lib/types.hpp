/*
 * Carries a failure as a kind, a message and a cause, which may be absent, plain text, or a typed
 * bus or repository error. Errors are made through the static factories, as the constructor taking
 * the parts is private. A typed cause lets callers decide by the cause's own kind, as the agent
 * writer does, instead of searching the text.
 */
#pragma once
// The accumulator's error: ConfigError { message: "...", cause: ... },
// EventBusError { message: "...", cause: Storing { ... } }, InvalidScanPermit, ...

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/text/uuid.hpp"
#include "fs_accumulator_server_lib/event_bus/types.hpp"
#include "fs_accumulator_server_lib/repository/types.hpp"

namespace fs_accumulator_server_lib::types {

class Error {
public:
    enum class Kind : std::uint8_t {
        ConfigError,
        HttpServerStartingError,
        HttpServerStoppingError,
        HttpServerJoinError,
        HttpServerError,
        FsAccumulatorConfig,
        EventBusError,
        RepositoryError,
        ServerLogicError,
        ScanAlreadyRegistered,
        InvalidScanPermit,
    };
    using BusError = event_bus::types::Error;
    using RepoError = repository::types::Error;
    // No cause, a cause already in its diagnostic form, or a typed cause.
    using Cause = std::variant<std::monostate, std::string, BusError, RepoError>;

    // Gives a ServerLogicError with an empty message and no cause.
    Error() = default;
    static Error with_message(Kind kind, std::string message) { return Error(kind, std::move(message), {}); }
    // `cause_debug` is the cause's diagnostic text (an I/O error, a task
    // failure, a debug-quoted text, ...).
    static Error with_cause(Kind kind, std::string message, std::string cause_debug) {
        return Error(kind, std::move(message), Cause(std::move(cause_debug)));
    }
    static Error event_bus(std::string message, BusError cause) {
        return Error(Kind::EventBusError, std::move(message), Cause(std::move(cause)));
    }
    static Error repository(std::string message, RepoError cause) {
        return Error(Kind::RepositoryError, std::move(message), Cause(std::move(cause)));
    }
    // The earlier registration's permit travels in a field of its own; message and cause stay
    // empty.
    static Error scan_already_registered(common::text::Uuid previous) {
        Error e(Kind::ScanAlreadyRegistered, {}, {});
        e.previous_scan_permit_ = previous;
        return e;
    }
    static Error invalid_scan_permit() { return Error(Kind::InvalidScanPermit, {}, {}); }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const Cause& cause() const { return cause_; }
    // Null unless the cause is a typed bus error, so test it even when the kind is EventBusError.
    // The pointer refers into this object and is valid no longer than its cause.
    const BusError* bus_cause() const { return std::get_if<BusError>(&cause_); }
    const RepoError* repository_cause() const { return std::get_if<RepoError>(&cause_); }

    std::string text() const;
    static std::string_view kind_name(Kind kind);

private:
    Error(Kind kind, std::string message, Cause cause) : kind_(kind), message_(std::move(message)), cause_(std::move(cause)) {}

    Kind kind_ = Kind::ServerLogicError;
    std::string message_;
    Cause cause_;
    // Set only by scan_already_registered(); the other factories leave it default-constructed.
    common::text::Uuid previous_scan_permit_;
};

}  // namespace fs_accumulator_server_lib::types
