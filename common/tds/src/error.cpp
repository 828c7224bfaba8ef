/*
 * Builds each error from a kind, which callers branch on, and a finished text with a fixed prefix
 * per kind. Callers pass in just the detail, so the prefixes stay the same wherever an error
 * arises. The UTF-8 and UTF-16 errors carry no detail.
 */
#include "common/tds/error.hpp"

#include <fmt/format.h>

namespace common::tds {

Error Error::io(std::string detail) {
    return Error(ErrorKind::io, "An error occured during the attempt of performing I/O: " + detail);
}
Error Error::protocol(std::string detail) { return Error(ErrorKind::protocol, "Protocol error: " + detail); }
Error Error::encoding(std::string detail) { return Error(ErrorKind::encoding, "Encoding error: " + detail); }
Error Error::conversion(std::string detail) { return Error(ErrorKind::conversion, "Conversion error: " + detail); }
Error Error::utf8() { return Error(ErrorKind::utf8, "UTF-8 error"); }
Error Error::utf16() { return Error(ErrorKind::utf16, "UTF-16 error"); }
Error Error::integer(std::string detail) { return Error(ErrorKind::integer, "Error parsing an integer: " + detail); }
Error Error::server(const ServerMessage& m) {
    return Error(ErrorKind::server,
                 fmt::format("Token error: '{}' on server {} executing {} on line {} (code: {}, state: {}, class: {})",
                             m.message, m.server, m.procedure, m.line, m.number, m.state, m.severity));
}
Error Error::tls(std::string detail) { return Error(ErrorKind::tls, "Error forming TLS connection: " + detail); }
Error Error::routing(Route route) {
    Error e(ErrorKind::routing,
            fmt::format("Server requested a connection to an alternative address: `{}:{}`", route.host, route.port));
    // The move comes after the text is formatted, because formatting still reads the host and
    // port.
    e.route_ = std::move(route);
    return e;
}

}  // namespace common::tds
