#pragma once
// Replies of the security-object operations.

#include <vector>

#include "common/json/json.hpp"

namespace korbo::api_model::key_mgmt {

// One page of the security-object list: a bare JSON array, in reply order.
template <class Sobject>
struct ListSobjectsResponse {
    std::vector<Sobject> items;
    friend bool operator==(const ListSobjectsResponse&, const ListSobjectsResponse&) = default;
};

inline constexpr std::string_view list_sobjects_expecting = "GetAllResponseItem";

}  // namespace korbo::api_model::key_mgmt

template <class Sobject>
struct common::json::Codec<korbo::api_model::key_mgmt::ListSobjectsResponse<Sobject>> {
    template <class Src>
    static bool read(Src& src, korbo::api_model::key_mgmt::ListSobjectsResponse<Sobject>& out) {
        // An object wrapping the list is refused as well.
        if (src.peek_kind() != common::json::detail::ValueKind::array)
            return src.fail_expecting(korbo::api_model::key_mgmt::list_sobjects_expecting);
        return common::json::read_value(src, out.items);
    }
    static void write(std::string& out, const korbo::api_model::key_mgmt::ListSobjectsResponse<Sobject>& v) {
        common::json::write_value(out, v.items);
    }
};
