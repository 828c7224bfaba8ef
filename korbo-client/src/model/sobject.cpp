/*
 * Converts security objects to and from JSON, and turns the options for listing them into query
 * parameters. One compile-time table describes the members of Sobject, and the codec at the end
 * uses it for both reading and writing. The listing side works separately: ListSobjectsParams
 * writes its set options into a map and lets its sort order and metadata filter add their own
 * pairs to the same map. Values go in unescaped, since percent-encoding happens when the map
 * becomes a query string.
 */
#include "korbo/api_model/generated/sobject.hpp"

#include "common/json/detail/text_source.hpp"
#include "common/json/detail/value_source.hpp"
#include "common/text/base64.hpp"
#include "korbo/api_model/generated/sobject_request.hpp"

namespace korbo::api_model::generated {

namespace {

// Not a json_meta: every route goes through the codec, which reads with this.
constexpr auto sobject_meta() {
    using namespace common::json;
    using T = Sobject;
    // Members without a default need their element in the array form: the
    // required ones and three booleans.
    return record<T>(
        "Sobject", field("acct_id", &T::acct_id),
        field("activation_date", &T::activation_date).defaulted().skip_if_none(),
        field("aes", &T::aes).defaulted().skip_if_none(),
        field("allow_credential_use", &T::allow_credential_use).skip_if_none(),
        field("allow_sign_hash", &T::allow_sign_hash).skip_if_none(),
        field("aria", &T::aria).defaulted().skip_if_none(), field("bip32", &T::bip32).defaulted().skip_if_none(),
        field("bls", &T::bls).defaulted().skip_if_none(),
        field("compliant_with_policies", &T::compliant_with_policies).defaulted().skip_if_none(),
        field("compromise_date", &T::compromise_date).defaulted().skip_if_none(),
        field("created_at", &T::created_at), field("creator", &T::creator),
        field("custom_metadata", &T::custom_metadata).defaulted().skip_if_none(),
        field("deactivation_date", &T::deactivation_date).defaulted().skip_if_none(),
        field("deletion_date", &T::deletion_date).defaulted().skip_if_none(),
        field("des", &T::des).defaulted().skip_if_none(), field("des3", &T::des3).defaulted().skip_if_none(),
        field("description", &T::description).defaulted().skip_if_none(),
        field("destruction_date", &T::destruction_date).defaulted().skip_if_none(),
        field("deterministic_signatures", &T::deterministic_signatures).defaulted().skip_if_none(),
        field("dsa", &T::dsa).defaulted().skip_if_none(), field("eckcdsa", &T::eckcdsa).defaulted().skip_if_none(),
        field("effective_key_policy", &T::effective_key_policy).defaulted().skip_if_none(),
        field("elliptic_curve", &T::elliptic_curve).defaulted().skip_if_none(), field("enabled", &T::enabled),
        field("export_policy", &T::export_policy).defaulted().skip_if_none(),
        field("external", &T::external).defaulted().skip_if_none(), field("fpe", &T::fpe).defaulted().skip_if_none(),
        field("google_access_reason_policy", &T::google_access_reason_policy).defaulted().skip_if_none(),
        field("history", &T::history).defaulted().skip_if_none(),
        field("kcdsa", &T::kcdsa).defaulted().skip_if_none(), field("kcv", &T::kcv).defaulted().skip_if_none(),
        field("kcv_cmac", &T::kcv_cmac).defaulted().skip_if_none(),
        field("key_creation_method", &T::key_creation_method).defaulted().skip_if_none(),
        field("key_ops", &T::key_ops), field("key_size", &T::key_size).defaulted().skip_if_none(),
        field("kid", &T::kid).defaulted().skip_if_none(), field("links", &T::links).defaulted().skip_if_none(),
        field("lms", &T::lms).defaulted().skip_if_none(), field("mldsa", &T::mldsa).defaulted().skip_if_none(),
        field("mlkem", &T::mlkem).defaulted().skip_if_none(), field("name", &T::name).defaulted().skip_if_none(),
        field("never_exportable", &T::never_exportable).skip_if_none(), field("obj_type", &T::obj_type),
        field("origin", &T::origin), field("original_key_ops", &T::original_key_ops).defaulted().skip_if_none(),
        field("pub_key", &T::pub_key).defaulted().skip_if_none().secret(), field("public_only", &T::public_only),
        field("publish_public_key", &T::publish_public_key).defaulted().skip_if_none(),
        field("revocation_reason", &T::revocation_reason).defaulted().skip_if_none(),
        field("rotation_policy", &T::rotation_policy).defaulted().skip_if_none(),
        field("rsa", &T::rsa).defaulted().skip_if_none(),
        field("scheduled_rotation", &T::scheduled_rotation).defaulted().skip_if_none(),
        field("seed", &T::seed).defaulted().skip_if_none(), field("slip10", &T::slip10).defaulted().skip_if_none(),
        field("state", &T::state).defaulted().skip_if_none(),
        field("transient_key", &T::transient_key).defaulted().skip_if_none().secret(),
        field("value", &T::value).defaulted().skip_if_none().secret(),
        field("virtual_key_info", &T::virtual_key_info).defaulted().skip_if_none(),
        field("wrapping_key_group_ids", &T::wrapping_key_group_ids).defaulted().skip_if_none(),
        field("xmss", &T::xmss).defaulted().skip_if_none(), field("group_id", &T::group_id).defaulted().skip_if_none());
}

}  // namespace

// Being a constant with static storage, it can be bound to the constexpr reference in read below.
constexpr auto sobject_description = sobject_meta();
// Stops the build when the table and the expected member count drift apart, for example when a
// field is added in only one of the two places. It compares counts only, so a misspelled key or a
// member listed in place of another still passes.
static_assert(std::remove_cvref_t<decltype(sobject_description)>::size == sobject_members);

// The enumerator's number is the index into the name table, so the names must stand in enumerator
// order and t must be a declared enumerator; the index is not checked.
std::string to_string(ObjectType t) {
    return std::string(common::json::meta_of<ObjectType>.names[static_cast<std::size_t>(t)]);
}

// Sorting takes up to two parameters: "sort" joins the field and the direction with a colon, and
// "start" gives the key value to start from. Both kinds of sort use the same two names, which
// cannot collide because just one branch runs.
void SobjectSort::url_encode(operations::ParamMap& params) const {
    if (const auto* by_kid = std::get_if<SobjectSortByKid>(this)) {
        params.insert_or_assign("sort", "kid:" + std::string(to_string(by_kid->order)));
        // Without a start value the parameter is left out, not sent empty.
        if (by_kid->start) params.insert_or_assign("start", by_kid->start->to_string());
    } else {
        // std::get throws if the variant holds anything else, so a third way to sort needs its own
        // branch before this one.
        const auto& by_name = std::get<SobjectSortByName>(*this);
        params.insert_or_assign("sort", "name:" + std::string(to_string(by_name.order)));
        if (by_name.start) params.insert_or_assign("start", *by_name.start);
    }
}

// Options that are not set add nothing, so a request shows only what the caller chose. If two
// steps use the same key, the later one wins, which makes the order of these lines part of the
// behaviour.
void ListSobjectsParams::url_encode(operations::ParamMap& params) const {
    // The value is taken by value so that the temporary strings built below are moved into the
    // map, not copied.
    const auto put = [&](const char* key, std::string value) { params.insert_or_assign(key, std::move(value)); };
    // Keeps three states apart: unset sends nothing, while false is sent as "false". Testing *b
    // alone would lose an explicit false.
    const auto put_bool = [&](const char* key, const std::optional<bool>& b) {
        if (b) put(key, *b ? "true" : "false");
    };
    if (group_id) put("group_id", group_id->to_string());
    if (creator) put("creator", creator->to_string());
    if (name) put("name", *name);
    if (pkcs11_label) put("pkcs11_label", *pkcs11_label);
    // The id is raw bytes, so it goes out as base64 text. Its +, / and = are escaped later with
    // the rest: the bytes FB FF become "+/8=" and then %2B%2F8%3D.
    if (pkcs11_id) put("pkcs11_id", common::text::base64_encode(pkcs11_id->bytes));
    if (obj_type) put("obj_type", to_string(*obj_type));
    // The test is for presence, not for the value, so a limit of 0 is still sent as limit=0. The
    // same holds for offset.
    if (limit) put("limit", std::to_string(*limit));
    if (offset) put("offset", std::to_string(*offset));
    // Adds "sort" and perhaps "start" to this same map, not a nested value.
    if (sort) sort->url_encode(params);
    put_bool("compliant_with_policies", compliant_with_policies);
    // Each metadata entry becomes a parameter of its own, under the entry's own key.
    if (custom_metadata) custom_metadata->url_encode(params);
    put_bool("with_metadata", with_metadata);
    put_bool("show_destroyed", show_destroyed);
    put_bool("show_deleted", show_deleted);
    put_bool("show_value", show_value);
    put_bool("show_pub_key", show_pub_key);
    put_bool("show_kcv", show_kcv);
    if (filter) put("filter", *filter);
}

}  // namespace korbo::api_model::generated

