#pragma once
// The `fs_accumulator` section of an on-premises connection, its defaults,
// and the checks the accumulator's start runs before it builds anything.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.hpp"
#include "common/utils/result.hpp"
#include "common/yaml/node.hpp"
#include "fs_accumulator_server_lib/repository/file_system.hpp"
#include "fs_accumulator_server_lib/types.hpp"

namespace fs_accumulator_server_lib::configs::accumulator_config {

// Whole seconds and the nanoseconds below one second.
struct Duration {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    // Nanoseconds of a second or more carry into the seconds; nullopt when
    // the seconds would pass 64 bits.
    static std::optional<Duration> from_parts(std::uint64_t secs, std::uint64_t nanos);
    // 3600s, 4.999999999s, 500ms, 0ns.
    std::string debug_text() const;
    friend bool operator==(const Duration&, const Duration&) = default;
};

// An IPv4 or IPv6 address with a port, written "1.2.3.4:8443" or
// "[::1]:8443". Names are never resolved.
struct SocketAddress {
    bool v6 = false;
    // IPv4: the first four bytes; the rest stay 0.
    std::array<std::uint8_t, 16> bytes{};
    std::uint16_t port = 0;

    static std::optional<SocketAddress> parse(std::string_view text);
    // The address in its canonical text form, IPv6 in brackets.
    std::string to_string() const;
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
    friend auto operator<=>(const SocketAddress&, const SocketAddress&) = default;
};

// Paths of PEM files, as written (relative to the working directory).
struct TlsConfig {
    std::string ca_file;
    std::string certificate_chain_file;
    std::string certificate_key_file;

    // The files the service uses when the section gives no server settings.
    static TlsConfig defaults();
    friend bool operator==(const TlsConfig&, const TlsConfig&) = default;
};

struct HttpsServerConfigs {
    std::vector<SocketAddress> binding_ips_and_ports = {default_binding()};
    // Absent (only an explicit null): plain HTTP without client certificates.
    // A missing key means the default files.
    std::optional<TlsConfig> tls = TlsConfig::defaults();
    Duration agent_timeout{3600, 0};
    std::uint32_t max_simultaneous_agents = 65535;
    std::uint32_t start_scan_queue_size = 10240;
    std::uint32_t scanned_objects_queue_size = 256;

    static SocketAddress default_binding();
    friend bool operator==(const HttpsServerConfigs&, const HttpsServerConfigs&) = default;
};

struct DatastoreConfigs {
    std::string datastore_path = "/var/lib/quintrel/fs-accumulator/datastore/";
    // Kept as read: the datastore's files are written in the clear.
    bool encrypt = false;
    Duration cleanup_period{2592000, 0};
    std::uint32_t reader_buffer_size = 1048576;
    std::uint32_t writer_buffer_size = 32768;
    friend bool operator==(const DatastoreConfigs&, const DatastoreConfigs&) = default;
};

struct ReadOptions {
    // Prefixes error texts ("fs_accumulator.enabled: ...").
    std::string_view path;
    // Inside a connection entry a key may be the field's position.
    bool index_keys = false;
};

struct AccumulatorConfigs {
    // Only the start-up report looks at it; the accumulator starts whenever
    // the section is present.
    bool enabled = false;
    HttpsServerConfigs server_configs;
    DatastoreConfigs datastore_configs;

    // A mapping, or a sequence of the three values in key order. Unknown
    // keys are ignored; a repeated key or a value of the wrong kind is refused.
    static common::Result<AccumulatorConfigs> from_yaml(const common::yaml::Node& node, const ReadOptions& options = {});

    // The checks before a start, in order; the last one probes the datastore
    // directory (ensure_work_dir_rw).
    common::Result<void, types::Error> validate_config() const;
    common::Result<void, types::Error> validate_config(repository::FileSystem& fs) const;

