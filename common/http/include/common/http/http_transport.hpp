#pragma once
// The HTTP transport every outgoing REST call goes through. Tests replace it.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/utils/error.hpp"
#include "common/utils/result.hpp"

namespace common::http {

// Header fields in order; a name may repeat. Values are the raw bytes.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// First value of a header, the name compared without case.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// A request body made a piece at a time, for bodies too large to hold.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Appends the next piece of the body to `out`; false once the body has
    // ended (nothing appended). An error abandons the exchange unfinished, so
    // the peer never takes a partial body as the whole.
    virtual boost::asio::awaitable<common::Result<bool>> next(std::string& out) = 0;
};

// Sent with chunked transfer coding: its length is known only at its end.
struct StreamedBody {
    // A source from the body's first byte, made for every sending: a resend
    // (a redirect followed, a dead pooled connection retried) sends it whole.
    std::function<std::unique_ptr<BodySource>()> open;
};

struct HttpRequest {
    std::string method;
    std::string url;
    HeaderList headers;               // sent exactly as given (plus Host and, with a body, Content-Length)
    std::optional<std::string> body;  // none: no body and no Content-Length
    // A 308 answer is returned from its head alone, with an empty body; the
    // connection is not reused.
    bool redirect_head_only = false;
    // Instead of `body`: the body read from its source while it is sent.
    std::optional<StreamedBody> streamed_body{};
};

struct HttpResponse {
    unsigned status = 0;
    HeaderList headers;
    std::string body;
};

// What went wrong with an exchange; callers decide retries on it.
enum class TransportErrorKind {
    // Refused before anything was sent: the URL does not parse or is not
    // https, the method or a header name is not a token, a header value holds
    // a control byte other than tab.
    request_not_formed,
    // GET, HEAD or TRACE given a body; nothing sent.
    body_not_allowed,
    // No reply: connect, TLS, I/O, time-out, stall or a malformed reply head.
    exchange_failed,
    // The status line and head arrived, the body could not be read.
    body_failed,
};

class TransportError {
public:
    TransportError() = default;
    TransportError(TransportErrorKind kind, std::string message, unsigned status = 0)
        : kind_(kind), message_(std::move(message)), status_(status) {}

    TransportErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // The status of the head that arrived (body_failed only; 0 otherwise).
    unsigned status() const { return status_; }
    // Nothing went out on the wire.
    bool nothing_sent() const {
        return kind_ == TransportErrorKind::request_not_formed || kind_ == TransportErrorKind::body_not_allowed;
    }

    common::Error to_error() const { return common::Error(message_); }
    // Callers that only carry texts take the error as a generic one.
    operator common::Error() const { return to_error(); }

    friend bool operator==(const TransportError&, const TransportError&) = default;

private:
    TransportErrorKind kind_ = TransportErrorKind::exchange_failed;
    std::string message_;
    unsigned status_ = 0;
};

// Debug form of a kind, for logs and test output.
std::string_view to_string(TransportErrorKind kind);

using TransportResult = common::Result<HttpResponse, TransportError>;

// The transport's own check of a request URL (parses, https), for callers
// that must refuse a request before doing anything else for it.
common::Result<void, TransportError> check_request_url(std::string_view url);

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // One exchange; no redirect is followed. Transport failures are errors,
    // every HTTP status is a response.
    virtual boost::asio::awaitable<TransportResult> send(HttpRequest request) = 0;
};

// The shared client handle: reference counted, serves any URL.
using HttpClient = std::shared_ptr<HttpTransport>;

}  // namespace common::http
