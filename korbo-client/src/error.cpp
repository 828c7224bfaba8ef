/*
 * Turns HTTP statuses, JSON read failures, transport failures and plain messages into one Error
 * type, and renders it as text. The factories set a kind and a display text, and two of them also
 * keep the original failure object. display() needs only the text, while debug() goes back to that
 * kept object for its details.
 */
#include "korbo/api_model/error.hpp"

#include "common/http/reason_phrase.hpp"
#include "common/text/debug.hpp"

namespace korbo::api_model::error {

namespace {
constexpr std::string_view invalid_utf8_text = "stream did not contain valid UTF-8";
}

// The listed statuses get their own kind with the body untouched. Others share StatusCode and fold
// the number into the text: 503 with body "busy" becomes "503", a space, the reason phrase, a
// newline and "busy".
Error Error::from_status(unsigned status, std::string body) {
    switch (status) {
        case 400: return Error(Kind::BadRequest, std::move(body));
        case 401: return Error(Kind::Unauthorized, std::move(body));
        case 403: return Error(Kind::Forbidden, std::move(body));
        case 404: return Error(Kind::NotFound, std::move(body));
        case 409: return Error(Kind::Conflict, std::move(body));
        case 423: return Error(Kind::Locked, std::move(body));
        case 429: return Error(Kind::TooManyrequests, std::move(body));
        default: break;
    }
    std::string text = std::to_string(status);
    text += ' ';
    text += common::http::reason_phrase(status);
    text += '\n';
    text += body;
    return Error(Kind::StatusCode, std::move(text));
}

Error Error::encoder(common::json::ReadError e) {
    // The text is taken before e is moved into read_ on the next line.
    Error out(Kind::EncoderError, e.text());
    out.read_ = std::move(e);
    return out;
}

Error Error::invalid_utf8() { return Error(Kind::IoError, std::string(invalid_utf8_text)); }

Error Error::network(common::http::TransportError e) {
    Error out(Kind::NetworkError, e.message());
    out.transport_ = std::move(e);
    return out;
}

Error Error::other(std::string message) { return Error(Kind::Other, std::move(message)); }

std::string Error::display() const {
    // The prefix is added only here, so debug() shows the StatusCode text without it.
    if (kind_ == Kind::StatusCode) return "unexpected status code: " + text_;
    return text_;
}

std::string Error::debug() const {
    std::string inner;
    switch (kind_) {
        case Kind::EncoderError: {
            // Dereferenced unchecked: encoder() must have filled read_ for this kind, just as
            // network() fills transport_ for NetworkError.
            const auto& e = *read_;
            inner = "Error(" + common::text::debug_quote(e.message) + ", line: " + std::to_string(e.line) +
                    ", column: " + std::to_string(e.column) + ")";
            break;
        }
        case Kind::IoError:
            inner = common::text::debug_io_error("InvalidData", text_);
            break;
        case Kind::NetworkError:
            inner = std::string(common::http::to_string(transport_->kind())) + "(" +
                    common::text::debug_quote(transport_->message()) + ")";
            break;
        default:
            // Kinds that hold nothing but text end here, so NotFound with body "gone" shows as the
            // kind name around the quoted body.
            inner = common::text::debug_quote(text_);
    }
    return std::string(kind_name(kind_)) + "(" + inner + ")";
}

std::string_view kind_name(Error::Kind kind) {
    // With no default label, compiler switch warnings can point out a new kind that has no name
    // yet. The return after the switch covers values outside the enumeration.
    switch (kind) {
        case Error::Kind::Unauthorized: return "Unauthorized";
        case Error::Kind::Forbidden: return "Forbidden";
        case Error::Kind::BadRequest: return "BadRequest";
        case Error::Kind::Conflict: return "Conflict";
        case Error::Kind::Locked: return "Locked";
        case Error::Kind::NotFound: return "NotFound";
        case Error::Kind::StatusCode: return "StatusCode";
        case Error::Kind::EncoderError: return "EncoderError";
        case Error::Kind::IoError: return "IoError";
        case Error::Kind::NetworkError: return "NetworkError";
        case Error::Kind::TooManyrequests: return "TooManyrequests";
        case Error::Kind::Other: return "Other";
    }
    return "Other";
}

}  // namespace korbo::api_model::error
