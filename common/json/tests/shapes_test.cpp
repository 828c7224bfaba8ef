// Shapes the other record families need: defaults (also for trailing array
// elements), aliases, members left out when absent, flatten, untagged unions,
// maps with enumeration keys, sets, and buffered values from a YAML document
// with plain and quoted scalars.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"

namespace shapes {

// The two optional members differ in how an empty one is written: message comes out as null, while
// at is dropped from the output.
struct Reason {
  std::string code;
  std::optional<std::string> message;
  std::optional<std::uint64_t> at;
};
constexpr auto json_meta(common::json::Tag<Reason>) {
  using namespace common::json;
  // The text given here, not the C++ type name, is what messages quote, as in "expected struct
  // RevocationReason with 3 elements". The order of the fields also fixes the array form: element
  // 0 is code, 1 is message, 2 is at.
  return record<Reason>("RevocationReason", field("code", &Reason::code), field("message", &Reason::message),
                        field("at", &Reason::at).skip_if_none());
}

struct Log {
  std::string folder;
  std::size_t size = 0;
  std::vector<std::string> tags;
  std::uint32_t files = 0;
};
constexpr auto json_meta(common::json::Tag<Log>) {
  using namespace common::json;
  // An absent size becomes 50 from the default_to function, not the 0 of the member initializer.
  // The expecting text replaces the type's own wording in failures, and either dir or folder fills
  // the same member, so giving both is a duplicate.
  return record<Log>("Log", field("folder", &Log::folder).alias("dir"),
                     field("size", &Log::size).default_to([] { return std::size_t{50}; }).expecting("usize"),
                     field("tags", &Log::tags).defaulted(), field("files", &Log::files));
}

struct Extra {
  std::string a;
  std::optional<std::uint32_t> b;
};
constexpr auto json_meta(common::json::Tag<Extra>) {
  using namespace common::json;
  return record<Extra>("Extra", field("a", &Extra::a), field("b", &Extra::b));
}

struct Cert {
  std::string pem;
};
constexpr auto json_meta(common::json::Tag<Cert>) {
  using namespace common::json;
  return record<Cert>("Cert", field("pem", &Cert::pem));
}
struct Token {
  std::string token;
};
constexpr auto json_meta(common::json::Tag<Token>) {
  using namespace common::json;
  return record<Token>("Token", field("token", &Token::token));
}
// Deriving from std::variant gives the union a type of its own, so that Tag<Auth> can select its
// own json_meta. The inherited constructors let it be built directly from a Cert or a Token.
struct Auth : std::variant<Cert, Token> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Auth>) {
  using namespace common::json;
  // The member name picks the alternative: cert holds a Cert object and token holds a Token
  // object. The entries stand in the same order as the alternatives of the variant.
  return external_union<Auth>("Auth", newtype<Cert>("cert"), newtype<Token>("token"));
}

struct Outer {
  std::string name;
  std::optional<Extra> extra;
  Auth auth;
};
constexpr auto json_meta(common::json::Tag<Outer>) {
  using namespace common::json;
  // Both flattened parts draw on the same object as name. Having them rules out the array form of
  // Outer, which is refused before any element is read.
  return record<Outer>("Outer", field("name", &Outer::name), field("extra", &Outer::extra).flatten(),
                       field("auth", &Outer::auth).flatten());
}

struct WithRest {
  std::string name;
  std::map<std::string, std::string> rest;
};
constexpr auto json_meta(common::json::Tag<WithRest>) {
  using namespace common::json;
  return record<WithRest>("WithRest", field("name", &WithRest::name), field("rest", &WithRest::rest).flatten());
}

// The order of the alternatives is the order of the attempts, so an object with both token and pem
// becomes a Token. std::monostate stands for null.
struct Form : std::variant<Token, Cert, std::uint32_t, std::monostate> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Form>) { return common::json::untagged_union<Form>("Form"); }

// The values run from 0 without gaps and pair by position with the names given to enumeration
// below. The key Codec of LevelOrCode casts a name's index to Level and back, so enumerators and
// names must be changed together.
enum class Level { error, warn, info };
constexpr auto json_meta(common::json::Tag<Level>) {
  return common::json::enumeration<Level>("Level", "error", "warn", "info");
}

