// Small records of the security-object model that other records share:
// export and wrapping policies, publishing, object-type filters, counts,
// principals. Every case on the text routes and the buffered route.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korbo/api_model/generated/principal.hpp"
#include "korbo/api_model/generated/sobject_external.hpp"
#include "korbo/api_model/generated/sobject_policies.hpp"
#include "korbo/api_model/generated/sobject_request.hpp"
#include "korbo/testing/builders.hpp"
#include "route_check.hpp"

namespace {

namespace gen = korbo::api_model::generated;
namespace json = common::json;

// The one id the cases insert. It is in lower case with hyphens, so the text read and the text
// written can share it. Its 36 characters count in the expected columns: in the one-element
// `userviaapp` array, 15 characters come before the quoted id, which takes 38, so the closing
// bracket is at column 54.
const std::string U = "6f1c2a4e-8d3b-4c5a-9e7f-0a1b2c3d4e5f";

using route_check::check;

// A message carries a position when the tag or the outer kind is at fault, since that is found
// while the text is still being read. Members read after the tag is known come from collected
// content, which has no columns, so those cases expect one message on both routes. In
// `{"$type":"unrestricted"}` the brace, key, colon and quoted tag take 1 + 7 + 1 + 14 characters,
// hence column 23.
TEST(ExportPolicy, TagsVariantsAndWrappingKeys) {
    // The object form and the array form of `Any` must both be written like this. The object form
    // drops a surplus `keys`, but the array form is stricter: whatever follows a tag without data,
    // even a null, is counted and refused.
    const std::string wrapped_any = R"(ok {"$type":"Wrapped","by":{"$type":"Any"}})";
    // An empty `keys` list reads and stays empty, while a left-off one is an error, so the two
    // must not be treated alike. A descriptor is an object with exactly one key, `kid` or `name`.
    // A bare text, two keys, another key and a number each fail with a message of their own.
    check<gen::ExportPolicy>({
        {R"({"$type":"Unrestricted"})", R"(ok {"$type":"Unrestricted"})", "="},
        {R"(["Unrestricted"])", R"(ok {"$type":"Unrestricted"})", "="},
        {R"(["Unrestricted",1])", "invalid length 1, expected 0 elements in sequence", "="},
        {R"({"$type":"Wrapped","by":{"$type":"Any","keys":[]}})", wrapped_any, "="},
        {R"(["Wrapped",{"$type":"Any"}])", wrapped_any, "="},
        {R"(["Wrapped",["Any",null]])", "invalid length 1, expected 0 elements in sequence", "="},
        // Two equal descriptors are one key.
        {R"({"$type":"Wrapped","by":{"$type":"Only","keys":[{"kid":")" + U + R"("},{"kid":")" + U +
             R"("},{"name":"k"}]}})",
         R"(ok {"$type":"Wrapped","by":{"$type":"Only","keys":[{"kid":")" + U + R"("},{"name":"k"}]}})", "="},
        {R"({"$type":"Wrapped","by":{"$type":"Only","keys":[]}})",
         R"(ok {"$type":"Wrapped","by":{"$type":"Only","keys":[]}})", "="},
        // WrappingKeys always stands in collected content: index tags read there.
        {R"({"$type":"Wrapped","by":{"$type":0,"keys":[]}})",
         R"(ok {"$type":"Wrapped","by":{"$type":"Only","keys":[]}})", "="},
        {R"({"$type":"Wrapped","by":{"$type":2}})", "invalid value: integer `2`, expected variant index 0 <= i < 2",
         "="},
        {R"({"$type":"unrestricted"})",
         "unknown variant `unrestricted`, expected `Wrapped` or `Unrestricted` at line 1 column 23",
         "unknown variant `unrestricted`, expected `Wrapped` or `Unrestricted`"},
        {R"({"by":{"$type":"Any"}})", "missing field `$type` at line 1 column 22", "missing field `$type`"},
        {R"({"$type":"Wrapped"})", "missing field `by`", "="},
        {R"({"$type":"Wrapped","by":{"$type":"Only"}})", "missing field `keys`", "="},
        {R"({"$type":"Wrapped","by":{"$type":"Only","keys":{}}})", "invalid type: map, expected a sequence", "="},
        {R"({"$type":"Wrapped","by":{"$type":"Only","keys":["kid"]}})",
         "invalid type: unit variant, expected newtype variant", "="},
        {R"({"$type":"Wrapped","by":{"$type":"Only","keys":[{"kid":"x","name":"y"}]}})",
         "invalid value: map, expected map with a single key", "="},
        {R"({"$type":"Wrapped","by":{"$type":"Only","keys":[{"id":"x"}]}})",
         "unknown variant `id`, expected `kid` or `name`", "="},
        {R"({"$type":"Wrapped","by":{"$type":"Only","keys":[5]}})", "invalid type: integer `5`, expected string or map",
         "="},
        {R"({"$type":"Wrapped","by":{"$type":"Only","keys":[{"kid":"nope"}]}})", "!UUID parsing failed: ", "="},
        {"true", "invalid type: boolean `true`, expected internally tagged enum ExportPolicy at line 1 column 4",
         "invalid type: boolean `true`, expected internally tagged enum ExportPolicy"},
    });
}

