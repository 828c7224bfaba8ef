#pragma once
// Query parameters of the key-management list requests, and the
// security-object list operation.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/text/uuid.hpp"
#include "korbo/api_model/base.hpp"
#include "korbo/api_model/generated/sobject.hpp"
#include "korbo/api_model/generated/vocabulary.hpp"
#include "korbo/operations/operation.hpp"

namespace korbo::api_model::generated {

// The direction of a list's sort: "asc" or "desc" in the query.
enum class SortOrder { Ascending, Descending };
constexpr std::string_view to_string(SortOrder o) { return o == SortOrder::Ascending ? "asc" : "desc"; }

// The object type's query text, its JSON name.
std::string to_string(ObjectType t);

// The listing's sort, by key identifier or by name, each from an optional start.
struct SobjectSortByKid {
    SortOrder order = SortOrder::Ascending;
    std::optional<common::text::Uuid> start;
    friend bool operator==(const SobjectSortByKid&, const SobjectSortByKid&) = default;
};
struct SobjectSortByName {
    SortOrder order = SortOrder::Ascending;
    std::optional<std::string> start;
    friend bool operator==(const SobjectSortByName&, const SobjectSortByName&) = default;
};
struct SobjectSort : std::variant<SobjectSortByKid, SobjectSortByName> {
    using variant::variant;
    // "sort" ("kid:asc", "name:desc", ...) and "start" when the sort has one.
    void url_encode(operations::ParamMap& params) const;
};

// Every member optional; an absent one adds nothing, a set false adds "false".
struct ListSobjectsParams {
    std::optional<common::text::Uuid> group_id;
    std::optional<common::text::Uuid> creator;
    std::optional<std::string> name;
    std::optional<std::string> pkcs11_label;
    std::optional<Blob> pkcs11_id;
    std::optional<ObjectType> obj_type;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> offset;
    std::optional<SobjectSort> sort;
    std::optional<bool> compliant_with_policies;
    std::optional<CustomMetadata> custom_metadata;
    std::optional<bool> with_metadata;
    std::optional<bool> show_destroyed;
    std::optional<bool> show_deleted;
    std::optional<bool> show_value;
    std::optional<bool> show_pub_key;
    std::optional<bool> show_kcv;
    std::optional<std::string> filter;
    // Pairs are added in member order: a later key replaces an earlier one
    // (a custom-metadata key named "limit" replaces the limit).
    void url_encode(operations::ParamMap& params) const;
};

// GET /crypto/v1/keys?<query>: one page of security objects.
struct OperationListSobjects {
    static constexpr std::string_view method = "GET";
    using PathParams = operations::NoParams;
    using QueryParams = ListSobjectsParams;
    using Body = operations::NoBody;
    using Output = ListSobjectsResponse;
    // The "?" is written also when the query is empty.
    static std::string path(const PathParams&, const std::optional<QueryParams>& query) {
        return "/crypto/v1/keys?" + operations::encode(query);
    }
    static std::optional<std::string> to_body(const Body&) { return std::nullopt; }
};

}  // namespace korbo::api_model::generated
