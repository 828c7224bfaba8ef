/*
 * Reads the accumulator's settings from a YAML node, checks their ranges and proves that the
 * datastore directory can be used. from_yaml() and validate_config() are separate steps, and the
 * first check to fail ends validation with its error. The single limits are checked first, then
 * the combined memory estimate, and last ensure_work_dir_rw(), the one check that touches the
 * disk. Disk work goes through a FileSystem whose calls give 0 or an errno value; the overloads
 * without one use the POSIX file system.
 */
#include "fs_accumulator_server_lib/configs/accumulator_config.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <random>

#include "common/text/debug.hpp"
#include "common/yaml/json_value.hpp"

namespace fs_accumulator_server_lib::configs::accumulator_config {

namespace {

using types::Error;
using Checked = common::Result<void, Error>;

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// Decimal digits only, no sign, at most 65535 (leading zeros allowed).
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so the next step gives at most 655359 and a long string of
        // digits can't overflow 32 bits. "65536" is refused at its last digit; "00080" gives 80.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// std::to_string() has no 128-bit overload. Digits come out lowest first and are put in front: 712
// grows as "2", "12", "712".
std::string decimal(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string out;
    while (v != 0) {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return out;
}

Error config_error(std::string_view text, const std::string& path, std::string cause) {
    std::string message(text);
    // `text` must contain "{path}", which is 6 characters long: without it find() gives npos and
    // replace() throws. Only the first occurrence is replaced.
    const auto at = message.find("{path}");
    message.replace(at, 6, common::text::debug_quote(path));
    return Error::with_cause(Error::Kind::ConfigError, std::move(message), std::move(cause));
}

Error os_config_error(std::string_view text, const std::string& path, int errnum) {
    return config_error(text, path, common::text::debug_os_error(errnum));
}

Error config_check(std::string message) { return Error::with_message(Error::Kind::FsAccumulatorConfig, std::move(message)); }

std::string join(const std::string& dir, std::string_view name) {
    // An empty directory gives the bare name, as adding a slash would turn a relative path into
    // one from the root. "data" and "data/" both give "data/name".
    if (dir.empty()) return std::string(name);
    std::string out = dir;
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

bool is_dir(repository::FileSystem& fs, const std::string& path) {
    struct ::stat st {};
    return fs.stat(path, st) == 0 && S_ISDIR(st.st_mode);
}

// The directory and every missing parent; an existing directory is success.
int create_dir_all(repository::FileSystem& fs, const std::string& path) {
    // Trailing slashes are cut so that the search for the parent works: in "a/b/" the last slash
    // would give "a/b" again instead of "a".
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p == "/") return 0;
    // The whole path is tried first, and parents are made only on ENOENT. For "/a/b/c" with just
    // "/a" present, this call fails, the recursion makes "/a/b", and the second mkdir makes
    // "/a/b/c".
    int e = fs.mkdir(p, 0777);
    if (e == 0) return 0;
    if (e == EEXIST) return is_dir(fs, p) ? 0 : EEXIST;
    if (e != ENOENT) return e;
    const auto slash = p.find_last_of('/');
    if (slash != std::string::npos) {
        // A slash at position 0 means that the parent is the root, which substr(0, 0) would turn
        // into an empty string.
        const std::string parent = slash == 0 ? std::string("/") : p.substr(0, slash);
        if (const int pe = create_dir_all(fs, parent)) return pe;
    }
    e = fs.mkdir(p, 0777);
    // Another process may have made the directory since the first try; that counts as success too.
    if (e == EEXIST && is_dir(fs, p)) return 0;
    return e;
}

std::string random_suffix() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[6];
    // A failed or short read falls back to std::random_device, so a suffix is made in either case.
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
        std::random_device rd;
        for (auto& b : raw) b = static_cast<unsigned char>(rd());
    }
    std::string out;
    // The - 1 leaves out the array's terminating zero, so the remainder picks one of 62
    // characters. The first 8 come up slightly more often (256 = 4 * 62 + 8), which is harmless
    // because the name's uniqueness is enforced when the file is opened.
    for (unsigned char b : raw) out += kAlphabet[b % (sizeof kAlphabet - 1)];
    return out;
}

// A new ".permcheck-XXXXXX" file, never one that already exists.
int create_probe_file(repository::FileSystem& fs, const std::string& dir, std::string& path, int& fd) {
    // Starts as EEXIST so that the loop is entered. A name already taken leads to another try, any
    // other result ends the loop, and after 64 clashes EEXIST is returned.
    int e = EEXIST;
    for (int attempt = 0; attempt < 64 && e == EEXIST; ++attempt) {
        path = join(dir, ".permcheck-" + random_suffix());
        // O_EXCL makes the open fail on an existing name, so the check can't write to, or later
        // delete, a file that isn't its own.
        e = fs.open(path, O_RDWR | O_CREAT | O_EXCL, 0600, fd);
    }
    return e;
}

// Writes "ping", goes back to the start and reads to the end.
int write_then_read(repository::FileSystem& fs, int fd, std::string& read_back) {
    static constexpr std::string_view kPing = "ping";
    if (const int e = fs.write(fd, kPing.data(), kPing.size())) return e;
    if (const int e = fs.seek(fd, 0)) return e;
    char buf[64];
    for (;;) {
        std::size_t got = 0;
        if (const int e = fs.read(fd, buf, sizeof buf, got)) return e;
        // No bytes means the end of the file. Reading up to it, and not just four bytes, lets the
        // caller notice extra content as well.
        if (got == 0) return 0;
        read_back.append(buf, got);
    }
}

}  // namespace

