#pragma once
// The TDS client's errors. Each kind has its fixed text form; a server's
// ERROR token and a routing answer keep their details.

#include <cstdint>
#include <optional>
#include <string>

namespace common::tds {

enum class ErrorKind : std::uint8_t {
    io,
    protocol,
    encoding,
    conversion,
    utf8,
    utf16,
    integer,
    server,
    tls,
    routing,
    bulk_upload,
};

// A server's ERROR or INFO token.
struct ServerMessage {
    std::int32_t number = 0;
    std::uint8_t state = 0;
    std::uint8_t severity = 0;  // "class"
    std::string message;
    std::string server;
    std::string procedure;
    std::uint32_t line = 0;
};

struct Route {
    std::string host;
    std::uint16_t port = 0;
};

class Error {
public:
    Error() = default;
    static Error io(std::string detail);
    static Error protocol(std::string detail);
    static Error encoding(std::string detail);
    static Error conversion(std::string detail);
    static Error utf8();
    static Error utf16();
    static Error integer(std::string detail);
    static Error server(const ServerMessage& message);
    static Error tls(std::string detail);
    static Error routing(Route route);

    ErrorKind kind() const { return kind_; }
    // The display text, e.g. "Protocol error: ..." or "Token error: '...' on server ...".
    const std::string& text() const { return text_; }
    // Where the server sent the client (routing errors only).
    const std::optional<Route>& route() const { return route_; }

private:
    Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    ErrorKind kind_ = ErrorKind::protocol;
    std::string text_;
    std::optional<Route> route_;
};

}  // namespace common::tds
