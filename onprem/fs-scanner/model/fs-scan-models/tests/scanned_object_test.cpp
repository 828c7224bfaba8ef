// Host, file and scanned-object records of filesystem agents.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "fs_scan_models/filesystem_scanned_object.hpp"
#include "fs_scan_models/host_info.hpp"
#include "route_support.hpp"

namespace {

namespace hi = fs_scan_models::host_info;
namespace so = fs_scan_models::filesystem_scanned_object;
using namespace vocabulary_test;

// A HostInfo is read from an object with its keys in any order, or from an array in the order id,
// hostname, ips, os_string, and is written as an object in that same order. A key it does not
// know, such as extra, is read past and is gone from the written form. All four fields are
// required, though the list of addresses may be empty, and an address keeps its text as given,
// zone suffix included. Rows whose expected text is not an error are also read back from that text
// by check_rows, so they must be exact compact JSON.
TEST(HostInfo, Table) {
    // Columns count from 1 and show where reading stopped. A repeated key fails at its own closing
    // quote, column 35, so repeating the same value does not help. A missing field is noticed at
    // the closing brace, column 41. The array of three fails at its closing bracket, column 12,
    // while the array of five fails at the surplus element, column 17. A fourth text is given
    // where the tracked route puts a path in front, such as ips[0]; an error about the outermost
    // value has no path, so both routes give the same text.
    check_rows<hi::HostInfo>({
        {"object", R"({"os_string":"Linux 6.1","ips":["10.0.0.1","fe80::1%eth0"],"hostname":"h","id":"agent/1","extra":{"a":[1]}})",
         R"({"id":"agent/1","hostname":"h","ips":["10.0.0.1","fe80::1%eth0"],"os_string":"Linux 6.1"})"},
        {"array of four", R"(["a","h",[],"o"])",
         R"({"id":"a","hostname":"h","ips":[],"os_string":"o"})"},
        {"array of three", R"(["a","h",[]])",
         R"(error: invalid length 3, expected struct HostInfo with 4 elements at line 1 column 12)"},
        {"array of five", R"(["a","h",[],"o",1])",
         R"(error: trailing characters at line 1 column 17)"},
        {"id as number", R"({"id":5,"hostname":"h","ips":[],"os_string":"o"})",
         R"(error: invalid type: integer `5`, expected a string at line 1 column 7)", R"(error: id: invalid type: integer `5`, expected a string at line 1 column 7)"},
        {"hostname twice", R"({"id":"a","hostname":"h","hostname":"h","ips":[],"os_string":"o"})",
         R"(error: duplicate field `hostname` at line 1 column 35)"},
        {"missing ips", R"({"id":"a","hostname":"h","os_string":"o"})",
         R"(error: missing field `ips` at line 1 column 41)"},
        {"ips not texts", R"({"id":"a","hostname":"h","ips":[1],"os_string":"o"})",
         R"(error: invalid type: integer `1`, expected a string at line 1 column 33)", R"(error: ips[0]: invalid type: integer `1`, expected a string at line 1 column 33)"},
        {"wrong type", R"(5)",
         R"(error: invalid type: integer `5`, expected struct HostInfo at line 1 column 1)"},
    });
}

// The path and the modification time are required; with both absent, the path is the one reported.
// Size and permissions may be left out and are then written as null, and so is the group inside
// the permissions, but everyone must be present there even if it is an empty list. A null still
// counts as the field having been given, so file_size with null and then 1 is a duplicate. Flags
// keep their order and their repeats, and a flag given as {"Execute":null} is written in its short
// form, "Execute".
TEST(FileInfo, Table) {
    // Size and time share the u64 rules. The largest value, 18446744073709551615, survives
    // unchanged, while one more no longer fits, is taken as floating point and is refused. That is
    // the case where the routes differ in more than the path: the plain text spells the number
    // 18446744073709552000.0 and the tracked text 1.8446744073709552e19. A -1 is an invalid value,
    // but 1.5 and "1" are invalid types. Number errors point at the last character, so -1 starting
    // in column 46 is reported at 47. A path names a field by key, or by index when its parent
    // came as an array, as in file_permissions[0].
    check_rows<so::FileInfo>({
        {"without size and permissions", R"({"modification_unix_millis":18446744073709551615,"file_path":"/k.pem"})",
         R"({"file_path":"/k.pem","file_size":null,"file_permissions":null,"modification_unix_millis":18446744073709551615})"},
        {"full", R"({"file_path":"/k.pem","file_size":0,"file_permissions":{"user":{"id":"0","name":"root","flags":["Read","Write","Read"]},"group":{"id":"0","name":"root","flags":[]},"everyone":[{"Execute":null}]},"modification_unix_millis":1,"x":{"y":{}}})",
         R"({"file_path":"/k.pem","file_size":0,"file_permissions":{"user":{"id":"0","name":"root","flags":["Read","Write","Read"]},"group":{"id":"0","name":"root","flags":[]},"everyone":["Execute"]},"modification_unix_millis":1})"},
        {"without modification time", R"({"file_path":"/k"})",
         R"(error: missing field `modification_unix_millis` at line 1 column 18)"},
        {"without path", R"({"modification_unix_millis":1})",
         R"(error: missing field `file_path` at line 1 column 30)"},
        {"without both", R"({})",
         R"(error: missing field `file_path` at line 1 column 2)"},
        {"size twice after null", R"({"file_path":"/k","file_size":null,"file_size":1,"modification_unix_millis":1})",
         R"(error: duplicate field `file_size` at line 1 column 46)"},
        {"time -1", R"({"file_path":"/k","modification_unix_millis":-1})",
         R"(error: invalid value: integer `-1`, expected u64 at line 1 column 47)", R"(error: modification_unix_millis: invalid value: integer `-1`, expected u64 at line 1 column 47)"},
        {"size -1", R"({"file_path":"/k","file_size":-1,"modification_unix_millis":1})",
         R"(error: invalid value: integer `-1`, expected u64 at line 1 column 32)", R"(error: file_size: invalid value: integer `-1`, expected u64 at line 1 column 32)"},
        {"time 1.5", R"({"file_path":"/k","modification_unix_millis":1.5})",
         R"(error: invalid type: floating point `1.5`, expected u64 at line 1 column 48)", R"(error: modification_unix_millis: invalid type: floating point `1.5`, expected u64 at line 1 column 48)"},
        {"size 1.5", R"({"file_path":"/k","file_size":1.5,"modification_unix_millis":1})",
         R"(error: invalid type: floating point `1.5`, expected u64 at line 1 column 33)", R"(error: file_size: invalid type: floating point `1.5`, expected u64 at line 1 column 33)"},
        {"time 18446744073709551616", R"({"file_path":"/k","modification_unix_millis":18446744073709551616})",
         R"(error: invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 65)", R"(error: modification_unix_millis: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 65)"},
        {"size 18446744073709551616", R"({"file_path":"/k","file_size":18446744073709551616,"modification_unix_millis":1})",
         R"(error: invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 50)", R"(error: file_size: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 50)"},
        {"time \"1\"", R"({"file_path":"/k","modification_unix_millis":"1"})",
         R"(error: invalid type: string "1", expected u64 at line 1 column 48)", R"(error: modification_unix_millis: invalid type: string "1", expected u64 at line 1 column 48)"},
        {"size \"1\"", R"({"file_path":"/k","file_size":"1","modification_unix_millis":1})",
         R"(error: invalid type: string "1", expected u64 at line 1 column 33)", R"(error: file_size: invalid type: string "1", expected u64 at line 1 column 33)"},
        {"array of four", R"(["/k",null,null,1])",
         R"({"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1})"},
        {"array of three", R"(["/k",null,null])",
         R"(error: invalid length 3, expected struct FileInfo with 4 elements at line 1 column 16)"},
        {"wrong type", R"("x")",
         R"(error: invalid type: string "x", expected struct FileInfo at line 1 column 3)"},
        {"permissions without group", R"({"file_path":"/k","file_permissions":{"user":{"id":"1","name":"u","flags":[]},"everyone":[]},"modification_unix_millis":1})",
         R"({"file_path":"/k","file_size":null,"file_permissions":{"user":{"id":"1","name":"u","flags":[]},"group":null,"everyone":[]},"modification_unix_millis":1})"},
        {"permissions without everyone", R"({"file_path":"/k","file_permissions":{"user":{"id":"1","name":"u","flags":[]}},"modification_unix_millis":1})",
         R"(error: missing field `everyone` at line 1 column 78)", R"(error: file_permissions: missing field `everyone` at line 1 column 78)"},
        {"owner id 0", R"({"file_path":"/k","file_permissions":{"user":{"id":0,"name":"u","flags":[]},"everyone":[]},"modification_unix_millis":1})",
         R"(error: invalid type: integer `0`, expected a string at line 1 column 52)", R"(error: file_permissions.user.id: invalid type: integer `0`, expected a string at line 1 column 52)"},
        {"flag lower case", R"({"file_path":"/k","file_permissions":{"user":{"id":"0","name":"u","flags":["read"]},"everyone":[]},"modification_unix_millis":1})",
         R"(error: unknown variant `read`, expected one of `Read`, `Write`, `Execute` at line 1 column 81)", R"(error: file_permissions.user.flags[0]: unknown variant `read`, expected one of `Read`, `Write`, `Execute` at line 1 column 81)"},
        {"flag with value", R"({"file_path":"/k","file_permissions":{"user":{"id":"0","name":"u","flags":[{"Read":1}]},"everyone":[]},"modification_unix_millis":1})",
         R"(error: invalid type: integer `1`, expected unit at line 1 column 84)", R"(error: file_permissions.user.flags[0].Read: invalid type: integer `1`, expected unit at line 1 column 84)"},
        {"flag as number", R"({"file_path":"/k","file_permissions":{"user":{"id":"0","name":"u","flags":[1]},"everyone":[]},"modification_unix_millis":1})",
         R"(error: expected value at line 1 column 76)", R"(error: file_permissions.user.flags[0]: expected value at line 1 column 76)"},
        {"permissions array of two", R"({"file_path":"/k","file_permissions":[["0","u",[]],null],"modification_unix_millis":1})",
         R"(error: invalid length 2, expected struct Permissions with 3 elements at line 1 column 56)", R"(error: file_permissions: invalid length 2, expected struct Permissions with 3 elements at line 1 column 56)"},
        {"owner array of two", R"({"file_path":"/k","file_permissions":[["0","u"],null,[]],"modification_unix_millis":1})",
         R"(error: invalid length 2, expected struct OwnerAndFlags with 3 elements at line 1 column 47)", R"(error: file_permissions[0]: invalid length 2, expected struct OwnerAndFlags with 3 elements at line 1 column 47)"},
    });
}