namespace detail {

// Gives the first key that isn't part of a duration, or an empty string when there is none.
std::string unknown_duration_key(const common::json::Value& mapping, bool index_keys) {
    for (const auto& m : mapping.members()) {
        if (m.key == "secs" || m.key == "nanos") continue;
        if (index_keys && m.key_plain) {
            // With `index_keys`, a plain key that resolves to the number 0 or 1 is accepted as a
            // field's position; a 2 is reported as unknown.
            const auto k = common::json::detail::resolve_plain_scalar(common::json::Value::make_plain_scalar(m.key));
            if (k.kind() == common::json::Value::Kind::u64 && k.as_u64() < 2) continue;
        }
        return m.key;
    }
    return {};
}

}  // namespace detail

std::optional<Duration> Duration::from_parts(std::uint64_t secs, std::uint64_t nanos) {
    const std::uint64_t carry = nanos / kNanosPerSecond;
    // Compared by subtraction because secs + carry could wrap. 1 s with 2'500'000'000 ns carries 2
    // and gives 3 s and 500'000'000 ns; with secs at its maximum, a carry of 1 gives no value.
    if (carry > std::numeric_limits<std::uint64_t>::max() - secs) return std::nullopt;
    return Duration{secs + carry, static_cast<std::uint32_t>(nanos % kNanosPerSecond)};
}

std::string Duration::debug_text() const { return common::text::debug_duration(secs, nanos); }

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    SocketAddress out;
    std::string_view host;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // The bracket must be closed and followed at once by a colon: "[::1]" and "[::1]8443" are
        // both refused.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        out.v6 = true;
    } else {
        // The last colon parts host and port. IPv6 text without brackets also comes this way, and
        // is refused below: "::1:8443" leaves the host "::1", which is not an IPv4 address.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    // inet_pton takes only the numeric forms: dotted quads without leading
    // zeros, and the IPv6 text forms. No names, no zone.
    const std::string h(host);
    // inet_pton() needs a terminated string, hence the copy `h`. It gives 1 only for a valid
    // address and fills `out.bytes` in network order, 16 bytes for IPv6 and the first 4 for IPv4.
    if (out.v6) {
        if (::inet_pton(AF_INET6, h.c_str(), out.bytes.data()) != 1) return std::nullopt;
    } else {
        if (::inet_pton(AF_INET, h.c_str(), out.bytes.data()) != 1) return std::nullopt;
    }
    const auto p = parse_port(port);
    if (!p) return std::nullopt;
    out.port = *p;
    return out;
}

