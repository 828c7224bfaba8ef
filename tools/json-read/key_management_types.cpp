// Records of the key-management service, in the order they joined the table
// (append only: the fuzz target picks a type by its position).
#include "korbo/api_model/generated/account.hpp"
#include "korbo/api_model/generated/crypto_policy.hpp"
#include "korbo/api_model/generated/fpe.hpp"
#include "korbo/api_model/generated/group.hpp"
#include "korbo/api_model/generated/key_policies.hpp"
#include "korbo/api_model/generated/signing.hpp"
#include "korbo/api_model/generated/sobject.hpp"
#include "types.hpp"

#include <vector>

namespace json_read {

namespace {
namespace gen = korbo::api_model::generated;
const TypeEntry table[] = {
    type<gen::CryptographicPolicy>("KmsCryptographicPolicy"),
    type<gen::FpeOptions>("KmsFpeOptions"),
    type<gen::KeyMetadataPolicy>("KeyMetadataPolicy"),
    type<gen::SigningKeys>("SigningKeys"),
    type<gen::ListSobjectsResponse>("SobjectList"),
    type<std::vector<gen::Account>>("AccountList"),
    type<gen::Group>("Group"),
};
}  // namespace

std::span<const TypeEntry> key_management_types() { return table; }

}  // namespace json_read
