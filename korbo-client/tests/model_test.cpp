/*
 * Pins the exact texts the API model gives for errors, auth headers, query strings and JSON
 * records, by feeding literal inputs and comparing the results. JSON refusals go through
 * read_error, which reads the text directly and, when it parses, again from the parsed value, and
 * expects both routes to refuse it with the same message. Encoded queries are turned back with
 * decode_query, so the order of the pairs does not matter. Pairs, RelyingParty and Stand are small
 * type arguments for the templates under test. The tests share no state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "korbo/api_model/base.hpp"
#include "korbo/api_model/error.hpp"
#include "korbo/api_model/fido.hpp"
#include "korbo/api_model/key_mgmt.hpp"
#include "korbo/api_model/session.hpp"
#include "korbo/client/common.hpp"
#include "korbo/operations/operation.hpp"

namespace {

using korbo::api_model::Error;
namespace json = common::json;

TEST(KorboError, StatusesMapToVariantsWithTheirTexts) {
    struct Case {
        unsigned status;
        const char* variant;
        std::string display;
    };
    // Seven statuses have a variant of their own and display the body alone. The rest fall into
    // StatusCode, whose display puts the status line and a newline before the body: 500 shows its
    // reason phrase, 599 has none and gets a placeholder, and 302 shows that a redirect handed to
    // from_status takes the same path.
    const std::vector<Case> cases = {
        {400, "BadRequest", "B"},
        {401, "Unauthorized", "B"},
        {403, "Forbidden", "B"},
        {404, "NotFound", "B"},
        {409, "Conflict", "B"},
        {423, "Locked", "B"},
        {429, "TooManyrequests", "B"},
        {500, "StatusCode", "unexpected status code: 500 Internal Server Error\nB"},
        {599, "StatusCode", "unexpected status code: 599 <unknown status code>\nB"},
        {302, "StatusCode", "unexpected status code: 302 Found\nB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const Error e = Error::from_status(c.status, "B");
        EXPECT_EQ(korbo::api_model::error::kind_name(e.kind()), c.variant);
        EXPECT_EQ(e.display(), c.display);
    }
    // Unlike display, debug quotes and escapes the text: a quote in the body gains a backslash,
    // and the newline after the status line is written as the two characters \n.
    EXPECT_EQ(Error::from_status(404, "not \"here\"").debug(), R"(NotFound("not \"here\""))");
    EXPECT_EQ(Error::from_status(500, "x").debug(), R"(StatusCode("500 Internal Server Error\nx"))");
    EXPECT_EQ(Error::other("m").debug(), R"(Other("m"))");
    EXPECT_EQ(Error::invalid_utf8().display(), "stream did not contain valid UTF-8");
    EXPECT_EQ(Error::invalid_utf8().debug(),
              R"(IoError(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }))");
    // A transport error stays whole inside the Error: display gives its message alone, debug adds
    // the kind, and transport() hands it back so that callers can branch on the kind.
    const Error net = Error::network(common::http::TransportError(common::http::TransportErrorKind::exchange_failed, "refused"));
    EXPECT_EQ(net.display(), "refused");
    EXPECT_EQ(net.debug(), R"(NetworkError(ExchangeFailed("refused")))");
    ASSERT_TRUE(net.transport());
    EXPECT_EQ(net.transport()->kind(), common::http::TransportErrorKind::exchange_failed);
    // The input is three bytes long and ends where a second element is due, hence column 3.
    // Display joins message and position into one sentence, while debug lists them as separate
    // fields.
    auto bad = json::read_plain<std::vector<int>>("[1,");
    const Error enc = Error::encoder(bad.error());
    EXPECT_EQ(enc.display(), "EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(enc.debug(), R"(EncoderError(Error("EOF while parsing a value", line: 1, column: 3)))");
}

TEST(KorboAuth, HeaderValuesRefuseControlBytes) {
    using korbo::client::common::Auth;
    struct Case {
        std::string credential;
        bool ok;
    };
    // Tab is the one control byte here that passes; newline, NUL, 0x1f and 0x7f are refused. Bytes
    // from 0x80 up pass, so a credential need not be valid UTF-8, and an empty one is accepted.
    // The NUL row gives its length, 3, because a string built from the bare literal would stop at
    // the NUL and test just "a".
    const std::vector<Case> cases = {
        {"a\tb", true}, {"a\nb", false}, {std::string("a\0b", 3), false}, {"a\x1f", false},
        {"a\x7f", false}, {"caf\x80\xff", true}, {"", true},
    };
    for (const auto& c : cases) {
        // Both schemes run over each credential, since the same byte rule must hold whichever
        // prefix is put in front.
        for (const Auth& auth : {Auth::basic(c.credential), Auth::bearer(c.credential)}) {
            SCOPED_TRACE(testing::PrintToString(c.credential));
            auto v = auth.format_header();
            // An assertion rather than an expectation: the branches below read either the value or
            // the error, and reading the wrong one of the two is not allowed.
            ASSERT_EQ(static_cast<bool>(v), c.ok);
            if (c.ok) {
                EXPECT_EQ(*v, (auth.kind == Auth::Kind::Basic ? "Basic " : "Bearer ") + c.credential);
            } else {
                EXPECT_EQ(v.error().kind(), Error::Kind::Other);
                EXPECT_EQ(v.error().display(), "invalid characters in auth header");
            }
        }
    }
    // An API key becomes the credential as it is, even with a colon in it; no encoding is applied
    // at this point.
    EXPECT_EQ(Auth::from_api_key("k:ey").credential, "k:ey");
    // The id is given in upper case, yet the expected header encodes its lower-case form followed
    // by a colon, so the header does not depend on the letter case of the input.
    auto uuid = common::text::Uuid::parse("6B29FC40-CA47-1067-B31D-00DD010662DA");
    ASSERT_TRUE(uuid);
    // printf '%s:' 6b29fc40-ca47-1067-b31d-00dd010662da | openssl base64
    EXPECT_EQ(Auth::from_app_id(*uuid).format_header().value(),
              "Basic NmIyOWZjNDAtY2E0Ny0xMDY3LWIzMWQtMDBkZDAxMDY2MmRhOg==");
}

// Undoes encode for the tests. It splits at '&' and then at the first '=' before it decodes any
// percent sequence, so an encoded separator such as %26 stays part of its key or value. A '+' is
// kept as it stands, and a repeated key keeps its last value.
std::map<std::string, std::string> decode_query(std::string_view q) {
    auto unhex = [](std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size() + 1) {
                // The two hex digits become one raw byte, so %C3%A9 gives the two bytes of a UTF-8
                // letter. std::stoi throws when no hex digit follows, which fails the test.
                out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    std::map<std::string, std::string> out;
    while (!q.empty()) {
        const auto amp = q.find('&');
        // For the last pair amp is npos, and substr then takes all that is left.
        const std::string_view pair = q.substr(0, amp);
        const auto eq = pair.find('=');
        // This reports a pair without '=' but does not stop. With eq at npos, eq + 1 wraps to 0,
        // so the whole pair is stored as both key and value and the loop still moves on.
        EXPECT_NE(eq, std::string_view::npos) << pair;
        out[unhex(pair.substr(0, eq))] = unhex(pair.substr(eq + 1));
        q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    }
    return out;
}

// A parameter source for encode: its url_encode writes into the map it is given. With
// insert_or_assign a later pair replaces an earlier one of the same key.
struct Pairs {
    std::vector<std::pair<std::string, std::string>> pairs;
    void url_encode(korbo::operations::ParamMap& params) const {
        for (const auto& [k, v] : pairs) params.insert_or_assign(k, v);
    }
};

TEST(KorboEncode, QueriesAreEncodedInOnePlace) {
    using korbo::operations::encode;
    // An absent source and one without pairs both give an empty string, with no stray separator.
    EXPECT_EQ(encode(std::optional<Pairs>()), "");
    EXPECT_EQ(encode(Pairs{}), "");
    const std::string two = encode(Pairs{{{"a", "1"}, {"b", "2"}}});
    // Either order is accepted, so callers must not rely on the order of the pairs.
    EXPECT_THAT(two, testing::AnyOf("a=1&b=2", "b=2&a=1"));
    // Reserved and non-ASCII bytes cannot reshape the query and decode back equal.
    const Pairs tricky{{{"k&=", "v a&b=c+d/e?f#g"}, {"cursor", "caf\xc3\xa9~-._"}}};
    const std::string q = encode(tricky);
    // '&' and '=' are left out of this search because they also occur as real separators; the
    // decoding below checks those. A space must come out as %20, not as '+'.
    EXPECT_EQ(q.find_first_of(" +/?#"), std::string::npos) << q;
    EXPECT_EQ(decode_query(q), (std::map<std::string, std::string>{{"k&=", "v a&b=c+d/e?f#g"},
                                                                   {"cursor", "caf\xc3\xa9~-._"}}));
    // Custom metadata replaces a key already present and adds nothing when empty.
    korbo::operations::ParamMap params{{"name", "first"}, {"limit", "5"}};
    korbo::api_model::CustomMetadata{{{"name", "meta"}}}.url_encode(params);
    EXPECT_EQ(params.at("name"), "meta");
    EXPECT_EQ(params.size(), 2u);
    korbo::api_model::CustomMetadata{}.url_encode(params);
    EXPECT_EQ(params.size(), 2u);
    EXPECT_EQ(korbo::operations::percent_encode("a/b c"), "a%2Fb%20c");
}

// Gives the direct reader's message without its position, or "OK" when the text is accepted. On a
// refusal it also checks that the buffered route refuses. Text that is not well-formed JSON yields
// no value to read, so the second check is passed over for it.
template <class T>
std::string read_error(std::string_view text) {
    auto plain = json::read_plain<T>(text);
    if (plain) return "OK";
    // Every route gives the same message.
    auto value = json::parse_value(text);
    if (value) {
        auto buffered = json::read_buffered<T>(*value);
        // This expectation does not stop the test, so the next condition asks again whether there
        // is an error before reading it.
        EXPECT_FALSE(buffered) << text;
        // A buffered array counts its surplus elements instead.
        if (!buffered && plain.error().message != "trailing characters") {
            EXPECT_EQ(buffered.error().message, plain.error().message) << text;
        }
    }
    return plain.error().message;
}

TEST(KorboBaseTypes, BlobsAndBase64) {
    using korbo::api_model::Base64;
    using korbo::api_model::Blob;
    struct Case {
        const char* json;
        std::vector<std::uint8_t> bytes;  // when read
        std::string error;                // "" when read
    };
    // Blob takes the standard alphabet, with or without padding, or an array of byte values.
    // "AQJ=" fails because two bytes need 16 of the 18 bits in three characters, and the last two
    // bits of J (001001) are not zero; I (001000) passes. "A" carries six bits, less than one
    // byte.
    const std::vector<Case> blobs = {
        {R"("AQID")", {1, 2, 3}, ""},
        {"[1, 2, 3]", {1, 2, 3}, ""},
        {R"("AQI")", {1, 2}, ""},
        {R"("AQI=")", {1, 2}, ""},
        {R"("")", {}, ""},
        {"[]", {}, ""},
        {R"("AQJ=")", {}, "invalid value: string, expected base64 encoded string"},
        {R"("AQ-_")", {}, "invalid value: string, expected base64 encoded string"},
        {R"("A")", {}, "invalid value: string, expected base64 encoded string"},
        {R"("AQ==AQ")", {}, "invalid value: string, expected base64 encoded string"},
        // Whatever a blob holds is never quoted: it may be key material.
        {"5", {}, "invalid type: integer, expected base64-encoded string"},
        {"null", {}, "invalid type: null, expected base64-encoded string"},
        {"{}", {}, "invalid type: map, expected base64-encoded string"},
        {"[256]", {}, "invalid value: integer, expected u8"},
        {"[-1]", {}, "invalid value: integer, expected u8"},
        {R"([1, "k3y-byte"])", {}, "invalid type: string, expected u8"},
        {"[1, 2.5]", {}, "invalid type: floating point, expected u8"},
    };
    for (const auto& c : blobs) {
        SCOPED_TRACE(c.json);
        auto r = json::read_plain<Blob>(c.json);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->bytes, c.bytes);
        } else {
            EXPECT_THAT(read_error<Blob>(c.json), testing::StartsWith(c.error));
        }
    }
    // Base64 takes both alphabets, line breaks and non-zero leftover bits, but no array. In "AQ-_"
    // the characters stand for 0, 16, 62 and 63, whose 24 bits are the bytes 1, 15 and 191. "AQJ"
    // drops its two leftover bits and gives 1, 2. Text after the padding is still refused.
    const std::vector<Case> lenient = {
        {R"("AQ-_")", {1, 15, 191}, ""},
        {R"("AQ+/")", {1, 15, 191}, ""},
        {R"("AQ\nID")", {1, 2, 3}, ""},
        {R"("AQJ")", {1, 2}, ""},
        {R"("A")", {}, "invalid value: string, expected base64 encoded string"},
        {R"("AQ==x")", {}, "invalid value: string, expected base64 encoded string"},
        {"[1]", {}, "invalid type: sequence, expected a string"},
    };
    for (const auto& c : lenient) {
        SCOPED_TRACE(c.json);
        auto r = json::read_plain<Base64>(c.json);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->bytes, c.bytes);
        } else {
            EXPECT_THAT(read_error<Base64>(c.json), testing::StartsWith(c.error));
        }
    }
}

TEST(KorboBaseTypes, TimesMethodsAndFido) {
    using korbo::api_model::HttpMethodName;
    using korbo::api_model::Time;
    auto t = json::read_plain<Time>(R"("19700101T000000Z")");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->seconds(), 0u);
    // The last second of the year 9999, the latest moment a four-digit year can express.
    EXPECT_EQ(json::read_plain<Time>(R"("99991231T235959Z")")->seconds(), 253402300799u);
    EXPECT_EQ(read_error<Time>(R"("19691231T235959Z")"),
              "date/times before Unix epoch (Jan. 1, 1970 00:00:00 UTC) cannot be stored as `Time`");
    // Each text breaks one rule: separators inside the date, a lower-case t, a trailing character,
    // 29 February in a year that is not a leap year, and month 13.
    for (const char* bad : {R"("2024-01-31T23:59:59Z")", R"("20240131t235959Z")", R"("20240131T235959Zx")",
                            R"("20230229T000000Z")", R"("20241301T000000Z")"})
        EXPECT_THAT(read_error<Time>(bad), testing::StartsWith("expected date/time in ISO-8601 format: ")) << bad;
    EXPECT_THAT(read_error<Time>("0"), testing::StartsWith("invalid type: integer `0`, expected a string"));
    EXPECT_EQ(json::to_json(Time(1706745599)), R"("20240131T235959Z")");
    // One second before the epoch comes back as an error and does not wrap to a huge count.
    EXPECT_EQ(Time::from_sys_time(std::chrono::sys_seconds(std::chrono::seconds(-1))).error(),
              korbo::api_model::TimeOutOfRange::BeforeEpoch);

    auto patch = json::read_plain<HttpMethodName>(R"("PATCH")");
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->kind, HttpMethodName::Kind::Patch);
    // Method names are case-sensitive: "get" is a valid token but not the known GET, so it becomes
    // an extension that keeps its spelling. A space, an empty name or a parenthesis is no valid
    // token and is refused.
    auto get = json::read_plain<HttpMethodName>(R"("get")");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->kind, HttpMethodName::Kind::Extension);
    EXPECT_EQ(get->name(), "get");
    for (const char* bad : {R"("PATCH ")", R"("")", R"("A(B")"})
        EXPECT_THAT(read_error<HttpMethodName>(bad), testing::StartsWith("invalid HTTP method")) << bad;

    using korbo::api_model::fido::COSEAlgorithmIdentifier;
    EXPECT_TRUE(json::read_plain<COSEAlgorithmIdentifier>("-7"));
    const std::string cose = "a signing algo value from IANA COSE Algorithms registry that is supported by KVX";
    EXPECT_THAT(read_error<COSEAlgorithmIdentifier>("-8"), testing::StartsWith("invalid value: integer `-8`, expected " + cose));
    EXPECT_THAT(read_error<COSEAlgorithmIdentifier>("7"), testing::StartsWith("invalid value: integer `7`, expected " + cose));
    // One more than the largest signed 64-bit integer. The width is checked before the list of
    // supported algorithms, so the message names i64 and not the registry.
    EXPECT_THAT(read_error<COSEAlgorithmIdentifier>("9223372036854775808"),
                testing::StartsWith("invalid value: integer `9223372036854775808`, expected i64"));
    EXPECT_THAT(read_error<COSEAlgorithmIdentifier>(R"("-7")"), testing::StartsWith("invalid type: string \"-7\", expected i64"));
}

struct RelyingParty {
    std::optional<std::string> id;
};
// Declared in the same namespace as the type, where argument-dependent lookup on Tag<RelyingParty>
// can find it.
constexpr auto json_meta(common::json::Tag<RelyingParty>) {
    using namespace common::json;
    return record<RelyingParty>("RelyingParty", field("id", &RelyingParty::id));
}

// Its name is not optional, so an empty object serves as an element that fails inside a list.
struct Stand {
    std::string name;
};
constexpr auto json_meta(common::json::Tag<Stand>) {
    using namespace common::json;
    return record<Stand>("Stand", field("name", &Stand::name));
}

TEST(KorboBaseTypes, ReplyRecords) {
    using korbo::api_model::fido::PublicKeyCredentialEntity;
    // The entity and its kind share one flat object: name goes to the entity, id to the kind, and
    // the unknown x is skipped.
    auto rp = json::read_plain<PublicKeyCredentialEntity<RelyingParty>>(R"({"id":"kms.example","name":"KMS","x":1})");
    ASSERT_TRUE(rp) << rp.error().text();
    EXPECT_EQ(rp->name, "KMS");
    EXPECT_EQ(rp->kind.id, "kms.example");
    EXPECT_THAT(read_error<PublicKeyCredentialEntity<RelyingParty>>(R"({"id":"x"})"), testing::StartsWith("missing field `name`"));
    EXPECT_THAT(read_error<PublicKeyCredentialEntity<RelyingParty>>(R"({"name":"a","name":"b"})"),
                testing::StartsWith("duplicate field `name`"));
    EXPECT_THAT(read_error<PublicKeyCredentialEntity<RelyingParty>>("[]"),
                testing::StartsWith("invalid type: sequence, expected struct PublicKeyCredentialEntity"));

    using List = korbo::api_model::key_mgmt::ListSobjectsResponse<Stand>;
    auto empty = json::read_plain<List>("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->items.empty());
    auto two = json::read_plain<List>(R"([{"name":"a"},{"name":"b"}])");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->items.size(), 2u);
    // The reply is the bare array. An object is refused even if it has a member named items like
    // the C++ field.
    EXPECT_THAT(read_error<List>(R"({"items":[]})"), testing::StartsWith("invalid type: map, expected GetAllResponseItem"));
    EXPECT_THAT(read_error<List>(R"([{"name":"a"},{}])"), testing::StartsWith("missing field `name`"));
    // An empty body is read as null, so the caller gets a type error rather than a complaint about
    // the end of the text.
    auto null_body = korbo::client::common::json_decode_reader<List>("");
    ASSERT_FALSE(null_body);
    EXPECT_EQ(null_body.error().text(), "invalid type: null, expected GetAllResponseItem");

    using korbo::api_model::session::AuthResponse;
    // A fragment without braces, spliced into the objects below so that each row can leave out or
    // spoil one other member.
    const std::string id = R"("entity_id":"6b29fc40-ca47-1067-b31d-00dd010662da")";
    auto full = json::read_plain<AuthResponse>(R"({"token_type":"Bearer","expires_in":600,"access_token":"t",)" + id +
                                               R"(,"challenge":{"u2f_challenge":"c","u2f_keys":[]},"extra":[1],)"
                                               R"("fido2_assertion_options":{"challenge":"AAEC"}})");
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(full->access_token, "t");
    ASSERT_TRUE(full->challenge);
    // Index 0 shows which alternative of the untagged challenge matched the u2f members.
    EXPECT_EQ(full->challenge->index(), 0u);
    ASSERT_TRUE(full->fido2_assertion_options);
    EXPECT_EQ(full->fido2_assertion_options->challenge.bytes, (std::vector<std::uint8_t>{0, 1, 2}));
    auto no_token = json::read_plain<AuthResponse>(R"({"token_type":"Cookie","expires_in":1,"access_token":null,)" + id + "}");
    ASSERT_TRUE(no_token);
    EXPECT_FALSE(no_token->access_token);
    EXPECT_EQ(no_token->token_type, korbo::api_model::generated::TokenType::Cookie);
    // The same record by position: six elements in field order, with null for an optional field
    // that is absent.
    auto arr = json::read_plain<AuthResponse>(R"(["Bearer",5,"t","6b29fc40-ca47-1067-b31d-00dd010662da",null,null])");
    ASSERT_TRUE(arr) << arr.error().text();
    struct Bad {
        std::string json;
        std::string error;
    };
    // Five elements are refused although the missing sixth is optional, and a seventh counts as
    // trailing text. 4294967296 is one more than an unsigned 32-bit field holds. The message for a
    // wrong access_token names the type alone and leaves out the value, whereas the one for a bare
    // 5 quotes it.
    const std::vector<Bad> bad = {
        {R"(["Bearer",5,"t","6b29fc40-ca47-1067-b31d-00dd010662da",null])", "invalid length 5, expected struct AuthResponse with 6 elements"},
        {R"(["Bearer",5,"t","6b29fc40-ca47-1067-b31d-00dd010662da",null,null,1])", "trailing characters"},
        {"{\"token_type\":\"Bearer\",\"expires_in\":1}", "missing field `entity_id`"},
        {"{\"token_type\":\"bearer\",\"expires_in\":1," + id + "}", "unknown variant `bearer`, expected `Bearer` or `Cookie`"},
        {"{\"token_type\":\"Bearer\",\"expires_in\":4294967296," + id + "}", "invalid value: integer `4294967296`, expected u32"},
        {"{\"token_type\":\"Bearer\",\"expires_in\":1,\"expires_in\":1," + id + "}", "duplicate field `expires_in`"},
        {"{\"token_type\":\"Bearer\",\"expires_in\":1,\"access_token\":7," + id + "}", "invalid type: integer, expected a string"},
        {"5", "invalid type: integer `5`, expected struct AuthResponse"},
        {"{\"token_type\":\"Bearer\",\"expires_in\":1," + id + ",\"challenge\":{\"u2f\":1}}",
         "data did not match any variant of untagged enum MfaChallengeResponse"},
        {"{\"token_type\":\"Bearer\",\"expires_in\":1," + id + ",\"fido2_assertion_options\":{}}",
         "missing field `challenge`"},
    };
    for (const auto& b : bad) EXPECT_THAT(read_error<AuthResponse>(b.json), testing::StartsWith(b.error)) << b.json;
}

}  // namespace