std::string SocketAddress::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
    std::string out;
    // The brackets keep the port's colon apart from the address's own, and give a text that
    // parse() accepts again, such as "[::1]:8443".
    if (v6) {
        out = "[";
        out += buf;
        out += "]";
    } else {
        out = buf;
    }
    out += ':';
    out += std::to_string(port);
    return out;
}

TlsConfig TlsConfig::defaults() {
    return TlsConfig{"build-with-quintrel-provided-script/pki/ca/ca-cert.pem",
                     "build-with-quintrel-provided-script/pki/server/server-chain.pem",
                     "build-with-quintrel-provided-script/pki/server/server-key.pem"};
}

SocketAddress HttpsServerConfigs::default_binding() {
    // Only the port is set here; the address keeps the defaults of SocketAddress.
    SocketAddress a;
    a.port = 8443;
    return a;
}

common::Result<AccumulatorConfigs> AccumulatorConfigs::from_yaml(const common::yaml::Node& node,
                                                                 const ReadOptions& options) {
    auto value = common::yaml::to_json_value(node);
    if (!value) return common::make_unexpected(std::move(value).error());
    common::json::BufferedOptions o;
    // Outside a connection entry keys are names only.
    o.direct_plain_scalars = !options.index_keys;
    o.positions = true;
    o.track_path = true;
    o.secret = true;
    auto read = common::json::read_buffered<AccumulatorConfigs>(*value, o);
    if (!read) return common::fail(read.error().text_under(options.path));
    return std::move(read).value();
}

common::Result<void, Error> AccumulatorConfigs::validate_config() const {
    return validate_config(*repository::posix_file_system());
}

common::Result<void, Error> AccumulatorConfigs::validate_config(repository::FileSystem& fs) const {
    const auto& s = server_configs;
    const auto& d = datastore_configs;
    using std::to_string;
    if (s.binding_ips_and_ports.empty())
        return common::make_unexpected(
            config_check("Empty `binding_ips_and_ports`. You should specify at least one. E.g., '0.0.0.0:8443'"));
    if (s.max_simultaneous_agents == 0)
        return common::make_unexpected(config_check(
            "The provided value for `max_simultaneous_agents` (" + to_string(s.max_simultaneous_agents) +
            ") is invalid. The default is 64k-1. You may set it as low as 1 when debugging."));
    // Only whole seconds are compared, here and for `cleanup_period` below: 4.9 s is refused and 5
    // s accepted.
    if (s.agent_timeout.secs < 5)
        return common::make_unexpected(config_check(
            "The provided value for `agent_timeout` (" + s.agent_timeout.debug_text() +
            ") is too low. The default is 1 hour. You may set it as low as 5 seconds when debugging."));
    if (d.cleanup_period.secs < 86400)
        return common::make_unexpected(config_check(
            "The provided value for `cleanup_period` (" + d.cleanup_period.debug_text() +
            ") is invalid. The default is 30 days. You may set it as low as 1 day when debugging."));
    if (s.start_scan_queue_size == 0)
        return common::make_unexpected(config_check(
            "The provided value for `start_scan_queue_size` (" + to_string(s.start_scan_queue_size) +
            ") is invalid. The default is 10240. You may set it as low as 1 when debugging."));
    if (s.scanned_objects_queue_size == 0)
        return common::make_unexpected(config_check(
            "The provided value for `scanned_objects_queue_size` (" + to_string(s.scanned_objects_queue_size) +
            ") is invalid. The default is 256. You may set it as low as 1 when debugging."));
    if (d.reader_buffer_size < 1024)
        return common::make_unexpected(config_check(
            "The provided value for `reader_buffer_size` (" + to_string(d.reader_buffer_size) +
            ") is invalid. The default is 1MiB. You may set it as low as 1k when debugging."));
    if (d.writer_buffer_size < 1024)
        return common::make_unexpected(config_check(
            "The provided value for `writer_buffer_size` (" + to_string(d.writer_buffer_size) +
            ") is invalid. The default is 32k. You may set it as low as 1k when debugging."));
    // 712 bytes counted per queued object. The product of three 32-bit
    // values can pass 64 bits: it is computed in 128.
    const unsigned __int128 estimate =
        static_cast<unsigned __int128>(s.max_simultaneous_agents) *
        (static_cast<unsigned __int128>(s.scanned_objects_queue_size) * 712 + d.writer_buffer_size);
    // The limit is 2^36 bytes (64 GiB), and exactly that much still passes. 65535 agents with 256
    // queued objects and a 32768-byte buffer give 65535 * (256 * 712 + 32768) = 14'092'646'400,
    // which passes; with 2048 queued objects it is about 97.7 billion, which is refused.
    if (estimate > (static_cast<unsigned __int128>(1) << 36))
        return common::make_unexpected(config_check(
            "The provided values for `writer_buffer_size` (" + to_string(d.writer_buffer_size) +
            " bytes), `max_simultaneous_agents` (" + to_string(s.max_simultaneous_agents) +
            "), and `scanned_objects_queue_size` (" + to_string(s.scanned_objects_queue_size) +
            " objects) has an estimated max RAM usage of " + decimal(estimate) +
            ". This is, certainly, not what you want."));
    // Comes last because it may create the directory: settings refused above leave the disk
    // untouched.
    return ensure_work_dir_rw(d.datastore_path, fs);
}

