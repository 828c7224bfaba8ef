// The records a security object holds: key options, state and history,
// rotation, creation method, links and external key-store references.
#include <gtest/gtest.h>

#include <string>

#include "korbo/api_model/generated/sobject.hpp"
#include "route_check.hpp"

namespace {

namespace gen = korbo::api_model::generated;
using route_check::check;

// A well-formed UUID of 36 characters, spliced into inputs and expected texts. Its length counts
// in the expected columns: in `{"hsm_group_id":"…"}` the closing brace lands on column 55 because
// 17 characters come before it and 2 after. A value of another length would shift those columns.
const std::string U = "6f1c2a4e-8d3b-4c5a-9e7f-0a1b2c3d4e5f";

// The cases pin down the integer width of a member, whether it may be absent, and how many
// elements the array form needs. An error about a number gives the column of its last digit; a
// missing field or a short array is reported at the closing bracket.
TEST(KeyOptions, WidthsRequiredFieldsAndArrayForms) {
    // What an empty object is written back as: the six members in their fixed order, with null for
    // what was absent. The array form takes its elements by position and asks for the same six.
    const std::string aes_none =
        R"({"key_sizes":null,"fpe":null,"tag_length":null,"cipher_mode":null,"random_iv":null,"iv_length":null})";
    // 2147483648 is 2^31, one more than a signed 32-bit integer holds, so it fails where 4096 and
    // -1 pass. The radix of 1 makes the inner value match no form, and the error names the enum,
    // not the radix; its column, 19, is the outer closing brace. Five nulls are refused although
    // each member may be null, because an array must supply the six elements.
    check<gen::AesOptions>({
        {"{}", "ok " + aes_none, "="},
        // Signed 32 bits here, unsigned 8 bits in AriaOptions.
        {R"({"tag_length":-1,"iv_length":4096})",
         R"(ok {"key_sizes":null,"fpe":null,"tag_length":-1,"cipher_mode":null,"random_iv":null,"iv_length":4096})",
         "="},
        {R"({"tag_length":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 24",
         "invalid value: integer `2147483648`, expected i32"},
        {R"({"fpe":{"radix":1}})", "data did not match any variant of untagged enum FpeOptions at line 1 column 19",
         "data did not match any variant of untagged enum FpeOptions"},
        {"[null,null,null,null,null]", "invalid length 5, expected struct AesOptions with 6 elements at line 1 column 26",
         "invalid length 5, expected struct AesOptions with 6 elements"},
    });
    // The unsigned 8-bit range is tested on both sides of its ends: -1 and 256 fail, 0 and 255 are
    // kept. The written form has five members, with no `fpe` between the key sizes and the tag
    // length.
    check<gen::AriaOptions>({
        {R"({"tag_length":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 16",
         "invalid value: integer `-1`, expected u8"},
        {R"({"iv_length":256})", "invalid value: integer `256`, expected u8 at line 1 column 16",
         "invalid value: integer `256`, expected u8"},
        {R"({"tag_length":255,"iv_length":0})",
         R"(ok {"key_sizes":null,"tag_length":255,"cipher_mode":null,"random_iv":null,"iv_length":0})", "="},
    });
    // A full array of nulls reads the same as an object with nothing set. The -8 shows that
    // `iv_length` is signed here too, and that its sign or range is not checked beyond the integer
    // type.
    check<gen::Des3Options>({
        {"[null,null,null,null]", R"(ok {"key_sizes":null,"cipher_mode":null,"random_iv":null,"iv_length":null})", "="},
        {R"({"iv_length":-8})", R"(ok {"key_sizes":null,"cipher_mode":null,"random_iv":null,"iv_length":-8})", "="},
    });
    // Elements of the array form are matched by position, mode first and flag second, and leaving
    // out the second is an error, not a null. Mode names are case-sensitive. The `!` expectation
    // checks just the beginning of the variant list and carries no position, which is why it can
    // serve both routes.
    check<gen::DesOptions>({
        {R"(["CBC",true])", R"(ok {"cipher_mode":"CBC","random_iv":true})", "="},
        {R"(["CBC"])", "invalid length 1, expected struct DesOptions with 2 elements at line 1 column 7",
         "invalid length 1, expected struct DesOptions with 2 elements"},
        {R"({"cipher_mode":"cbc"})", "!unknown variant `cbc`, expected one of `ECB`", "="},
    });
    // 4294967296 is 2^32, one past the largest unsigned 32-bit value, and is refused at its last
    // digit, column 22.
    check<gen::RsaOptions>({
        {R"({"key_size":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22",
         "invalid value: integer `4294967296`, expected u32"},
        // An empty policy list stays distinct from none.
        {R"({"public_exponent":65537,"encryption_policy":[]})",
         R"(ok {"key_size":null,"public_exponent":65537,"encryption_policy":[],"signature_policy":null,"minimum_key_length":null})",
         "="},
    });
    // Integer types differ inside this one struct: the error for `l1_height` names u32, those for
    // `node_size` and the entries of `heights` name usize. One bad entry fails the whole read.
    // 18446744073709551615 is 2^64-1, so it must pass through both routes without a detour through
    // a signed integer or a double, which would change it.
    check<gen::LmsOptions>({
        {R"({"node_size":-1})", "invalid value: integer `-1`, expected usize at line 1 column 15",
         "invalid value: integer `-1`, expected usize"},
        {R"({"heights":[5,-10]})", "invalid value: integer `-10`, expected usize at line 1 column 17",
         "invalid value: integer `-10`, expected usize"},
        {R"({"heights":[5,10],"winternitz_width":18446744073709551615})",
         R"(ok {"l1_height":null,"l2_height":null,"digest":null,"heights":[5,10],"node_size":null,"winternitz_width":18446744073709551615})",
         "="},
        {R"({"l1_height":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 15",
         "invalid value: integer `-1`, expected u32"},
    });
    // The digest is spelled with an underscore, and the hyphenated form is an unknown variant. A
    // fraction is refused as the wrong type, not rounded: 1.5 ends at column 13 and is reported as
    // a floating point value.
    check<gen::XmssOptions>({
        {R"({"height":10,"digest":"SHA3_256","node_size":32})", R"(ok {"height":10,"digest":"SHA3_256","node_size":32})",
         "="},
        {R"({"height":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 13",
         "invalid type: floating point `1.5`, expected usize"},
        {R"({"digest":"SHA3-256"})", "!unknown variant `SHA3-256`, expected one of `BLAKE2B256`", "="},
    });
    // The two routes word the null case differently. From text, the enum reader stops at the first
    // letter of `null`, column 12, because it wants a string or a map to start there; the buffered
    // route already holds a null and can name its type. An absent key gives a third message, so
    // null and absent are not the same for a required member.
    check<gen::BlsOptions>({
        {"{}", "missing field `variant` at line 1 column 2", "missing field `variant`"},
        {R"({"variant":null})", "expected value at line 1 column 12", "invalid type: null, expected string or map"},
        {"[]", "invalid length 0, expected struct BlsOptions with 1 element at line 1 column 2",
         "invalid length 0, expected struct BlsOptions with 1 element"},
    });
    // A parameter set has to be given here; there is no default to fall back on.
    check<gen::MlDsaOptions>({{"{}", "missing field `param_set` at line 1 column 2", "missing field `param_set`"}});
    // In contrast to the ML-DSA options, the member of the same name may be absent here and is
    // then written as null.
    check<gen::MlKemOptions>({{"{}", R"(ok {"param_set":null})", "="}});
    // Both members may be absent, including the derivation path that the SLIP-10 options below
    // require.
    check<gen::Bip32Options>({{"{}", R"(ok {"derivation_path":null,"network":null})", "="}});
    // The path is required but may be empty: `[]` is kept as a value in its own right, while a
    // missing key is an error.
    check<gen::Slip10Options>({
        {"{}", "missing field `derivation_path` at line 1 column 2", "missing field `derivation_path`"},
        {R"({"derivation_path":[]})", R"(ok {"derivation_path":[]})", "="},
    });
    // The flag must be a JSON boolean. The text "true" is not converted, and the reported column,
    // 29, is that of its closing quote.
    check<gen::VirtualSobjectInfo>({
        {R"({"cached_key_material":"true"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 29",
         "invalid type: string \"true\", expected a boolean"},
        {"{}", "missing field `cached_key_material` at line 1 column 2", "missing field `cached_key_material`"},
    });
}

// A history state has four required members among fourteen. The cases leave these out one at a
// time, then vary the spelling of the state, the operation set and the array form.
TEST(History, RequiredOrderStateAndFlagSets) {
    // The smallest input that reads: the four required members and nothing else. It is 66
    // characters long and is embedded in the `HistoryItem` inputs below, so changing it also moves
    // the columns expected there.
    const std::string minimal = R"({"state":"Active","key_ops":[],"public_only":false,"has_key":true})";
    // The order here is the struct's own, not that of the input: eight optional members come
    // before `state`, and the rotation policy and group id follow the four required ones. The
    // array case relies on the same order, with "Active" as its ninth element.
    const std::string minimal_written =
        R"(ok {"activation_date":null,"activation_undo_window":null,"revocation_reason":null,"compromise_date":null,"deactivation_date":null,"deactivation_undo_window":null,"destruction_date":null,"deletion_date":null,"state":"Active","key_ops":[],"public_only":false,"has_key":true,"rotation_policy":null,"group_id":null})";
    // When several required members are absent, the first in struct order is named: the second row
    // lacks both `state` and `has_key` but reports `state`. A state may also be written as a map
    // from its name to null; any other content, such as 1, is refused. `key_ops` is a set, so SIGN
    // given twice is written once, and null does not stand for an empty set. In the MASKDECRYPT
    // row, the plain expectation runs on into " at line", which proves that `DECAPSULATE` ends the
    // variant list.
    check<gen::HistoryItemState>({
        {minimal, minimal_written, "="},
        {R"({"key_ops":[],"public_only":false})", "missing field `state` at line 1 column 34", "missing field `state`"},
        {R"({"state":"Active","public_only":false,"has_key":true})", "missing field `key_ops` at line 1 column 53",
         "missing field `key_ops`"},
        {R"({"state":"Active","key_ops":[],"has_key":true})", "missing field `public_only` at line 1 column 46",
         "missing field `public_only`"},
        {R"({"state":"Active","key_ops":[],"public_only":false})", "missing field `has_key` at line 1 column 51",
         "missing field `has_key`"},
        {R"({"state":{"Active":null},"key_ops":["SIGN","SIGN"],"public_only":false,"has_key":true,"group_id":null,"rotation_policy":null})",
         R"(ok {"activation_date":null,"activation_undo_window":null,"revocation_reason":null,"compromise_date":null,"deactivation_date":null,"deactivation_undo_window":null,"destruction_date":null,"deletion_date":null,"state":"Active","key_ops":["SIGN"],"public_only":false,"has_key":true,"rotation_policy":null,"group_id":null})",
         "="},
        {R"({"state":{"Active":1},"key_ops":[],"public_only":false,"has_key":true})",
         "invalid type: integer `1`, expected unit at line 1 column 20", "invalid type: integer `1`, expected unit"},
        {R"({"state":"active","key_ops":[],"public_only":false,"has_key":true})",
         "unknown variant `active`, expected one of `PreActive`, `Active`, `Deactivated`, `Compromised`, `Destroyed`, "
         "`Deleted` at line 1 column 17",
         "unknown variant `active`, expected one of `PreActive`, `Active`, `Deactivated`, `Compromised`, `Destroyed`, "
         "`Deleted`"},
        {R"({"state":"Active","key_ops":["sign"],"public_only":false,"has_key":true})",
         "!unknown variant `sign`, expected one of `SIGN`, `VERIFY`", "="},
        {R"({"state":"Active","key_ops":["MASKDECRYPT"],"public_only":false,"has_key":true})",
         "!`ENCAPSULATE`, `DECAPSULATE` at line", "!`ENCAPSULATE`, `DECAPSULATE`"},
        {R"({"state":"Active","key_ops":"SIGN","public_only":false,"has_key":true})",
         "invalid type: string \"SIGN\", expected KeyOperations at line 1 column 34",
         "invalid type: string \"SIGN\", expected KeyOperations"},
        {R"({"state":"Active","key_ops":null,"public_only":false,"has_key":true})",
         "invalid type: null, expected KeyOperations at line 1 column 32",
         "invalid type: null, expected KeyOperations"},
        {R"({"state":"Active","key_ops":[],"public_only":false,"has_key":true,"activation_undo_window":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 93", "invalid value: integer `-1`, expected u64"},
        {"[null,null,null,null,null,null,null,null,\"Active\",[],false,true,null]",
         "invalid length 13, expected struct HistoryItemState with 14 elements at line 1 column 69",
         "invalid length 13, expected struct HistoryItemState with 14 elements"},
    });
    // Column 152 is the closing brace: 53 characters up to the nested state, 66 for the state
    // itself and 33 for the rest. The second input lacks the dates as well as the id, yet the
    // error names `id`, the first missing member.
    check<gen::HistoryItem>({
        {R"({"id":")" + U + R"(","state":)" + minimal + R"(,"created_at":"20240101T000000Z"})",
         "missing field `expiry` at line 1 column 152", "missing field `expiry`"},
        {R"({"state":)" + minimal + "}", "missing field `id` at line 1 column 76", "missing field `id`"},
    });
    // An unknown key is skipped without an error, so a misspelled date key loses its value and the
    // member is written as null. The array form needs its three elements even when the last ones
    // are null. Dates use the compact form `20240101T000000Z`; the dashed date is refused, and
    // just the start of that message is compared.
    check<gen::RevocationReason>({
        {R"({"code":"KeyCompromise"})", R"(ok {"code":"KeyCompromise","message":null,"compromise_occurance_date":null})",
         "="},
        // Only the service's own spelling of the date key is a member.
        {R"({"code":"CACompromise","compromise_occurrence_date":"20240101T000000Z"})",
         R"(ok {"code":"CACompromise","message":null,"compromise_occurance_date":null})", "="},
        {R"({"code":"Superseded","compromise_occurance_date":"20240101T000000Z"})",
         R"(ok {"code":"Superseded","message":null,"compromise_occurance_date":"20240101T000000Z"})", "="},
        {R"({"code":"keyCompromise"})",
         "unknown variant `keyCompromise`, expected one of `Unspecified`, `KeyCompromise`, `CACompromise`, "
         "`AffiliationChanged`, `Superseded`, `CessationOfOperation`, `PrivilegeWithdrawn` at line 1 column 23",
         "unknown variant `keyCompromise`, expected one of `Unspecified`, `KeyCompromise`, `CACompromise`, "
         "`AffiliationChanged`, `Superseded`, `CessationOfOperation`, `PrivilegeWithdrawn`"},
        {R"(["Unspecified",null])", "invalid length 2, expected struct RevocationReason with 3 elements at line 1 column 20",
         "invalid length 2, expected struct RevocationReason with 3 elements"},
        {R"(["Unspecified",null,null])",
         R"(ok {"code":"Unspecified","message":null,"compromise_occurance_date":null})", "="},
        {R"({"code":"Unspecified","compromise_occurance_date":"2024-01-01"})",
         "!expected date/time in ISO-8601 format: ", "="},
    });
}

// Interval keys are handled apart from the three named members. The first one met settles the
// result: if its value is usable it becomes the interval, and if not the policy has no interval,
// with no error and no look at later interval keys. The named members stay strict, and a wrong
// type or a repeated key there fails the read.
TEST(Rotation, TheFirstSetAsideIntervalKeyDecides) {
    // Without an interval no interval key is written at all, whereas the three named members still
    // appear as null. This is also the result expected when an interval value could not be used.
    const std::string none = R"(ok {"effective_at":null,"deactivate_rotated_key":null,"rotate_copied_keys":null})";
    // The interval is written after the three named members, under the key of the unit that was
    // read.
    const std::string days30 =
        R"(ok {"effective_at":null,"deactivate_rotated_key":null,"rotate_copied_keys":null,"interval_days":30})";
    // With months 6 before days 30, the months win; with days given as 30 and then 31, the result
    // is 30. A null for days followed by months 2 yields no interval, so the second key is not a
    // fallback. The accepted range ends at 4294967295; 4294967296, -1, 1.5, a string, a list or a
    // map silently give none, while a valid `effective_at` beside them is kept. An unrelated key
    // such as `x` does not count as the first interval key. There is no array form: `[]` is
    // refused at column 0, before anything is consumed.
    check<gen::RotationPolicy>({
        {R"({"interval_days":30})", days30, "="},
        {R"({"interval_months":6,"interval_days":30})",
         R"(ok {"effective_at":null,"deactivate_rotated_key":null,"rotate_copied_keys":null,"interval_months":6})", "="},
        {R"({"interval_days":30,"interval_days":31})", days30, "="},
        {R"({"interval_days":null,"interval_months":2})", none, "="},
        {R"({"interval_days":"30","effective_at":"20240101T000000Z"})",
         R"(ok {"effective_at":"20240101T000000Z","deactivate_rotated_key":null,"rotate_copied_keys":null})", "="},
        {R"({"interval_days":-1})", none, "="},
        {R"({"interval_days":4294967296})", none, "="},
        {R"({"interval_days":1.5})", none, "="},
        {R"({"interval_days":[30]})", none, "="},
        {R"({"interval_days":{"x":1}})", none, "="},
        {R"({"interval_days":4294967295})",
         R"(ok {"effective_at":null,"deactivate_rotated_key":null,"rotate_copied_keys":null,"interval_days":4294967295})",
         "="},
        {R"({"x":{"y":[[[],{}]]},"interval_days":30})", days30, "="},
        {R"({"effective_at":null,"effective_at":"20240101T000000Z"})",
         "duplicate field `effective_at` at line 1 column 35", "duplicate field `effective_at`"},
        {"[]", "invalid type: sequence, expected struct RotationPolicy at line 1 column 0",
         "invalid type: sequence, expected struct RotationPolicy"},
        {R"({"deactivate_rotated_key":"yes"})", "!invalid type: string \"yes\", expected a boolean", "="},
        {R"({"rotate_copied_keys":"all_external"})",
         R"(ok {"effective_at":null,"deactivate_rotated_key":null,"rotate_copied_keys":"all_external"})", "="},
    });
    // One choice carries no data and is written as a bare string; the other needs a list of UUIDs.
    // That list keeps repeated ids and may be empty, unlike a null, which is refused. A map with
    // two keys fails on both routes for different reasons: the text reader has finished the first
    // value at column 20 and finds no closing brace, while the buffered route sees the complete
    // map and rejects its size.
    check<gen::RotateCopiedKeys>({
        {R"("all_external")", R"(ok "all_external")", "="},
        {R"({"all_external":null})", R"(ok "all_external")", "="},
        {R"({"select":[]})", R"(ok {"select":[]})", "="},
        {R"({"select":[")" + U + R"(",")" + U + R"("]})", R"(ok {"select":[")" + U + R"(",")" + U + R"("]})", "="},
        {R"("select")", "invalid type: unit variant, expected newtype variant", "="},
        {R"({"select":null})", "invalid type: null, expected a sequence at line 1 column 14",
         "invalid type: null, expected a sequence"},
        {R"({"all_external":null,"select":[]})", "expected value at line 1 column 20",
         "invalid value: map, expected map with a single key"},
        {R"({"some":[]})", "unknown variant `some`, expected `all_external` or `select` at line 1 column 7",
         "unknown variant `some`, expected `all_external` or `select`"},
        {R"({"select":["x"]})", "!UUID parsing failed: ", "="},
    });
}

// Three ways of naming a choice meet here: a tag inside an object, a bare name, and plain members
// matched by key or position. Each accepts and refuses different shapes.
TEST(CreationOriginLinks, TagsNamesAndPositions) {
    // The tag is looked for among the object's keys wherever it stands, so an unknown key before
    // it does no harm. In an array the tag is the first element, and lengths in errors count what
    // follows it: `["Derive",1]` has length 1. A bare string is refused, although the enums below
    // accept one. A second `method` key fails at column 26, where that key ends, even if it
    // repeats the same value.
    check<gen::KeyCreationMethod>({
        {R"({"x":[1],"method":"Import"})", R"(ok {"method":"Import"})", "="},
        {R"(["Derive"])", R"(ok {"method":"Derive"})", "="},
        // Nothing may follow a tag without data.
        {R"(["Derive",1])", "invalid length 1, expected 0 elements in sequence", "="},
        {R"("Generate")", "invalid type: string \"Generate\", expected internally tagged enum KeyCreationMethod at line 1 column 10",
         "invalid type: string \"Generate\", expected internally tagged enum KeyCreationMethod"},
        {R"({"method":"import"})",
         "unknown variant `import`, expected one of `Generate`, `Agree`, `Transform`, `Derive`, `Unwrap`, `Import`, "
         "`Encapsulate`, `Decapsulate` at line 1 column 18",
         "unknown variant `import`, expected one of `Generate`, `Agree`, `Transform`, `Derive`, `Unwrap`, `Import`, "
         "`Encapsulate`, `Decapsulate`"},
        {"{}", "missing field `method` at line 1 column 2", "missing field `method`"},
        {R"({"method":"Agree","method":"Agree"})", "duplicate field `method` at line 1 column 26",
         "duplicate field `method`"},
    });
    // Here the name itself is the value, as a string or as the key of a map to null, and both are
    // written back as the string. Case matters: `transient` is not `Transient`.
    check<gen::ObjectOrigin>({
        {R"("QuintrelHSM")", R"(ok "QuintrelHSM")", "="},
        {R"({"External":null})", R"(ok "External")", "="},
        {R"("transient")", "unknown variant `transient`, expected one of `QuintrelHSM`, `Transient`, `External` at line 1 column 11",
         "unknown variant `transient`, expected one of `QuintrelHSM`, `Transient`, `External`"},
    });
    // The written keys are in camel case, and reading expects the same spelling: `copied_to` in
    // the cases below is an unknown key and its ids are dropped without an error.
    const std::string none =
        R"(ok {"replacement":null,"replaced":null,"copiedFrom":null,"copiedTo":null,"subkeys":null,"parent":null,"wrappingKey":null})";
    // An array may be shorter than the seven members; the rest become null, so `[]` equals `{}`
    // and a two-element array sets the first two links. This differs from the option structs
    // above, where a short array is an error. An empty `copiedTo` list is kept apart from null. In
    // the array of eight, column 37 is the first letter of the eighth null.
    check<gen::KeyLinks>({
        {"[]", none, "="},
        {"{}", none, "="},
        {R"([null,")" + U + R"("])",
         R"(ok {"replacement":null,"replaced":")" + U +
             R"(","copiedFrom":null,"copiedTo":null,"subkeys":null,"parent":null,"wrappingKey":null})",
         "="},
        {R"({"copiedTo":[],"wrappingKey":")" + U + R"("})",
         R"(ok {"replacement":null,"replaced":null,"copiedFrom":null,"copiedTo":[],"subkeys":null,"parent":null,"wrappingKey":")" +
             U + R"("})",
         "="},
        {R"({"copied_to":[")" + U + R"("]})", none, "="},
        // Too long: in text the element after the last member is left unread.
        {"[null,null,null,null,null,null,null,null]", "trailing characters at line 1 column 37",
         "invalid length 8, expected 7 elements in sequence"},
        {R"({"replacement":5})", "!invalid type: integer `5`", "="},
        {R"({"copiedTo":")" + U + R"("})", "!expected a sequence", "="},
    });
}

