/*
 * Decides how the three agent requests are answered, independently of the HTTP library. The
 * session first passes the request head to check_head, which returns either a route or a finished
 * refusal, and only then reads the body and passes it to handle. A route's handler parses the body
 * into a record, stamps an event with the server's clock and awaits the bus, so success is
 * answered only after the bus has accepted the event. Refused bodies give 400 or 422, and bus
 * errors give 400.
 */
#include "fs_accumulator_server_lib/server/handlers.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/json/json.hpp"
#include "common/json/syntax.hpp"
#include "fs_accumulator_api_models/api.hpp"
#include "fs_accumulator_server_lib/repository/file_ops.hpp"
#include "fs_accumulator_server_lib/types.hpp"

namespace fs_accumulator_server_lib::server {

namespace {

// A registration's host id, refused by the reader itself where it stands
// when the datastore could not name the agent's files after it: the 422
// then has its path and position like every other refused body.
struct CheckedHostId {
    std::string text;
};

constexpr std::string_view kHostIdExpected = "a host id usable as one file name (1 to 200 bytes, not . or .., no / or NUL)";

}  // namespace

}  // namespace fs_accumulator_server_lib::server

// The template belongs to common::json, so its specialization cannot stand inside the server
// namespace; that is why the namespace is closed above and reopened below. It must also come
// before the first use that would instantiate the codec for this type.
template <>
struct common::json::Codec<fs_accumulator_server_lib::server::CheckedHostId> {
    template <class Src>
    static bool read(Src& src, fs_accumulator_server_lib::server::CheckedHostId& out) {
        // A value that is not a readable string fails here with the reader's own error; only a
        // string that was read gets the host id check.
        if (!src.read_string(out.text)) return false;
        if (fs_accumulator_server_lib::repository::file_agent_scans_and_objects::is_usable_host_id(out.text)) return true;
        return src.fail_value(common::json::msg::invalid_value(common::json::found::string(out.text),
                                                               fs_accumulator_server_lib::server::kHostIdExpected));
    }
    static void write(std::string& out, const fs_accumulator_server_lib::server::CheckedHostId& v) {
        common::json::write_string(out, v.text);
    }
};

