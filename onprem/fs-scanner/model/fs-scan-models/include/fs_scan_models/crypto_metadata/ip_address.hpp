#pragma once
// An IPv4 or IPv6 address as Zeek logs report it: read only in the strict
// dotted-decimal and RFC 4291 text forms, written in dotted decimal and the
// RFC 5952 canonical form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/describe.hpp"

namespace fs_scan_models::crypto_metadata {

class IpAddress {
public:
    // 0.0.0.0
    IpAddress() = default;
    static IpAddress v4(const std::array<std::uint8_t, 4>& bytes);
    static IpAddress v6(const std::array<std::uint8_t, 16>& bytes);

    // The whole text, IPv4 tried first; nothing may stand around the address.
    static std::optional<IpAddress> parse(std::string_view text);

    bool is_v4() const { return v4_; }
    // 4 or 16 bytes in network order.
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return v4_ ? 4 : 16; }

    void append_to(std::string& out) const;
    std::string to_string() const;

    friend bool operator==(const IpAddress&, const IpAddress&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
    bool v4_ = true;
};

inline constexpr std::string_view ip_address_expecting = "IP address";
inline constexpr std::string_view invalid_ip_address_syntax = "invalid IP address syntax";

}  // namespace fs_scan_models::crypto_metadata

template <>
struct common::json::Codec<fs_scan_models::crypto_metadata::IpAddress> {
    template <class Src>
    static bool read(Src& src, fs_scan_models::crypto_metadata::IpAddress& out) {
        namespace cm = fs_scan_models::crypto_metadata;
        std::string_view text;
        if (!src.read_string_view(text, cm::ip_address_expecting)) return false;
        auto parsed = cm::IpAddress::parse(text);
        if (!parsed) return src.fail_value(cm::invalid_ip_address_syntax);
        out = *parsed;
        return true;
    }
    static void write(std::string& out, const fs_scan_models::crypto_metadata::IpAddress& v) {
        out.push_back('"');
        v.append_to(out);
        out.push_back('"');
    }
};
