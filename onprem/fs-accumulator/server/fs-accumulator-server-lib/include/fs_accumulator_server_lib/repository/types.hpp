#pragma once
// The datastore's error. Its text (display and diagnostics alike) is its
// structure form: FsReading { message: "...", cause: Os { code: 2, ... } }.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/error.hpp"

namespace fs_accumulator_server_lib::repository::types {

class Error {
public:
    enum class Kind : std::uint8_t {
        FsReading,
        FsWriting,
        CreatingDir,
        Deserializing,
        Serializing,
        QueryFailed,
        StreamProducerTimedOut,
        StreamConsumerTimedOut,
        ScanDidNotComplete,
    };

    Error() = default;

    // A system I/O error number as the cause.
    static Error io(Kind kind, std::string message, int errnum);
    // An I/O error without a number: Error { kind: InvalidData, message: "..." }.
    static Error io_kind(Kind kind, std::string message, std::string_view io_kind, std::string_view io_message);
    // A JSON reading error as the cause.
    static Error json(Kind kind, std::string message, const common::json::ReadError& cause);
    static Error plain(Kind kind, std::string message);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The cause in its diagnostic form; nullopt for the message-only kinds.
    const std::optional<std::string>& cause() const { return cause_; }
    // The system error number of an I/O cause (0 otherwise).
    int errnum() const { return errnum_; }

    std::string text() const;
    static std::string_view kind_name(Kind kind);

private:
    Kind kind_ = Kind::QueryFailed;
    std::string message_;
    std::optional<std::string> cause_;
    int errnum_ = 0;
};

}  // namespace fs_accumulator_server_lib::repository::types
