// The agents' API as one table of calls against a real bus, without sockets.
#include <gtest/gtest.h>

#include "fs_accumulator_server_lib/agent_accumulator.hpp"
#include "fs_accumulator_server_lib/server/handlers.hpp"
#include "support.hpp"

namespace {

using namespace accumulator_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace srv = fs_accumulator_server_lib::server;
using Bus = fs_accumulator_server_lib::AgentEventBus;

// Raw JSON text spliced unquoted into request bodies. The id and hostname are separate values, and
// the registration test reads the hostname back from the queued scan.
const std::string kHost = R"({"id":"web01","hostname":"web01.example","ips":["10.0.0.1"],"os_string":"Linux"})";
// The quotes are part of the value, so it can be appended straight after a key and its colon. It
// is 38 characters long, 36 for the UUID and 2 for the quotes, and the expected error columns
// below count on that.
const std::string kGroup = R"("6f9619ff-8b86-d011-b42d-00c04fc964ff")";
// The smallest accepted object these tests use: null size and permissions, and an empty metadata
// list. The outer key picks the object kind, and the table swaps in "Disk" to reach the
// unknown-variant answer.
const std::string kObject =
    R"({"Filesystem":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1},"metadata":{"multiple":[]}}})";

// One request as the handler sees it. The defaults describe a well-formed JSON POST, so a test
// names only what differs. Designated initialisers must follow the declaration order here, so
// moving a field breaks the calls below.
struct Call {
    std::string method = "POST";
    std::string path{};
    // An empty optional means that the header is absent, which is a different case from a header
    // with an empty value.
    std::optional<std::string> content_type = "application/json";
    std::string body{};
    // The declared body length, kept apart from the size of body. A case can therefore claim a
    // length over the limit without building such a body, and an unset value stands for a request
    // that declares none.
    std::optional<std::uint64_t> length{};
};

// Wires a RequestHandler to a real AgentEventBus, a fixed clock and a switchable writer state, on
// a runtime made anew for each test. A request goes through call(), and what it queued can then be
// read from the bus, so both the answer and its effect can be checked.
class Api : public ::testing::Test {
protected:
    void SetUp() override {
        rt = make_runtime();
        bus = Bus::create(rt->executor(), {.item_timeout = 5s});
        // The clock stands at 1,700,000,000 seconds after the Unix epoch, which is
        // 2023-11-14T22:13:20Z. The registration test expects exactly that text as the start time.
        clock = std::make_shared<common::utils::FakeClock>(
            std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
        // The lambda reads writer_stopped through this at the time it is called, so a test can
        // change the flag after SetUp and the same handler sees the new value.
        handler = std::make_unique<srv::RequestHandler>(bus, clock, [this] { return writer_stopped; });
    }
    // Runs the two stages in the order the handler needs: check_head looks at method, path, media
    // type and declared length without the body, and gives either a finished answer or a Route.
    // Only a Route goes on to handle, together with the body.
    srv::HttpAnswer call(const Call& c) {
        std::optional<std::string_view> type;
        // The view points into the optional held by c. It stays valid because block_on below
        // finishes before call returns.
        if (c.content_type) type = *c.content_type;
        auto head = handler->check_head(c.method, c.path, type, c.length);
        // An answer from the head ends the call here, so the body never reaches the handler. The
        // 404, 405, 415 and 503 cases rely on this split.
        if (auto* answer = std::get_if<srv::HttpAnswer>(&head)) return *answer;
        return rt->block_on(handler->handle(std::get<srv::Route>(head), c.body));
    }
    // Registers a scan and gives its permit.
    std::string register_scan() {
        auto a = call({.path = "/v1/register_new_scan", .body = "{\"agent_group_id\":" + kGroup + ",\"agent_host_info\":" + kHost + "}"});
        EXPECT_EQ(a.status, 200u) << a.body;
        // The fixed text is 18 characters and a hyphenated UUID is 36, so the body must be 54.
        // This also rules out further members or white space, which the substr below could not
        // cope with.
        EXPECT_EQ(a.body.size(), std::string(R"({"scan_permit":""})").size() + 36) << a.body;
        // The permit starts at offset 16, just after the opening brace, the 13-character quoted
        // key, the colon and the opening quote.
        return a.body.substr(16, 36);
    }

    // Declared first so that it is destroyed last: the handler, the clock and the bus go before
    // the runtime whose executor the bus was created with.
    std::unique_ptr<common::runtime::Runtime> rt;
    std::shared_ptr<Bus> bus;
    std::shared_ptr<common::utils::FakeClock> clock;
    std::unique_ptr<srv::RequestHandler> handler;
    bool writer_stopped = false;
};

TEST_F(Api, RegistrationGivesAFreshPermitEachTimeAndQueuesTheStart) {
    const std::string first = register_scan();
    const std::string second = register_scan();
    EXPECT_NE(first, second);
    auto permit = common::text::Uuid::parse(first);
    ASSERT_TRUE(permit);
    // Version 4 is the random kind of UUID, so a permit does not follow a counter or the clock.
    EXPECT_EQ(permit->version(), 4u);
    EXPECT_EQ(permit->to_string(), first);  // lower case, hyphenated
    // The bus is a parameter and not a capture, so the coroutine frame owns its own shared
    // pointer.
    auto started = rt->block_on([](std::shared_ptr<Bus> bus) -> asio::awaitable<std::string> {
        auto scans = bus->consume_scans();
        // Scans come out in the order they were registered, so the first item must belong to the
        // first permit. The second scan is left in the queue.
        auto item = co_await scans->next();
        // Two levels have to be tested before the scan is read: the result of next() itself, and
        // then the item inside it. Either one missing gives "none", which makes the comparison
        // below fail with a readable text.
        if (!item || !*item) co_return "none";
        co_return (*item)->scan_id.to_string() + " " + (*item)->agent_group_id.to_string() + " " +
            (*item)->agent_host_info.hostname + " " + (*item)->started_at.to_rfc3339();
    }(bus));
    EXPECT_EQ(started, first + " 6f9619ff-8b86-d011-b42d-00c04fc964ff web01.example 2023-11-14T22:13:20Z");
}

TEST_F(Api, CallsAndTheirAnswers) {
    const std::string permit = register_scan();
    // This second scan is reported complete before the table runs, so its permit is known to the
    // bus but takes no more objects. That state is distinct from a permit that was never issued,
    // and the two give different causes in their messages.
    const std::string done_permit = register_scan();
    const std::string reg = "/v1/register_new_scan", acc = "/v1/accumulate_metadata", rep = "/v1/report_scan_completed";
    const std::string good_register = "{\"agent_group_id\":" + kGroup + ",\"agent_host_info\":" + kHost + "}";
    const std::string good_object = "{\"scan_permit\":\"" + permit + "\",\"scanned_object\":" + kObject + "}";
    {
        auto done = call({.path = rep, .body = "{\"scan_permit\":\"" + done_permit + "\"}"});
        ASSERT_EQ(done.status, 200u) << done.body;
    }
    // A well-formed UUID that registration cannot hand out: its version digit is c, while issued
    // permits have 4. It therefore passes parsing and fails only at the bus.
    const std::string unknown = "a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8";
    const std::string plain = "text/plain; charset=utf-8";
    const std::string deser = "Failed to deserialize the JSON body into the target type: ";
    // An empty content_type expects an answer without one. An empty body is compared literally,
    // except with status 200, where it stands for a permit that cannot be known beforehand.
    struct Case {
        std::string name;
        Call call;
        unsigned status;
        std::string content_type;
        std::string body;
    };
    // The rows share one bus and run in order, and all objects that are accepted go to the same
    // open scan. Error columns count from 1 and name the last byte read. For "permit xyz" that is
    // 16 characters up to the opening quote, 3 for the value and 1 for the closing quote, so 20.
    // For the truncated body it is 16 + 36 = 52. Changing a key or a constant spliced in before
    // the error shifts these numbers.
    const std::vector<Case> cases = {
        {"object posted", {.path = acc, .body = good_object}, 200, "application/json", "null"},
        {"object posted, upper-case braced permit",
         {.path = acc, .body = "{\"scanned_object\":" + kObject + ",\"scan_permit\":\"{" + permit + "}\",\"x\":1}"},
         200, "application/json", "null"},
        {"suffix media type with parameters",
         {.path = acc, .content_type = "Application/Vnd.X+JSON ; charset=utf-8", .body = good_object}, 200,
         "application/json", "null"},
        {"unknown path", {.path = "/v1/other", .body = good_object}, 404, "", ""},
        {"query after the path", {.path = acc + "?a=1", .body = good_object}, 200, "application/json", "null"},
        {"GET", {.method = "GET", .path = acc}, 405, "", ""},
        {"no content type, valid JSON", {.path = acc, .content_type = std::nullopt, .body = good_object}, 415, plain,
         "Expected request with `Content-Type: application/json`"},
        {"text/json", {.path = acc, .content_type = "text/json", .body = good_object}, 415, plain,
         "Expected request with `Content-Type: application/json`"},
        {"application/jsonx", {.path = acc, .content_type = "application/jsonx", .body = good_object}, 415, plain,
         "Expected request with `Content-Type: application/json`"},
        {"declared length over the limit", {.path = acc, .body = good_object, .length = srv::BODY_LIMIT + 1}, 413, plain,
         "Failed to buffer the request body: length limit exceeded"},
        {"empty body", {.path = reg, .body = ""}, 400, plain,
         "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
        {"trailing text", {.path = reg, .body = good_register + " x"}, 400, plain,
         "Failed to parse the request body as JSON: trailing characters at line 1 column " +
             std::to_string(good_register.size() + 2)},
        {"truncated", {.path = rep, .body = "{\"scan_permit\":\"" + permit}, 400, plain,
         "Failed to parse the request body as JSON: EOF while parsing a string at line 1 column 52"},
        {"empty array", {.path = reg, .body = "[]"}, 422, plain,
         deser + "invalid length 0, expected struct RegisterNewScanRequest with 2 elements at line 1 column 2"},
        {"a string", {.path = rep, .body = "\"x\""}, 422, plain,
         deser + "invalid type: string \"x\", expected struct ReportScanCompletedRequest at line 1 column 3"},
        {"missing host", {.path = reg, .body = "{\"agent_group_id\":" + kGroup + "}"}, 422, plain,
         deser + "missing field `agent_host_info` at line 1 column 57"},
        {"permit xyz", {.path = acc, .body = "{\"scan_permit\":\"xyz\",\"scanned_object\":" + kObject + "}"}, 422, plain,
         deser + "scan_permit: UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `x` at 1 at line 1 column 20"},
        {"unknown object kind", {.path = acc, .body = "{\"scan_permit\":\"" + permit + "\",\"scanned_object\":{\"Disk\":{}}}"},
         422, plain,
         deser + "scanned_object: unknown variant `Disk`, expected `Filesystem` or `Network` at line 1 column 78"},
        {"host id ..",
         {.path = reg, .body = "{\"agent_group_id\":" + kGroup +
                               R"(,"agent_host_info":{"id":"..","hostname":"h","ips":[],"os_string":"o"}})"},
         422, plain,
         deser + "agent_host_info.id: invalid value: string \"..\", expected a host id usable as one file name (1 to 200 "
                 "bytes, not . or .., no / or NUL) at line 1 column 85"},
        // Refused where it stands, before the members after it are read.
        {"host id with a slash, later members missing",
         {.path = reg, .body = "{\"agent_group_id\":" + kGroup + ",\n\"agent_host_info\": {\"id\": \"a/b\"}}"}, 422, plain,
         deser + "agent_host_info.id: invalid value: string \"a/b\", expected a host id usable as one file name (1 to 200 "
                 "bytes, not . or .., no / or NUL) at line 2 column 31"},
        {"host id of 201 bytes",
         {.path = reg, .body = "{\"agent_host_info\":{\"id\":\"" + std::string(201, 'x') + "\"}}"}, 422, plain,
         deser + "agent_host_info.id: invalid value: string \"" + std::string(201, 'x') +
             "\", expected a host id usable as one file name (1 to 200 bytes, not . or .., no / or NUL) at line 1 column " +
             std::to_string(27 + 201)},
        {"host id of 200 bytes", {.path = reg, .body = "{\"agent_group_id\":" + kGroup + ",\"agent_host_info\":{\"id\":\"" +
                                                    std::string(200, 'x') + R"(","hostname":"h","ips":[],"os_string":"o"}})"},
         200, "application/json", ""},
        {"host id given twice", {.path = reg, .body = "{\"agent_group_id\":" + kGroup +
                                                   R"(,"agent_host_info":{"id":"a","id":"b","hostname":"h","ips":[],"os_string":"o"}})"},
         422, plain, deser + "agent_host_info: duplicate field `id` at line 1 column 89"},
        {"permit never issued", {.path = acc, .body = "{\"scan_permit\":\"" + unknown + "\",\"scanned_object\":" + kObject + "}"},
         400, "",
         "EventBusError { message: \"Couldn't register a scanned object for scan id: " + unknown +
             "\", cause: ScanIdDoesNotExist { message: \"`ChannelAgentEventBus`: Cannot register a scanned object for the "
             "unregistered scan ID `" + unknown + "`\" } }"},
        {"report never issued", {.path = rep, .body = "{\"scan_permit\":\"" + unknown + "\"}"}, 400, "",
         "EventBusError { message: \"Couldn't report scan id " + unknown +
             " as completed\", cause: ScanIdDoesNotExist { message: \"`ChannelAgentEventBus`: Cannot complete unregistered "
             "scan ID `" + unknown + "`\" } }"},
        {"object after the report",
         {.path = acc, .body = "{\"scan_permit\":\"" + done_permit + "\",\"scanned_object\":" + kObject + "}"}, 400, "",
         "EventBusError { message: \"Couldn't register a scanned object for scan id: " + done_permit +
             "\", cause: Storing { message: \"`ChannelAgentEventBus`: Error sending `object_info` through the bounded "
             "channel\", cause: SendError(..) } }"},
    };
    for (const auto& c : cases) {
        // Puts the row's name into each failure message, since the expectations below are the same
        // lines for every row.
        SCOPED_TRACE(c.name);
        const auto a = call(c.call);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.content_type, c.content_type);
        // A successful registration carries a fresh permit, so only the start of the body can be
        // compared. The 200-byte host id case comes this way, and it marks the accepted side of
        // the limit that the 201-byte case exceeds.
        if (c.status == 200 && c.body.empty()) {
            EXPECT_TRUE(a.body.starts_with("{\"scan_permit\":\"")) << a.body;
        } else {
            EXPECT_EQ(a.body, c.body);
        }
        // Checked in both directions: the flag must be set for 405 and unset for every other
        // status in the table.
        EXPECT_EQ(a.allow_post, c.status == 405);
    }
}