// `allow_weakening` is taken directly and the other members are kept for the policy, which picks
// out its own and ignores `extra`. A missing `by` therefore surfaces inside the outer object and
// gets the column of its closing brace, 42, where a plain ExportPolicy gives no position. The
// repeated key is refused at column 41, the end of the second key (1 + 17 + 1 + 4 + 1 + 17),
// before its value is read.
TEST(SobjectExportPolicy, AllowWeakeningBesideTheFlattenedPolicy) {
    // Flattened members have no fixed places in an array, so the array form is refused as a whole,
    // at column 0. When written, `allow_weakening` comes first wherever it stood in the input.
    check<gen::SobjectExportPolicy>({
        {R"({"allow_weakening":true,"$type":"Unrestricted","extra":5})",
         R"(ok {"allow_weakening":true,"$type":"Unrestricted"})", "="},
        // An index tag reads: the policy comes from the members set aside.
        {R"({"allow_weakening":false,"$type":1})", R"(ok {"allow_weakening":false,"$type":"Unrestricted"})", "="},
        {R"({"$type":"Wrapped","by":{"$type":"Any"},"allow_weakening":false})",
         R"(ok {"allow_weakening":false,"$type":"Wrapped","by":{"$type":"Any"}})", "="},
        // allow_weakening is checked before the policy is read.
        {R"({"$type":"Unrestricted"})", "missing field `allow_weakening` at line 1 column 24",
         "missing field `allow_weakening`"},
        {R"({})", "missing field `allow_weakening` at line 1 column 2", "missing field `allow_weakening`"},
        {R"({"allow_weakening":false})", "missing field `$type` at line 1 column 25", "missing field `$type`"},
        {R"({"allow_weakening":true,"allow_weakening":true,"$type":"Unrestricted"})",
         "duplicate field `allow_weakening` at line 1 column 41", "duplicate field `allow_weakening`"},
        {R"([false,"Unrestricted"])",
         "invalid type: sequence, expected struct SobjectExportPolicy at line 1 column 0",
         "invalid type: sequence, expected struct SobjectExportPolicy"},
        {R"({"allow_weakening":true,"$type":"Wrapped"})", "missing field `by` at line 1 column 42", "missing field `by`"},
    });
}

// The tag key here is `state`, so a `$type` member is only an unknown key and the tag counts as
// missing. Tags match by exact case: `Enabled` is refused as a tag, although the message about a
// short array uses that very name for the variant.
TEST(PublishPublicKeyConfig, LowerCaseTagsNamedEnabledInMessages) {
    // `disabled` carries no data, so a `list_previous_version` beside it is accepted and not
    // written back. For `enabled` it is required. The array form counts elements after the tag, so
    // `["enabled"]` has length 0 where 1 is needed.
    check<gen::PublishPublicKeyConfig>({
        {R"({"state":"enabled","list_previous_version":true})",
         R"(ok {"state":"enabled","list_previous_version":true})", "="},
        {R"({"state":"disabled","list_previous_version":true})", R"(ok {"state":"disabled"})", "="},
        {R"({"state":"enabled"})", "missing field `list_previous_version`", "="},
        {R"({"$type":"enabled","list_previous_version":true})", "missing field `state` at line 1 column 48",
         "missing field `state`"},
        {R"({"state":"Enabled"})", "unknown variant `Enabled`, expected `enabled` or `disabled` at line 1 column 18",
         "unknown variant `Enabled`, expected `enabled` or `disabled`"},
        {R"({"state":"enabled","list_previous_version":"yes"})",
         "invalid type: string \"yes\", expected a boolean", "="},
        {R"(["enabled"])", "invalid length 0, expected struct variant PublishPublicKeyConfig::Enabled with 1 element",
         "="},
        {"1", "invalid type: integer `1`, expected internally tagged enum PublishPublicKeyConfig at line 1 column 1",
         "invalid type: integer `1`, expected internally tagged enum PublishPublicKeyConfig"},
    });
}

