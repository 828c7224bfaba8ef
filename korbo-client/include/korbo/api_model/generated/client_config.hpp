/*
 * Models the settings as plain structs, each union, enum and record paired with a constexpr
 * json_meta that tells the JSON layer its names and members. OpenApiDocument and WvrSchema have
 * Codec specializations instead of relying on descriptions alone, because a document is kept as
 * text and not as a tree. Both of their readers pass members in source order to an
 * OpenApiDocumentBuilder, which appends them to the text inside the value being read; finish() has
 * to come last, since it closes that text and gives the verdict. Writing goes the other way and
 * splices the tag into the stored text.
 */
#pragma once
// Settings that the key-management service hands to its client libraries
// (shared, PKCS#11, KMIP, Wvr), held by accounts and groups. Only read.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "korbo/api_model/base.hpp"
#include "korbo/api_model/generated/crypto_policy.hpp"
#include "korbo/api_model/generated/quorum.hpp"
#include "korbo/api_model/generated/sobject_policies.hpp"
#include "korbo/api_model/generated/vocabulary.hpp"
#include "korbo/api_model/read_once.hpp"
#include "model_types/json.hpp"

namespace korbo::api_model::generated {

// ---- Wvr

// An OpenAPI 3.0 document, kept whole as read: the schema object's members
// other than its tag, as one compact text (a document can be megabytes of
// small values). Only the members that make it a document are checked.
struct OpenApiDocument {
    // Starts as an empty object, so a default-constructed document already has a text that can be
    // written.
    common::json::RawJson document = common::json::Value::make_object();
    friend bool operator==(const OpenApiDocument&, const OpenApiDocument&) = default;
};

// A variant with a single alternative: the codec below relies on this when it uses index 0 without
// first looking at the tag. Equality comes from std::variant.
struct WvrSchema : std::variant<OpenApiDocument> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<WvrSchema>) {
    using namespace common::json;
    // The codec below takes its list of accepted names from this description, but its write()
    // spells out the tag and "OpenAPI" by hand. A change to either string has to be made in both
    // places.
    return internal_union<WvrSchema>("WvrSchema", "$type", newtype<OpenApiDocument>("OpenAPI"));
}

enum class WvrKeyContext { Request, Response };
constexpr auto json_meta(common::json::Tag<WvrKeyContext>) {
    // The texts pair with the enumerators by position: Request is "request", Response is
    // "response". Reordering the enum without reordering the texts would swap them.
    return common::json::enumeration<WvrKeyContext>("WvrKeyContext", "request", "response");
}

struct ApiPath {
    std::string api_path;
    HttpMethodName method;
    // Without the initializer, a default-initialized ApiPath would hold an indeterminate enum
    // value, and comparing it would be undefined.
    WvrKeyContext context = WvrKeyContext::Request;
    std::string key_path;
    friend bool operator==(const ApiPath&, const ApiPath&) = default;
};
constexpr auto json_meta(common::json::Tag<ApiPath>) {
    using namespace common::json;
    return record<ApiPath>("ApiPath", field("api_path", &ApiPath::api_path), field("method", &ApiPath::method),
                           field("context", &ApiPath::context), field("key_path", &ApiPath::key_path));
}

struct WvrKeyMap {
    ApiPath path;
    common::text::Uuid kid;
    // Initialized for the same reason as ApiPath::context; a mode given in the JSON replaces it.
    CipherMode mode = CipherMode::Ecb;
    friend bool operator==(const WvrKeyMap&, const WvrKeyMap&) = default;
};
constexpr auto json_meta(common::json::Tag<WvrKeyMap>) {
    using namespace common::json;
    return record<WvrKeyMap>("WvrKeyMap", field("path", &WvrKeyMap::path), field("kid", &WvrKeyMap::kid),
                             field("mode", &WvrKeyMap::mode));
}

