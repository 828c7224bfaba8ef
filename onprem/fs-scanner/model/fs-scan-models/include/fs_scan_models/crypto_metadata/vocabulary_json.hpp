#pragma once
// Compact JSON writing of the algorithm vocabulary. Absent optional members
// are written as null, never left out.

#include <optional>
#include <span>
#include <string>

#include "fs_scan_models/crypto_metadata/algorithm_parameters.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"
#include "fs_scan_models/crypto_metadata/curve.hpp"

namespace fs_scan_models::crypto_metadata {

void write_json(std::string& out, const CryptographicAlgorithm& value);
void write_json(std::string& out, const Curve& value);
void write_json(std::string& out, AesMode value);
void write_json(std::string& out, MlDsaParameter value);
void write_json(std::string& out, SlhDsaHash value);

// null when absent.
void write_json(std::string& out, const std::optional<CryptographicAlgorithm>& value);
void write_json(std::string& out, const std::optional<Curve>& value);
// A JSON array of the algorithms in list order.
void write_json(std::string& out, std::span<const CryptographicAlgorithm> values);

template <class T>
std::string to_json(const T& value) {
    std::string out;
    write_json(out, value);
    return out;
}

}  // namespace fs_scan_models::crypto_metadata