struct Kinds {
  std::map<Level, std::uint32_t> counts;
  std::set<std::string> names;
  common::json::Value raw;
};
constexpr auto json_meta(common::json::Tag<Kinds>) {
  using namespace common::json;
  return record<Kinds>("Kinds", field("counts", &Kinds::counts), field("names", &Kinds::names),
                       field("raw", &Kinds::raw).defaulted());
}

struct Apikey {
  std::string apikey;
};
constexpr auto json_meta(common::json::Tag<Apikey>) {
  using namespace common::json;
  // Marking the member secret keeps its value out of failure texts: they name the kind that was
  // found, such as integer, but not the integer itself.
  return record<Apikey>("Apikey", field("apikey", &Apikey::apikey).secret());
}
struct Login {
  std::string user;
  std::vector<std::uint8_t> password;
};
constexpr auto json_meta(common::json::Tag<Login>) {
  using namespace common::json;
  return record<Login>("Login", field("user", &Login::user), field("password", &Login::password).secret());
}
struct CertKey {
  std::string key;
  std::string cert;
};
constexpr auto json_meta(common::json::Tag<CertKey>) {
  using namespace common::json;
  return record<CertKey>("CertKey", field("authentication_key", &CertKey::key),
                         field("authentication_cert", &CertKey::cert));
}
struct Credential : std::variant<CertKey, Apikey> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<Credential>) {
  using namespace common::json;
  // The type member sits beside the members of the chosen alternative. It may also be given as an
  // index in this order, 0 for certificate and 1 for apikey, so reordering the entries changes
  // what numeric tags mean.
  return internal_union<Credential>("Credential", "type", struct_variant<CertKey>("certificate", "Certificate"),
                                    struct_variant<Apikey>("apikey", "Apikey"));
}
struct Settings {
  std::string url;
  std::uint32_t port = 0;
  std::optional<std::string> region;
  bool flag = false;
  Credential credential;
};
constexpr auto json_meta(common::json::Tag<Settings>) {
  using namespace common::json;
  return record<Settings>("Settings", field("url", &Settings::url), field("port", &Settings::port),
                          field("region", &Settings::region), field("flag", &Settings::flag),
                          field("credential", &Settings::credential));
}

// A type that reads itself, also as a map key: an upper-case code of three letters.
struct Code {
  std::string text;
  // std::map needs an ordering for its keys; the defaulted comparison orders codes by their text.
  friend auto operator<=>(const Code&, const Code&) = default;
};

}  // namespace shapes

// A specialization of Codec cannot be declared inside namespace shapes, which is why that
// namespace is closed here and reopened afterwards. It also has to come before the first use that
// would instantiate Codec for this type.
template <>
struct common::json::Codec<shapes::Code> {
  // Shared by map keys and by read, so both accept the same codes. On failure out is left
  // untouched and error gets a text without a position, which the caller adds.
  static bool from_key(std::string_view s, shapes::Code& out, std::string& error) {
    // The size counts bytes, which equals letters here because the second test admits ASCII
    // capitals only. "AB" fails on its length, "xyz" at its first character; an empty string fails
    // on length too.
    if (s.size() != 3 || s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos) {
      error = "invalid code `" + std::string(s) + "`";
      return false;
    }
    out.text = std::string(s);
    return true;
  }
  static std::string to_key(const shapes::Code& c) { return c.text; }
  template <class Src>
  static bool read(Src& src, shapes::Code& out) {
    std::string_view s;
    // "a code" is the expected part of the message when the value is not a string, as in "invalid
    // type: integer `5`, expected a code".
    if (!src.read_string_view(s, "a code")) return false;
    std::string error;
    // A string with the wrong content goes through fail_value, which attaches the position: for
    // {"ABC":["xyz"]} that is column 13, the closing quote of the value.
    if (!from_key(s, out, error)) return src.fail_value(error);
    return true;
  }
  static void write(std::string& out, const shapes::Code& c) { common::json::write_string(out, c.text); }
};

