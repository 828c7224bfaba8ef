/*
 * Pins down how the account models read JSON: which forms they accept, and the exact error text,
 * often with its position, for those they refuse. Tables passed to `check_both` hold a case name,
 * an input and the expected verdict. `read_ok` returns a value for closer checks, and `text_route`
 * gives the verdict for duplicate members and for lists. `account` and `schema_with` assemble
 * inputs from parts, so a change to their constants shifts the expected columns. The last test
 * goes the other way and turns list parameters into a request path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korbo/api_model/generated/account.hpp"
#include "model_reading.hpp"

namespace {

namespace gen = korbo::api_model::generated;
using namespace model_reading;

// The 36 characters of this id count towards the columns expected below, so an id of another
// length would break those cases.
const std::string kId = "8c3e415d-2a07-4b19-9f61-000000000001";
const std::string kTls = R"({"mode":"required","validate_hostname":true,"ca":{"ca_set":"global_roots"}})";

// An account object of the required members and `extra` (members with a leading comma).
std::string account(const std::string& extra = "", const std::string& drop = "") {
    // The order here is the order in the text, and the full object is 244 characters long. The
    // expected columns follow from that: dropping `,"subscription":{"standard":{}}` takes 31 off,
    // so the closing brace, where a missing member is reported, is at 213.
    const std::vector<std::pair<std::string, std::string>> required = {
        {"acct_id", "\"" + kId + "\""},
        {"enabled", "true"},
        {"logging_configs", "{}"},
        {"mark_key_disable_when_deactivated", "false"},
        {"name", "\"acme\""},
        {"original_purpose", R"({"$type":"Standard"})"},
        {"purpose", R"({"$type":"Standard"})"},
        {"subscription", R"({"standard":{}})"},
    };
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : required) {
        // Names in `drop` stand between bars, as in `|name|enabled|`. The bars make the match
        // exact: `|original_purpose|` does not also drop `purpose`. An empty `drop` keeps the full
        // set.
        if (drop.find("|" + k + "|") != std::string::npos) continue;
        if (!first) out += ",";
        first = false;
        out += "\"" + k + "\":" + v;
    }
    // With the required members all dropped, the leading comma of `extra` has nothing to follow
    // and would make the JSON invalid, so it is cut off.
    if (first && !extra.empty()) return out + extra.substr(1) + "}";
    return out + extra + "}";
}

TEST(ApiAccount, RequiredMembersAndTheFlattenedSettings) {
    const auto a = read_ok<gen::Account>(account());
    EXPECT_EQ(a.name, "acme");
    EXPECT_TRUE(a.logging_configs.empty());
    // With none of the flattened members in the text, the settings equal a default-constructed
    // value.
    EXPECT_EQ(a.approval_request_settings, gen::ApprovalRequestSettings{});
    EXPECT_FALSE(a.cryptographic_policy);
    // The column shows when an error is found. A bad value of an ordinary member is reported at
    // its last character: 243 characters come before the comma of `max_app`, the key with comma
    // and colon takes 11 and the number 10, giving 264. A bad flattened member is reported at the
    // closing brace, so `approval_request_expiry` gives 244 + 29 = 273. An array is refused at
    // column 0, before its elements are read. 4294967296 is one past the u32 limit, and
    // `max_operation` takes it as a u64.
    check_both<gen::Account>({
        {"only the required members", account(), "ok"},
        {"no subscription", account("", "|subscription|"), "missing field `subscription` at line 1 column 213"},
        {"no name nor enabled: the first in table order", account("", "|name|enabled|"),
         "missing field `enabled` at line 1 column 215"},
        // The flattened part is read only once every required key is there.
        {"required check before the flattened part", account(R"(,"approval_request_expiry":-1)", "|subscription|"),
         "missing field `subscription` at line 1 column 242"},
        {"flattened member read by its type", account(R"(,"approval_request_expiry":-1)"),
         "invalid value: integer `-1`, expected u64 at line 1 column 273"},
        {"unknown members of any kind", account(R"(,"zzz":{"a":[1,{"b":null}]},"q":[])"), "ok"},
        {"array form refused", R"([")" + kId + R"(",true])",
         "invalid type: sequence, expected struct Account at line 1 column 0"},
        {"u32 limit", account(R"(,"max_app":4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 264"},
        {"u64 limit", account(R"(,"max_operation":4294967296)"), "ok"},
        {"null for an optional member", account(R"(,"log_retention_days":null)"), "ok"},
        {"null for a required member", account(R"(,"enabled":null)", "|enabled|"),
         "invalid type: null, expected a boolean at line 1 column 243"},
        {"logging key not a UUID", account("", "|logging_configs|").insert(1, R"("logging_configs":{"x":{}},)"),
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
         "found `x` at 1 at line 1 column 23"},
        {"signing policy without keys", account(R"(,"plugin_code_signing_policy":{})"),
         "missing field `signing_keys` at line 1 column 275"},
    });
    // Null leaves an optional flattened member empty, just as it does for an ordinary one, and its
    // neighbour is still read.
    const auto s = read_ok<gen::Account>(account(R"(,"approval_request_expiry":3600,"retain_expired_requests":null)"));
    EXPECT_EQ(s.approval_request_settings.approval_request_expiry, 3600u);
    EXPECT_FALSE(s.approval_request_settings.retain_expired_requests);
    // A duplicate among the flattened members is reported at the closing brace and not at the
    // second key: 243 characters, then 31 and 32 for the two members, then the brace, 307 in all.
    EXPECT_EQ(text_route<gen::Account>(
                  account(R"(,"retain_expired_requests":true,"retain_expired_requests":false)")),
              "duplicate field `retain_expired_requests` at line 1 column 307");
}

TEST(ApiAccount, ListFailsAsAWhole) {
    // The position counts through the whole list: 1 for the bracket, 244 for the first account, 1
    // for the comma, and 230 for the second account, which lacks the 14 characters of its name.
    // That gives 476.
    const std::string second_without_name = account("", "|name|");
    EXPECT_EQ(text_route<std::vector<gen::Account>>("[" + account() + "," + second_without_name + "]"),
              "missing field `name` at line 1 column 476");
    EXPECT_EQ(text_route<std::vector<gen::Account>>("[" + account() + "," + account() + "]"), "ok");
}

TEST(ApiAccount, Subscriptions) {
    auto sub = [](const std::string& s) { return account(",\"subscription\":" + s, "|subscription|"); };
    // The kind that comes first in the text wins, whatever its place in the variant: `custom` at
    // index 3 is chosen over `standard` at index 1.
    const auto custom = read_ok<gen::Subscription>(R"({"custom":{},"standard":{}})");
    EXPECT_EQ(custom.subscription_type.index(), 3u);
    // Once `standard` is chosen, a later `custom` is not read by its type, or the 5 would be an
    // error.
    const auto standard = read_ok<gen::Subscription>(R"({"standard":{},"custom":5})");
    EXPECT_EQ(standard.subscription_type.index(), 1u);
    // A feature becomes a bit by its place in the list of names: `TOKENIZATION` is at place 0 and
    // gives 0x01, `OCIBYOK` is at place 6 and gives 0x40, together 0x41. The repeated name sets
    // the same bit again and changes nothing.
    const auto features = read_ok<gen::Subscription>(R"({"custom":{"features":["OCIBYOK","TOKENIZATION","OCIBYOK"]}})");
    EXPECT_EQ(std::get<gen::CustomSubscriptionType>(features.subscription_type).features->bits, 0x41u);
    (void)sub;
    // The kinds differ in how they take the array form. `standard` takes an array only when it is
    // empty. `trial` wants its one element, even though `expires_at` may be null in an object.
    // `freemium` wants all 5, with null allowed in some places. `on_prem` may leave its one
    // element off but takes no second. Null in place of a whole kind is refused for `custom`,
    // which has members, and for `standard`, which has none.
    check_both<gen::Subscription>({
        {"standard", R"({"standard":{}})", "ok"},
        {"enterprise as empty array", R"({"enterprise":[]})", "ok"},
        {"trial without end", R"({"trial":{"expires_at":null}})", "ok"},
        {"trial empty array", R"({"trial":[]})",
         "invalid length 0, expected struct variant SubscriptionType::Trial with 1 element at line 1 column 12"},
        {"no kind", R"({"memo":"x"})", "no variant of enum SubscriptionType found in flattened data at line 1 column 12"},
        {"kind names are exact", R"({"Standard":{}})",
         "no variant of enum SubscriptionType found in flattened data at line 1 column 15"},
        {"record kind null", R"({"custom":null})",
         "invalid type: null, expected struct CustomSubscriptionType at line 1 column 15"},
        {"fieldless kind null", R"({"standard":null})", "invalid type: null, expected struct variant at line 1 column 17"},
        {"standard with elements", R"({"standard":[1]})",
         "invalid length 1, expected 0 elements in sequence at line 1 column 16"},
        {"freemium short", R"({"freemium":[1,2,3,4]})",
         "invalid length 4, expected struct FreemiumSubscriptionType with 5 elements at line 1 column 22"},
        {"freemium exact", R"({"freemium":[1,null,3,null,5]})", "ok"},
        {"on-prem leaves its element off", R"({"on_prem":[]})", "ok"},
        {"on-prem over-long", R"({"on_prem":[true,null]})",
         "invalid length 2, expected 1 element in sequence at line 1 column 23"},
        {"on-prem wrong kind", R"({"on_prem":{"count_transient_ops":1}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 37"},
        {"features as text", R"({"custom":{"features":"TOKENIZATION"}})",
         "invalid type: string \"TOKENIZATION\", expected SubscriptionFeatures at line 1 column 38"},
        {"feature of the wrong case", R"({"custom":{"features":["tokenization"]}})",
         "unknown variant `tokenization`, expected one of `TOKENIZATION`, `ZRB`, `AWSBYOK`, `AZUREBYOK`, `GCPBYOK`, "
         "`GCPEKMCONTROLPLANE`, `OCIBYOK` at line 1 column 40"},
        {"feature of the wrong kind", R"({"custom":{"features":[5]}})",
         "invalid type: integer `5`, expected string or map at line 1 column 27"},
        {"features as empty object names", R"({"custom":{"features":[{"ZRB":{}}]}})", "ok"},
        {"custom u32", R"({"custom":{"max_app":4294967296}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 33"},
        {"experimental features of any members", R"({"standard":{},"experimental_features":{"a":[1]}})", "ok"},
        {"experimental features of the wrong kind", R"({"standard":{},"experimental_features":5})",
         "invalid type: integer `5`, expected struct SubscriptionExperimentalFeatures at line 1 column 40"},
        {"array form refused", R"([null,null])", "invalid type: sequence, expected struct Subscription at line 1 column 0"},
    });
    // A repeated ordinary member is refused at the end of its second key, here column 18, before
    // the second value is read.
    EXPECT_EQ(text_route<gen::Subscription>(R"({"memo":"a","memo":"b","standard":{}})"), "duplicate field `memo` at line 1 column 18");
    // The request may be written as an array although the subscription inside it may not: the
    // inner array is refused at column 1, right after the outer bracket.
    check_both<gen::SubscriptionChangeRequest>({
        {"no subscription", R"({"contact":"a"})", "missing field `subscription` at line 1 column 15"},
        {"subscription only", R"({"subscription":{"standard":{}}})", "ok"},
        {"array form holds an object", R"([[],null,null])",
         "invalid type: sequence, expected struct Subscription at line 1 column 1"},
    });
}

TEST(ApiAccount, LogDestinations) {
    const std::string syslog =
        R"({"syslog":{"enabled":true,"host":"h","port":514,"tls":)" + kTls + R"(,"facility":"Local0"}})";
    const auto s = read_ok<gen::LoggingConfig>(syslog);
    EXPECT_EQ(std::get<gen::SyslogLoggingConfig>(s).facility, gen::SyslogFacility::Local0);
    // The two arrays differ only in the final null. An array needs all seven places filled, so the
    // six-element form is refused even though null would do for the seventh.
    const std::string splunk7 = R"({"splunk":[true,"h",8088,"main",null,)" + kTls + ",null]}";
    const std::string splunk6 = R"({"splunk":[true,"h",8088,"main",null,)" + kTls + "]}";
    // Names of destinations and facilities are matched by exact case. A missing member is reported
    // at the brace that closes the inner object, so `splunk` without `tls` gives column 58 in a
    // text of 59 characters. Port 65536 is one past the u16 limit.
    check_both<gen::LoggingConfig>({
        {"syslog", syslog, "ok"},
        {"facility case", R"({"syslog":{"enabled":true,"host":"h","port":514,"tls":)" + kTls + R"(,"facility":"local0"}})",
         "unknown variant `local0`, expected one of `User`, `Local0`, `Local1`, `Local2`, `Local3`, `Local4`, "
         "`Local5`, `Local6`, `Local7` at line 1 column 149"},
        {"bare variant name", R"("splunk")", "invalid type: unit variant, expected newtype variant"},
        {"unknown destination", R"({"kafka":{}})",
         "unknown variant `kafka`, expected one of `splunk`, `stackdriver`, `syslog`, `azure_log_analytics` at line 1 "
         "column 8"},
        {"splunk array", splunk7, "ok"},
        {"splunk array short", splunk6,
         "invalid length 6, expected struct SplunkLoggingConfig with 7 elements at line 1 column 113"},
        {"splunk without tls", R"({"splunk":{"enabled":true,"host":"h","port":1,"index":"i"}})",
         "missing field `tls` at line 1 column 58"},
        {"port range", R"({"syslog":{"enabled":true,"host":"h","port":65536}})",
         "invalid value: integer `65536`, expected u16 at line 1 column 49"},
        {"stackdriver without key", R"({"stackdriver":{"enabled":true,"log_id":"l"}})",
         "missing field `service_account_key` at line 1 column 44"},
        {"azure without workspace", R"({"azure_log_analytics":{"enabled":true,"shared_key":null}})",
         "missing field `workspace_id` at line 1 column 57"},
    });
}

TEST(ApiAccount, ClientConfigurations) {
    // The number in a length error is not always the count of elements given. For `kmip`, both
    // `[]` and `[true]` report length 1: the first element may be absent, and the missing second
    // one stops the read. `[true,null]` stops at the third and reports 2. Null is accepted in all
    // three places, so only absence fails. `common` and `pkcs11` do take short or empty arrays. In
    // a tagged array such as `["disabled",5]` the tag is not counted, hence length 1.
    check_both<gen::ClientConfigurations>({
        {"empty object", "{}", "ok"},
        {"empty array", "[]", "ok"},
        {"common short array", R"({"common":[1000]})", "ok"},
        {"pkcs11 empty array", R"({"pkcs11":[]})", "ok"},
        {"usize count", R"({"common":{"h2_num_connections":-1}})",
         "invalid value: integer `-1`, expected usize at line 1 column 34"},
        {"u32 files", R"({"common":{"log":{"file":{"mode":"enabled","max_files":4294967296}}}})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 67"},
        {"any level text", R"({"common":{"log":{"level":"chatty"}}})", "ok"},
        // "disabled" looks at nothing else.
        {"disabled skips ill-typed members", R"({"common":{"log":{"file":{"mode":"disabled","path":5,"max_files":"many"}}}})",
         "ok"},
        {"disabled takes no elements", R"({"common":{"log":{"file":["disabled",5]}}})",
         "invalid length 1, expected 0 elements in sequence at line 1 column 40"},
        {"enabled array", R"({"common":{"log":{"file":["enabled","/tmp/x",10]}}})", "ok"},
        {"mode missing", R"({"common":{"log":{"file":{"file_size_kb":10}}}})",
         "missing field `mode` at line 1 column 44"},
        {"mode case", R"({"common":{"log":{"file":{"mode":"Enabled"}}}})",
         "unknown variant `Enabled`, expected `enabled` or `disabled` at line 1 column 42"},
        {"kmip object", R"({"kmip":{}})", "ok"},
        {"kmip empty array", R"({"kmip":[]})", "invalid length 1, expected struct KmipClientConfig with 3 elements at line 1 column 10"},
        {"kmip one element", R"({"kmip":[true]})",
         "invalid length 1, expected struct KmipClientConfig with 3 elements at line 1 column 14"},
        {"kmip two elements", R"({"kmip":[true,null]})",
         "invalid length 2, expected struct KmipClientConfig with 3 elements at line 1 column 19"},
        {"kmip nulls", R"({"kmip":[null,null,null]})", "ok"},
        {"quorum wait short", R"({"common":{"quorum_approval":{"wait_for_quorum_approval":[true]}}})",
         "invalid length 1, expected struct ApprovalWaitConfig with 3 elements at line 1 column 63"},
        {"quorum wait", R"({"common":{"quorum_approval":[[true,null,30]]}})", "ok"},
        {"quorum approval empty", R"({"common":{"quorum_approval":[]}})", "ok"},
    });
    // The tag comes after a member here, so what is read ahead of it has to be kept until the kind
    // is known.
    const auto files = read_ok<gen::ClientFileLogging>(R"({"max_files":3,"mode":"enabled"})");
    EXPECT_EQ(std::get<gen::ClientFileLoggingConfig>(files).max_files, 3u);
    EXPECT_EQ(text_route<gen::CommonClientConfig>(R"({"cache_ttl":1,"cache_ttl":2})"),
              "duplicate field `cache_ttl` at line 1 column 26");
    // Not every repeated member is refused: `cache_ttl` twice fails at the end of its second key,
    // while `timeout` twice reads as `ok`.
    EXPECT_EQ(text_route<gen::CommonClientConfig>(R"({"timeout":1,"timeout":2})"), "ok");
}

// The text is 132 characters long, which is the column expected when the tag is missing. It has no
// spaces because the rebuilt document is compared with it character for character.
const std::string kOpenApi =
    R"({"openapi":"3.0.3","info":{"title":"Payments","version":"1.0"},"paths":{"/pay":{"post":{"responses":{"200":{"description":"ok"}}}}}})";

// Takes members without their outer braces, so the tag can be put first in the same object.
std::string schema_with(const std::string& document_members) {
    return R"({"$type":"OpenAPI",)" + document_members + "}";
}

TEST(ApiAccount, WvrSchemaAndKeyMap) {
    // Cuts off the outer braces, leaving 130 characters that can be placed among other members.
    const std::string doc = kOpenApi.substr(1, kOpenApi.size() - 2);
    // Puts the tag second, to show that it is found and removed from the middle. The 18 characters
    // skipped are `"openapi":"3.0.3",`, written out ahead of the tag instead, so no member appears
    // twice.
    const auto schema = read_ok<gen::WvrSchema>(R"({"openapi":"3.0.3","$type":"OpenAPI",)" + doc.substr(18) + "}");
    // The document holds the members other than the tag, in their order.
    EXPECT_EQ(json::to_json(std::get<0>(schema).document), kOpenApi);
    // A wrong or missing tag is reported with a position. Errors in the document behind an
    // accepted tag carry none, so those expected texts end without a line and column.
    check_both<gen::WvrSchema>({
        {"document", schema_with(doc), "ok"},
        {"tag case", R"({"$type":"openapi"})", "unknown variant `openapi`, expected `OpenAPI` at line 1 column 18"},
        {"no tag", kOpenApi, "missing field `$type` at line 1 column 132"},
        {"array form", R"(["OpenAPI","3.0.3"])", "invalid type: sequence, expected a map"},
        {"no openapi", schema_with(R"("info":{"title":"t","version":"1"},"paths":{})"),
         "missing field `openapi`"},
        {"openapi not text", schema_with(R"("openapi":3,"info":{"title":"t","version":"1"},"paths":{})"),
         "invalid type: integer `3`, expected a string"},
        {"no title", schema_with(R"("openapi":"3.0.0","info":{"version":"1"},"paths":{})"),
         "missing field `title`"},
        {"no version", schema_with(R"("openapi":"3.0.0","info":{"title":"t"},"paths":{})"),
         "missing field `version`"},
        {"no paths", schema_with(R"("openapi":"3.0.0","info":{"title":"t","version":"1"})"),
         "missing field `paths`"},
        {"paths not a map", schema_with(R"("openapi":"3.0.0","info":{"title":"t","version":"1"},"paths":[])"),
         "invalid type: sequence, expected a map"},
    });
    const std::string key_map = R"({"path":{"api_path":"/pay","method":"POST","context":"request","key_path":"$.card"},"kid":")" +
                                kId + R"(","mode":"FF1"})";
    // With both members missing, the schema is the one reported. Without the key map the column is
    // 10 for `{"schema":`, 150 for the schema and 1 for the closing brace, 161 in all.
    check_both<gen::WvrClientConfig>({
        {"empty key map", R"({"schema":)" + schema_with(doc) + R"(,"key_map":[]})", "ok"},
        {"one entry", R"({"schema":)" + schema_with(doc) + R"(,"key_map":[)" + key_map + "]}", "ok"},
        {"no key map", R"({"schema":)" + schema_with(doc) + "}", "missing field `key_map` at line 1 column 161"},
        {"nothing", "{}", "missing field `schema` at line 1 column 2"},
    });
    // An empty `key_path` is accepted but an empty method is not, and that fails as soon as its
    // text has been read, at column 8.
    check_both<gen::ApiPath>({
        {"array form", R"(["/a","GET","response",""])", "ok"},
        {"array short", R"(["/a","GET","response"])",
         "invalid length 3, expected struct ApiPath with 4 elements at line 1 column 23"},
        {"empty method", R"(["/a","","response",""])", "invalid HTTP method at line 1 column 8"},
        {"no method", R"({"api_path":"/a","context":"request","key_path":""})",
         "missing field `method` at line 1 column 51"},
        {"context case", R"(["/a","GET","Request",""])",
         "unknown variant `Request`, expected `request` or `response` at line 1 column 21"},
    });
}

TEST(ApiAccount, KeyExpiryAlertsAndNotification) {
    const std::string splunk = R"({"splunk":{"enabled":true,"host":"h","port":1,"index":"i","tls":{"mode":"disabled"}}})";
    // The first and third keys are the same id in different case, so the third entry replaces the
    // first: two triggers remain, and the days go from 1 to 30. The entries also mix the object
    // form, the array form and a tag that follows its member.
    const auto twice = read_ok<gen::KeyExpiryAlertConfig>(
        R"({"triggers":{")" + kId + R"(":{"$type":"DaysAhead","days":1},"8c3e415d-2a07-4b19-9f61-0000000000ff":)"
        R"(["DaysAhead",2],"8C3E415D-2A07-4B19-9F61-000000000001":{"days":30,"$type":"DaysAhead"}},"siem_tool_configs":{}})");
    ASSERT_EQ(twice.triggers.size(), 2u);
    // `begin()` is the entry for `kId`, which ends in 01 and so sorts before the id ending in ff.
    EXPECT_EQ(std::get<gen::DaysAhead>(twice.triggers.begin()->second).days, 30u);
    // Both maps may be empty but neither may be left out, and `triggers` is reported first when
    // both are missing. A bad key is reported at its closing quote, here column 16.
    check_both<gen::KeyExpiryAlertConfig>({
        {"empty maps", R"({"triggers":{},"siem_tool_configs":{}})", "ok"},
        {"both missing", "{}", "missing field `triggers` at line 1 column 2"},
        {"no siem tools", R"({"triggers":{}})", "missing field `siem_tool_configs` at line 1 column 15"},
        {"key not a UUID", R"({"triggers":{"7":["DaysAhead",1]},"siem_tool_configs":{}})",
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 1 at line 1 column 16"},
    });
    // The tag does not count as an element, so `["DaysAhead"]` has length 0. The value 65536 is
    // one past the u16 limit, and errors behind the tag carry no position.
    check_both<gen::KeyExpiryAlertTrigger>({
        {"array form", R"(["DaysAhead",30])", "ok"},
        {"array short", R"(["DaysAhead"])", "invalid length 0, expected struct DaysAhead with 1 element"},
        {"tag case", R"({"$type":"daysAhead","days":1})", "unknown variant `daysAhead`, expected `DaysAhead` at line 1 column 20"},
        {"bare text", R"("DaysAhead")",
         "invalid type: string \"DaysAhead\", expected internally tagged enum KeyExpiryAlertTrigger at line 1 column 11"},
        {"days range", R"(["DaysAhead",65536])", "invalid value: integer `65536`, expected u16"},
    });
    // The object form may leave the cap out. In the array form its place has to be filled with
    // null, because the config is found by position.
    check_both<gen::KeyExpiryAlertSiemToolConfig>({
        {"no cap", R"({"config":)" + splunk + "}", "ok"},
        {"array with null cap", "[null," + splunk + "]", "ok"},
        {"array short", "[null]", "invalid length 1, expected struct KeyExpiryAlertSiemToolConfig with 2 elements at line 1 column 6"},
    });
    check_both<gen::NotificationPref>({
        {"None is a value", R"("None")", "ok"},
        {"case", R"("email")", "unknown variant `email`, expected one of `None`, `Email`, `Phone`, `Both` at line 1 column 7"},
    });
    // The text `None` is a choice of its own and has to stay distinct from null, which leaves the
    // optional member empty.
    EXPECT_EQ(read_ok<gen::NotificationPref>(R"("None")"), gen::NotificationPref::None);
    EXPECT_EQ(read_ok<gen::Account>(account(R"(,"notification_pref":null)")).notification_pref, std::nullopt);
}

TEST(ApiAccount, PurposeReplicationAndCounts) {
    const std::string replication =
        R"({"$type":"AccountReplication","connection_settings":{"url":"https://peer.example:8443/x"},"scan_settings":{"auto_scan":{"scan_interval_hours":0}}})";
    const auto p = read_ok<gen::AccountPurpose>(replication);
    // `host()` gives the port along with the name, but neither the scheme nor the path.
    EXPECT_EQ(std::get<gen::AccountReplicationConfiguration>(p).connection_settings.url.url->host(), "peer.example:8443");
    // `Standard` ignores other members even when they are ill-typed, while `AccountReplication`
    // requires its own. In `[[1]]` both levels of the scan settings are arrays: the outer one
    // holds `auto_scan` and the inner one its hours. So `[[256]]` fails as one past the u8 limit,
    // and `[{}]` fails because the inner object lacks `scan_interval_hours`.
    check_both<gen::AccountPurpose>({
        {"standard with extra members", R"({"$type":"Standard","connection_settings":5})", "ok"},
        {"replication", replication, "ok"},
        {"replication without settings", R"({"$type":"AccountReplication"})",
         "missing field `connection_settings`"},
        {"tag case", R"({"$type":"standard"})",
         "unknown variant `standard`, expected `Standard` or `AccountReplication` at line 1 column 19"},
        {"no tag", R"({"scan_settings":{}})", "missing field `$type` at line 1 column 20"},
        {"standard array takes nothing", R"(["Standard",1])",
         "invalid length 1, expected 0 elements in sequence"},
        {"relative URL", R"({"$type":"AccountReplication","connection_settings":{"url":"/just/a/path"},"scan_settings":[[1]]})",
         "invalid value: string \"/just/a/path\", expected relative URL without a base"},
        {"URL not text", R"({"$type":"AccountReplication","connection_settings":{"url":5},"scan_settings":[[1]]})",
         "invalid type: integer `5`, expected a string representing an URL"},
        {"scan hours range", R"({"$type":"AccountReplication","connection_settings":["https://p",null],"scan_settings":[[256]]})",
         "invalid value: integer `256`, expected u8"},
        {"scan settings empty", R"({"$type":"AccountReplication","connection_settings":["https://p",null],"scan_settings":[{}]})",
         "missing field `scan_interval_hours`"},
    });
    // Only the tag matters for this type, so the ill-typed `connection_settings` is ignored for
    // replication too. The array form is stricter and refuses an element after the tag.
    check_both<gen::AccountPurposeType>({
        {"replication ignores members", R"({"$type":"AccountReplication","connection_settings":5})", "ok"},
        {"replication array takes nothing", R"(["AccountReplication",1])",
         "invalid length 1, expected 0 elements in sequence"},
    });
}

TEST(ApiAccount, ListOperationPath) {
    using korbo::operations::OperationListAccounts;
    // The `?` is written even when there are no parameters to follow it.
    EXPECT_EQ(OperationListAccounts::path({}, std::nullopt), "/sys/v1/accounts?");
    gen::GetAccountParams params;
    // Default parameters still send the sort, while the unset ones are left out. The colon between
    // field and order becomes `%3A` in the path.
    EXPECT_EQ(OperationListAccounts::path({}, params), "/sys/v1/accounts?sort_by=acct_id%3Aasc");
    params.sort.order = gen::SortOrder::Descending;
    // False and 0 are values and not absence, so both have to appear in the query.
    params.with_totals = false;
    params.limit = 0;
    // Given with upper-case letters on purpose: the query has to carry the lower-case spelling.
    params.previous_id = common::text::Uuid::parse("123E4567-E89B-42D3-A456-426614174000").value();
    korbo::operations::ParamMap map;
    // The map holds the plain text, with the colon as it is; percent-encoding shows up only in the
    // finished path.
    params.url_encode(map);
    EXPECT_EQ(map, (korbo::operations::ParamMap{{"sort_by", "acct_id:desc"},
                                                {"with_totals", "false"},
                                                {"limit", "0"},
                                                {"previous_id", "123e4567-e89b-42d3-a456-426614174000"}}));
    const std::string path = OperationListAccounts::path({}, params);
    // Four parameters need three separators. Counting them checks that none was lost, without
    // fixing their order in the path.
    EXPECT_EQ(std::count(path.begin(), path.end(), '&'), 3);
}

}  // namespace