struct WvrClientConfig {
    WvrSchema schema;
    std::vector<WvrKeyMap> key_map;
    friend bool operator==(const WvrClientConfig&, const WvrClientConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<WvrClientConfig>) {
    using namespace common::json;
    // The schema member goes through the hand-written WvrSchema codec, while key_map follows the
    // descriptions of WvrKeyMap and ApiPath.
    return record<WvrClientConfig>("WvrClientConfig", field("schema", &WvrClientConfig::schema),
                                   field("key_map", &WvrClientConfig::key_map));
}

// ---- client settings; array forms may end early unless said otherwise

struct ClientFileLoggingConfig {
    std::optional<std::string> path;
    // Unset and 0 are different values here and compare unequal; code that applies the settings
    // has to test for presence before it uses the number.
    std::optional<std::uint64_t> file_size_kb;
    std::optional<std::uint32_t> max_files;
    friend bool operator==(const ClientFileLoggingConfig&, const ClientFileLoggingConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<ClientFileLoggingConfig>) {
    using namespace common::json;
    using T = ClientFileLoggingConfig;
    // All three members are marked defaulted(), so the array form may stop after any of them. Its
    // elements go by position, which makes the order of the fields part of the format.
    return record<T>("ClientFileLoggingConfig", field("path", &T::path).defaulted(),
                     field("file_size_kb", &T::file_size_kb).defaulted(),
                     field("max_files", &T::max_files).defaulted());
}

// Has no members because the choice of this alternative is the whole information; two values of it
// always compare equal.
struct ClientFileLoggingDisabled {
    friend bool operator==(const ClientFileLoggingDisabled&, const ClientFileLoggingDisabled&) = default;
};
struct ClientFileLogging : std::variant<ClientFileLoggingConfig, ClientFileLoggingDisabled> {
    using variant::variant;
};
constexpr auto json_meta(common::json::Tag<ClientFileLogging>) {
    using namespace common::json;
    // The tag sits among the settings themselves, as in {"mode":"enabled","max_files":3}, which
    // gives a ClientFileLoggingConfig with max_files 3 and the other two unset.
    // {"mode":"disabled"} gives the empty alternative.
    return internal_union<ClientFileLogging>("ClientFileLogging", "mode", newtype<ClientFileLoggingConfig>("enabled"),
                                             unit<ClientFileLoggingDisabled>("disabled"));
}

struct ClientLogConfig {
    // Three states: unset, false and true. Reading the optional itself as a condition tests
    // presence and not the setting, so an explicit false would count as true.
    std::optional<bool> system;
    // Unset means that nothing was said about file logging, which is not the same as an explicit
    // ClientFileLoggingDisabled.
    std::optional<ClientFileLogging> file;
    std::optional<std::string> level;  // any text: the service keeps no list of levels
    friend bool operator==(const ClientLogConfig&, const ClientLogConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<ClientLogConfig>) {
    using namespace common::json;
    using T = ClientLogConfig;
    return record<T>("ClientLogConfig", field("system", &T::system).defaulted(), field("file", &T::file).defaulted(),
                     field("level", &T::level).defaulted());
}

struct CommonClientConfig {
    std::optional<std::uint64_t> retry_timeout_millis;
    std::optional<std::uint64_t> cache_ttl;
    std::optional<ClientLogConfig> log;
    // Held in 64 bits on every platform, though json_meta gives "usize" as the expected type;
    // max_concurrent_requests_per_slot is handled alike.
    std::optional<std::uint64_t> h2_num_connections;
    std::optional<QuorumApprovalConfig> quorum_approval;
    friend bool operator==(const CommonClientConfig&, const CommonClientConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<CommonClientConfig>) {
    using namespace common::json;
    using T = CommonClientConfig;
    return record<T>("CommonClientConfig", field("retry_timeout_millis", &T::retry_timeout_millis).defaulted(),
                     field("cache_ttl", &T::cache_ttl).defaulted(), field("log", &T::log).defaulted(),
                     field("h2_num_connections", &T::h2_num_connections).defaulted().expecting("usize"),
                     field("quorum_approval", &T::quorum_approval).defaulted());
}

struct Pkcs11ClientConfig {
    std::optional<bool> fake_rsa_x9_31_keygen_support;
    std::optional<bool> signing_aes_key_as_hmac;
    std::optional<bool> exact_key_ops;
    std::optional<bool> prevent_duplicate_opaque_objects;
    std::optional<bool> opaque_objects_are_not_certificates;
    std::optional<std::uint64_t> max_concurrent_requests_per_slot;
    friend bool operator==(const Pkcs11ClientConfig&, const Pkcs11ClientConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<Pkcs11ClientConfig>) {
    using namespace common::json;
    using T = Pkcs11ClientConfig;
    return record<T>("Pkcs11ClientConfig",
                     field("fake_rsa_x9_31_keygen_support", &T::fake_rsa_x9_31_keygen_support).defaulted(),
                     field("signing_aes_key_as_hmac", &T::signing_aes_key_as_hmac).defaulted(),
                     field("exact_key_ops", &T::exact_key_ops).defaulted(),
                     field("prevent_duplicate_opaque_objects", &T::prevent_duplicate_opaque_objects).defaulted(),
                     field("opaque_objects_are_not_certificates", &T::opaque_objects_are_not_certificates).defaulted(),
                     field("max_concurrent_requests_per_slot", &T::max_concurrent_requests_per_slot)
                         .defaulted()
                         .expecting("usize"));
}

struct KmipClientConfig {
    std::optional<bool> ignore_unknown_key_ops_for_secrets;
    // Not marked defaulted() in json_meta, unlike the member before it, and the same holds for
    // key_ops_override. Adding the mark for uniformity would change which short arrays are
    // accepted.
    std::optional<ObjectTypeFilter> ignore_unknown_key_ops_for;
    std::optional<KeyOpsOverride> key_ops_override;
    friend bool operator==(const KmipClientConfig&, const KmipClientConfig&) = default;
};
constexpr auto json_meta(common::json::Tag<KmipClientConfig>) {
    using namespace common::json;
    using T = KmipClientConfig;
    // Only the first element may be left off the array form.
    return record<T>("KmipClientConfig",
                     field("ignore_unknown_key_ops_for_secrets", &T::ignore_unknown_key_ops_for_secrets).defaulted(),
                     field("ignore_unknown_key_ops_for", &T::ignore_unknown_key_ops_for),
                     field("key_ops_override", &T::key_ops_override));
}

struct ClientConfigurations {
    std::optional<CommonClientConfig> common;
    std::optional<Pkcs11ClientConfig> pkcs11;
    std::optional<KmipClientConfig> kmip;
    std::optional<WvrClientConfig> wvr;
    friend bool operator==(const ClientConfigurations&, const ClientConfigurations&) = default;
};
constexpr auto json_meta(common::json::Tag<ClientConfigurations>) {
    using namespace common::json;
    using T = ClientConfigurations;
    // The four sections are independent of each other, and an unset section stays distinct from
    // one that is present with all of its members unset.
    return record<T>("ClientConfigurations", field("common", &T::common).defaulted(),
                     field("pkcs11", &T::pkcs11).defaulted(), field("kmip", &T::kmip).defaulted(),
                     field("wvr", &T::wvr).defaulted());
}

}  // namespace korbo::api_model::generated

namespace korbo::api_model::generated::detail {

// Scans in order and returns the first member with that name, or null when there is none, so a
// repeated name resolves to its first value. The pointer refers into the object and lasts only as
// long as the object is left unchanged. The caller has to make sure that the value is an object;
// finish() does so before it calls.
inline const common::json::Value* member_of(const common::json::Value& object, std::string_view name) {
    for (const auto& m : object.members())
        if (m.key == name) return &m.value;
    return nullptr;
}

// Gives the "found" half of an invalid-type message. Scalars pass their value along, so the
// message can show it, while arrays and objects are named by kind only. The default branch serves
// objects and would also take any kind without a case of its own.
inline std::string kind_text(const common::json::Value& v) {
    using K = common::json::Value::Kind;
    namespace found = common::json::found;
    switch (v.kind()) {
        case K::null: return found::null();
        case K::boolean: return found::boolean(v.as_bool());
        case K::u64: return found::integer(v.as_u64());
        case K::i64: return found::integer(v.as_i64());
        case K::f64: return found::floating(v.as_f64(), common::json::FloatStyle::plain);
        case K::string: return found::string(v.as_string());
        case K::array: return found::sequence();
        default: return found::map();
    }
}

// Takes the members of an OpenAPI document one by one into its compact text,
// and checks the members that make it an OpenAPI 3.0 document (its version,
// title and version of the API, and paths; the first of each name counts).
// Only `info` is held as a buffered value; `openapi` and `paths` only when of
// the wrong kind, to name what they are.
class OpenApiDocumentBuilder {
public:
    // Keeps a reference, so the string must outlive the builder. The assignment drops whatever the
    // string held, including the empty object of a default document, and leaves just the opening
    // brace.
    explicit OpenApiDocumentBuilder(std::string& text) : text_(text) { text_.assign(1, '{'); }