namespace fs_accumulator_server_lib::server {

namespace {

// The registration as it is read: HostInfo's and RegisterNewScanRequest's
// own names and members, the id checked.
struct RegisteringHost {
    // The checked type is what ties the id rule to parsing; as a plain string, an unusable id
    // would get past read_body.
    CheckedHostId id;
    std::string hostname;
    std::vector<std::string> ips;
    std::string os_string;
};
constexpr auto json_meta(common::json::Tag<RegisteringHost>) {
    using namespace common::json;
    using H = RegisteringHost;
    return record<H>("HostInfo", field("id", &H::id), field("hostname", &H::hostname), field("ips", &H::ips),
                     field("os_string", &H::os_string));
}

struct RegisteringRequest {
    common::text::Uuid agent_group_id;
    RegisteringHost agent_host_info;
};
constexpr auto json_meta(common::json::Tag<RegisteringRequest>) {
    using namespace common::json;
    using R = RegisteringRequest;
    return record<R>("RegisterNewScanRequest", field("agent_group_id", &R::agent_group_id),
                     field("agent_host_info", &R::agent_host_info));
}

}  // namespace

namespace api = fs_accumulator_api_models::api;
namespace json = common::json;
using AR = fs_accumulator_data_models::AgentRecords;
using types::Error;

namespace {

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kJson = "application/json";

// The last member makes the session send an Allow header naming POST, which only the 405 answer
// asks for. An empty content type, as in error_answer, makes it leave that header out.
HttpAnswer text_answer(unsigned status, std::string body) {
    return HttpAnswer{status, std::string(kTextPlain), std::move(body), false};
}

// A handler's error: 400 with its text form, whatever the variant.
HttpAnswer error_answer(const Error& e) { return HttpAnswer{400, {}, e.text(), false}; }

HttpAnswer json_answer(std::string body) { return HttpAnswer{200, std::string(kJson), std::move(body), false}; }

std::string message_with_position(const json::ReadError& e) {
    std::string out = e.message;
    if (e.has_position()) {
        out += " at line ";
        out += std::to_string(e.line);
        out += " column ";
        out += std::to_string(e.column);
    }
    return out;
}

// The body as the route's record, or the 400 / 422 answer.
template <class T>
std::variant<T, HttpAnswer> read_body(std::string_view body) {
    auto read = json::read_tracked_whole<T>(body);
    if (read) return std::move(*read);
    const auto& e = read.error();
    // Separates text that is not JSON from JSON that does not fit the record: a body cut off in
    // the middle of an object gives 400, while a well-formed registration whose host id is ".."
    // gives 422.
    if (json::is_syntax_error(e))
        return text_answer(400, "Failed to parse the request body as JSON: " + message_with_position(e));
    return text_answer(422, "Failed to deserialize the JSON body into the target type: " + e.text());
}

// Folds ASCII letters only, so the result does not depend on the process locale as tolower would.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    // The size test also keeps the loop from indexing past the end of b.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Accepts the characters HTTP allows in a token. An empty string is refused, so "application/" is
// not a media type, and neither is one with a space inside a part.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// "Application/Problem+JSON; charset=utf-8" is cut at the semicolon, split into Application and
// Problem+JSON, and accepted by its suffix regardless of case. "text/json" fails on the type.
// Parameters are ignored, so a charset is neither checked nor honoured.
bool is_json_media_type(std::string_view content_type) {
    // Without a semicolon find returns npos, and substr then takes the whole string.
    const std::string_view essence = trim(content_type.substr(0, content_type.find(';')));
    const auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view type = essence.substr(0, slash);
    const std::string_view subtype = essence.substr(slash + 1);
    if (!is_token(type) || !is_token(subtype) || !iequals(type, "application")) return false;
    if (iequals(subtype, "json")) return true;
    // Something must precede the suffix: "+json" alone is 5 characters long and is refused. The
    // size test also keeps the subtraction from wrapping below zero.
    return subtype.size() > 5 && iequals(subtype.substr(subtype.size() - 5), "+json");
}

RequestHandler::RequestHandler(std::shared_ptr<Bus> bus, std::shared_ptr<const common::utils::Clock> clock,
                               std::function<bool()> writer_stopped)
    : bus_(std::move(bus)), clock_(std::move(clock)), writer_stopped_(std::move(writer_stopped)) {}

// The order of the tests fixes which answer wins when several apply: unknown path, wrong method,
// stopped writer, media type, then length. A GET to an unknown path is thus 404, not 405. It needs
// only the head, so a refused request costs no body read.
std::variant<Route, HttpAnswer> RequestHandler::check_head(std::string_view method, std::string_view target,
                                                           std::optional<std::string_view> content_type,
                                                           std::optional<std::uint64_t> content_length) const {
    // The query string plays no part in routing. The rest must match exactly, so a trailing slash
    // or different case gives 404.
    const std::string_view path = target.substr(0, target.find('?'));
    Route route;
    if (path == "/v1/register_new_scan") route = Route::RegisterNewScan;
    else if (path == "/v1/accumulate_metadata") route = Route::AccumulateMetadata;
    else if (path == "/v1/report_scan_completed") route = Route::ReportScanCompleted;
    else return HttpAnswer{404, {}, {}, false};
    if (method != "POST") return HttpAnswer{405, {}, {}, true};
    // An empty callback counts as a running writer. Testing here turns agents away before they
    // send a body whose event would have no writer to store it.
    if (writer_stopped_ && writer_stopped_()) {
        return HttpAnswer{503, {},
                          Error::with_message(Error::Kind::ServerLogicError, "The `agent_writer` service isn't running").text(),
                          false};
    }
    if (!content_type || !is_json_media_type(*content_type))
        return text_answer(415, "Expected request with `Content-Type: application/json`");
    // A length equal to the limit passes. A request that declares none, such as a chunked one,
    // passes too and is measured by the session while the body arrives.
    if (content_length && *content_length > BODY_LIMIT) return body_too_large();
    return route;
}

// Shared by the check of the declared length and the session's check of the bytes received, so
// both give the same answer.
HttpAnswer RequestHandler::body_too_large() {
    return text_answer(413, "Failed to buffer the request body: length limit exceeded");
}

HttpAnswer RequestHandler::body_unreadable(std::string_view reason) {
    return text_answer(400, "Failed to buffer the request body: " + std::string(reason));
}

// The body is taken by value because the route handlers only view it: this frame owns the text and
// stays alive while they are awaited. The last route is handled after the switch, so the function
// returns an answer on every path.
boost::asio::awaitable<HttpAnswer> RequestHandler::handle(Route route, std::string body) const {
    switch (route) {
        case Route::RegisterNewScan: {
            auto a = co_await register_new_scan(body);
            co_return a;
        }
        case Route::AccumulateMetadata: {
            auto a = co_await accumulate_metadata(body);
            co_return a;
        }
        case Route::ReportScanCompleted: break;
    }
    auto a = co_await report_scan_completed(body);
    co_return a;
}

boost::asio::awaitable<HttpAnswer> RequestHandler::register_new_scan(std::string_view body) const {
    auto read = read_body<RegisteringRequest>(body);
    if (auto* refused = std::get_if<HttpAnswer>(&read)) co_return std::move(*refused);
    auto& request = std::get<RegisteringRequest>(read);
    auto& read_host = request.agent_host_info;
    fs_scan_models::host_info::HostInfo host{std::move(read_host.id.text), std::move(read_host.hostname),
                                             std::move(read_host.ips), std::move(read_host.os_string)};
    // The permit is made here, not by the agent, and is the id later requests must quote. It
    // reaches the agent only if the bus accepts the registration; otherwise it appears just in the
    // error text.
    const auto permit = common::text::Uuid::new_v4();
    AR::AgentScanStartedEvent started{permit, request.agent_group_id, std::move(host),
                                      fs_accumulator_data_models::UtcTime::from_sys_time(clock_->now())};
    auto registered = co_await bus_->register_new_scan(std::move(started));
    if (!registered)
        co_return error_answer(Error::event_bus("Couldn't register new scan id: " + permit.to_string(),
                                                std::move(registered).error()));
    co_return json_answer(json::to_json(api::RegisterNewScanResponse{permit}));
}

boost::asio::awaitable<HttpAnswer> RequestHandler::accumulate_metadata(std::string_view body) const {
    auto read = read_body<api::AccumulateMetadataRequest>(body);
    if (auto* refused = std::get_if<HttpAnswer>(&read)) co_return std::move(*refused);
    auto& request = std::get<api::AccumulateMetadataRequest>(read);
    // Copied out so that the error text below can still name the scan after the event has been
    // moved into the bus.
    const auto permit = request.scan_permit;
    // The time is when the server handled the request, not when the agent scanned the object.
    AR::ScannedObjectEvent event{permit, std::move(request.scanned_object),
                                 fs_accumulator_data_models::UtcTime::from_sys_time(clock_->now())};
    auto sent = co_await bus_->register_scanned_object(std::move(event));
    if (!sent)
        co_return error_answer(Error::event_bus("Couldn't register a scanned object for scan id: " + permit.to_string(),
                                                std::move(sent).error()));
    // There is nothing to return, but the body is still valid JSON for a client that parses it.
    co_return json_answer("null");
}

boost::asio::awaitable<HttpAnswer> RequestHandler::report_scan_completed(std::string_view body) const {
    auto read = read_body<api::ReportScanCompletedRequest>(body);
    if (auto* refused = std::get_if<HttpAnswer>(&read)) co_return std::move(*refused);
    const auto permit = std::get<api::ReportScanCompletedRequest>(read).scan_permit;
    AR::AgentScanCompletedEvent event{permit, fs_accumulator_data_models::UtcTime::from_sys_time(clock_->now())};
    // The event carries just the permit and the time; whether that permit belongs to a known scan
    // is not checked in this handler.
    auto sent = co_await bus_->report_scan_completed(std::move(event));
    if (!sent)
        co_return error_answer(
            Error::event_bus("Couldn't report scan id " + permit.to_string() + " as completed", std::move(sent).error()));
    co_return json_answer("null");
}

}  // namespace fs_accumulator_server_lib::server
