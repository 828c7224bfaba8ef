/*
 * Reads and writes groups as JSON through a single table that ties keys to members of Group. The
 * codec's two functions only pass that table to the shared helpers, so a change to the JSON form
 * is made in the table.
 */
#include "korbo/api_model/generated/group.hpp"

#include "reading_routes.hpp"

namespace korbo::api_model::generated {

namespace {

// Order matters as well as names, because the array form is read by position. The twentieth field,
// name, has no default, so an array must reach it and only wrapping_key_name can be left off the
// end. A new field put in the middle would shift the elements after it.
constexpr auto group_meta() {
    using namespace common::json;
    using T = Group;
    // Optional members may be left off the end of the array form.
    return record<T>(
        "Group", field("acct_id", &T::acct_id), field("approval_policy", &T::approval_policy).defaulted(),
        field("auto_scan", &T::auto_scan).defaulted(), field("client_configurations", &T::client_configurations),
        field("created_at", &T::created_at), field("creator", &T::creator),
        field("cryptographic_policy", &T::cryptographic_policy).defaulted(),
        field("custodian_policy", &T::custodian_policy).defaulted(),
        field("custom_metadata", &T::custom_metadata).defaulted(), field("description", &T::description).defaulted(),
        field("export_policy", &T::export_policy).defaulted(),
        field("google_access_reason_policy", &T::google_access_reason_policy).defaulted(),
        field("group_id", &T::group_id), field("zrb", &T::zrb).defaulted(),
        field("zrb_redundancy", &T::zrb_redundancy).defaulted(),
        field("zrb_segregation", &T::zrb_segregation).defaulted(), field("zrb_sync", &T::zrb_sync).defaulted(),
        field("key_history_policy", &T::key_history_policy).defaulted(),
        field("key_metadata_policy", &T::key_metadata_policy).defaulted(), field("name", &T::name),
        field("wrapping_key_name", &T::wrapping_key_name).defaulted());
}

// One compile-time constant serves both directions.
constexpr auto group_description = group_meta();

}  // namespace

}  // namespace korbo::api_model::generated

// Defined here and not in a header, so a source type missing from the macro below fails at link
// time.
template <class Src>
bool common::json::Codec<korbo::api_model::generated::Group>::read(Src& src, korbo::api_model::generated::Group& out) {
    return korbo::api_model::detail::read_described(src, out, korbo::api_model::generated::group_description);
}

void common::json::Codec<korbo::api_model::generated::Group>::write(std::string& out,
                                                                       const korbo::api_model::generated::Group& v) {
    korbo::api_model::detail::write_described(out, v, korbo::api_model::generated::group_description);
}

// Stays below the definition of read, whose body it instantiates.
KORBO_MODEL_READING_ROUTES(korbo::api_model::generated::Group);
