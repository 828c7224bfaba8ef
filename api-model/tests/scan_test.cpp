/*
 * Checks how a Scan and the list response around it are read from JSON, including aliases,
 * optional members, the array form and error messages. The scan helper builds a valid object that
 * cases extend or alter, and read_both reads it directly from text and again from a parsed value.
 * Both routes must agree on success or failure; the tests then inspect what the direct route
 * returned.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvesta_api_model/scans/get_all_scans_response.hpp"

namespace {

using tarvesta_api_model::generated::Scan;
using tarvesta_api_model::scans::GetAllScansResponse;
using tarvesta_models::scan_inventory::ScanStatus;

// The platform's reply is read from its text; an empty body from a buffered null.
template <class T>
common::Result<T, std::string> read_both(const std::string& text) {
    auto plain = common::json::read_plain<T>(text);
    auto value = common::json::parse_value(text);
    // Text that is not valid JSON gives no value to read from, so then the direct route alone is
    // tested.
    if (value) {
        auto buffered = common::json::read_buffered<T>(*value);
        // Compares only whether each route succeeded, not the values or messages.
        EXPECT_EQ(plain.has_value(), buffered.has_value()) << text;
    }
    if (!plain) return common::make_unexpected(plain.error().text());
    return std::move(plain).value();
}

// Builds a scan with its required members. extra_members goes in right before the closing brace
// and so must begin with a comma; connection_key renames the connection member to exercise its
// alias.
std::string scan(const std::string& extra_members = "", const std::string& connection_key = "connection_id") {
    // The ids are deliberately spelled in different ways: upper case for acct_id, no hyphens for
    // the connection and braces for group_id. ReadsEveryMember expects all of them back in lower
    // case with hyphens.
    return R"({"acct_id":"8A1F6C2E-5B7D-4C3E-9F0A-1B2C3D4E5F60",")" + connection_key +
           R"(":"2f1c7a6e3b4d4e5f8a9b0c1d2e3f4a5b","created_at":"20240131T235959Z",)"
           R"("group_id":"{4b3c2d1e-0f9a-4b8c-8d7e-6f5a4b3c2d1e}","last_updated_at":"20240201T000000Z",)"
           R"("scan_id":"c232ab00-9414-11ec-b3c8-9f6bdeced846","scan_status":"pending")" +
           extra_members + "}";
}

TEST(Scan, ReadsEveryMember) {
    auto s = read_both<Scan>(scan(R"(,"ended_at":"20240202T000000Z","scan_errors":["a","b"])"));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->acct_id.to_string(), "8a1f6c2e-5b7d-4c3e-9f0a-1b2c3d4e5f60");
    EXPECT_EQ(s->connection_id.to_string(), "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
    // Seconds since 1970 for 20240131T235959Z.
    EXPECT_EQ(s->created_at.seconds(), 1'706'745'599u);
    ASSERT_TRUE(s->ended_at);
    EXPECT_EQ(s->ended_at->to_iso8601(), "20240202T000000Z");
    EXPECT_EQ(s->group_id.to_string(), "4b3c2d1e-0f9a-4b8c-8d7e-6f5a4b3c2d1e");
    EXPECT_EQ(s->last_updated_at.to_iso8601(), "20240201T000000Z");
    EXPECT_EQ(s->scan_errors, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s->scan_id.to_string(), "c232ab00-9414-11ec-b3c8-9f6bdeced846");
    EXPECT_EQ(s->scan_status, ScanStatus::Pending);
}

// A missing ended_at and a null one read the same, and members that are not known are skipped
// whatever their value.
TEST(Scan, OptionalMembersAliasesAndUnknownMembers) {
    struct Case {
        const char* name;
        std::string json;
    };
    const std::vector<Case> cases = {
        {"no ended_at, no scan_errors", scan()},
        {"ended_at null", scan(R"(,"ended_at":null)")},
        {"connection under its alias", scan("", "cloud_connection_id")},
        {"unknown members of any value", scan(R"(,"extra":{"deep":[1,2,{"x":null}]},"other":-1.5e3)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = read_both<Scan>(c.json);
        ASSERT_TRUE(s) << s.error();
        EXPECT_FALSE(s->ended_at);
        EXPECT_TRUE(s->scan_errors.empty());
        EXPECT_EQ(s->connection_id.to_string(), "2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
    }
}

TEST(Scan, RefusesBadMembers) {
    struct Case {
        const char* name;
        std::string json;
        std::string error_prefix;
    };
    // Some cases edit the valid text by offset. "pending" lies before the extra members, so its
    // position in scan() also holds for the longer text. Replacing 18 characters from c232ab00
    // changes 11ec to 41ec, turning a version 1 UUID into version 4. The capitalised status fails
    // at column 26, its closing quote, before the missing members are reported.
    const std::vector<Case> cases = {
        {"both connection names", scan(R"(,"cloud_connection_id":"2f1c7a6e3b4d4e5f8a9b0c1d2e3f4a5b")"),
         "duplicate field `connection_id`"},
        {"scan_errors null", scan(R"(,"scan_errors":null)"), "invalid type: null, expected a sequence"},
        {"capitalised status", R"({"scan_status":"Completed"})", "Matching variant not found at line 1 column 26"},
        {"unknown status", scan(R"(,"x":0)").replace(scan().find("pending"), 7, "done"), "Matching variant not found"},
        {"version-4 scan id",
         scan().replace(scan().find("c232ab00-9414-11ec"), 18, "c232ab00-9414-41ec"),
         "input UUID has version 4, expected version 1"},
        {"missing scan_id first in declaration order after group_id",
         R"({"acct_id":"8a1f6c2e-5b7d-4c3e-9f0a-1b2c3d4e5f60"})", "missing field `connection_id`"},
        {"not an object", "17", "invalid type: integer `17`, expected struct Scan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = read_both<Scan>(c.json);
        ASSERT_FALSE(s);
        // rfind with position 0 can match only at the start, so this tests for a prefix without
        // searching the rest.
        EXPECT_EQ(s.error().rfind(c.error_prefix, 0), 0u) << s.error();
    }
}

// A scan can also be an array of its nine members by position. ended_at then needs a placeholder,
// here the null in fourth place.
TEST(Scan, ArrayForm) {
    // Holds the first six elements and ends in a comma, so each use below must add at least one
    // more.
    const std::string head = R"(["8a1f6c2e-5b7d-4c3e-9f0a-1b2c3d4e5f60","2f1c7a6e-3b4d-4e5f-8a9b-0c1d2e3f4a5b",)"
                             R"("20240131T235959Z",null,"4b3c2d1e-0f9a-4b8c-8d7e-6f5a4b3c2d1e","20240201T000000Z",)";
    auto full = read_both<Scan>(head + R"([],"c232ab00-9414-11ec-b3c8-9f6bdeced846","completed"])");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->scan_status, ScanStatus::Completed);

    // Six elements plus the empty scan_errors make the 7 in the message.
    auto short_array = read_both<Scan>(head + "[]]");
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().rfind("invalid length 7, expected struct Scan with 9 elements", 0), 0u)
        << short_array.error();

    // A tenth element is refused too, not ignored.
    auto long_array = read_both<Scan>(head + R"([],"c232ab00-9414-11ec-b3c8-9f6bdeced846","completed",1])");
    EXPECT_FALSE(long_array);
}

TEST(GetAllScansResponse, ItemsAreRequiredAndOneBadScanFailsTheList) {
    auto empty = read_both<GetAllScansResponse>(R"({"items":[]})");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->items.empty());

    auto two = read_both<GetAllScansResponse>("{\"items\":[" + scan() + "," + scan() + "]}");
    ASSERT_TRUE(two) << two.error();
    EXPECT_EQ(two->items.size(), 2u);

    struct Case {
        const char* name;
        std::string json;
        std::string error_prefix;
    };
    // In the bad-scan case a valid scan comes first, which shows that no partial list is returned.
    const std::vector<Case> cases = {
        {"empty object", "{}", "missing field `items` at line 1 column 2"},
        {"items null", R"({"items":null})", "invalid type: null, expected a sequence"},
        {"one bad scan", "{\"items\":[" + scan() + "," + scan(R"(,"scan_errors":null)") + "]}",
         "invalid type: null, expected a sequence"},
        {"null", "null", "invalid type: null, expected struct GetAllScansResponse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = read_both<GetAllScansResponse>(c.json);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
    }
    // The empty-body case: a buffered null.
    auto from_null = common::json::read_buffered<GetAllScansResponse>(common::json::Value::make_null());
    // A buffered value has no place in a text, so the message can be compared whole instead of by
    // its start.
    ASSERT_FALSE(from_null);
    EXPECT_EQ(from_null.error().message, "invalid type: null, expected struct GetAllScansResponse");
}

}  // namespace