// The selection is a list and not a set: `AES`, `RSA`, `AES` comes back with its repeat and its
// order, unlike the keys of a wrapping policy. A set type in its place would fail the second case.
TEST(ObjectTypeFilter, AllOrASelection) {
    // With `All`, a selection is ignored in the object form but refused in the array form, even
    // when it is empty, because there it counts as one element too many.
    check<gen::ObjectTypeFilter>({
        {R"({"$type":"Selection","selection":[]})", R"(ok {"$type":"Selection","selection":[]})", "="},
        {R"({"$type":"Selection","selection":["AES","RSA","AES"]})",
         R"(ok {"$type":"Selection","selection":["AES","RSA","AES"]})", "="},
        {R"({"$type":"All","selection":["AES"]})", R"(ok {"$type":"All"})", "="},
        {R"({"$type":"all"})", "unknown variant `all`, expected `All` or `Selection` at line 1 column 14",
         "unknown variant `all`, expected `All` or `Selection`"},
        {R"({"$type":"Selection"})", "missing field `selection`", "="},
        {R"({"$type":"Selection","selection":"AES"})", "invalid type: string \"AES\", expected a sequence", "="},
        {R"({"$type":"Selection","selection":["aes"]})", "!unknown variant `aes`", "!unknown variant `aes`"},
        {R"(["Selection",[]])", R"(ok {"$type":"Selection","selection":[]})", "="},
        {R"(["All",[]])", "invalid length 1, expected 0 elements in sequence", "="},
    });
}

// A value is checked when it is met, and left-off members only at the closing brace. So
// `{"users":-1}` is refused for its value at column 11, although the other six members are absent
// too.
TEST(ObjectCounts, SevenRequiredCountsAndTheirAccuracy) {
    // Ends with a comma, so a case must add at least one member after it. It is 55 characters
    // long: with the opening brace that makes 56, the accuracy member adds 37, and the closing
    // brace lands on column 94, where the missing `child_accounts` is reported.
    const std::string all = R"("groups":1,"apps":2,"users":3,"plugins":4,"sobjects":5,)";
    // A negative whole number is a wrong value, while a fraction is a wrong type. In the array
    // form the accuracy is an array of its own, and even an empty object after its tag counts as
    // an extra element, reported at the inner closing bracket, column 29.
    check<gen::ObjectCounts>({
        {"{" + all + R"("sobjects_accuracy":{"$type":"Approximate"},"child_accounts":6})",
         "ok {" + all + R"("sobjects_accuracy":{"$type":"Approximate"},"child_accounts":6})", "="},
        {"{" + all + R"("sobjects_accuracy":{"$type":"Exact","x":1},"child_accounts":0})",
         "ok {" + all + R"("sobjects_accuracy":{"$type":"Exact"},"child_accounts":0})", "="},
        {"{" + all + R"("sobjects_accuracy":{"$type":"Exact"}})",
         "missing field `child_accounts` at line 1 column 94", "missing field `child_accounts`"},
        {R"({"users":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 11",
         "invalid value: integer `-1`, expected u64"},
        {R"({"groups":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 13",
         "invalid type: floating point `1.5`, expected u64"},
        {R"([1,2,3,4,5,["Approximate"],6])",
         R"(ok {"groups":1,"apps":2,"users":3,"plugins":4,"sobjects":5,"sobjects_accuracy":{"$type":"Approximate"},"child_accounts":6})",
         "="},
        {R"([1,2,3,4,5,["Approximate",{}],6])", "invalid length 1, expected 0 elements in sequence at line 1 column 29",
         "invalid length 1, expected 0 elements in sequence"},
        {R"([1,2,3])", "invalid length 3, expected struct ObjectCounts with 7 elements at line 1 column 7",
         "invalid length 3, expected struct ObjectCounts with 7 elements"},
        {"{" + all + R"("sobjects_accuracy":{"$type":"approximate"},"child_accounts":6})",
         "!unknown variant `approximate`, expected `Exact` or `Approximate`",
         "!unknown variant `approximate`, expected `Exact` or `Approximate`"},
    });
}