TEST_F(Api, AStoppedWriterRefusesCallsBeforeTheirBodies) {
    writer_stopped = true;
    for (const std::string path : {"/v1/register_new_scan", "/v1/accumulate_metadata", "/v1/report_scan_completed"}) {
        SCOPED_TRACE(path);
        // This call has two more defects, a missing content type (415 otherwise) and a body that
        // is not JSON (400 otherwise). Getting 503 shows that the writer's state is asked before
        // either of them.
        const auto a = call({.path = path, .content_type = std::nullopt, .body = "not read"});
        EXPECT_EQ(a.status, 503u);
        EXPECT_EQ(a.content_type, "");
        EXPECT_EQ(a.body, "ServerLogicError { message: \"The `agent_writer` service isn't running\" }");
    }
}

TEST(MediaType, JsonAndStructuredSuffixOnly) {
    // Letter case, parameters after the semicolon and white space around the whole value make no
    // difference. A subtype ending in +json counts as JSON as long as the top-level type is
    // application.
    for (const std::string ok : {"application/json", "APPLICATION/JSON", "application/json;charset=utf-8",
                                 " application/json ", "application/problem+json", "application/vnd.api+JSON; v=1"})
        EXPECT_TRUE(srv::is_json_media_type(ok)) << ok;
    // The near misses: a suffix with nothing before it, a missing type or subtype, json followed
    // by other text, +json under another top-level type, and spaces inside the value, which are
    // not trimmed as the outer ones are.
    for (const std::string bad : {"", "json", "text/json", "application/", "/json", "application/+json",
                                  "application/json-seq", "application/x-json", "multipart/form-data+json",
                                  "application /json", "application/js on"})
        EXPECT_FALSE(srv::is_json_media_type(bad)) << bad;
}

}  // namespace
