#pragma once
// The life of a security object and its neighbours: descriptors of related
// objects. Only read.

#include <cstddef>
#include <string>
#include <variant>

#include "common/json/json.hpp"
#include "common/text/uuid.hpp"
#include "model_types/json.hpp"

namespace korbo::api_model::generated {

// One security object, by key identifier or by name; compared as a whole.
struct SobjectDescriptorPersisted : std::variant<common::text::Uuid, std::string> {
    using variant::variant;
    enum Form : std::size_t { Kid, Name };
    using Base = std::variant<common::text::Uuid, std::string>;
    friend bool operator==(const SobjectDescriptorPersisted& a, const SobjectDescriptorPersisted& b) {
        return static_cast<const Base&>(a) == static_cast<const Base&>(b);
    }
    friend bool operator<(const SobjectDescriptorPersisted& a, const SobjectDescriptorPersisted& b) {
        return static_cast<const Base&>(a) < static_cast<const Base&>(b);
    }
};
constexpr auto json_meta(common::json::Tag<SobjectDescriptorPersisted>) {
    using namespace common::json;
    return external_union<SobjectDescriptorPersisted>("SobjectDescriptorPersisted",
                                                      newtype<common::text::Uuid>("kid"),
                                                      newtype<std::string>("name"));
}

}  // namespace korbo::api_model::generated
