#pragma once
// The found-object union, declared for the records that hold one (a JWT
// header's `jwk`): its JSON reading and writing are out of line, so holders
// need only this declaration. The union itself is cryptographic_metadata.hpp.

#include <string>

#include "common/json/describe.hpp"
#include "fs_scan_models/crypto_metadata/detail/json_sources.hpp"

namespace fs_scan_models::crypto_metadata {

struct CryptographicMetadata;

namespace json_detail {
// One translation unit per value source: the 14 kinds are costly to
// instantiate, and every holder shares these.
bool read(common::json::detail::TextSource<false>& src, CryptographicMetadata& out);
bool read(common::json::detail::TextSource<true>& src, CryptographicMetadata& out);
bool read(common::json::detail::ValueSource<false>& src, CryptographicMetadata& out);
bool read(common::json::detail::ValueSource<true>& src, CryptographicMetadata& out);
void write(std::string& out, const CryptographicMetadata& value);
}  // namespace json_detail

}  // namespace fs_scan_models::crypto_metadata

template <>
struct common::json::Codec<fs_scan_models::crypto_metadata::CryptographicMetadata> {
    template <class Src>
    static bool read(Src& src, fs_scan_models::crypto_metadata::CryptographicMetadata& out) {
        return fs_scan_models::crypto_metadata::json_detail::read(src, out);
    }
    static void write(std::string& out, const fs_scan_models::crypto_metadata::CryptographicMetadata& value) {
        fs_scan_models::crypto_metadata::json_detail::write(out, value);
    }
};
