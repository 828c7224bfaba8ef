/*
 * Renders the errors of three layers as one-line debug text and builds the repository layer's
 * error values. The repository factories turn a low-level failure into cause text at construction,
 * so text() later only joins stored strings. The top-level error can hold a repository or event
 * bus error as its cause and renders it through that error's own text(), so structures nest inside
 * each other. The kind_name functions supply the leading name, spelled like the enumerator.
 */
#include "common/text/debug.hpp"
#include "fs_accumulator_server_lib/event_bus/types.hpp"
#include "fs_accumulator_server_lib/repository/types.hpp"
#include "fs_accumulator_server_lib/types.hpp"

namespace fs_accumulator_server_lib {

namespace {

// Name { message: "...", cause: ... }
std::string structure(std::string_view name, const std::string& message, const std::string* cause) {
    std::string out(name);
    out += " { message: ";
    common::text::append_debug_quoted(out, message);
    if (cause) {
        // The cause is already rendered debug text, possibly a whole nested structure, so it goes
        // in raw; quoting it like the message would escape it a second time.
        out += ", cause: ";
        out += *cause;
    }
    out += " }";
    return out;
}

}  // namespace

namespace repository::types {

// Of the four factories, this one alone also keeps the raw errno, next to the text rendered from
// it.
Error Error::io(Kind kind, std::string message, int errnum) {
    Error e;
    e.kind_ = kind;
    e.message_ = std::move(message);
    e.cause_ = common::text::debug_os_error(errnum);
    e.errnum_ = errnum;
    return e;
}

// For failures without an errno, such as read_text_file finding bytes that are not UTF-8: the
// caller supplies the kind and message that an I/O error would carry.
Error Error::io_kind(Kind kind, std::string message, std::string_view io_kind, std::string_view io_message) {
    Error e;
    e.kind_ = kind;
    e.message_ = std::move(message);
    e.cause_ = common::text::debug_io_error(io_kind, io_message);
    return e;
}

// The position reported by the parser is folded into the cause text here and not stored
// separately.
Error Error::json(Kind kind, std::string message, const common::json::ReadError& cause) {
    Error e;
    e.kind_ = kind;
    e.message_ = std::move(message);
    e.cause_ = common::text::debug_json_error(cause.message, cause.line, cause.column);
    return e;
}

// Leaves cause_ unset, so a QueryFailed error with message x renders as QueryFailed { message: "x"
// }.
Error Error::plain(Kind kind, std::string message) {
    Error e;
    e.kind_ = kind;
    e.message_ = std::move(message);
    return e;
}

std::string_view Error::kind_name(Kind kind) {
    switch (kind) {
        case Kind::FsReading: return "FsReading";
        case Kind::FsWriting: return "FsWriting";
        case Kind::CreatingDir: return "CreatingDir";
        case Kind::Deserializing: return "Deserializing";
        case Kind::Serializing: return "Serializing";
        case Kind::QueryFailed: return "QueryFailed";
        case Kind::StreamProducerTimedOut: return "StreamProducerTimedOut";
        case Kind::StreamConsumerTimedOut: return "StreamConsumerTimedOut";
        case Kind::ScanDidNotComplete: return "ScanDidNotComplete";
    }
    // The switch has no default label, so a compiler can warn about a missing enumerator; this
    // return covers a value that matches no case.
    return "QueryFailed";
}

// The pointer is borrowed for the call only; null makes structure() leave out the cause part.
std::string Error::text() const { return structure(kind_name(kind_), message_, cause_ ? &*cause_ : nullptr); }

}  // namespace repository::types

namespace event_bus::types {

std::string_view Error::kind_name(Kind kind) {
    switch (kind) {
        case Kind::Storing: return "Storing";
        case Kind::Fetching: return "Fetching";
        case Kind::ScanNotCompleted: return "ScanNotCompleted";
        case Kind::ScanIdDoesNotExist: return "ScanIdDoesNotExist";
        case Kind::ScanIdAlreadyExists: return "ScanIdAlreadyExists";
        case Kind::StorageIsFull: return "StorageIsFull";
        case Kind::Concurrency: return "Concurrency";
        case Kind::ScanTimedOut: return "ScanTimedOut";
    }
    return "Concurrency";
}

std::string Error::text() const { return structure(kind_name(kind_), message_, cause_ ? &*cause_ : nullptr); }

}  // namespace event_bus::types

namespace types {

std::string_view Error::kind_name(Kind kind) {
    switch (kind) {
        case Kind::ConfigError: return "ConfigError";
        case Kind::HttpServerStartingError: return "HttpServerStartingError";
        case Kind::HttpServerStoppingError: return "HttpServerStoppingError";
        case Kind::HttpServerJoinError: return "HttpServerJoinError";
        case Kind::HttpServerError: return "HttpServerError";
        case Kind::FsAccumulatorConfig: return "FsAccumulatorConfig";
        case Kind::EventBusError: return "EventBusError";
        case Kind::RepositoryError: return "RepositoryError";
        case Kind::ServerLogicError: return "ServerLogicError";
        case Kind::ScanAlreadyRegistered: return "ScanAlreadyRegistered";
        case Kind::InvalidScanPermit: return "InvalidScanPermit";
    }
    return "ServerLogicError";
}

// Two kinds return early because their form differs: one is a bare name, the other shows the
// earlier permit in place of a message.
std::string Error::text() const {
    if (kind_ == Kind::InvalidScanPermit) return "InvalidScanPermit";
    if (kind_ == Kind::ScanAlreadyRegistered)
        return "ScanAlreadyRegistered { previous_scan_permit: " + previous_scan_permit_.to_string() + " }";
    // Owns the text rendered from a nested error and must live until structure() returns, since
    // cause_ptr may point at it. A string cause is pointed at in place. If cause_ holds none of
    // the three types, the pointer stays null.
    std::string cause;
    const std::string* cause_ptr = nullptr;
    if (const auto* s = std::get_if<std::string>(&cause_)) {
        cause_ptr = s;
    } else if (const auto* b = std::get_if<BusError>(&cause_)) {
        cause = b->text();
        cause_ptr = &cause;
    } else if (const auto* r = std::get_if<RepoError>(&cause_)) {
        cause = r->text();
        cause_ptr = &cause;
    }
    // A RepositoryError "m" caused by a plain FsReading error "x" gives RepositoryError { message:
    // "m", cause: FsReading { message: "x" } }.
    return structure(kind_name(kind_), message_, cause_ptr);
}

}  // namespace types

}  // namespace fs_accumulator_server_lib
