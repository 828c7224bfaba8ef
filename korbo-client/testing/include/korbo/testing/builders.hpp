#pragma once
// Builders of key-management API records for tests, fakes and benchmarks:
// deterministic, so two builds of the same record compare equal.

#include <array>
#include <cstdint>

#include "common/text/uuid.hpp"
#include "korbo/api_model/generated/principal.hpp"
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
inline api_model::generated::ObjectCounts object_counts() {
    api_model::generated::ObjectCounts c;
    c.groups = 3;
    c.apps = 5;
    c.users = 7;
    c.plugins = 1;
    c.sobjects = 1200;
    c.sobjects_accuracy = api_model::generated::CountApproximate{};
    c.child_accounts = 2;
    return c;
}

}  // namespace korbo::testing