// These cases compare the objects read and not their written form, so a null `export_policy` and a
// left-off one must give equal values. Only `key_ops` is required.
TEST(EffectiveKeyPolicy, ExportPolicyMayBeLeftOff) {
    namespace eko = gen::effective_key_operations;
    struct E {
        std::string input;
        std::string error;  // empty: reads
        // Looked at only when `error` is empty, so the refused cases leave it at its default.
        gen::EffectiveKeyPolicy expected{};
    };
    // A default-built policy has to equal one read from empty `key_ops` with no export policy;
    // three object and array inputs below rely on that.
    const gen::EffectiveKeyPolicy none{};
    // The operations are joined as flags, so the order of the names in the input does not matter:
    // the two cases that expect this value list them in opposite orders.
    gen::EffectiveKeyPolicy mask{eko::EffectiveKeyOperations::of(eko::Operation::MaskDecrypt) |
                                     eko::EffectiveKeyOperations::of(eko::Operation::Sign),
                                 gen::ExportPolicy{gen::ExportPolicyUnrestricted{}}};
    // In the array form the last position may be dropped, so `[[]]` reads, but `[]` fails because
    // `key_ops` has no default. A third element is refused. An error text here is a part of the
    // message and may stop in the middle of a longer list, as the one for `SEAL` does.
    const std::vector<E> cases = {
        {R"({"key_ops":[]})", "", none},
        {"[[]]", "", none},
        {R"([["SIGN","MASKDECRYPT"],{"$type":"Unrestricted"}])", "", mask},
        {R"({"export_policy":{"$type":"Unrestricted"},"key_ops":["MASKDECRYPT","SIGN"]})", "", mask},
        {R"({"key_ops":[],"export_policy":null})", "", none},
        {"[]", "invalid length 0, expected struct EffectiveKeyPolicy with 2 elements"},
        {R"({"export_policy":null})", "missing field `key_ops`"},
        {R"({"key_ops":[],"key_ops":[]})", "duplicate field `key_ops`"},
        {R"({"key_ops":["MASKDECRYPT","SEAL"]})", "unknown variant `SEAL`, expected one of `SIGN`"},
        {R"([[],null,1])", "trailing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto plain = json::read_plain<gen::EffectiveKeyPolicy>(c.input);
        auto v = json::parse_value(c.input);
        // The refused inputs must be well-formed JSON as well. A syntax error would end the test
        // here, before the record's own reader is tried.
        ASSERT_TRUE(v);
        auto buffered = json::read_buffered<gen::EffectiveKeyPolicy>(*v);
        if (c.error.empty()) {
            // The streamed text is evaluated only when the assertion fails, so `error()` is not
            // called on a result that holds a value. The assertion must also come before the
            // dereference two lines down.
            ASSERT_TRUE(plain) << plain.error().text();
            ASSERT_TRUE(buffered) << buffered.error().text();
            EXPECT_TRUE(*plain == c.expected);
            EXPECT_TRUE(*buffered == c.expected);
        } else {
            ASSERT_FALSE(plain);
            ASSERT_FALSE(buffered);
            // A search for a part lets the plain route add its position. On the buffered route
            // only the refusal is checked, not its message.
            EXPECT_NE(plain.error().text().find(c.error), std::string::npos) << plain.error().text();
        }
    }
}

// An untagged type tries its forms in turn and reports one general message when none fits. The
// number and the object therefore give the same text, with no position and no hint of the value's
// kind.
TEST(WrappingKeyName, NullOrAText) {
    check<gen::WrappingKeyName>({
        {"null", "ok null", "="},
        {R"("wrap-key")", R"(ok "wrap-key")", "="},
        {"5", "data did not match any variant of untagged enum WrappingKeyName", "="},
        {"{}", "data did not match any variant of untagged enum WrappingKeyName", "="},
    });
}

// Forms without data are written as a bare text, even when they were read from an object holding
// null. Forms with data need the object: a bare `app` or `userviaapp` is refused, and the message
// tells which kind of data is wanted.
TEST(Principal, FormsWithAndWithoutData) {
    // Shared by both routes' messages; the text route adds column 6, the end of the key in
    // `{"App"`. The names are matched in lower case only.
    const std::string six = "expected one of `app`, `user`, `plugin`, `userviaapp`, `system`, `unregistereduser`";
    // Columns point at the inner object when the fault is there: a missing `user_id` is reported
    // at the inner closing brace, column 27, not at the outer one. For two members in one object,
    // the text before the comma is 8 + 38 = 46 characters, which is the column expected.
    check<gen::Principal>({
        {R"("system")", R"(ok "system")", "="},
        {R"({"unregistereduser":null})", R"(ok "unregistereduser")", "="},
        {R"({"app":")" + U + R"("})", R"(ok {"app":")" + U + R"("})", "="},
        {R"({"plugin":")" + U + R"("})", R"(ok {"plugin":")" + U + R"("})", "="},
        {R"({"userviaapp":{"user_id":")" + U + R"(","scopes":[]}})",
         R"(ok {"userviaapp":{"user_id":")" + U + R"(","scopes":[]}})", "="},
        // A set: repeated scopes count once, in the enumeration's order.
        {R"({"userviaapp":[")" + U + R"(",["profile","openid","profile"]]})",
         R"(ok {"userviaapp":{"user_id":")" + U + R"(","scopes":["openid","profile"]}})", "="},
        {R"({"userviaapp":[")" + U + R"("]})",
         "invalid length 1, expected struct variant Principal::UserViaApp with 2 elements at line 1 column 54",
         "invalid length 1, expected struct variant Principal::UserViaApp with 2 elements"},
        {R"({"userviaapp":{"scopes":[]}})", "missing field `user_id` at line 1 column 27", "missing field `user_id`"},
        {R"({"userviaapp":{"user_id":")" + U + R"("}})", "missing field `scopes` at line 1 column 64",
         "missing field `scopes`"},
        {R"({"userviaapp":{"user_id":")" + U + R"(","scopes":["OPENID"]}})",
         "unknown variant `OPENID`, expected one of `app`, `openid`, `email`, `profile` at line 1 column 82",
         "unknown variant `OPENID`, expected one of `app`, `openid`, `email`, `profile`"},
        {R"("app")", "invalid type: unit variant, expected newtype variant", "="},
        {R"("userviaapp")", "invalid type: unit variant, expected struct variant", "="},
        {R"({"App":")" + U + R"("})", "unknown variant `App`, " + six + " at line 1 column 6",
         "unknown variant `App`, " + six},
        // In text a second member is a syntax error where it begins.
        {R"({"user":")" + U + R"(","app":")" + U + R"("})", "expected value at line 1 column 46",
         "invalid value: map, expected map with a single key"},
        {R"({"app":"not-a-uuid"})", "!UUID parsing failed: ", "!UUID parsing failed: "},
        {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
    });
}

// These names are matched and written letter for letter, so renaming an enumerator in the code
// must not change its text.
TEST(SmallEnumerationsAndRecords, ExactNames) {
    // The two values also read from an object holding null and are written as a bare text. The
    // upper-case name is 32 letters and underscores plus two quotes, so its error stands at column
    // 34.
    check<gen::AwsKmsKeyMaterialMapping>({
        {R"("aws_key_material_maps_to_sobject")", R"(ok "aws_key_material_maps_to_sobject")", "="},
        {R"({"aws_key_container_maps_to_sobject":null})", R"(ok "aws_key_container_maps_to_sobject")", "="},
        {R"("AWS_KEY_MATERIAL_MAPS_TO_SOBJECT")",
         "unknown variant `AWS_KEY_MATERIAL_MAPS_TO_SOBJECT`, expected `aws_key_container_maps_to_sobject` or "
         "`aws_key_material_maps_to_sobject` at line 1 column 34",
         "unknown variant `AWS_KEY_MATERIAL_MAPS_TO_SOBJECT`, expected `aws_key_container_maps_to_sobject` or "
         "`aws_key_material_maps_to_sobject`"},
        {"1", "expected value at line 1 column 1", "invalid type: integer `1`, expected string or map"},
    });
    // A left-off `suggest` is written as null and not dropped. Unknown members are skipped, and
    // the text `"true"` is not taken for a boolean.
    check<gen::CustomAttributeSearchMetadata>({
        {"{}", R"(ok {"suggest":null})", "="},
        {R"({"suggest":true,"other":1})", R"(ok {"suggest":true})", "="},
        {"[false]", R"(ok {"suggest":false})", "="},
        {R"({"suggest":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 17",
         "invalid type: string \"true\", expected a boolean"},
        {"5", "invalid type: integer `5`, expected struct CustomAttributeSearchMetadata at line 1 column 1",
         "invalid type: integer `5`, expected struct CustomAttributeSearchMetadata"},
    });
    // The written words are the short forms, not the enumerators' names.
    EXPECT_EQ(gen::to_string(gen::SortOrder::Ascending), "asc");
    EXPECT_EQ(gen::to_string(gen::SortOrder::Descending), "desc");
}

// Checks the test builders themselves, because a round trip elsewhere proves little if a builder
// makes records that cannot be read back.
TEST(Builders, SharedRecordsReadBackAsBuilt) {
    const auto counts = korbo::testing::object_counts();
    auto r = json::read_plain<gen::ObjectCounts>(json::to_json(counts));
    // Stops the test before the dereference below when the read failed.
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(*r == counts);
    // Different numbers must give different ids and the same number the same id on a later call;
    // otherwise records built from them could not be told apart or compared between calls.
    EXPECT_NE(korbo::testing::uuid_of(1), korbo::testing::uuid_of(2));
    EXPECT_EQ(korbo::testing::uuid_of(1), korbo::testing::uuid_of(1));
}

}  // namespace
