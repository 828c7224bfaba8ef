#pragma once
// The key-management client's error: one variant per kind of failure, with
// the status mapping of replies that are not a success.

#include <optional>
#include <string>
#include <string_view>

#include "common/http/http_transport.hpp"
#include "common/json/error.hpp"
#include "common/utils/error.hpp"

namespace korbo::api_model::error {

class Error {
public:
    enum class Kind {
        Unauthorized,
        Forbidden,
        BadRequest,
        Conflict,
        Locked,
        NotFound,
        StatusCode,
        EncoderError,
        IoError,
        NetworkError,
        TooManyrequests,
        Other,
    };

    // The error of a reply whose status is not 2xx; `body` is the reply's text.
    static Error from_status(unsigned status, std::string body);
    static Error encoder(common::json::ReadError e);
    // A reply body that is not UTF-8.
    static Error invalid_utf8();
    static Error network(common::http::TransportError e);
    static Error other(std::string message);

    Kind kind() const { return kind_; }
    // The carried text: the body, the status text, or the message.
    const std::string& text() const { return text_; }
    // NetworkError only: the transport's error as it was.
    const std::optional<common::http::TransportError>& transport() const { return transport_; }
    // EncoderError only: the reader's error (message and position).
    const std::optional<common::json::ReadError>& read_error() const { return read_; }

    // Display text.
    std::string display() const;
    // The variant's name with its content's debug form in parentheses.
    std::string debug() const;
    common::Error to_error() const { return common::Error(display()); }

private:
    Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
    std::optional<common::http::TransportError> transport_;
    std::optional<common::json::ReadError> read_;
};

std::string_view kind_name(Error::Kind kind);

}  // namespace korbo::api_model::error

namespace korbo::api_model {
using error::Error;
}