// The record is an object with exactly one key, Filesystem or Network, spelled with that case, and
// the key decides which struct the value is read as. Either struct may come as an array of
// file_info and metadata, yet it is written as an object with file_info first, whatever order the
// input had. The network row also shows the metadata being filled out: a timestamp without a
// fraction gains .000, and absent fields are written as null. A second kind is refused where the
// closing brace was expected, at column 143, before its contents matter.
TEST(OnPremAgentScannedObject, Table) {
    // Tracked paths begin with the kind and run through keys, variant names and zero-based indexes
    // down to the value at fault: the third serial number byte, -3, ends in serial_number[2], and
    // the second log record is zeek[1]. Errors found before a kind is known, such as an unknown
    // name, an empty object or null, carry no path. Neither does the input that ends early, where
    // the outer object is still open after column 136. A bare "Filesystem" names a known kind
    // without a value, and its error has a path on the tracked route but no line or column on
    // either.
    check_rows<so::OnPremAgentScannedObject>({
        {"filesystem", R"({"Filesystem":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1},"metadata":{"pgp":{"Message":"Literal"}}}})",
         R"({"Filesystem":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1},"metadata":{"pgp":{"Message":"Literal"}}}})"},
        {"network", R"({"Network":{"metadata":{"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405Z"}}]},"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1}}})",
         R"({"Network":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1},"metadata":{"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405.000Z","uid":null},"cipher":null,"version":null,"curve":null,"key_exchange":null,"certificate_auth":null,"bulk_cipher":null,"hash":null}]}}})"},
        {"filesystem array form", R"({"Filesystem":[{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1},{"multiple":[]}]})",
         R"({"Filesystem":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1},"metadata":{"multiple":[]}}})"},
        {"network array of one", R"({"Network":[{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1}]})",
         R"(error: invalid length 1, expected struct NetworkLogScannedObject with 2 elements at line 1 column 101)", R"(error: Network: invalid length 1, expected struct NetworkLogScannedObject with 2 elements at line 1 column 101)"},
        {"filesystem array of one", R"({"Filesystem":[{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1}]})",
         R"(error: invalid length 1, expected struct FilesystemScannedObject with 2 elements at line 1 column 104)", R"(error: Filesystem: invalid length 1, expected struct FilesystemScannedObject with 2 elements at line 1 column 104)"},
        {"filesystem without metadata", R"({"Filesystem":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1}}})",
         R"(error: missing field `metadata` at line 1 column 116)", R"(error: Filesystem: missing field `metadata` at line 1 column 116)"},
        {"network without both", R"({"Network":{}})",
         R"(error: missing field `file_info` at line 1 column 13)", R"(error: Network: missing field `file_info` at line 1 column 13)"},
        {"network wrong type", R"({"Network":"x"})",
         R"(error: invalid type: string "x", expected struct NetworkLogScannedObject at line 1 column 14)", R"(error: Network: invalid type: string "x", expected struct NetworkLogScannedObject at line 1 column 14)"},
        {"filesystem wrong type", R"({"Filesystem":null})",
         R"(error: invalid type: null, expected struct FilesystemScannedObject at line 1 column 18)", R"(error: Filesystem: invalid type: null, expected struct FilesystemScannedObject at line 1 column 18)"},
        {"lower case kind", R"({"filesystem":{}})",
         R"(error: unknown variant `filesystem`, expected `Filesystem` or `Network` at line 1 column 13)"},
        {"both kinds", R"({"Filesystem":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1},"metadata":{"multiple":[]}},"Network":{}})",
         R"(error: expected value at line 1 column 143)"},
        {"bare kind", R"("Filesystem")",
         R"(error: invalid type: unit variant, expected newtype variant)", R"(error: Filesystem: invalid type: unit variant, expected newtype variant)"},
        {"bare unknown", R"("Disk")",
         R"(error: unknown variant `Disk`, expected `Filesystem` or `Network` at line 1 column 6)"},
        {"empty object", R"({})",
         R"(error: expected value at line 1 column 2)"},
        {"null", R"(null)",
         R"(error: expected value at line 1 column 1)"},
        {"key not a text", R"({1:2})",
         R"(error: invalid type: integer `1`, expected variant identifier at line 1 column 2)"},
        {"ends early", R"({"Network":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1},"metadata":{"zeek":[]}})",
         R"(error: EOF while parsing an object at line 1 column 136)"},
        {"metadata path", R"({"Filesystem":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1},"metadata":{"pkcs7":{"signed_data":{"version":1,"encapsulated_content_type":"t","digest_algorithms":[],"signer_info":[{"version":1,"digest_alg":"hidden","sid":{"issuer_and_serial_number":{"name":[],"serial_number":[1,2,-3]}},"signature_alg":"hidden","signature":[]}]}}}}})",
         R"(error: invalid value: integer `-3`, expected u8 at line 1 column 337)", R"(error: Filesystem.metadata.pkcs7.signed_data.signer_info[0].sid.issuer_and_serial_number.serial_number[2]: invalid value: integer `-3`, expected u8 at line 1 column 337)"},
        {"jwk path", R"({"Filesystem":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1},"metadata":{"jwt":{"header":{"jws_header":{"jwk":{"jwt":{"header":{"jwe_header":{}},"signature":"x"}}}},"signature":[]}}}})",
         R"(error: invalid type: string "x", expected a sequence at line 1 column 215)", R"(error: Filesystem.metadata.jwt.header.jws_header.jwk.jwt.signature: invalid type: string "x", expected a sequence at line 1 column 215)"},
        {"network record path", R"({"Network":{"file_info":{"file_path":"/k","file_size":null,"file_permissions":null,"modification_unix_millis":1},"metadata":{"zeek":[{"$type":"zeek_tls","log_metadata":{"ts":"20240102T030405Z"}},{"$type":"zeek_tls"}]}}})",
         R"(error: missing field `log_metadata` at line 1 column 216)", R"(error: Network.metadata.zeek[1]: missing field `log_metadata` at line 1 column 216)"},
        {"file info path", R"({"Network":{"file_info":{"file_path":"/k","file_permissions":{"user":{"id":"0","name":"u","flags":["Read","Exec"]},"everyone":[]},"modification_unix_millis":1}}})",
         R"(error: unknown variant `Exec`, expected one of `Read`, `Write`, `Execute` at line 1 column 112)", R"(error: Network.file_info.file_permissions.user.flags[1]: unknown variant `Exec`, expected one of `Read`, `Write`, `Execute` at line 1 column 112)"},
    });
}

