/*
 * Joins the tables of record types into one list and finds entries in it by name. The first call
 * to `types()` builds the list: the local table, the found objects, FpeOptions, then the
 * key-management records. `find_type` searches that same list, so names and positions refer to the
 * same entries.
 */
#include "types.hpp"

#include "common/json/testing/sample_types.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"
#include "model_types/public_/cryptographic_policy.hpp"
#include "model_types/public_/fpe.hpp"
#include "records.hpp"

#include <iterator>
#include <vector>

namespace json_read {

namespace {
const TypeEntry table[] = {
    type<common::json::Value>("Value"),
    type<jt::Revoked>("SampleRevoked"),
    type<jt::Pair>("Pair"),
    type<jt::Encryption>("SampleEncryption"),
    type<jt::Color>("Color"),
    type<jt::Zeek>("SampleZeek"),
    type<jt::Body>("Body"),
    type<jt::Nest>("Nest"),
    type<jt::Algorithm>("SampleAlgorithm"),
    type<jt::Finding>("Finding"),
    type<records::KeyFinding>("KeyFinding"),
    type<fs_scan_models::crypto_metadata::CryptographicAlgorithm>("CryptographicAlgorithm"),
    type<fs_scan_models::crypto_metadata::Curve>("Curve"),
    type<fs_scan_models::crypto_metadata::AesMode>("AesMode"),
    type<fs_scan_models::crypto_metadata::MlDsaParameter>("MlDsaParameter"),
    type<fs_scan_models::crypto_metadata::SlhDsaHash>("SlhDsaHash"),
    type<model_types::public_::CryptographicPolicy>("CryptographicPolicy"),
};
}  // namespace

std::span<const TypeEntry> types() {
  static const std::vector<TypeEntry> all = [] {
    std::vector<TypeEntry> v(std::begin(table), std::end(table));
    // The positions of the entries added below depend on the length of this table.
    for (const auto& t : found_object_types()) v.push_back(t);
    // Appended after the found objects, so the fuzz corpus keeps its positions.
    v.push_back(type<model_types::public_::FpeOptions>("FpeOptions"));
    for (const auto& t : key_management_types()) v.push_back(t);
    return v;
  }();
  // The list is built once and never changed, so spans and entry pointers stay valid.
  return all;
}

// The match is exact and case-sensitive; an unknown name gives null.
const TypeEntry* find_type(std::string_view name) {
  for (const auto& t : types()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace json_read