    AccumulatorConfigs clone() const { return *this; }
    friend bool operator==(const AccumulatorConfigs&, const AccumulatorConfigs&) = default;
};

// Creates the directory (and its parents) when it is missing, then makes,
// writes, reads back and removes a file and a directory in it. Every failure
// is a ConfigError; what was created before a failure stays.
common::Result<void, types::Error> ensure_work_dir_rw(const std::string& datastore_path);
common::Result<void, types::Error> ensure_work_dir_rw(const std::string& datastore_path, repository::FileSystem& fs);

// Reading refusals of a duration whose carry passes 64 bits and of a binding text.
inline constexpr std::string_view kDurationOverflow = "duration overflow: the seconds pass 64 bits once the nanoseconds carry";
inline constexpr std::string_view kInvalidSocketAddress = "invalid socket address syntax";

namespace detail {
// A duration as written: both members required, nothing else.
struct DurationForm {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
};
constexpr auto json_meta(common::json::Tag<DurationForm>) {
    using namespace common::json;
    return record<DurationForm>("Duration", field("secs", &DurationForm::secs), field("nanos", &DurationForm::nanos));
}

// A key of a duration's mapping that is neither member (nor, where keys
// may be positions, 0 or 1); empty when every key is known.
std::string unknown_duration_key(const common::json::Value& mapping, bool index_keys);
}  // namespace detail

constexpr auto json_meta(common::json::Tag<TlsConfig>) {
    using namespace common::json;
    using T = TlsConfig;
    return record<T>("TlsConfig", field("ca_file", &T::ca_file),
                     field("certificate_chain_file", &T::certificate_chain_file),
                     field("certificate_key_file", &T::certificate_key_file));
}

constexpr auto json_meta(common::json::Tag<HttpsServerConfigs>) {
    using namespace common::json;
    using H = HttpsServerConfigs;
    return record<H>("HttpsServerConfigs",
                     field("binding_ips_and_ports", &H::binding_ips_and_ports).default_to([] {
                         return std::vector<SocketAddress>{H::default_binding()};
                     }),
                     field("tls", &H::tls).default_to([] { return std::optional<TlsConfig>(TlsConfig::defaults()); }),
                     field("agent_timeout", &H::agent_timeout).default_to([] { return Duration{3600, 0}; }),
                     field("max_simultaneous_agents", &H::max_simultaneous_agents).default_to([] {
                         return std::uint32_t{65535};
                     }),
                     field("start_scan_queue_size", &H::start_scan_queue_size).default_to([] {
                         return std::uint32_t{10240};
                     }),
                     field("scanned_objects_queue_size", &H::scanned_objects_queue_size).default_to([] {
                         return std::uint32_t{256};
                     }));
}

constexpr auto json_meta(common::json::Tag<DatastoreConfigs>) {
    using namespace common::json;
    using D = DatastoreConfigs;
    return record<D>("DatastoreConfigs", field("datastore_path", &D::datastore_path).default_to([] {
                         return DatastoreConfigs{}.datastore_path;
                     }),
                     field("encrypt", &D::encrypt).defaulted(),
                     field("cleanup_period", &D::cleanup_period).default_to([] { return Duration{2592000, 0}; }),
                     field("reader_buffer_size", &D::reader_buffer_size).default_to([] {
                         return std::uint32_t{1048576};
                     }),
                     field("writer_buffer_size", &D::writer_buffer_size).default_to([] {
                         return std::uint32_t{32768};
                     }));
}

constexpr auto json_meta(common::json::Tag<AccumulatorConfigs>) {
    using namespace common::json;
    using A = AccumulatorConfigs;
    return record<A>("AccumulatorConfigs", field("enabled", &A::enabled).defaulted(),
                     field("server_configs", &A::server_configs).defaulted(),
                     field("datastore_configs", &A::datastore_configs).defaulted());
}

}  // namespace fs_accumulator_server_lib::configs::accumulator_config

template <>
struct common::json::Codec<fs_accumulator_server_lib::configs::accumulator_config::Duration> {
    using Duration = fs_accumulator_server_lib::configs::accumulator_config::Duration;
    template <class Src>
    static bool read(Src& src, Duration& out) {
        namespace detail = fs_accumulator_server_lib::configs::accumulator_config::detail;
        if constexpr (Src::buffered) {
            // Unlike the records, a duration takes no other key.
            if (src.current().kind() == common::json::Value::Kind::object) {
                const std::string key = detail::unknown_duration_key(src.current(), src.options().typed_scalars);
                if (!key.empty()) {
                    static constexpr std::string_view names[] = {"secs", "nanos"};
                    return src.fail_value(common::json::msg::unknown_field(key, names));
                }
            }
        }
        detail::DurationForm form;
        if (!common::json::read_value(src, form)) return false;
        const auto d = Duration::from_parts(form.secs, form.nanos);
        if (!d) return src.fail_value(fs_accumulator_server_lib::configs::accumulator_config::kDurationOverflow);
        out = *d;
        return true;
    }
    static void write(std::string& out, const Duration& v) {
        out += "{\"secs\":";
        common::json::write_integer(out, v.secs);
        out += ",\"nanos\":";
        common::json::write_integer(out, v.nanos);
        out += '}';
    }
};

template <>
struct common::json::Codec<fs_accumulator_server_lib::configs::accumulator_config::SocketAddress> {
    using SocketAddress = fs_accumulator_server_lib::configs::accumulator_config::SocketAddress;
    template <class Src>
    static bool read(Src& src, SocketAddress& out) {
        std::string text;
        if (!src.read_string(text, "socket address")) return false;
        const auto a = SocketAddress::parse(text);
        if (!a) return src.fail_value(fs_accumulator_server_lib::configs::accumulator_config::kInvalidSocketAddress);
        out = *a;
        return true;
    }
    static void write(std::string& out, const SocketAddress& v) { common::json::write_string(out, v.to_string()); }
};
