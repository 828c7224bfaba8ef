/*
 * Appends the two metadata unions to a string as JSON, each guided by its `json_meta` description
 * from the header the readers share.
 */
#include "metadata_json.hpp"

namespace fs_scan_models::crypto_metadata::json_detail {

void write(std::string& out, const CryptographicMetadata& value) {
    common::json::detail::write_external(out, value, json_meta(common::json::Tag<CryptographicMetadata>{}));
}

void write(std::string& out, const CryptographicNetworkMetadata& value) {
    common::json::detail::write_external(out, value, json_meta(common::json::Tag<CryptographicNetworkMetadata>{}));
}

}  // namespace fs_scan_models::crypto_metadata::json_detail
