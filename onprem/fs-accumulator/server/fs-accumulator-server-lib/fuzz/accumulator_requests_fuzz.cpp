// The agents' API as the transports hand requests to it: a head (method,
// target, media type, declared length) judged before any body byte, then a
// body of at most the limit, against a real bus. The first bytes choose the
// head, the rest is the body; "@P" in a body stands for a permit registered
// first, so the calls on a live scan are reached too.
//
// Checked: every answer has one of the API's statuses with its documented
// shape and UTF-8 text; a declared length over the limit is refused before
// the body; a registration answered 200 queued exactly that permit's start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "common/json/json.hpp"
#include "common/runtime/block_on.hpp"
#include "common/text/utf8.hpp"
#include "common/utils/clock.hpp"
#include "fs_accumulator_api_models/api.hpp"
#include "fs_accumulator_server_lib/agent_accumulator.hpp"
#include "fs_accumulator_server_lib/server/handlers.hpp"

namespace {

namespace asio = boost::asio;
namespace srv = fs_accumulator_server_lib::server;
using Bus = fs_accumulator_server_lib::AgentEventBus;

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::string_view kMethods[] = {"POST", "GET", "post", "PUT", ""};
constexpr std::string_view kTargets[] = {"/v1/register_new_scan", "/v1/accumulate_metadata", "/v1/report_scan_completed",
                                         "/v1/accumulate_metadata?x=1", "/v1/register_new_scan/", "/", "", "/v1/other"};
constexpr std::string_view kTypes[] = {"application/json", "application/problem+JSON; charset=utf-8", "text/plain",
                                       "application/json-seq", " application/json ", "application/"};

const std::string kRegistration =
    R"({"agent_group_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","agent_host_info":{"id":"f","hostname":"f","ips":[],"os_string":"o"}})";

std::string with_permit(std::string body, const std::string& permit) {
    for (std::size_t at = body.find("@P"); at != std::string::npos; at = body.find("@P", at + permit.size()))
        body.replace(at, 2, permit);
    return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view method = kMethods[data[1] % std::size(kMethods)];
    const std::string_view target = kTargets[data[2] % std::size(kTargets)];
    std::optional<std::string_view> type;
    if (flags & 1) type = kTypes[data[3] % std::size(kTypes)];
    std::string body(reinterpret_cast<const char*>(data + 4), size - 4);

    asio::io_context ctx;
    auto bus = Bus::create(ctx.get_executor());
    const bool stopped = (flags & 2) != 0 && (flags & 4) != 0;
    srv::RequestHandler handler(bus, std::make_shared<common::utils::SystemClock>(), [stopped] { return stopped; });

    if (flags & 8) {
        auto registered = common::runtime::run_until_complete(ctx, handler.handle(srv::Route::RegisterNewScan, kRegistration));
        check(registered.status == 200);
        auto response = common::json::read_plain<fs_accumulator_api_models::api::RegisterNewScanResponse>(registered.body);
        check(response.has_value());
        body = with_permit(std::move(body), response->scan_permit.to_string());
    }
    std::optional<std::uint64_t> length;
    switch ((flags >> 4) & 3) {
        case 1: length = body.size(); break;
        case 2: length = srv::BODY_LIMIT + 1 + (flags >> 6); break;
        case 3: length = srv::BODY_LIMIT; break;
        default: break;
    }

    auto head = handler.check_head(method, target, type, length);
    srv::HttpAnswer answer;
    bool from_head = false;
    if (auto* refused = std::get_if<srv::HttpAnswer>(&head)) {
        answer = *refused;
        from_head = true;
    } else {
        // The transports refuse a longer body before it reaches the handler.
        if (body.size() > srv::BODY_LIMIT) return 0;
        check(method == "POST" && type && srv::is_json_media_type(*type) && !stopped);
        check(!length || *length <= srv::BODY_LIMIT);
        answer = common::runtime::run_until_complete(ctx, handler.handle(std::get<srv::Route>(head), body));
    }

    check(common::text::is_valid_utf8(answer.body));
    check(answer.allow_post == (answer.status == 405));
    const std::string_view path = target.substr(0, target.find('?'));
    switch (answer.status) {
        case 404: check(from_head && answer.body.empty()); break;
        case 405: check(from_head && method != "POST"); break;
        case 503: check(from_head && stopped); break;
        case 415: check(from_head && (!type || !srv::is_json_media_type(*type))); break;
        case 413: check(from_head && length && *length > srv::BODY_LIMIT); break;
        case 400:
            check(!from_head);
            check(answer.body.starts_with("Failed to parse the request body as JSON: ") ||
                  answer.body.starts_with("EventBusError { message: "));
            break;
        case 422:
            check(!from_head && answer.body.starts_with("Failed to deserialize the JSON body into the target type: "));
            break;
        case 200:
            check(!from_head && answer.content_type == "application/json");
            if (path == "/v1/register_new_scan") {
                auto response = common::json::read_plain<fs_accumulator_api_models::api::RegisterNewScanResponse>(answer.body);
                check(response.has_value());
                check(common::json::to_json(*response) == answer.body);
                // Its start is queued, after the one registered first.
                auto scans = bus->consume_scans();
                if (flags & 8) check(scans->try_next().has_value());
                auto queued = scans->try_next();
                check(queued && *queued && **queued && (***queued).scan_id == response->scan_permit);
            } else {
                check(answer.body == "null");
            }
            break;
        default: check(false);
    }
    return 0;
}
