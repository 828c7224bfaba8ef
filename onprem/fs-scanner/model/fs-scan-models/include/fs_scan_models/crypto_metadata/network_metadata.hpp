/*
 * Holds the records taken from a network log and describes their JSON form. Four record types
 * share a LogMetadata member and become the alternatives of ZeekMetadata, and
 * CryptographicNetworkMetadata wraps a vector of those. Tables describe the records and the tagged
 * union, but the outer wrapper has its own Codec, which forwards to functions declared in
 * json_detail and defined elsewhere. Code that includes this header therefore reads and writes the
 * whole list through those functions.
 */
#pragma once
// Observations of one Zeek network log file: HTTP, DNS, TLS and X.509
// records tagged by "$type", each read through its buffered value.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/describe.hpp"
#include "fs_scan_models/crypto_metadata/certificate_metadata.hpp"
#include "fs_scan_models/crypto_metadata/cryptographic_algorithm.hpp"
#include "fs_scan_models/crypto_metadata/curve.hpp"
#include "fs_scan_models/crypto_metadata/detail/json_sources.hpp"
#include "fs_scan_models/crypto_metadata/detail/read_once.hpp"
#include "fs_scan_models/crypto_metadata/ip_address.hpp"
#include "model_types/json.hpp"
#include "model_types/time.hpp"

