#pragma once
// A filesystem agent for tests: calls the accumulator's API over HTTP/1.1
// (one kept-alive connection) or HTTP/2 with prior knowledge (many streams on
// one connection), with or without mutual TLS. Scripted agents register a
// scan, send objects and complete it, recording every call and every object
// the accumulator accepted; raw modes send exact bytes for abuse tests.
//
//   fs_agent::Endpoint at{.port = port, .ca_file = ca, .cert_file = cert, .key_file = key};
//   auto client = fs_agent::connect(at, fs_agent::Protocol::http1);
//   fs_agent::Agent agent(*client, fs_agent::host_json("web01"));
//   agent.run_scan(100, 1024);            // register, 100 objects of ~1 KiB, complete
//   agent.calls();                          // status, body, latency of each call
//
// Every wait is bounded by Endpoint::timeout; a call that gets no answer has
// status 0 and the transport's error text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs_agent {

enum class Protocol { http1, h2 };

struct Endpoint {
    std::string host = "127.0.0.1";  // or "::1"
    std::uint16_t port = 0;
    bool tls = true;
    std::string ca_file{};    // trust for the server's certificate (empty: not verified)
    std::string cert_file{};  // client chain (empty: no client certificate)
    std::string key_file{};
    std::chrono::milliseconds timeout{30'000};
};

struct Request {
    std::string path;
    std::string body{};
    std::optional<std::string> content_type = "application/json";
    std::string method = "POST";
    // Chunked transfer instead of Content-Length (HTTP/1.1 only).
    bool chunked = false;
    // "Expect: 100-continue": the body goes only after a 100 (HTTP/1.1 only).
    bool expect_continue = false;
};

struct Reply {
    int status = 0;  // 0: no answer
    std::string body;
    std::optional<std::string> content_type;
    std::optional<std::string> allow;
    std::string error;  // what went wrong when status is 0
    std::chrono::nanoseconds latency{};
};

class Client {
public:
    virtual ~Client() = default;
    virtual Reply call(const Request& request) = 0;
    // Several requests at once (HTTP/2: one stream each, all in flight
    // together; HTTP/1.1: one after another). Replies in request order.
    virtual std::vector<Reply> calls(const std::vector<Request>& requests) = 0;
    // Connections opened so far (a closed HTTP/1.1 connection is reopened).
    virtual std::size_t connections() const = 0;
};

std::unique_ptr<Client> connect(const Endpoint& endpoint, Protocol protocol);

// {"id":ID,"hostname":HOSTNAME,"ips":["10.0.0.1"],"os_string":"Linux"}
std::string host_json(const std::string& id, const std::string& hostname = {});
// A filesystem object whose JSON text (as sent in "scanned_object") is about
// `size` bytes; `index` makes it unique and is found again in its file path.
std::string object_json(std::size_t index, std::size_t size);

struct CallRecord {
    std::string path;
    Reply reply;
};

class Agent {
public:
    Agent(Client& client, std::string host_info_json, std::string group_id = "6f9619ff-8b86-d011-b42d-00c04fc964ff");

    // The permit, or nullopt when refused.
    std::optional<std::string> register_scan();
    Reply accumulate(const std::string& permit, const std::string& object);
    Reply complete(const std::string& permit);
    // Registers, sends `objects` objects of about `size` bytes (`per_batch`
    // at a time: HTTP/2 streams in flight together) and completes unless told
    // not to. False when a call failed.
    bool run_scan(std::size_t objects, std::size_t size, bool complete_it = true, std::size_t per_batch = 1);

    const std::vector<CallRecord>& calls() const { return calls_; }
    // Objects answered 200, in the order sent, for the current permit.
    const std::vector<std::string>& accepted() const { return accepted_; }
    const std::string& permit() const { return permit_; }

private:
    Reply record(const Request& request, Reply reply);

    Client& client_;
    std::string host_;
    std::string group_;
    std::string permit_;
    std::vector<CallRecord> calls_;
    std::vector<std::string> accepted_;
    std::size_t next_object_ = 0;
};

// Raw bytes over a fresh connection (TLS when the endpoint says so).
struct RawExchange {
    std::string send{};             // written at once after the handshake
    std::string trickle{};          // then written one byte per `drip`
    std::chrono::milliseconds drip{0};
    bool handshake = true;          // false: TLS endpoints get no handshake either (silent TCP)
    // Stop reading after this long without the server closing.
    std::chrono::milliseconds wait{5'000};
    // A slow reader: at most `read_chunk` bytes per `read_drip` (0: as fast as
    // they come), through a receive buffer of `receive_buffer` bytes (0: the
    // system's).
    std::size_t read_chunk = 0;
    std::chrono::milliseconds read_drip{0};
    int receive_buffer = 0;
};

struct RawResult {
    bool handshake_ok = false;
    std::string received;
    bool closed_by_server = false;  // end of stream or reset before `wait` ran out
    std::size_t trickled = 0;       // trickle bytes written before the server closed
    std::string error;
    std::chrono::nanoseconds elapsed{};
};

RawResult raw_exchange(const Endpoint& endpoint, const RawExchange& exchange);

// Hand-made HTTP/2 frames for the raw modes (no HPACK compression: literal
// header fields without indexing).
namespace h2frames {
inline constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
std::string settings();
// SETTINGS with SETTINGS_INITIAL_WINDOW_SIZE.
std::string settings_window(std::uint32_t initial_window);
std::string headers(std::uint32_t stream, const std::vector<std::pair<std::string, std::string>>& fields,
                    bool end_stream, bool end_headers);
std::string continuation(std::uint32_t stream, std::string_view block, bool end_headers);
std::string rst_stream(std::uint32_t stream, std::uint32_t code = 8 /* CANCEL */);
std::string data(std::uint32_t stream, std::string_view payload, bool end_stream);
// The literal encoding of one header field.
std::string literal(std::string_view name, std::string_view value);
// A POST head to `path` for stream `stream`.
std::string post(std::uint32_t stream, std::string_view path, bool end_stream);
struct Frame {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t stream = 0;
    std::string payload;
};
// The whole frames in `received` (after the server's own preface-free start).
std::vector<Frame> frames(std::string_view received);
// The error codes of the GOAWAY frames in `received`, in order.
std::vector<std::uint32_t> goaway_codes(std::string_view received);
}  // namespace h2frames

}  // namespace fs_agent