// Three renderings of one struct are pinned here: indented JSON, compact JSON and the diagnostic
// text. The first two must hold the same data, while the third is for people and is not JSON.
TEST(HostInfo, IndentedAndDiagnosticForms) {
    // The quote inside the hostname makes the indented writer prove that it escapes text, not just
    // that it places line breaks.
    hi::HostInfo host{"agent-1", "db\"01", {"10.0.0.1", "::1"}, "Linux"};
    // Each level is indented by two spaces, each list element has its own line, a space follows
    // the colon, and no newline ends the text.
    EXPECT_EQ(hi::to_indented_json(host),
              "{\n  \"id\": \"agent-1\",\n  \"hostname\": \"db\\\"01\",\n  \"ips\": [\n    \"10.0.0.1\",\n"
              "    \"::1\"\n  ],\n  \"os_string\": \"Linux\"\n}");
    // An empty list has a layout of its own: it stays on one line as [] instead of opening and
    // closing on separate lines.
    host.ips.clear();
    const std::string indented = hi::to_indented_json(host);
    EXPECT_EQ(indented,
              "{\n  \"id\": \"agent-1\",\n  \"hostname\": \"db\\\"01\",\n  \"ips\": [],\n  \"os_string\": \"Linux\"\n}");
    // Reading the indented text and writing it compactly must match writing the host directly,
    // which shows that the added whitespace changes nothing.
    EXPECT_EQ(outcome<hi::HostInfo>(Route::Plain, indented), common::json::to_json(host));
    // The expected text is a raw string, so the newline in the hostname has to appear as a
    // backslash and an n. Field names stand without quotes, unlike in JSON.
    EXPECT_EQ(hi::debug_string(hi::HostInfo{"a", "b\n", {"1", "2"}, "o"}),
              R"(HostInfo { id: "a", hostname: "b\n", ips: ["1", "2"], os_string: "o" })");
}