common::Result<void, Error> ensure_work_dir_rw(const std::string& datastore_path) {
    return ensure_work_dir_rw(datastore_path, *repository::posix_file_system());
}

common::Result<void, Error> ensure_work_dir_rw(const std::string& path, repository::FileSystem& fs) {
    struct ::stat st {};
    if (const int e = fs.stat(path, st)) {
        // Only a missing path leads to its creation. Other failures, such as a parent that may not
        // be searched, are reported as they are.
        if (e != ENOENT)
            return common::make_unexpected(
                os_config_error("Error when assuring the `datastore_path` {path} is workable", path, e));
        if (const int c = create_dir_all(fs, path))
            return common::make_unexpected(os_config_error("Couldn't create the `datastore_path` {path}", path, c));
    } else if (!S_ISDIR(st.st_mode)) {
        // No system call failed here, so the cause is composed in the form of an I/O error to look
        // like those of the other checks.
        return common::make_unexpected(config_error("`datastore_path` {path} exists but is not a directory", path,
                                                    common::text::debug_custom_io_error("AlreadyExists", path)));
    }

    // The directory is tested by real use, as permission bits alone wouldn't show a read-only or
    // full file system.
    std::string probe;
    int fd = -1;
    if (const int e = create_probe_file(fs, path, probe, fd))
        return common::make_unexpected(os_config_error("Couldn't create a file inside `datastore_path` {path}", path, e));
    std::string read_back;
    // On failure the probe is closed and unlinked with the results ignored, so that the error
    // reported is the first one and not one from the clean-up.
    if (const int e = write_then_read(fs, fd, read_back)) {
        (void)fs.close(fd);
        (void)fs.unlink(probe);
        return common::make_unexpected(
            os_config_error("Couldn't 'write then read' from file inside `datastore_path` {path}", path, e));
    }
    // The calls may all succeed and still bring back other bytes, so the content is compared too.
    if (read_back != "ping") {
        (void)fs.close(fd);
        (void)fs.unlink(probe);
        return common::make_unexpected(config_error("Read/write round-trip to the `datastore_path` {path} failed", path,
                                                    common::text::debug_custom_io_error("Other", "Content Mismatch")));
    }
    (void)fs.close(fd);
    // Here a failed unlink is an error of its own, since being able to delete files is part of
    // what is tested.
    if (const int e = fs.unlink(probe))
        return common::make_unexpected(os_config_error("Couldn't delete a file inside `datastore_path` {path}", path, e));

    // Directories are tested in the same way, by making one and removing it, so a check that
    // passes leaves neither probe behind.
    const std::string dir = join(path, ".permcheck-dir");
    if (const int e = fs.mkdir(dir, 0777))
        return common::make_unexpected(
            os_config_error("Couldn't create a directory inside `datastore_path` {path}", path, e));
    if (const int e = fs.rmdir(dir))
        return common::make_unexpected(
            os_config_error("Couldn't remove a directory inside `datastore_path` {path}", path, e));
    return {};
}

}  // namespace fs_accumulator_server_lib::configs::accumulator_config
