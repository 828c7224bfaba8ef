#pragma once
// The agents' API without I/O: a request's head decides its route or its
// refusal before any body byte is read; a body read whole becomes the
// answer, awaiting only the bus. Both HTTP versions share it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/utils/clock.hpp"
#include "fs_accumulator_data_models/agent_records.hpp"
#include "fs_accumulator_server_lib/event_bus/channel_agent_event_bus.hpp"

namespace fs_accumulator_server_lib::server {

// The largest request body that is read.
inline constexpr std::size_t BODY_LIMIT = 2'097'152;

struct HttpAnswer {
    unsigned status = 200;
    std::string content_type;  // empty: no Content-Type header
    std::string body;
    bool allow_post = false;   // "Allow: POST" (405)
};

enum class Route : std::uint8_t { RegisterNewScan, AccumulateMetadata, ReportScanCompleted };

// "application/json" or "application/...+json", with parameters, without
// regard to case.
bool is_json_media_type(std::string_view content_type);

class RequestHandler {
public:
    using Bus = event_bus::agent_event_bus::AgentEventBus<fs_accumulator_data_models::AgentRecords>;

    // `writer_stopped` tells when the writer has ended for good: new calls
    // are refused with 503 before their bodies are read.
    RequestHandler(std::shared_ptr<Bus> bus, std::shared_ptr<const common::utils::Clock> clock,
                   std::function<bool()> writer_stopped);

    // The route, or the answer to send without reading the body. A declared
    // length over the limit is refused here.
    std::variant<Route, HttpAnswer> check_head(std::string_view method, std::string_view target,
                                               std::optional<std::string_view> content_type,
                                               std::optional<std::uint64_t> content_length) const;

    // The answer to a whole body (at most BODY_LIMIT bytes).
    boost::asio::awaitable<HttpAnswer> handle(Route route, std::string body) const;

    // A body that grew over the limit while read.
    static HttpAnswer body_too_large();
    // A body that could not be read (broken chunking, ...).
    static HttpAnswer body_unreadable(std::string_view reason);

private:
    boost::asio::awaitable<HttpAnswer> register_new_scan(std::string_view body) const;
    boost::asio::awaitable<HttpAnswer> accumulate_metadata(std::string_view body) const;
    boost::asio::awaitable<HttpAnswer> report_scan_completed(std::string_view body) const;

    std::shared_ptr<Bus> bus_;
    std::shared_ptr<const common::utils::Clock> clock_;
    std::function<bool()> writer_stopped_;
};

}  // namespace fs_accumulator_server_lib::server