// Follows the same steps as read_described in the shared header, with the table named directly.
// The result tells whether the read succeeded, so a caller should check it before using out.
template <class Src>
bool common::json::Codec<korbo::api_model::generated::Sobject>::read(Src& src,
                                                                      korbo::api_model::generated::Sobject& out) {
    // A reference, so the large table is not copied for each call.
    constexpr auto& m = korbo::api_model::generated::sobject_description;
    const detail::RecordTexts texts{m.name, m.variant, m.read_size(m.fields)};
    return detail::read_record(src, out, m, texts, false);
}

// Only the members come from the helper, so the braces are added here. The text is appended, which
// lets an object be written inside a larger document already begun in out.
void common::json::Codec<korbo::api_model::generated::Sobject>::write(std::string& out,
                                                                       const korbo::api_model::generated::Sobject& v) {
    out.push_back('{');
    // Passed by reference so that the helper can track whether a member has been written yet, and
    // so where a comma belongs.
    bool first = true;
    detail::write_record_members(out, v, korbo::api_model::generated::sobject_description, first);
    out.push_back('}');
}

// The reading routes: plain and tracked text, buffered values with and
// without paths.
template bool common::json::Codec<korbo::api_model::generated::Sobject>::read(
    common::json::detail::TextSource<false>&, korbo::api_model::generated::Sobject&);
// These instantiations must come after the definition of read. Its body exists only in this .cpp,
// so other source files depend on the symbols made here.
template bool common::json::Codec<korbo::api_model::generated::Sobject>::read(
    common::json::detail::TextSource<true>&, korbo::api_model::generated::Sobject&);
// Buffered values go through the same read body as text; only the source type differs, so a change
// to the table reaches all four routes.
template bool common::json::Codec<korbo::api_model::generated::Sobject>::read(
    common::json::detail::ValueSource<false>&, korbo::api_model::generated::Sobject&);
// A further source type would need a line like this one, or its callers would compile but fail to
// link.
template bool common::json::Codec<korbo::api_model::generated::Sobject>::read(
    common::json::detail::ValueSource<true>&, korbo::api_model::generated::Sobject&);