    // After the member's colon: reads its value.
    template <class Src>
    bool add_member(Src& src, std::string_view key) {
        // The comma goes before every member but the first, so no trailing one has to be removed
        // when finish() adds the closing brace.
        if (members_++ != 0) text_.push_back(',');
        common::json::write_string(text_, key);
        text_.push_back(':');
        // The member is on the source's path while its value is read, so a failure inside the
        // value can be placed. The pop runs whether or not the value was read, which keeps pushes
        // and pops paired.
        src.push_member(key);
        const bool ok = add_value(src, key);
        src.pop();
        return ok;
    }

    // After the last member: empty when the members make a document, else the failure.
    std::string finish() {
        namespace msg = common::json::msg;
        using K = common::json::Value::Kind;
        // Closed before any check, so the text is a whole object even when a failure is returned.
        // Call finish() once, as a second call would add another brace.
        text_.push_back('}');
        // The order of the checks decides which failure is reported, not the order of the members
        // in the input. If both `openapi` and `paths` are absent, the message names `openapi`.
        if (!have_openapi_) return msg::missing_field("openapi");
        if (!openapi_error_.empty()) return openapi_error_;
        if (!have_info_) return msg::missing_field("info");
        if (info_.kind() != K::object) return msg::invalid_type(kind_text(info_), msg::a_map);
        // `title` is settled before `version`: an `info` of {"version":1} fails for the missing
        // title, and the wrong kind of version is not reached.
        for (const std::string_view name : {std::string_view("title"), std::string_view("version")}) {
            const auto* v = member_of(info_, name);
            if (!v) return msg::missing_field(name);
            if (v->kind() != K::string) return msg::invalid_type(kind_text(*v), msg::a_string);
        }
        if (!have_paths_) return msg::missing_field("paths");
        // Empty when `paths` was an object, which makes the whole result empty and so a success.
        return paths_error_;
    }

private:
    template <class Src>
    bool add_value(Src& src, std::string_view key) {
        namespace msg = common::json::msg;
        using common::json::detail::ValueKind;
        // Only the first `info` is kept for checking. A repeated one falls through to the plain
        // copy below, so it still appears in the text but has no say in the checks.
        if (key == "info" && !have_info_) {
            have_info_ = true;
            if (!src.buffer(info_)) return false;
            common::json::write_buffered(text_, info_);
            return true;
        }
        // The flags make this true for the first occurrence alone; later ones are copied unchecked
        // like any other member.
        const bool openapi = key == "openapi" && !have_openapi_;
        const bool paths = key == "paths" && !have_paths_;
        if (!openapi && !paths) return src.compact(text_);
        (openapi ? have_openapi_ : have_paths_) = true;
        // Peeking leaves the value unread, so one of the right kind can still be copied straight
        // into the text. This matters most for `paths`, which can be the bulk of a document.
        if (src.peek_kind() == (openapi ? ValueKind::string : ValueKind::object)) return src.compact(text_);
        // A wrong kind is recorded, not returned as a failure: reading goes on and finish() picks
        // the message. With "paths":[] the text receives [], paths_error_ names a sequence, and
        // the function returns true.
        common::json::Value v;
        if (!src.buffer(v)) return false;
        common::json::write_buffered(text_, v);
        (openapi ? openapi_error_ : paths_error_) =
            msg::invalid_type(kind_text(v), openapi ? msg::a_string : msg::a_map);
        return true;
    }

