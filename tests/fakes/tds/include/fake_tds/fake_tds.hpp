#pragma once
// A scriptable SQL Server stand-in: pre-login, TLS 1.2 inside pre-login
// packets, LOGIN7 with passwords or access tokens, batches answered from a
// table of canned result sets. It records what clients sent. Loopback only;
// it runs its own io_context on its own thread.
//
//   fake_tds::FakeTdsOptions o;
//   o.accounts["sa"] = "secret";
//   o.answers["SELECT 1 AS one"] = fake_tds::FakeAnswer::single({{"one", fake_tds::col::intn}}, {{std::int64_t{1}}});
//   fake_tds::FakeTdsServer server(o);
//   ... connect to 127.0.0.1:server.port() ...

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace fake_tds {

// Column types the fake can send (real TDS type codes).
namespace col {
inline constexpr std::uint8_t nvarchar = 0xE7, nchar = 0xEF, bigvarchar = 0xA7, bigchar = 0xAF, intn = 0x26,
                              int4 = 0x38, datetimn = 0x6F, datetime = 0x3D, smalldatetime = 0x3A,
                              datetime2n = 0x2A, bigvarbinary = 0xA5, bitn = 0x68, fltn = 0x6D, guid = 0x24;
}

struct FakeColumn {
    std::string name;
    std::uint8_t type = col::nvarchar;
    // NVARCHAR(max) and VARBINARY(max) are sent as partial-length chunks.
    bool max = false;
};

struct DateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
struct Bytes {
    std::string data;
};
// Sent verbatim in place of the value (length prefix included): bad input.
struct RawValue {
    std::string wire;
};
using FakeValue = std::variant<std::monostate, std::string, std::int64_t, DateTime, Bytes, RawValue>;

struct FakeResultSet {
    std::vector<FakeColumn> columns;
    std::vector<std::vector<FakeValue>> rows;
};

struct FakeServerError {
    std::int32_t number = 50000;
    std::uint8_t state = 1;
    std::uint8_t severity = 16;
    std::string message;
    std::string procedure;
    std::uint32_t line = 1;
};

struct FakeAnswer {
    std::vector<FakeResultSet> sets;
    std::optional<FakeServerError> error_before;       // ERROR before any COLMETADATA, then DONE
    std::optional<std::size_t> error_after_rows;       // ERROR after this many rows of the first set
    FakeServerError error_after{};
    std::optional<std::size_t> drop_after_rows;        // close after this many rows of the first set
    bool info = false;                                 // an INFO token first
    bool nbc_rows = false;                             // rows with NULLs as NBCROW
    std::optional<std::string> raw;                    // these token bytes instead
    bool silent = false;                               // never answer
    std::chrono::milliseconds delay{0};                // before the answer

    static FakeAnswer single(std::vector<FakeColumn> columns, std::vector<std::vector<FakeValue>> rows) {
        FakeAnswer a;
        a.sets.push_back({std::move(columns), std::move(rows)});
        return a;
    }
};

enum class Encryption : std::uint8_t { off = 0, on = 1, not_sup = 2, req = 3 };
enum class Silence { none, accept, prelogin, handshake, login7, batch };

struct FakeTdsOptions {
    std::string bind = "127.0.0.1";
    Encryption encryption = Encryption::on;
    bool fedauth_required = false;     // FEDAUTHREQUIRED in the pre-login answer
    std::optional<std::string> nonce;  // 32 bytes, NONCEOPT in the pre-login answer
    std::string cert_file;             // default: the shared test server certificate
    std::string key_file;
    std::map<std::string, std::string> accounts;  // user -> password
    std::set<std::string> tokens;                 // accepted access tokens
    std::optional<std::pair<std::string, std::uint16_t>> route;  // every login is routed there
    Silence silence = Silence::none;
    // Batch text with white space collapsed -> answer; others get an empty DONE.
    std::map<std::string, FakeAnswer> answers;
    std::uint32_t packet_size = 4096;          // announced in ENVCHANGE, used for replies
    std::optional<std::string> raw_prelogin;   // this pre-login answer payload instead
    std::optional<std::string> raw_login;      // these login answer tokens instead
    std::string server_name = "fake-sql";
};

struct RecordedLogin {
    std::uint32_t tds_version = 0;
    std::string user;
    std::string password;  // de-obfuscated
    std::string host_name, app_name, server_name, database, language;
    bool fedauth = false;
    bool fedauth_echo = false;
    std::string token;
    std::optional<std::string> nonce;
};

struct RecordedConnection {
    std::map<std::uint8_t, std::string> prelogin_options;  // option -> value bytes
    std::string tls_version;
    std::string sni;
    std::optional<RecordedLogin> login;
    std::vector<std::string> batches;  // as sent (UTF-8)
    bool missing_all_headers = false;
    std::size_t bytes_sent = 0;  // on the wire, TLS records included
};

class FakeTdsServer {
public:
    explicit FakeTdsServer(FakeTdsOptions options);
    ~FakeTdsServer();
    FakeTdsServer(const FakeTdsServer&) = delete;
    FakeTdsServer& operator=(const FakeTdsServer&) = delete;

    std::uint16_t port() const;
    // Connections in the order they were accepted.
    std::vector<RecordedConnection> connections() const;
    std::size_t peak_sessions() const;
    std::size_t connection_count() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// White space runs collapsed to one blank, trimmed: the key of `answers`.
std::string collapse_whitespace(std::string_view text);

}  // namespace fake_tds
