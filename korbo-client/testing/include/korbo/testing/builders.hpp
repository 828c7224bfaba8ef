#pragma once
// Builders of key-management API records for tests, fakes and benchmarks:
// deterministic, so two builds of the same record compare equal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/text/uuid.hpp"
#include "korbo/api_model/generated/principal.hpp"
#include "korbo/api_model/generated/sobject.hpp"
#include "korbo/api_model/generated/sobject_policies.hpp"

namespace korbo::testing {

// A version-4 UUID whose last 32 bits are n: distinct for distinct n.
inline common::text::Uuid uuid_of(std::uint32_t n) {
    std::array<std::uint8_t, 16> b{0x8c, 0x3e, 0x41, 0x5d, 0x2a, 0x07, 0x4b, 0x19, 0x9f, 0x61, 0x00, 0x00};
    b[12] = static_cast<std::uint8_t>(n >> 24);
    b[13] = static_cast<std::uint8_t>(n >> 16);
    b[14] = static_cast<std::uint8_t>(n >> 8);
    b[15] = static_cast<std::uint8_t>(n);
    return common::text::Uuid(b);
}

// Counts of an account, every number distinct, the object count approximate.
api_model::generated::ObjectCounts object_counts();

// The account every built object belongs to.
common::text::Uuid account_id();

// Object n with the eight members the service always sends, its key id
// uuid_of(n) and its name sobject_name(n).
api_model::generated::Sobject minimal_sobject(std::uint32_t n);
// "key-" and n in six digits: names sort as the objects are numbered.
std::string sobject_name(std::uint32_t n);
// Object n with all 62 members set. Each union takes the form n picks
// (n modulo the number of forms), so a page of 16 or more consecutive objects
// holds every form of every union.
api_model::generated::Sobject full_sobject(std::uint32_t n);

// Objects first .. first + count - 1, minimal or full.
std::vector<api_model::generated::Sobject> sobject_page(std::size_t count, bool full, std::uint32_t first = 0);
// The page as the service sends it: a JSON array.
std::string page_json(const std::vector<api_model::generated::Sobject>& page);

}  // namespace korbo::testing