    std::string& text_;
    // Counts members already begun, and serves only to decide on the comma.
    std::size_t members_ = 0;
    bool have_openapi_ = false;
    bool have_info_ = false;
    bool have_paths_ = false;
    // Empty stands for no failure, here and in paths_error_.
    std::string openapi_error_;
    std::string paths_error_;
    // Holds a value from the input only once have_info_ is set; finish() tests the flag first.
    common::json::Value info_;
};

}  // namespace korbo::api_model::generated::detail

template <>
struct common::json::Codec<korbo::api_model::generated::OpenApiDocument> {
    // The members one by one: the tag the union took stays out of the document.
    template <class Src>
    static bool read(Src& src, korbo::api_model::generated::OpenApiDocument& out) {
        if (src.map_begin(msg::a_map) < 0) return false;
        // The builder writes directly into `out`, so a failed read leaves a partial text there.
        // Use the value only after read() has returned true.
        korbo::api_model::generated::detail::OpenApiDocumentBuilder document(out.document.text());
        for (;;) {
            std::string_view key;
            const int r = src.map_next_key(key);
            // Once map_begin has succeeded, each early exit from the loop goes through
            // map_end(false), so the source can close the object it opened.
            if (r < 0) return src.map_end(false);
            if (r == 0) break;
            if (!src.map_colon()) return src.map_end(false);
            // An owned copy, so the name does not depend on the key's view while the source moves
            // on through the value.
            const std::string name(key);
            if (!document.add_member(src, name)) return src.map_end(false);
        }
        if (!src.map_end(true)) return false;
        // Runs after the object is closed, so malformed input is reported ahead of a missing or
        // mistyped member.
        const std::string error = document.finish();
        if (!error.empty()) return src.fail_value(error);
        return true;
    }
    static void write(std::string& out, const korbo::api_model::generated::OpenApiDocument& v) {
        // The stored text is already compact JSON and goes out unchanged, without being parsed
        // again.
        out += v.document.text();
    }
};

// Read as any union tagged by a member; written with the document's members beside the tag.
template <>
struct common::json::Codec<korbo::api_model::generated::WvrSchema> {
    template <class Src>
    static bool read(Src& src, korbo::api_model::generated::WvrSchema& out) {
        // Sources that are already buffered gain nothing from the in-place route and take the
        // general reader. So does text whose value is not an object, which leaves its treatment to
        // the general rules.
        if constexpr (!Src::buffered) {
            if (src.peek_kind() == detail::ValueKind::object) return read_in_place(src, out);
        }
        return common::json::detail::read_internal(src, out, meta_of<korbo::api_model::generated::WvrSchema>);
    }
    // Splices the tag in front of the stored members: {"openapi":"3.0.0"} becomes
    // {"$type":"OpenAPI","openapi":"3.0.0"}.
    static void write(std::string& out, const korbo::api_model::generated::WvrSchema& v) {
        out += R"({"$type":"OpenAPI")";
        const std::string& document = std::get<0>(v).document.text();
        // An empty object is exactly two characters in compact form. It has no member to follow a
        // comma, so only the closing brace is added.
        if (document.size() > 2) {
            out.push_back(',');
            // Copying from index 1 skips the document's opening brace and brings its closing brace
            // along, which ends the combined object.
            out.append(document, 1, std::string::npos);
        } else {
            out.push_back('}');
        }
    }

private:
    // On the text route the object is read once, the document's members
    // straight into its text: the exact reader of "$type" unions would hold
    // the whole object as a buffered value first. Failures are the same.
    template <class Src>
    static bool read_in_place(Src& src, korbo::api_model::generated::WvrSchema& out) {
        constexpr std::string_view tag = "$type";
        constexpr auto& names = meta_of<korbo::api_model::generated::WvrSchema>.names;
        const detail::UnionNames union_names{"WvrSchema", std::span<const std::string_view>(names.data(), names.size())};
        if (src.map_begin(msg::a_map) < 0) return false;
        // The alternative is chosen before the tag has been seen, since the tag may come after
        // other members. That works only while there is one alternative; a second one would need
        // the tag first.
        auto& document = out.template emplace<0>().document;
        korbo::api_model::generated::detail::OpenApiDocumentBuilder builder(document.text());
        bool have_tag = false;
        for (;;) {
            std::string_view key;
            const int r = src.map_next_key(key);
            if (r < 0) return src.map_end(false);
            if (r == 0) break;
            // The tag never reaches the builder. Otherwise it would be stored in the document and
            // then written twice, as write() adds it again.
            if (key == tag) {
                // A second tag fails at once, even if it repeats the same name.
                if (have_tag) {
                    src.fail_record(msg::duplicate_field(tag));
                    return src.map_end(false);
                }
                have_tag = true;
                if (!src.map_colon()) return src.map_end(false);
                src.push_member(tag);
                std::string_view name;
                bool ok = src.read_string_view(name, msg::variant_identifier);
                // An unknown name is rejected while the tag is still on the path, so the failure
                // belongs to that member; the pop follows in either case.
                if (ok && union_names.find(name) < 0) ok = src.fail_value(union_names.unknown(name));
                src.pop();
                if (!ok) return src.map_end(false);
                continue;
            }
            const std::string name(key);
            if (!src.map_colon()) return src.map_end(false);
            if (!builder.add_member(src, name)) return src.map_end(false);
        }
        // Checked ahead of finish(), so an object that lacks both the tag and `openapi` is
        // reported for the tag.
        if (!have_tag) {
            src.fail_record(msg::missing_field(tag));
            return src.map_end(false);
        }
        if (!src.map_end(true)) return false;
        const std::string error = builder.finish();
        if (!error.empty()) return src.fail_record(error);
        return true;
    }
};

// Read through the readers compiled once in korbo_api_model
// (korbo/api_model/read_once.hpp).
#define KORBO_CLIENT_CONFIG_RECORDS(X) \
    X(WvrSchema) X(ApiPath) X(WvrKeyMap) X(WvrClientConfig) X(ClientFileLoggingConfig) X(ClientFileLogging) \
    X(ClientLogConfig) X(CommonClientConfig) X(Pkcs11ClientConfig) X(KmipClientConfig) X(ClientConfigurations)
// Applies KORBO_READ_ONCE to each type in the list. It has to stay below the Codec
// specializations, because C++ requires a specialization to be declared before a use that would
// instantiate the general template. A new record has to be added to the list by hand.
KORBO_CLIENT_CONFIG_RECORDS(KORBO_READ_ONCE)
