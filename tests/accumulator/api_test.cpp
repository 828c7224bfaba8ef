// The agents' API over the wire, the same table for each way an agent can
// speak to the accumulator: HTTP/1.1 and HTTP/2 (prior knowledge), over
// mutual TLS and over plain HTTP.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace accumulator_tests {
namespace {

using fs_agent::Protocol;
using fs_agent::Reply;
using fs_agent::Request;

struct Way {
    const char* name;
    bool tls;
    Protocol protocol;
};

class Api : public ::testing::TestWithParam<Way> {};

const std::string kGroup = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
// Ends without a newline or trailing text, so it can be spliced into a request as the value of
// scanned_object.
const std::string kObject =
    R"({"Filesystem":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1},"metadata":{"multiple":[]}}})";
const std::string kPlain = "text/plain; charset=utf-8";
// Common start of the 422 bodies: JSON that parses but does not fit the request's type. Text that
// is not JSON at all gets 400 and another prefix.
const std::string kDeser = "Failed to deserialize the JSON body into the target type: ";

// Cuts the permit out by position: the opening {"scan_permit":" takes 16 characters, the UUID 36
// and the closing "} 2, which makes 54. A body of another length gives an empty string, and the
// status check does not stop the test.
std::string permit_of(const Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body << r.error;
    return r.body.size() == 54 ? r.body.substr(16, 36) : std::string();
}

TEST_P(Api, CallsAndTheirAnswers) {
    const Way way = GetParam();
    Accumulator acc(way.tls);
    auto client = fs_agent::connect(acc.endpoint(), way.protocol);
    const std::string reg = "/v1/register_new_scan", a = "/v1/accumulate_metadata", rep = "/v1/report_scan_completed";
    const std::string good_register =
        R"({"agent_group_id":")" + kGroup + R"(","agent_host_info":)" + fs_agent::host_json("web01") + "}";
    // Has to stay open through the object rows of the table, so the row that reports it stands
    // after them.
    const std::string permit = permit_of(client->call({reg, good_register}));
    const std::string done = permit_of(client->call({reg, good_register}));
    // Registering the same host twice must give two scans. If both calls failed, both permits
    // would be empty and equal, so this also stops the test before it goes on with useless values.
    ASSERT_NE(permit, done);
    ASSERT_EQ(client->call({rep, R"({"scan_permit":")" + done + R"("})"}).status, 200);
    const std::string good_object = R"({"scan_permit":")" + permit + R"(","scanned_object":)" + kObject + "}";
    const std::string unknown = "a1a2a3a4-b1b2-41c2-81d2-d3d4d5d6d7d8";
    // The largest body that is read, and one byte more.
    std::string largest = good_object;
    // Pads with spaces just before the closing brace, where JSON allows whitespace, so the body
    // stays valid and is exactly 2,097,152 bytes long. One more space below makes 2,097,153, so
    // the two rows differ in nothing but size.
    largest.insert(largest.size() - 1, std::string(2'097'152 - largest.size(), ' '));
    std::string too_large = largest;
    too_large.insert(too_large.size() - 1, " ");

    struct Case {
        std::string name;
        Request request;
        int status;
        // Empty means the answer must carry no Content-Type header, as with 404, 405 and the event
        // bus errors.
        std::optional<std::string> content_type;
        std::string body;
    };
    // Columns count from 1 and point at the last character read. For the permit "xyz", the opening
    // takes 16 characters, the value 3 and its closing quote 1, giving column 20. Without
    // agent_host_info the whole object is read first: 19 characters up to the UUID, 36 for it and
    // 2 to close, giving 57. Changing a literal in a row means counting again.
    std::vector<Case> cases = {
        {"object posted", {a, good_object}, 200, "application/json", "null"},
        {"2,097,152 bytes are read", {a, largest}, 200, "application/json", "null"},
        {"one byte more is refused", {a, too_large, "application/json", "POST", false, true}, 413, kPlain,
         "Failed to buffer the request body: length limit exceeded"},
        {"application/vnd.x+json", {a, good_object, "application/vnd.x+json"}, 200, "application/json", "null"},
        {"no content type, valid JSON", {a, good_object, std::nullopt}, 415, kPlain,
         "Expected request with `Content-Type: application/json`"},
        {"text/json", {a, good_object, "text/json"}, 415, kPlain,
         "Expected request with `Content-Type: application/json`"},
        {"unknown path", {"/v1/other", good_object}, 404, std::nullopt, ""},
        {"GET", {a, "", "application/json", "GET"}, 405, std::nullopt, ""},
        {"empty body", {reg, ""}, 400, kPlain,
         "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
        {"trailing text", {reg, good_register + " x"}, 400, kPlain,
         "Failed to parse the request body as JSON: trailing characters at line 1 column " +
             std::to_string(good_register.size() + 2)},
        {"[]", {reg, "[]"}, 422, kPlain,
         kDeser + "invalid length 0, expected struct RegisterNewScanRequest with 2 elements at line 1 column 2"},
        {"a string", {rep, "\"x\""}, 422, kPlain,
         kDeser + "invalid type: string \"x\", expected struct ReportScanCompletedRequest at line 1 column 3"},
        {"missing agent_host_info: no path", {reg, R"({"agent_group_id":")" + kGroup + "\"}"}, 422, kPlain,
         kDeser + "missing field `agent_host_info` at line 1 column 57"},
        {"permit xyz: with its path", {a, R"({"scan_permit":"xyz","scanned_object":)" + kObject + "}"}, 422, kPlain,
         kDeser + "scan_permit: UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
                  "followed by [0-9a-fA-F-], found `x` at 1 at line 1 column 20"},
        {"unknown permit", {a, R"({"scan_permit":")" + unknown + R"(","scanned_object":)" + kObject + "}"}, 400,
         std::nullopt,
         "EventBusError { message: \"Couldn't register a scanned object for scan id: " + unknown +
             "\", cause: ScanIdDoesNotExist { message: \"`ChannelAgentEventBus`: Cannot register a scanned object for "
             "the unregistered scan ID `" + unknown + "`\" } }"},
        {"host id ..",
         {reg, R"({"agent_group_id":")" + kGroup + R"(","agent_host_info":{"id":"..","hostname":"h","ips":[],"os_string":"o"}})"},
         422, kPlain,
         kDeser + "agent_host_info.id: invalid value: string \"..\", expected a host id usable as one file name (1 to "
                  "200 bytes, not . or .., no / or NUL) at line 1 column 85"},
        {"report", {rep, R"({"scan_permit":")" + permit + R"("})"}, 200, "application/json", "null"},
    };
    // HTTP/2 has no chunked transfer coding, so this row is for HTTP/1.1. Without a Content-Length
    // the limit can only be noticed while the body is being read. The permit has been reported by
    // then, but the size is refused before that could matter.
    if (way.protocol == Protocol::http1) {
        Request chunked{a, too_large};
        chunked.chunked = true;
        cases.push_back({"one byte more, chunked", chunked, 413, kPlain,
                         "Failed to buffer the request body: length limit exceeded"});
    }
    // The checks inside are not fatal, so a row that fails does not hide the results of the rows
    // after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = client->call(c.request);
        EXPECT_EQ(r.status, c.status) << r.error;
        EXPECT_EQ(r.content_type, c.content_type);
        EXPECT_EQ(r.body, c.body);
        if (c.status == 405) {
            EXPECT_EQ(r.allow, "POST");
        }
    }
    // A call after the report: the scan's queue is closed or gone.
    const Reply late = client->call({a, R"({"scan_permit":")" + done + R"(","scanned_object":)" + kObject + "}"});
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(late.content_type, std::nullopt);
    // Stops at "cause: " because what follows depends on whether the queue is merely closed or
    // already removed, and the test accepts both.
    EXPECT_TRUE(late.body.starts_with("EventBusError { message: \"Couldn't register a scanned object for scan id: " +
                                      done + "\", cause: "))
        << late.body;
}

// The last argument turns each way's name into the suffix of the test name, where googletest
// accepts letters, digits and underscores, so names need to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Ways, Api,
                         ::testing::Values(Way{"Http1OverMutualTls", true, Protocol::http1},
                                           Way{"H2OverMutualTls", true, Protocol::h2},
                                           Way{"Http1Plain", false, Protocol::http1},
                                           Way{"H2cPlain", false, Protocol::h2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace accumulator_tests