// Changing a copy must leave its source alone, at the level of the file fields and of the nested
// log records.
TEST(OnPremAgentScannedObject, NetworkKindIsCopiedDeeply) {
    // The input is already in written form, with its keys in order, nulls spelled out and a
    // timestamp with milliseconds, so it can serve unchanged as the expected output further down.
    const std::string text =
        R"({"Network":{"file_info":{"file_path":"/var/log/zeek/dns.log","file_size":10,"file_permissions":null,)"
        R"("modification_unix_millis":5},"metadata":{"zeek":[{"$type":"zeek_dns","log_metadata":{"ts":"20240102T030405.678Z",)"
        R"("uid":null},"source_ip":"10.0.0.1","destination_ip":"10.0.0.2","source_port":5353,"destination_port":53,)"
        R"("proto":"udp","query":"example.org"}]}}})";
    // The tracked route is used so that a failed read would name the path of the field in the
    // message below.
    auto original = read_on<so::OnPremAgentScannedObject>(Route::Tracked, text);
    ASSERT_TRUE(original) << original.error().text();
    // The pointer is dereferenced later, so a null has to end the test here rather than crash it.
    ASSERT_NE(original->network(), nullptr);
    so::OnPremAgentScannedObject copy = *original;
    // Different addresses prove that the copy holds a network record of its own; with a shared
    // one, both edits below would show up in the original too.
    ASSERT_NE(copy.network(), original->network());
    copy.network()->file_info.file_path = "/other";
    // One edit replaces a plain string and the other empties a nested list, so a copy that was
    // deep only at the top would be caught.
    copy.network()->metadata.zeek().clear();
    EXPECT_EQ(common::json::to_json(*original), text);
    EXPECT_EQ(common::json::to_json(copy),
              R"({"Network":{"file_info":{"file_path":"/other","file_size":10,"file_permissions":null,)"
              R"("modification_unix_millis":5},"metadata":{"zeek":[]}}})");
}

