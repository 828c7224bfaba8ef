#include <gtest/gtest.h>

#include "fs_accumulator_data_models/agent_records.hpp"
#include "fs_accumulator_server_lib/types.hpp"
#include "support.hpp"

namespace {

using namespace accumulator_test;
using model_types::time::UtcTime;
namespace repo = fs_accumulator_server_lib::repository::types;
namespace bus = fs_accumulator_server_lib::event_bus::types;
using ServerError = fs_accumulator_server_lib::types::Error;

// The fraction is written with no digits or with 3, 6 or 9, whichever is the shortest that loses
// nothing: 120,000,000 ns gives ".120", 1,000 ns gives ".000001" and 5 ns gives ".000000005".
TEST(UtcTimeText, ShortestExactFractionAndAnyOffset) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t nanos;
        std::string text;
    };
    // The rows include a time before 1970, where the seconds are negative, and the last second of
    // the year 9999, the end of four-digit years.
    const std::vector<Case> cases = {
        {0, 0, "1970-01-01T00:00:00Z"},
        {1'700'000'000, 120'000'000, "2023-11-14T22:13:20.120Z"},
        {1'700'000'000, 1'000, "2023-11-14T22:13:20.000001Z"},
        {1'700'000'000, 5, "2023-11-14T22:13:20.000000005Z"},
        {1, 999'999'000, "1970-01-01T00:00:01.999999Z"},
        {-1, 0, "1969-12-31T23:59:59Z"},
        {253'402'300'799, 0, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const UtcTime t(c.seconds, c.nanos);
        EXPECT_EQ(t.to_rfc3339(), c.text);
        // The text must also lead back to the same seconds and nanoseconds, so no precision is
        // lost on the way.
        auto back = UtcTime::parse_rfc3339(c.text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, t);
    }
    struct Offset {
        std::string text;
        std::string utc;
    };
    // The offset is subtracted to reach UTC: 01:30 at +02:00 is 23:30 on the day before, which is
    // 29 February in a leap year, and 23:30 at -01:30 is 01:00 on the next day. Lower-case "t" and
    // "z" and a space as separator are accepted. A tenth fraction digit is cut off, not rounded.
    const std::vector<Offset> offsets = {
        {"2024-03-01T01:30:00+02:00", "2024-02-29T23:30:00Z"},
        {"2024-02-29T23:30:00.5-01:30", "2024-03-01T01:00:00.500Z"},
        {"2024-01-01t00:00:00z", "2024-01-01T00:00:00Z"},
        {"2024-01-01 00:00:00.1234567891Z", "2024-01-01T00:00:00.123456789Z"},
    };
    for (const auto& o : offsets) {
        SCOPED_TRACE(o.text);
        auto t = UtcTime::parse_rfc3339(o.text);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->to_rfc3339(), o.utc);
    }
    // Refused are a day the month does not have, a missing offset, hour 24, a point without
    // digits, a date alone, an offset without a colon and plain junk.
    for (const std::string bad : {"2024-02-30T00:00:00Z", "2024-01-01T00:00:00", "2024-01-01T24:00:00Z",
                                  "2024-01-01T00:00:00.Z", "2024-01-01", "2024-01-01T00:00:00+0100", "x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(UtcTime::parse_rfc3339(bad));
    }
}

// The summary of a real agent record.
using AR = fs_accumulator_data_models::AgentRecords;

// With completed false, the three members about completion stay unset, while the first-seen time
// and the started count are set either way. That gives one sample for each form of the optional
// members.
AR::ScanInfo sample_info(bool completed) {
    AR::ScanInfo s;
    // The three ids are spelled in upper case, in braces and as a URN; all must come out in the
    // same lower-case hyphenated form. The parse results are used unchecked, so the literals have
    // to be valid.
    s.agent_group_id = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    s.agent_host_info = {"web01", "web01.example", {}, "Linux"};
    s.last_started_scan_id = *Uuid::parse("{67e55044-10b1-426f-9247-bb680e5fe0c8}");
    s.last_scan_started_at = UtcTime(1'700'000'000, 120'000'000);
    s.agent_first_seen_at = UtcTime(1'600'000'000, 0);
    s.started_scans_count = 2;
    if (completed) {
        s.last_completed_scan_id = *Uuid::parse("urn:uuid:a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8");
        // 100 s after the start, so 22:13:20 becomes 22:15:00, and the 5 ns force a nine-digit
        // fraction.
        s.last_scan_completed_at = UtcTime(1'700'000'100, 5);
        s.completed_scans_count = 1;
    }
    return s;
}

// Fixes the member order, the two-space indent, the empty list on one line and the absence of a
// final newline. A change to any of these alters the files that are stored on disk.
TEST(ScanInfoRecord, PrettyGoldenBytesAndRoundTrip) {
    const std::string with = fs_accumulator_data_models::datastore::to_pretty_json(sample_info(true));
    EXPECT_EQ(with,
              "{\n"
              "  \"agent_group_id\": \"6f9619ff-8b86-d011-b42d-00c04fc964ff\",\n"
              "  \"agent_host_info\": {\n"
              "    \"id\": \"web01\",\n"
              "    \"hostname\": \"web01.example\",\n"
              "    \"ips\": [],\n"
              "    \"os_string\": \"Linux\"\n"
              "  },\n"
              "  \"last_started_scan_id\": \"67e55044-10b1-426f-9247-bb680e5fe0c8\",\n"
              "  \"last_completed_scan_id\": \"a1a2a3a4-b1b2-c1c2-d1d2-d3d4d5d6d7d8\",\n"
              "  \"agent_first_seen_at\": \"2020-09-13T12:26:40Z\",\n"
              "  \"last_scan_started_at\": \"2023-11-14T22:13:20.120Z\",\n"
              "  \"last_scan_completed_at\": \"2023-11-14T22:15:00.000000005Z\",\n"
              "  \"started_scans_count\": 2,\n"
              "  \"completed_scans_count\": 1\n"
              "}");
    const std::string without = fs_accumulator_data_models::datastore::to_pretty_json(sample_info(false));
    // Unset members are written as null, not left out.
    EXPECT_NE(without.find("  \"last_completed_scan_id\": null,\n"), std::string::npos);
    EXPECT_NE(without.find("  \"last_scan_completed_at\": null,\n"), std::string::npos);
    // The closing brace in the pattern also shows that this member comes last.
    EXPECT_NE(without.find("  \"completed_scans_count\": null\n}"), std::string::npos);
    // Text read and written again must not change by a byte, for both the set and the unset form.
    for (const auto& text : {with, without}) {
        auto back = common::json::read_plain<AR::ScanInfo>(text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(fs_accumulator_data_models::datastore::to_pretty_json(*back), text);
    }
    // The debug form differs from JSON: ids and times stand without quotes, strings are quoted,
    // and optional members show as Some(..) or None.
    EXPECT_EQ(debug_string(sample_info(false)),
              "ScanInfo { agent_group_id: 6f9619ff-8b86-d011-b42d-00c04fc964ff, agent_host_info: HostInfo { id: \"web01\", "
              "hostname: \"web01.example\", ips: [], os_string: \"Linux\" }, last_started_scan_id: "
              "67e55044-10b1-426f-9247-bb680e5fe0c8, last_completed_scan_id: None, agent_first_seen_at: "
              "Some(2020-09-13T12:26:40Z), last_scan_started_at: 2023-11-14T22:13:20.120Z, last_scan_completed_at: None, "
              "started_scans_count: Some(2), completed_scans_count: None }");
}

TEST(ScanInfoRecord, ReadingRules) {
    const std::string host = R"({"id":"a","hostname":"b","ips":[],"os_string":"c"})";
    // One id serves as both group and scan, since only its form matters to these readings.
    const std::string g = "\"6f9619ff-8b86-d011-b42d-00c04fc964ff\"";
    // Optional members may be missing; unknown members are skipped.
    auto minimal = common::json::read_plain<R::ScanInfo>(
        "{\"agent_group_id\":" + g + ",\"agent_host_info\":" + host + ",\"last_started_scan_id\":" + g +
        ",\"last_scan_started_at\":\"2024-01-01T00:00:00+01:00\",\"extra\":[1,2]}");
    ASSERT_TRUE(minimal) << minimal.error().text();
    EXPECT_FALSE(minimal->started_scans_count);
    EXPECT_FALSE(minimal->agent_first_seen_at);
    // Midnight at +01:00 is 23:00 UTC on the day before, here also in the year before.
    EXPECT_EQ(minimal->last_scan_started_at.to_rfc3339(), "2023-12-31T23:00:00Z");

    // The start time is not optional: leaving it out is an error that names the member.
    auto missing = common::json::read_plain<R::ScanInfo>("{\"agent_group_id\":" + g + ",\"agent_host_info\":" + host +
                                                         ",\"last_started_scan_id\":" + g + "}");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `last_scan_started_at`");
    // An array is read as the members in order, so two elements fail for their number and not for
    // being an array.
    auto short_array = common::json::read_plain<R::ScanInfo>("[" + g + "," + host + "]");
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().message, "invalid length 2, expected struct ScanInfo with 9 elements");
    auto not_object = common::json::read_plain<R::ScanInfo>("\"x\"");
    ASSERT_FALSE(not_object);
    EXPECT_EQ(not_object.error().message, "invalid type: string \"x\", expected struct ScanInfo");
}

// An event is an object with one key, the variant's name, whose value holds the members. The good
// line here is exactly what the writer produces, so it serves both as input and as expected
// output.
TEST(ScanEventRecord, LineTable) {
    const std::string s = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    const std::string completed = "{\"AgentScanCompletedEvent\":{\"scan_id\":\"" + s + "\",\"completed_at\":\"2024-01-01T00:00:00Z\"}}";
    auto ok = common::json::read_plain<R::ScanEvent>(completed);
    ASSERT_TRUE(ok);
    // completion() yields a value for this variant, which is how a reader recognises the end of a
    // scan.
    ASSERT_TRUE(ok->completion());
    EXPECT_EQ(common::json::to_json(*ok), completed);
    // Upper-case ids are accepted, but are written back in lower case.
    auto upper = common::json::read_plain<R::ScanEvent>("{\"AgentScanCompletedEvent\":{\"scan_id\":\"" +
                                                        std::string("67E55044-10B1-426F-9247-BB680E5FE0C8") +
                                                        "\",\"completed_at\":\"2024-01-01T00:00:00Z\"}}");
    ASSERT_TRUE(upper);
    EXPECT_EQ(common::json::to_json(*upper), completed);

    struct Bad {
        std::string name;
        std::string line;
        std::string message;
    };
    // Each row fails for a different reason. Variant names are case-sensitive, a bare name carries
    // no members, and an array in place of the members must have them all: 2 for a completion, 3
    // for an object. A complete event followed by more text is refused as well.
    const std::vector<Bad> bad = {
        {"empty", "", "EOF while parsing a value"},
        {"lower-case variant", "{\"scannedObjectEvent\":{}}",
         "unknown variant `scannedObjectEvent`, expected `ScannedObjectEvent` or `AgentScanCompletedEvent`"},
        {"bare variant", "\"AgentScanCompletedEvent\"", "invalid type: unit variant, expected newtype variant"},
        {"short array", "{\"AgentScanCompletedEvent\":[\"" + s + "\"]}",
         "invalid length 1, expected struct AgentScanCompletedEvent with 2 elements"},
        {"short object array", "{\"ScannedObjectEvent\":[\"" + s + "\"]}",
         "invalid length 1, expected struct ScannedObjectEvent with 3 elements"},
        {"trailing text", completed + " x", "trailing characters"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        auto r = common::json::read_plain<R::ScanEvent>(b.line);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, b.message);
    }
    // White space around the value is allowed, in contrast to the trailing text above.
    auto crlf_ws = common::json::read_plain<R::ScanEvent>("  " + completed + " \t");
    EXPECT_TRUE(crlf_ws);
}

TEST(ErrorTexts, StructureFormsOfAllThreeEnumerations) {
    // Code 2 is ENOENT, and both the kind and the system's message come from it. Double quotes in
    // the message are escaped; single quotes are not.
    const auto missing = repo::Error::io(repo::Error::Kind::FsReading, "Error opening file '/d/a\"b' for reading as a Stream", 2);
    EXPECT_EQ(missing.text(),
              "FsReading { message: \"Error opening file '/d/a\\\"b' for reading as a Stream\", cause: Os { code: 2, "
              "kind: NotFound, message: \"No such file or directory\" } }");
    // Without an error code the cause takes the "Error { kind, message }" form in place of "Os".
    EXPECT_EQ(repo::Error::io_kind(repo::Error::Kind::FsReading, "m", "InvalidData", "stream did not contain valid UTF-8").text(),
              "FsReading { message: \"m\", cause: Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" } }");
    // The position is set by hand here to show that line and column follow the quoted message.
    common::json::ReadError json("missing field `id`");
    json.line = 3;
    json.column = 7;
    EXPECT_EQ(repo::Error::json(repo::Error::Kind::Deserializing, "d", json).text(),
              "Deserializing { message: \"d\", cause: Error(\"missing field `id`\", line: 3, column: 7) }");
    // An error without a cause leaves that part out, and a line break in the message is escaped,
    // so the text stays on one line.
    EXPECT_EQ(repo::Error::plain(repo::Error::Kind::ScanDidNotComplete, "x\ny").text(),
              "ScanDidNotComplete { message: \"x\\ny\" }");
    // The cause is printed as it is, without quotes. This error is used again below as the cause
    // of a server error.
    const bus::Error storing(bus::Error::Kind::Storing, "s", std::string(bus::Error::kSendErrorCause));
    EXPECT_EQ(storing.text(), "Storing { message: \"s\", cause: SendError(..) }");
    EXPECT_EQ(ServerError::with_message(ServerError::Kind::ServerLogicError, "The `agent_writer` service isn't running").text(),
              "ServerLogicError { message: \"The `agent_writer` service isn't running\" }");
    // A kind without members prints its name alone, with no braces.
    EXPECT_EQ(ServerError::invalid_scan_permit().text(), "InvalidScanPermit");
    EXPECT_EQ(ServerError::scan_already_registered(uuid(1)).text(),
              "ScanAlreadyRegistered { previous_scan_permit: " + uuid(1).to_string() + " }");
    // A nested error appears in its own full text, and its quotes are not escaped a second time.
    EXPECT_EQ(ServerError::event_bus("a \"quote\"", storing).text(),
              "EventBusError { message: \"a \\\"quote\\\"\", cause: Storing { message: \"s\", cause: SendError(..) } }");
    EXPECT_EQ(ServerError::repository("r", missing).text(), "RepositoryError { message: \"r\", cause: " + missing.text() + " }");
    // Relies on the kinds being numbered from 0 without gaps and on ScanTimedOut being the last. A
    // kind added after it needs a new upper bound to be covered.
    for (int k = 0; k <= static_cast<int>(bus::Error::Kind::ScanTimedOut); ++k) {
        const auto kind = static_cast<bus::Error::Kind>(k);
        EXPECT_EQ(bus::Error(kind, "m").text(), std::string(bus::Error::kind_name(kind)) + " { message: \"m\" }");
    }
    // The position in the list is the numeric value of the kind, so the names must follow the
    // order of the enumeration.
    const std::vector<std::string> repo_names = {"FsReading", "FsWriting", "CreatingDir", "Deserializing", "Serializing",
                                                 "QueryFailed", "StreamProducerTimedOut", "StreamConsumerTimedOut",
                                                 "ScanDidNotComplete"};
    for (std::size_t k = 0; k < repo_names.size(); ++k)
        EXPECT_EQ(repo::Error::kind_name(static_cast<repo::Error::Kind>(k)), repo_names[k]);
}

}  // namespace