// An external key id has no tag: its forms are tried in order and the first that fits is taken.
// "AAEC" as an id without a label is not a UUID either, so it falls through to a form that asks
// for no members and is written as `{}`. That form accepts any object, so unusable members vanish
// without an error, and it has to come after the more specific ones. A key material index given as
// the text "2", or a repeated `key_material_id`, likewise drops to the shorter form with just
// `key_arn` and `key_id`. Input that is not an object fits none.
TEST(External, FormsTriedInOrderAndTheStoresDetails) {
    // "AAEC" is the bytes 00 01 02.
    check<gen::ExternalKeyId>({
        {R"({"id":"AAEC","label":"AAEC"})", R"(ok {"id":"AAEC","label":"AAEC"})", "="},
        {R"({"id":"AAEC"})", "ok {}", "="},
        {R"({"id":")" + U + R"(","key_arn":"a","key_id":"b"})", R"(ok {"id":")" + U + R"("})", "="},
        {R"({"key_arn":"a","key_id":"b"})", R"(ok {"key_arn":"a","key_id":"b"})", "="},
        {R"({"key_arn":"a","key_id":"b","key_material_id":"m","key_material_index":2})",
         R"(ok {"key_arn":"a","key_id":"b","key_material_id":"m","key_material_index":2})", "="},
        {R"({"key_arn":"a","key_id":"b","key_material_id":"m","key_material_index":"2"})",
         R"(ok {"key_arn":"a","key_id":"b"})", "="},
        {R"({"key_arn":"a","key_id":"b","key_material_id":"m","key_material_id":"n","key_material_index":2})",
         R"(ok {"key_arn":"a","key_id":"b"})", "="},
        {R"({"version":")" + U + R"(","label":"k"})", R"(ok {"version":")" + U + R"(","label":"k"})", "="},
        {R"({"version":3,"label":"k"})", R"(ok {"version":3,"label":"k"})", "="},
        {R"({"version":"3","label":"k"})", "ok {}", "="},
        {R"({"oci_key_id":"o","oci_key_version":"v"})", R"(ok {"oci_key_id":"o","oci_key_version":"v"})", "="},
        {"{}", "ok {}", "="},
        {R"("k")", "data did not match any variant of untagged enum ExternalKeyId", "="},
        {"[1]", "data did not match any variant of untagged enum ExternalKeyId", "="},
        {"[]", "data did not match any variant of untagged enum ExternalKeyId", "="},
        {"null", "data did not match any variant of untagged enum ExternalKeyId", "="},
        {"7", "data did not match any variant of untagged enum ExternalKeyId", "="},
    });
    // Which form was taken, where the written forms alike.
    auto form = [](const std::string& text) {
        // The plain route is enough here, since the table above has already shown both routes
        // giving the same written result.
        auto r = common::json::read_plain<gen::ExternalKeyId>(text);
        // A failed read gives -1, which cannot be mistaken for an index; the cast lets it share a
        // signed type with the index.
        return r ? static_cast<int>(r->index()) : -1;
    };
    // The indexes are positions in the list of forms, so reordering or inserting a form changes
    // these numbers even if the written JSON stays the same. Index 6 is the form without required
    // members.
    EXPECT_EQ(form(R"({"id":"AAEC"})"), 6);
    // The text "3" is neither a UUID nor an integer, so no versioned form fits, and the label
    // alone does not save it.
    EXPECT_EQ(form(R"({"version":"3","label":"k"})"), 6);
    // With the version as a number, the same two keys fit a form of their own and are no longer
    // lost.
    EXPECT_EQ(form(R"({"version":3,"label":"k"})"), 4);
    // Both byte strings are present, so the very first form fits and no later one is tried.
    EXPECT_EQ(form(R"({"id":"AAEC","label":"AAEC"})"), 0);

    // The tag selects the struct, and the remaining members are read from content collected
    // beforehand; errors inside them therefore have no position even on the plain route, while
    // errors about the tag do. Array lengths exclude the tag. After "AWS" the first element must
    // be present and later ones may be left out, but "Oci" needs its three. In the rotation
    // status, 70000 exceeds the unsigned 16-bit limit of 65535. A period given with
    // KeyRotationDisabled is ignored in an object but is an error in an array, and
    // KeyRotationEnabled may omit it in an object but not in an array.
    check<gen::ExternalKmsInfo>({
        {R"({"type":"AWS"})", R"(ok {"type":"AWS","multi_region":null,"aws_key_rotation_status":null,"origin":null})",
         "="},
        {R"(["AWS",null])", R"(ok {"type":"AWS","multi_region":null,"aws_key_rotation_status":null,"origin":null})",
         "="},
        {R"(["AWS"])", "invalid length 0, expected struct AwsKmsInfo with 3 elements", "="},
        {R"({"type":"AwsKmsInfo"})", "unknown variant `AwsKmsInfo`, expected `AWS` or `Oci` at line 1 column 20",
         "unknown variant `AwsKmsInfo`, expected `AWS` or `Oci`"},
        {R"({"type":"aws"})", "unknown variant `aws`, expected `AWS` or `Oci` at line 1 column 13",
         "unknown variant `aws`, expected `AWS` or `Oci`"},
        {R"({"multi_region":null})", "missing field `type` at line 1 column 21", "missing field `type`"},
        {R"({"type":"Oci","protection_mode":"HSM","display_name":"k"})",
         R"(ok {"type":"Oci","protection_mode":"HSM","deletion_date":null,"display_name":"k"})", "="},
        {R"({"type":"Oci","protection_mode":"HSM"})", "missing field `display_name`", "="},
        {R"(["Oci","HSM",null])", "invalid length 2, expected struct OciVaultInfo with 3 elements", "="},
        {R"({"type":"AWS","aws_key_rotation_status":{"type":"KeyRotationEnabled"}})",
         R"(ok {"type":"AWS","multi_region":null,"aws_key_rotation_status":{"type":"KeyRotationEnabled","rotation_period_in_days":null},"origin":null})",
         "="},
        // The rotation status is always read from collected content: an index tag reads.
        {R"({"type":"AWS","aws_key_rotation_status":{"type":1}})",
         R"(ok {"type":"AWS","multi_region":null,"aws_key_rotation_status":{"type":"KeyRotationEnabled","rotation_period_in_days":null},"origin":null})",
         "="},
        {R"({"type":"AWS","aws_key_rotation_status":{"type":2}})",
         "invalid value: integer `2`, expected variant index 0 <= i < 2", "="},
        {R"({"type":"AWS","aws_key_rotation_status":{"type":"KeyRotationEnabled","rotation_period_in_days":70000}})",
         "invalid value: integer `70000`, expected u16", "="},
        {R"({"type":"AWS","aws_key_rotation_status":{"type":"KeyRotationDisabled","rotation_period_in_days":30}})",
         R"(ok {"type":"AWS","multi_region":null,"aws_key_rotation_status":{"type":"KeyRotationDisabled"},"origin":null})",
         "="},
        {R"(["AWS",null,["KeyRotationDisabled"]])",
         R"(ok {"type":"AWS","multi_region":null,"aws_key_rotation_status":{"type":"KeyRotationDisabled"},"origin":null})",
         "="},
        {R"(["AWS",null,["KeyRotationDisabled",30]])", "invalid length 1, expected 0 elements in sequence", "="},
        {R"(["AWS",null,["KeyRotationEnabled"]])",
         "invalid length 0, expected struct variant AwsKeyRotationStatus::KeyRotationEnabled with 1 element", "="},
        {R"({"type":"AWS","multi_region":{"multi_region_key_type":"REPLICA"}})",
         R"(ok {"type":"AWS","multi_region":{"multi_region_key_type":"REPLICA","primary_key_arn":null,"replica_key_arns":null},"aws_key_rotation_status":null,"origin":null})",
         "="},
        {R"({"type":"AWS","multi_region":{}})", "missing field `multi_region_key_type`", "="},
        {R"({"type":"AWS","origin":"AwsCloudHSM"})",
         "unknown variant `AwsCloudHSM`, expected one of `AwsKms`, `External`, `AwsCloudHsm`, `ExternalKeyStore`", "="},
        {"5", "invalid type: integer `5`, expected internally tagged enum ExternalKmsInfo at line 1 column 1",
         "invalid type: integer `5`, expected internally tagged enum ExternalKmsInfo"},
    });
    // The id and the group are required; the store details may be absent, in an array too. In
    // `[{}]` the empty object is a valid id because of the form without members, so the complaint
    // is about the length, 1. An id of 5 fits no form and fails at column 7, before the group is
    // looked at.
    check<gen::ExternalSobjectInfo>({
        {R"({"id":{"key_arn":"a","key_id":"b"},"hsm_group_id":")" + U + R"("})",
         R"(ok {"id":{"key_arn":"a","key_id":"b"},"hsm_group_id":")" + U + R"(","external_kms_info":null})", "="},
        {R"([{"key_arn":"a","key_id":"b"},")" + U + R"("])",
         R"(ok {"id":{"key_arn":"a","key_id":"b"},"hsm_group_id":")" + U + R"(","external_kms_info":null})", "="},
        {R"([{}])", "invalid length 1, expected struct ExternalSobjectInfo with 3 elements at line 1 column 4",
         "invalid length 1, expected struct ExternalSobjectInfo with 3 elements"},
        {R"({"hsm_group_id":")" + U + R"("})", "missing field `id` at line 1 column 55", "missing field `id`"},
        {R"({"id":{}})", "missing field `hsm_group_id` at line 1 column 9", "missing field `hsm_group_id`"},
        {R"({"id":{},"hsm_group_id":"x"})", "!UUID parsing failed: ", "="},
        {R"({"id":5,"hsm_group_id":")" + U + R"("})",
         "data did not match any variant of untagged enum ExternalKeyId at line 1 column 7",
         "data did not match any variant of untagged enum ExternalKeyId"},
    });
    // The allowed reasons form a set, so a repeated one is written once. The flag has no default:
    // even with an empty list it must be given, or the read fails at the closing brace, column 12.
    check<gen::GoogleAccessReasonPolicy>({
        {R"({"allow":["REASON_UNSPECIFIED","REASON_UNSPECIFIED"],"allow_missing_reason":false})",
         R"(ok {"allow":["REASON_UNSPECIFIED"],"allow_missing_reason":false})", "="},
        {R"({"allow":[]})", "missing field `allow_missing_reason` at line 1 column 12",
         "missing field `allow_missing_reason`"},
    });
}

}  // namespace