namespace fs_scan_models::crypto_metadata {

using model_types::time::MilliTime;

// Where in the log a record came from.
struct LogMetadata {
    MilliTime ts;
    std::optional<std::string> uid;
    friend bool operator==(const LogMetadata&, const LogMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<LogMetadata>) {
    using namespace common::json;
    // uid has no skip_if_none, so a record without one still carries the member, written as null.
    // The other optional members in this header follow the same rule.
    return record<LogMetadata>("LogMetadata", field("ts", &LogMetadata::ts), field("uid", &LogMetadata::uid));
}

struct HttpMetadata {
    LogMetadata log_metadata;
    IpAddress source_ip;
    IpAddress destination_ip;
    // Sixteen bits cover the whole port range, 0 to 65535. Zero is also the value before a port is
    // filled in, so it does not prove that the log gave one.
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    std::optional<std::string> method;
    std::optional<std::string> host;
    friend bool operator==(const HttpMetadata&, const HttpMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<HttpMetadata>) {
    using namespace common::json;
    using H = HttpMetadata;
    return record<H>("HttpMetadata", field("log_metadata", &H::log_metadata), field("source_ip", &H::source_ip),
                     field("destination_ip", &H::destination_ip), field("source_port", &H::source_port),
                     field("destination_port", &H::destination_port), field("method", &H::method),
                     field("host", &H::host));
}

// The first five members match those of HttpMetadata in name and type, but there is no common
// base. A change to the shared part has to be made in both structs and both tables.
struct DnsMetadata {
    LogMetadata log_metadata;
    IpAddress source_ip;
    IpAddress destination_ip;
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    std::optional<std::string> proto;
    std::optional<std::string> query;
    friend bool operator==(const DnsMetadata&, const DnsMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<DnsMetadata>) {
    using namespace common::json;
    using D = DnsMetadata;
    return record<D>("DnsMetadata", field("log_metadata", &D::log_metadata), field("source_ip", &D::source_ip),
                     field("destination_ip", &D::destination_ip), field("source_port", &D::source_port),
                     field("destination_port", &D::destination_port), field("proto", &D::proto),
                     field("query", &D::query));
}

// Only log_metadata is required. The cipher is kept as text beside the separate algorithm members,
// so a record can name a cipher while key_exchange, certificate_auth, bulk_cipher and hash are
// absent. Unlike the HTTP and DNS records, it holds no addresses or ports.
struct TlsCryptoMetadata {
    LogMetadata log_metadata;
    std::optional<std::string> cipher;
    std::optional<std::string> version;
    std::optional<Curve> curve;
    std::optional<CryptographicAlgorithm> key_exchange;
    std::optional<CryptographicAlgorithm> certificate_auth;
    std::optional<CryptographicAlgorithm> bulk_cipher;
    std::optional<CryptographicAlgorithm> hash;
    friend bool operator==(const TlsCryptoMetadata&, const TlsCryptoMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<TlsCryptoMetadata>) {
    using namespace common::json;
    using T = TlsCryptoMetadata;
    return record<T>("TlsCryptoMetadata", field("log_metadata", &T::log_metadata), field("cipher", &T::cipher),
                     field("version", &T::version), field("curve", &T::curve),
                     field("key_exchange", &T::key_exchange), field("certificate_auth", &T::certificate_auth),
                     field("bulk_cipher", &T::bulk_cipher), field("hash", &T::hash));
}

struct X509CryptoMetadata {
    LogMetadata log_metadata;
    // Not optional, unlike the fingerprints of the key records, so an absent one cannot be told
    // from an empty one. The Bytes alias is declared in key_metadata.hpp, which reaches this
    // header through another include.
    Bytes fingerprint;
    NameMap subject_cn;
    NameMap issuer_cn;
    // X.509 serial numbers may take up to 20 octets, more than a 64-bit integer holds; a string
    // has room for them.
    std::string serial;
    MilliTime valid_from;
    MilliTime valid_to;
    CryptographicAlgorithm signature_algorithm;
    CryptographicAlgorithm pubkey_algorithm;
    // An RSA key has a public exponent, such as 65537, while an elliptic-curve key has none, so
    // the member can be absent.
    std::optional<std::uint64_t> exponent;
    std::vector<std::string> san_dns;
    // Three states: absent is different from false, and equality keeps them apart.
    std::optional<bool> is_ca;
    friend bool operator==(const X509CryptoMetadata&, const X509CryptoMetadata&) = default;
};
constexpr auto json_meta(common::json::Tag<X509CryptoMetadata>) {
    using namespace common::json;
    using X = X509CryptoMetadata;
    return record<X>("X509CryptoMetadata", field("log_metadata", &X::log_metadata),
                     field("fingerprint", &X::fingerprint), field("subject_cn", &X::subject_cn),
                     field("issuer_cn", &X::issuer_cn), field("serial", &X::serial),
                     field("valid_from", &X::valid_from), field("valid_to", &X::valid_to),
                     field("signature_algorithm", &X::signature_algorithm),
                     field("pubkey_algorithm", &X::pubkey_algorithm), field("exponent", &X::exponent),
                     field("san_dns", &X::san_dns), field("is_ca", &X::is_ca));
}

struct ZeekMetadata : std::variant<HttpMetadata, DnsMetadata, TlsCryptoMetadata, X509CryptoMetadata> {
    using variant::variant;
    friend bool operator==(const ZeekMetadata& a, const ZeekMetadata& b) {
        // Compares the alternative first, so an HTTP and a DNS record with the same addresses,
        // ports and log data are still unequal.
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};
constexpr auto json_meta(common::json::Tag<ZeekMetadata>) {
    using namespace common::json;
    // The "$type" tag sits among the record's own members, so no alternative may have a field of
    // that name. JSON does not fix the order of members, so the tag can come after the fields
    // whose meaning it decides.
    return internal_union<ZeekMetadata>("ZeekMetadata", "$type", newtype<HttpMetadata>("zeek_http"),
                                        newtype<DnsMetadata>("zeek_dns"), newtype<TlsCryptoMetadata>("zeek_tls"),
                                        newtype<X509CryptoMetadata>("zeek_x509"));
}

// The observations of one network log file; "zeek" is the only kind.
struct CryptographicNetworkMetadata : std::variant<std::vector<ZeekMetadata>> {
    using variant::variant;
    // With a single alternative no index test is needed: std::get can throw only if the variant
    // has become valueless. A default-constructed object gives an empty list.
    std::vector<ZeekMetadata>& zeek() { return std::get<0>(*this); }
    const std::vector<ZeekMetadata>& zeek() const { return std::get<0>(*this); }
    friend bool operator==(const CryptographicNetworkMetadata& a, const CryptographicNetworkMetadata& b) {
        return static_cast<const variant&>(a) == static_cast<const variant&>(b);
    }
};

namespace json_detail {
// Read and written in their own translation units (see curve.hpp).
bool read(common::json::detail::TextSource<false>& src, CryptographicNetworkMetadata& out);
bool read(common::json::detail::TextSource<true>& src, CryptographicNetworkMetadata& out);
bool read(common::json::detail::ValueSource<false>& src, CryptographicNetworkMetadata& out);
bool read(common::json::detail::ValueSource<true>& src, CryptographicNetworkMetadata& out);
void write(std::string& out, const CryptographicNetworkMetadata& value);
}  // namespace json_detail

}  // namespace fs_scan_models::crypto_metadata

// This full specialization must be declared before the first use that would instantiate the
// generic Codec for the type. Headers that embed the type, such as filesystem_scanned_object.hpp,
// meet that by including this one.
template <>
struct common::json::Codec<fs_scan_models::crypto_metadata::CryptographicNetworkMetadata> {
    template <class Src>
    static bool read(Src& src, fs_scan_models::crypto_metadata::CryptographicNetworkMetadata& out) {
        // Overload resolution on Src picks one of the four json_detail readers. A new kind of
        // source needs its own overload there, and the result, false included, goes back to the
        // caller unchanged.
        return fs_scan_models::crypto_metadata::json_detail::read(src, out);
    }
    static void write(std::string& out, const fs_scan_models::crypto_metadata::CryptographicNetworkMetadata& value) {
        fs_scan_models::crypto_metadata::json_detail::write(out, value);
    }
};

// Read through the readers compiled once in fs_scan_models
// (fs_scan_models/crypto_metadata/detail/read_once.hpp).
#define FS_SCAN_MODELS_NETWORK_METADATA_RECORDS(X) \
    X(fs_scan_models::crypto_metadata::LogMetadata) X(fs_scan_models::crypto_metadata::HttpMetadata) \
    X(fs_scan_models::crypto_metadata::DnsMetadata) \
    X(fs_scan_models::crypto_metadata::TlsCryptoMetadata) \
    X(fs_scan_models::crypto_metadata::X509CryptoMetadata) \
    X(fs_scan_models::crypto_metadata::ZeekMetadata)
// CryptographicNetworkMetadata is left out of this list because the Codec above already sends it
// to functions of its own.
FS_SCAN_MODELS_NETWORK_METADATA_RECORDS(FS_SCAN_MODELS_READ_ONCE)