namespace shapes {

// A key that is a level name or else a code: described as an untagged union,
// read as a key by its Codec, not as an enumeration of names.
struct LevelOrCode : std::variant<Level, Code> {
  using variant::variant;
};
constexpr auto json_meta(common::json::Tag<LevelOrCode>) {
  return common::json::untagged_union<LevelOrCode>("LevelOrCode");
}

}  // namespace shapes

template <>
struct common::json::Codec<shapes::LevelOrCode> {
  // Tries the level names first and then the code form, with exact case in both. "warn" matches at
  // index 1 and gives Level::warn, "ABC" matches no name and becomes a Code, and "WARN" fails both
  // because it has four letters.
  static bool from_key(std::string_view s, shapes::LevelOrCode& out, std::string& error) {
    const auto& names = common::json::meta_of<shapes::Level>.names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == s) {
        // The assignment goes through the inherited converting constructor, which selects the
        // Level alternative.
        out = static_cast<shapes::Level>(i);
        return true;
      }
    }
    shapes::Code code;
    // The code's own message is dropped, since a key that fits neither form is reported as a
    // failure of the whole union.
    std::string ignored;
    if (Codec<shapes::Code>::from_key(s, code, ignored)) {
      out = std::move(code);
      return true;
    }
    error = "data did not match any variant of untagged enum LevelOrCode";
    return false;
  }
  // The inverse of from_key: a level is written as the name at its index, a code as its text, so a
  // written key reads back to the same alternative.
  static std::string to_key(const shapes::LevelOrCode& k) {
    if (const auto* l = std::get_if<shapes::Level>(&k))
      return std::string(common::json::meta_of<shapes::Level>.names[static_cast<std::size_t>(*l)]);
    return std::get<shapes::Code>(k).text;
  }
};