// Moving from a record leaves it with the Network kind and default contents, not with a null
// inside, so code that still holds it can go on using it.
TEST(OnPremAgentScannedObject, MovedFromNetworkKindIsAnEmptyRecord) {
    auto original = read_on<so::OnPremAgentScannedObject>(
        Route::Plain, R"({"Network":{"file_info":{"file_path":"/l","file_size":1,"file_permissions":null,)"
                      R"("modification_unix_millis":2},"metadata":{"zeek":[]}}})");
    ASSERT_TRUE(original) << original.error().text();
    // Moving out of the dereferenced result takes only the record; the result itself still holds a
    // value, which is why it can be dereferenced again below.
    const so::OnPremAgentScannedObject taken = std::move(*original);
    ASSERT_NE(taken.network(), nullptr);
    EXPECT_EQ(taken.network()->file_info.file_path, "/l");
    // What is left behind writes, copies and compares as the empty record.
    const so::OnPremAgentScannedObject& left = *original;
    // These are the values of the empty record: an empty path, no size, no permissions, time 0 and
    // an empty zeek list.
    const std::string empty = R"({"Network":{"file_info":{"file_path":"","file_size":null,"file_permissions":null,)"
                              R"("modification_unix_millis":0},"metadata":{"zeek":[]}}})";
    EXPECT_EQ(common::json::to_json(left), empty);
    const so::OnPremAgentScannedObject copy = left;
    // Index 1 is the Network kind. std::get throws if another kind is held, so these lines also
    // check that neither the move nor the copy changed the kind.
    EXPECT_TRUE(std::get<1>(copy) == std::get<1>(left));
    EXPECT_FALSE(std::get<1>(copy) == std::get<1>(taken));
    EXPECT_EQ(common::json::to_json(copy), empty);
    // A second move from the same object must work as well and hand over the empty record again.
    so::OnPremAgentScannedObject reused = std::move(*original);
    EXPECT_EQ(common::json::to_json(reused), empty);
}

}  // namespace
