// Record types registered in the table beyond the framework's samples: a
// found-object record shaped like the key records, with the algorithm vocabulary
// (also what the JSON benchmark reads and writes).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.hpp"
#include "common/json/testing/sample_types.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"

namespace json_read::records {

struct KeyFinding {
  std::string path;
  std::uint64_t offset = 0;
  fs_scan_models::crypto_metadata::CryptographicAlgorithm algorithm;
  std::optional<fs_scan_models::crypto_metadata::CryptographicAlgorithm> signature_algorithm;
  std::vector<std::uint8_t> fingerprint;
  std::map<std::string, std::string> subject_cn;
  std::optional<std::string> comment;
  std::vector<jt::Zeek> observations;
  jt::Encryption encryption;
};
constexpr auto json_meta(common::json::Tag<KeyFinding>) {
  using namespace common::json;
  return record<KeyFinding>("KeyFinding", field("path", &KeyFinding::path), field("offset", &KeyFinding::offset),
                            field("algorithm", &KeyFinding::algorithm),
                            field("signature_algorithm", &KeyFinding::signature_algorithm),
                            field("fingerprint", &KeyFinding::fingerprint),
                            field("subject_cn", &KeyFinding::subject_cn),
                            field("comment", &KeyFinding::comment).skip_if_none(),
                            field("observations", &KeyFinding::observations).defaulted(),
                            field("encryption", &KeyFinding::encryption));
}

}  // namespace json_read::records