namespace {

using namespace common::json;

// Reads the text and writes the result back as JSON, so one string comparison covers both
// directions. The "ok " prefix keeps a success from being confused with a failure text.
template <class T>
std::string plain(std::string_view in) {
  auto r = read_plain<T>(in);
  return r ? "ok " + to_json(*r) : r.error().text();
}
// Like plain, but through the tracked reader, whose failures begin with the path to the value, as
// in "ABC[0]: ".
template <class T>
std::string outcome_tracked(std::string_view in) {
  auto r = read_tracked<T>(in);
  return r ? "ok " + to_json(*r) : r.error().text();
}

TEST(Shapes, OptionalMembersWrittenAsNullOrLeftOut) {
  // Here message and at are both absent from the input, yet message alone appears in the output.
  EXPECT_EQ(plain<shapes::Reason>(R"({"code":"c"})"), R"(ok {"code":"c","message":null})");
  EXPECT_EQ(plain<shapes::Reason>(R"(["c","m",7])"), R"(ok {"code":"c","message":"m","at":7})");
  // Optional members without a default still need their element.
  EXPECT_EQ(plain<shapes::Reason>(R"(["c","m"])"),
            "invalid length 2, expected struct RevocationReason with 3 elements at line 1 column 9");
}

TEST(Shapes, DefaultsAndAliases) {
  struct Case {
    const char* name;
    const char* input;
    std::string expected;
  };
  // The length in the array failures is the index of the first element that is missing and has no
  // default, not the number given. For ["f"], size and tags are filled from their defaults and
  // files at index 3 fails, so the text says 3, just as it does for ["f",1]. Defaults cover
  // absence only: an explicit null is read as a number and fails.
  const std::vector<Case> cases = {
      {"defaults when absent", R"({"folder":"f","files":1})", R"(ok {"folder":"f","size":50,"tags":[],"files":1})"},
      {"alias reads the member", R"({"dir":"f","files":1})", R"(ok {"folder":"f","size":50,"tags":[],"files":1})"},
      {"alias and name are one member", R"({"dir":"f","folder":"g","files":1})",
       "duplicate field `folder` at line 1 column 19"},
      {"trailing defaulted elements left off", R"(["f",1])",
       "invalid length 3, expected struct Log with 4 elements at line 1 column 7"},
      {"first element without default is reported", R"(["f"])",
       "invalid length 3, expected struct Log with 4 elements at line 1 column 5"},
      {"full array", R"(["f",1,["t"],2])", R"(ok {"folder":"f","size":1,"tags":["t"],"files":2})"},
      {"defaulted member given null is read by its type", R"({"folder":"f","size":null,"files":1})",
       "invalid type: null, expected usize at line 1 column 25"},
      {"integer text named per member", R"({"folder":"f","size":-1,"files":1})",
       "invalid value: integer `-1`, expected usize at line 1 column 23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain<shapes::Log>(c.input), c.expected);
  }
}

TEST(Shapes, FlattenedMembers) {
  struct Case {
    const char* name;
    const char* input;
    std::string expected;
  };
  // The input order decides between variants: token wins when it comes before cert, although Auth
  // lists cert first. Members that nothing claims, such as other, are ignored. A failure inside a
  // flattened part is placed at the end of the outer object: the bad pem value is at column 27,
  // but the message says column 29, the closing brace.
  const std::vector<Case> cases = {
      {"all parts", R"({"name":"n","a":"x","b":2,"token":{"token":"t"},"other":"o"})",
       R"(ok {"name":"n","a":"x","b":2,"token":{"token":"t"}})"},
      {"optional part unreadable is none", R"({"name":"n","a":5,"cert":{"pem":"p"}})",
       R"(ok {"name":"n","cert":{"pem":"p"}})"},
      {"first member naming a variant wins", R"({"token":{"token":"t"},"cert":{"pem":"p"},"name":"n"})",
       R"(ok {"name":"n","token":{"token":"t"}})"},
      {"no member names a variant", R"({"name":"n","x":1})",
       "no variant of enum Auth found in flattened data at line 1 column 18"},
      {"variant failure", R"({"name":"n","cert":{"pem":1}})", "invalid type: integer `1`, expected a string at line 1 column 29"},
      {"array form refused", R"(["n"])", "invalid type: sequence, expected struct Outer at line 1 column 0"},
      {"own member still required", R"({"token":{"token":"t"}})", "missing field `name` at line 1 column 23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain<shapes::Outer>(c.input), c.expected);
  }
  // A flattened map takes every member the record does not claim.
  EXPECT_EQ(plain<shapes::WithRest>(R"({"y":"2","name":"n","x":"1"})"), R"(ok {"name":"n","x":"1","y":"2"})");
  // The bad value stands at column 17, yet the failure is reported at column 18, where the object
  // closes.
  EXPECT_EQ(plain<shapes::WithRest>(R"({"name":"n","x":1})"),
            "invalid type: integer `1`, expected a string at line 1 column 18");
}

TEST(Shapes, UntaggedUnionTriesFormsInOrder) {
  struct Case {
    const char* input;
    std::string expected;
  };
  // A mismatch at the top level carries no position. Malformed text is a different failure: "[1,"
  // reports the syntax error with its position instead of saying that no variant matched.
  const std::vector<Case> cases = {
      {R"({"token":"t","pem":"p"})", R"(ok {"token":"t"})"},
      {R"({"pem":"p"})", R"(ok {"pem":"p"})"},
      {"7", "ok 7"},
      {"null", "ok null"},
      {R"("x")", "data did not match any variant of untagged enum Form"},
      {R"({"token":5})", "data did not match any variant of untagged enum Form"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(plain<shapes::Form>(c.input), c.expected);
  }
  // Inside a list the failure takes the list's closing position, and the path
  // ends at the union.
  EXPECT_EQ(plain<std::vector<shapes::Form>>(R"([1,"x"])"),
            "data did not match any variant of untagged enum Form at line 1 column 7");
  // Malformed text inside a union keeps its full path and exact position, here the stray brace at
  // column 37. This differs from a well-formed value that fits no alternative.
  EXPECT_EQ(outcome_tracked<std::vector<shapes::Form>>(R"([1,{"token":"t"},{"pem":[{"deep":[1,}]}]}])"),
            "[2].pem[0].deep[1]: expected value at line 1 column 37");
  using Forms = std::map<std::string, shapes::Form>;
  EXPECT_EQ(outcome_tracked<Forms>(R"({"a":1,"b":"x"})"),
            "b: data did not match any variant of untagged enum Form at line 1 column 15");
}

TEST(Shapes, MapsWithEnumerationKeysSetsAndRawValues) {
  // The output order comes from the containers: error precedes warn by enumerator value, and the
  // second "b" collapses in the set. The raw member keeps the order and number forms it was given.
  EXPECT_EQ(plain<shapes::Kinds>(R"({"counts":{"warn":1,"error":2},"names":["b","a","b"],"raw":{"k":[1,-2,1.5,"s"]}})"),
            R"(ok {"counts":{"error":2,"warn":1},"names":["a","b"],"raw":{"k":[1,-2,1.5,"s"]}})");
  EXPECT_EQ(plain<shapes::Kinds>(R"({"counts":{"fatal":1},"names":[]})"),
            "unknown variant `fatal`, expected one of `error`, `warn`, `info` at line 1 column 18");
}

TEST(Shapes, TypesThatReadThemselves) {
  using Codes = std::map<shapes::Code, std::vector<shapes::Code>>;
  EXPECT_EQ(plain<Codes>(R"({"ABC":["XYZ"],"DEF":[]})"), R"(ok {"ABC":["XYZ"],"DEF":[]})");
  EXPECT_EQ(plain<Codes>(R"({"ABC":["xyz"]})"), "invalid code `xyz` at line 1 column 13");
  EXPECT_EQ(outcome_tracked<Codes>(R"({"ABC":[5]})"),
            "ABC[0]: invalid type: integer `5`, expected a code at line 1 column 9");
  // The path includes the key that failed, and the position is that key's closing quote.
  EXPECT_EQ(outcome_tracked<Codes>(R"({"AB":[]})"), "AB: invalid code `AB` at line 1 column 5");
}

TEST(Shapes, KeyCodecWinsOverTheDescription) {
  using Roles = std::map<shapes::LevelOrCode, int>;
  // Parses into a Value first and then reads the map from it, to show that both routes use the
  // same key Codec. Positions are not requested, so failures have a path but no line or column.
  auto buffered = [](std::string_view in) {
    auto v = parse_value(in);
    if (!v) return v.error().text();
    auto r = read_buffered<Roles>(*v, BufferedOptions{.track_path = true});
    return r ? "ok " + to_json(*r) : r.error().text();
  };
  EXPECT_EQ(plain<Roles>(R"({"warn":1,"ABC":2,"error":3})"), R"(ok {"error":3,"warn":1,"ABC":2})");
  EXPECT_EQ(buffered(R"({"warn":1,"ABC":2,"error":3})"), R"(ok {"error":3,"warn":1,"ABC":2})");
  EXPECT_EQ(plain<Roles>(R"({"WARN":1})"),
            "data did not match any variant of untagged enum LevelOrCode at line 1 column 7");
  EXPECT_EQ(outcome_tracked<Roles>(R"({"info":1,"abc":2})"),
            "abc: data did not match any variant of untagged enum LevelOrCode at line 1 column 15");
  EXPECT_EQ(buffered(R"({"info":1,"abc":2})"), "abc: data did not match any variant of untagged enum LevelOrCode");
}

TEST(Shapes, CredentialsAreNotQuotedInMessages) {
  // A wrong kind at the secret member is named without its content, and this also holds for the
  // elements of the list. 1234 exceeds the u8 limit of 255, but the message says just "integer".
  // The user member is not secret, so its 5 is quoted.
  EXPECT_EQ(plain<shapes::Login>(R"({"user":"u","password":"hunter2"})"),
            "invalid type: string, expected a sequence at line 1 column 32");
  EXPECT_EQ(plain<shapes::Login>(R"({"user":"u","password":["hunter2"]})"),
            "invalid type: string, expected u8 at line 1 column 33");
  EXPECT_EQ(plain<shapes::Login>(R"({"user":"u","password":[1234]})"),
            "invalid value: integer, expected u8 at line 1 column 28");
  EXPECT_EQ(plain<shapes::Login>(R"({"user":"u","password":1234})"),
            "invalid type: integer, expected a sequence at line 1 column 27");
  EXPECT_EQ(plain<shapes::Login>(R"({"user":5,"password":[]})"),
            "invalid type: integer `5`, expected a string at line 1 column 9");
  EXPECT_EQ(plain<shapes::Login>(R"({"user":[],"password":[]})"),
            "invalid type: sequence, expected a string at line 1 column 8");
  auto v = parse_value(R"({"user":"u","password":["hunter2"]})");
  auto r = read_buffered<shapes::Login>(*v);
  // Ends the test if the read succeeded, since there would be no error text to compare.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid type: string, expected u8");
}

TEST(Shapes, PrettyForm) {
  // Empty containers stay on one line, and the comma inside "x,y" does not cause a line break.
  EXPECT_EQ(pretty(R"({"a":[1,{"b":"x,y"}],"c":{},"d":[]})"),
            "{\n  \"a\": [\n    1,\n    {\n      \"b\": \"x,y\"\n    }\n  ],\n  \"c\": {},\n  \"d\": []\n}");
}

// A document as the YAML layer hands it over: plain scalars untyped, with
// positions (line L for the L-th member).
struct Doc {
  std::string url = "https://x";
  std::string port = "443";
  std::string type = "apikey";
  // Held as a Value rather than as text so that a case can swap the quoted string for a plain
  // scalar with the same characters.
  Value apikey = Value::make_string("1234");
};

// Builds the document that Settings reads. The line numbers given here are the ones the expected
// messages name, so moving a member means changing both.
Value yaml(const Doc& d) {
  auto scalar = [](std::string s, std::uint32_t line) {
    Value v = Value::make_plain_scalar(std::move(s));
    v.set_position(line, 7);
    return v;
  };
  Value key = d.apikey;
  key.set_position(7, 7);
  Value cred = Value::make_object({{"type", scalar(d.type, 6)}, {"apikey", key}});
  cred.set_position(6, 3);
  return Value::make_object({{"url", scalar(d.url, 1)},
                             {"port", scalar(d.port, 2)},
                             {"region", scalar("~", 3)},
                             {"flag", scalar("true", 4)},
                             {"credential", cred}});
}

TEST(Shapes, YamlPlainScalarsDirectAndTyped) {
  BufferedOptions direct;
  // With this option a plain scalar is interpreted by the type of the member it fills, so 443
  // becomes a number for port while 8080 stays text for url.
  direct.direct_plain_scalars = true;
  direct.positions = true;
  direct.track_path = true;
  const std::string ok =
      R"(ok {"url":"https://x","port":443,"region":null,"flag":true,"credential":{"type":"apikey","apikey":"1234"}})";
  struct Case {
    const char* name;
    Doc doc;
    std::string expected;
  };
  // Inside the tagged union plain scalars get their type before the member is read. A plain 1234
  // is thus an integer and fails as apikey, where the quoted one is accepted. For the same reason
  // a plain type of 1 is taken as a variant index and selects apikey, and 2 is outside the range
  // of two variants.
  const std::vector<Case> cases = {
      {"plain scalars read as asked", Doc{}, ok},
      {"a plain number is a text outside unions", Doc{.url = "8080"},
       R"(ok {"url":"8080","port":443,"region":null,"flag":true,"credential":{"type":"apikey","apikey":"1234"}})"},
      {"text where a number is due", Doc{.port = "x443"},
       "port: invalid type: string \"x443\", expected u32 at line 2 column 7"},
      {"plain scalars typed inside a tagged union, a credential not quoted",
       Doc{.apikey = Value::make_plain_scalar("1234")},
       "credential.apikey: invalid type: integer, expected a string at line 7 column 7"},
      {"tag given as an index", Doc{.type = "1"}, ok},
      {"tag index out of range", Doc{.type = "2"},
       "credential.type: invalid value: integer `2`, expected variant index 0 <= i < 2 at line 6 column 7"},
      {"unknown tag", Doc{.type = "apiKey"},
       "credential.type: unknown variant `apiKey`, expected `certificate` or `apikey` at line 6 column 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_buffered<shapes::Settings>(yaml(c.doc), direct);
    EXPECT_EQ(r ? "ok " + to_json(*r) : r.error().text(), c.expected);
  }
  // Collected content everywhere: plain scalars are typed before reading.
  auto typed = read_buffered<shapes::Settings>(yaml(Doc{.url = "8080"}));
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().text(), "invalid type: integer `8080`, expected a string");
}

}  // namespace
