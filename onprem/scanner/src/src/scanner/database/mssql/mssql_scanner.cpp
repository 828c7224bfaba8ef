/*
 * Connects to a SQL Server instance over TDS, reads its encryption catalogue views and turns the
 * rows into an inventory of keys and databases. A scan splits the URI, obtains a login or an Azure
 * token, opens TCP under one deadline, logs in (following at most one server redirect) and runs
 * its queries one after another on that connection. The server-wide key queries come before the
 * per-database ones, because the TDE rows fill two lookup tables that later steps read. Hard
 * failures end the scan, while unreadable result sets and databases that refuse a query are noted
 * in a list of omissions.
 */
#include "qnlscnr/scanner/database/mssql/mssql_scanner.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/logging/log.hpp"
#include "common/runtime/blocking.hpp"
#include "common/tds/client.hpp"
#include "common/text/os_error.hpp"
#include "common/url/url.hpp"
#include "qnlscnr/scanner/database/key_digest.hpp"

namespace qnlscnr::scanner::database::mssql {

namespace asio = boost::asio;
using common::Result;
using config::DatabaseConfig;
using config::DatabaseCredential;
namespace onprem = tarvesta_models::scan_inventory::onprem;
namespace key = onprem::key;
namespace ms_sql = onprem::ms_sql;

namespace {

// Catalogue queries; line breaks are free white space.
constexpr std::string_view kDatabaseEncryptionKeysQuery =
    "SELECT Db_name(enc_keys.database_id) AS DatabaseName,\n"
    "database_id,\n"
    "enc_keys.create_date,\n"
    "enc_keys.regenerate_date,\n"
    "crypt_providers.dll_path,\n"
    "enc_keys.encryptor_thumbprint,\n"
    "enc_keys.encryptor_type,\n"
    "enc_keys.key_algorithm + '_'\n"
    "+ CONVERT(NVARCHAR(128), enc_keys.key_length) AS key_algorithm\n"
    "FROM   sys.dm_database_encryption_keys AS enc_keys\n"
    "LEFT OUTER JOIN sys.asymmetric_keys AS asym_keys\n"
    "ON asym_keys.thumbprint = enc_keys.encryptor_thumbprint\n"
    "LEFT OUTER JOIN sys.cryptographic_providers AS crypt_providers\n"
    "ON asym_keys.cryptographic_provider_guid =\n"
    "crypt_providers.guid\n"
    "WHERE  Db_name(enc_keys.database_id) != 'tempdb'";

// The left join keeps keys that belong to no cryptographic provider; their dll_path is NULL, which
// ekm_key_source turns into "other". The result column names must match the strings asymmetric_key
// asks for, as cells are looked up by name.
constexpr std::string_view kAsymmetricKeysQuery =
    "SELECT asym_keys.thumbprint,\n"
    "asym_keys.name,\n"
    "asym_keys.pvt_key_encryption_type,\n"
    "asym_keys.algorithm_desc,\n"
    "crypt_providers.dll_path\n"
    "FROM sys.asymmetric_keys AS asym_keys\n"
    "LEFT OUTER JOIN sys.cryptographic_providers AS crypt_providers\n"
    "ON asym_keys.cryptographic_provider_guid = crypt_providers.guid";

// A database without an encryption key has no row in the joined view, so its encryption_state is
// NULL. encryption_state() reports that as unencrypted, which is why this must stay an outer join:
// an inner join would drop those databases from the inventory.
constexpr std::string_view kDatabasesQuery =
    "SELECT db.name as DatabaseName,\n"
    "db.is_encrypted,\n"
    "dek.encryption_state\n"
    "FROM sys.databases db\n"
    "LEFT OUTER JOIN sys.dm_database_encryption_keys dek\n"
    "ON db.database_id = dek.database_id";

}  // namespace

// A database name as a delimited identifier: the one place where outside
// text enters a query.
std::string quote_identifier(std::string_view name) {
    // Inside brackets only a closing bracket is special, and it is escaped by doubling: the name
    // a]b becomes [a]]b]. Without the doubling, the identifier would end early and the rest of the
    // name would be read as SQL.
    std::string out = "[";
    for (char c : name) {
        out.push_back(c);
        if (c == ']') out.push_back(']');
    }
    out.push_back(']');
    return out;
}

// The three-part names let one connection read another database's catalogue without switching to
// it. The inner join yields one row per encrypted key value: a master key that protects three
// column keys gives three rows, and one that protects none gives no row.
std::string column_master_keys_query(std::string_view database) {
    const auto d = quote_identifier(database);
    return "SELECT master_keys.column_master_key_id,\n"
           "master_keys.name AS key_name,\n"
           "master_keys.create_date,\n"
           "master_keys.key_store_provider_name,\n"
           "key_values.encryption_algorithm_name\n"
           "FROM " + d + ".sys.column_master_keys AS master_keys\n"
           "INNER JOIN " + d + ".sys.column_encryption_key_values AS key_values\n"
           "ON key_values.column_master_key_id = master_keys.column_master_key_id";
}

// Goes from column key to its encrypted values to the master key behind each value, since the key
// store provider is recorded only on the master key. A column key encrypted under two master keys,
// as during a rotation, therefore gives two rows with the same key_name.
std::string column_encryption_keys_query(std::string_view database) {
    const auto d = quote_identifier(database);
    return "SELECT keys.name AS key_name,\n"
           "keys.create_date,\n"
           "master_keys.key_store_provider_name\n"
           "FROM " + d + ".sys.column_encryption_keys AS keys\n"
           "INNER JOIN " + d + ".sys.column_encryption_key_values AS key_values\n"
           "ON keys.column_encryption_key_id = key_values.column_encryption_key_id\n"
           "INNER JOIN " + d + ".sys.column_master_keys AS master_keys\n"
           "ON key_values.column_master_key_id = master_keys.column_master_key_id";
}

// The query constants sit in an unnamed namespace, so these accessors are what makes their text
// reachable from other translation units.
std::string_view database_encryption_keys_query() { return kDatabaseEncryptionKeysQuery; }
std::string_view asymmetric_keys_query() { return kAsymmetricKeysQuery; }
std::string_view databases_query() { return kDatabasesQuery; }

// Upper-case hex, two digits a byte: the bytes 0x0A 0xFF give "0AFF". tde_key and asymmetric_key
// both use this form, and the match between their thumbprints is a plain string comparison, so a
// change of case must reach both.
std::string thumbprint_hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // A plain char may be signed; without the cast, 0xFF would be -1 and the shift would give
        // a negative index into digits.
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

// The order of the tests matters. NULL means no provider was joined, the two known libraries are
// found by a case-sensitive substring search so that any directory may precede them, an empty path
// counts as the file system store, and whatever remains is taken for an HSM's library.
onprem::OnPremKeySource ekm_key_source(const std::optional<std::string>& dll_path) {
    if (!dll_path) return onprem::OnPremKeySource::other;
    if (dll_path->find("QuintrelKmsEkmProvider.dll") != std::string::npos) return onprem::OnPremKeySource::quintrel;
    if (dll_path->find("Microsoft.AzureKeyVaultService.EKM.dll") != std::string::npos)
        return onprem::OnPremKeySource::azure_kv;
    if (dll_path->empty()) return onprem::OnPremKeySource::file_system_key_store;
    return onprem::OnPremKeySource::hsm;
}

ms_sql::OnPremMsSqlDatabaseEncryptionStatus encryption_state(std::optional<std::int32_t> state) {
    // The range check guards the cast below, which relies on the enum having the server's own
    // numbering from 0 to 6. A state of 3 passes through as the enumerator with value 3; NULL, -1
    // and 7 all become unencrypted.
    if (!state || *state < 0 || *state > 6) return ms_sql::OnPremMsSqlDatabaseEncryptionStatus::unencrypted;
    return static_cast<ms_sql::OnPremMsSqlDatabaseEncryptionStatus>(*state);
}

namespace {

using Algorithm = key::OnPremEncryptionAlgorithm;

// One table entry; text views a string literal in the tables below, so it needs no owner.
struct AlgorithmText {
    std::string_view text;
    Algorithm value;
};

// Exact, case-sensitive lookup by linear scan. NULL and names missing from the table both give
// unknown, so a new server algorithm does not fail the scan. The value is returned by copy, as the
// table itself lives only for the duration of the call.
Algorithm algorithm_of(const std::optional<std::string>& text, std::initializer_list<AlgorithmText> table) {
    if (text) {
        for (const auto& e : table)
            if (*text == e.text) return e.value;
    }
    return Algorithm::unknown;
}

// The texts are what the query builds from algorithm, underscore and length: "AES" and 256 arrive
// as "AES_256". Triple DES is reported with 192 stored bits, of which 168 are key material and the
// rest parity, hence the differing numbers in the last entry.
Algorithm tde_algorithm(const std::optional<std::string>& t) {
    return algorithm_of(t, {{"AES_128", Algorithm::aes128},
                            {"AES_192", Algorithm::aes192},
                            {"AES_256", Algorithm::aes256},
                            {"TRIPLE_DES_3KEY_192", Algorithm::tdes3_key168}});
}
Algorithm asymmetric_algorithm(const std::optional<std::string>& t) {
    return algorithm_of(t, {{"RSA_512", Algorithm::rsa512},
                            {"RSA_1024", Algorithm::rsa1024},
                            {"RSA_2048", Algorithm::rsa2048},
                            {"RSA_3072", Algorithm::rsa3072},
                            {"RSA_4096", Algorithm::rsa4096}});
}
// Unlike the other two lookups, this one treats NULL as a known case. A name that is present but
// not listed still gives unknown, not the default.
Algorithm column_master_key_algorithm(const std::optional<std::string>& t) {
    // A key without an algorithm has the column master keys' one: RSA-OAEP.
    if (!t) return Algorithm::rsa_oaep;
    return algorithm_of(t, {{"AES_128", Algorithm::aes128},
                            {"AES_192", Algorithm::aes192},
                            {"AES_256", Algorithm::aes256},
                            {"RSA_512", Algorithm::rsa512},
                            {"RSA_1024", Algorithm::rsa1024},
                            {"RSA_2048", Algorithm::rsa2048},
                            {"RSA_3072", Algorithm::rsa3072},
                            {"RSA_4096", Algorithm::rsa4096},
                            {"RSA_OAEP", Algorithm::rsa_oaep}});
}

// A server date-time before the epoch counts as absent.
std::optional<model_types::time::Time> time_of(const std::optional<common::tds::NaiveDateTime>& t) {
    // The sign is tested before the cast because -1 would otherwise turn into a huge unsigned
    // time. Zero, the epoch itself, is kept.
    if (!t || t->unix_seconds < 0) return std::nullopt;
    return model_types::time::Time(static_cast<std::uint64_t>(t->unix_seconds));
}

// Reduces a protocol error to its text, dropping the kind and route; connect_client must therefore
// inspect those before it converts.
common::Error tds_error(const common::tds::Error& e) { return common::Error(e.text()); }

// Reads a row's columns; the first failure (a missing column, another type,
// bad text) is kept and ends the scan.
class Cells {
public:
    // Keeps a reference, so the row must outlive this object. The row methods below read their
    // cells first, then check status() once, and only then use the values.
    explicit Cells(const common::tds::Row& row) : row_(row) {}
    std::optional<std::string> text(std::string_view column) { return take(row_.text(column)); }
    std::optional<std::int32_t> i32(std::string_view column) { return take(row_.i32(column)); }
    std::optional<common::tds::NaiveDateTime> datetime(std::string_view column) { return take(row_.datetime(column)); }
    std::optional<std::string> binary(std::string_view column) { return take(row_.binary(column)); }
    // Must be consulted before the values are used: after a failed read the getter returns
    // nullopt, which looks just like a NULL cell. Skipping this check would turn a type mismatch
    // into missing data.
    Result<void> status() const {
        if (error_) return common::fail(*error_);
        return {};
    }

private:
    template <class T>
    std::optional<T> take(common::Result<std::optional<T>, common::tds::Error> r) {
        if (r) return std::move(*r);
        // Later errors are dropped, so the message names the first column that failed in reading
        // order.
        if (!error_) error_ = r.error().text();
        return std::nullopt;
    }
    const common::tds::Row& row_;
    std::optional<std::string> error_;
};

struct ParsedUri {
    std::string host;
    std::uint16_t port = 0;
};

Result<ParsedUri> parse_uri(const std::string& uri) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto slash = uri.find('/', start);
        parts.emplace_back(std::string_view(uri).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // The error messages quote this form, not the raw URI, because user info may carry a secret.
    const std::string shown = common::url::strip_userinfo_text(uri);
    const std::string_view authority = parts.size() > 2 ? parts[2] : std::string_view();
    const auto colon = authority.find(':');
    // Exactly one colon is required. This turns away a missing port, but also
    // "user:password@db1:1433" and bare IPv6 addresses, which have more than one.
    if (colon == std::string_view::npos || authority.find(':', colon + 1) != std::string_view::npos)
        return common::fail("Invalid MSSQL uri: " + shown);
    ParsedUri p;
    p.host = std::string(authority.substr(0, colon));
    std::string_view port = authority.substr(colon + 1);
    // One leading plus is accepted, so "+1433" reads as 1433. The check for a leading digit below
    // still refuses "++1433".
    if (!port.empty() && port.front() == '+') port.remove_prefix(1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // Parsing must consume the whole text, so "1433a" fails although from_chars would accept its
    // first four digits. The value is read into a wider type, so 65536 is caught here instead of
    // wrapping to 0 in the cast. Port 0 passes.
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535 ||
        !(port.front() >= '0' && port.front() <= '9'))
        return common::fail("Unable to parse port number in " + shown);
    p.port = static_cast<std::uint16_t>(value);
    return p;
}

// Used for the host shown in logs. It cuts after the last at sign, so "sa@db1" gives "db1", and a
// host without one comes back whole.
std::string without_user_info(const std::string& host) {
    const auto at = host.rfind('@');
    return at == std::string::npos ? host : host.substr(at + 1);
}

}  // namespace

// An Azure scope is the resource identifier followed by "/.default". The identifier for Azure SQL
// ends in a slash of its own, hence the two slashes in a row; collapsing them would name a
// different resource.
std::string token_scope(std::string_view azure_sql_host) { return "https://" + std::string(azure_sql_host) + "//.default"; }

namespace {

// Blocks the calling thread for as long as the system lookup takes, so tcp_stream runs it on the
// blocking pool. It holds no state, which lets one instance be shared by concurrent scans.
class SystemResolver final : public NameResolver {
public:
    Result<std::vector<asio::ip::tcp::endpoint>> resolve(const std::string& host, const std::string& port) const override {
        addrinfo hints{};
        // Both address families are requested, limited by AI_ADDRCONFIG to those the machine has
        // an address for. Fixing the socket type avoids getting the same address once per type.
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        // An empty host is a name like any other: it names nothing (no
        // silent fallback to the loopback address).
        const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        if (rc != 0) {
            // Only EAI_SYSTEM leaves its cause in errno, which must be read before another call
            // can overwrite it; the other codes have their own texts.
            const std::string reason = rc == EAI_SYSTEM ? common::text::os_error_text(errno) : ::gai_strerror(rc);
            return common::fail("failed to lookup address information: " + reason);
        }
        std::vector<asio::ip::tcp::endpoint> out;
        for (const addrinfo* a = found; a; a = a->ai_next) {
            asio::ip::tcp::endpoint e;
            // The copy goes into the endpoint's fixed internal storage, so an address larger than
            // that is skipped. The resize afterwards checks the length once more against the same
            // limit.
            if (a->ai_addrlen > e.capacity()) continue;
            std::memcpy(e.data(), a->ai_addr, a->ai_addrlen);
            e.resize(a->ai_addrlen);
            out.push_back(e);
        }
        ::freeaddrinfo(found);
        return out;
    }
};

using Lookup = Result<std::vector<asio::ip::tcp::endpoint>>;
using LookupChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Lookup)>;

// Finds the pool attached to the executor's context. The has_service test comes first because
// use_service would create a missing service on the spot. A missing pool is a set-up error, so it
// is thrown as an exception and does not come back as a Result.
asio::any_io_executor blocking_pool_of(const asio::any_io_executor& ex) {
    asio::execution_context& ctx = asio::query(ex, asio::execution::context);
    if (!asio::has_service<common::runtime::BlockingPoolService>(ctx) ||
        !asio::use_service<common::runtime::BlockingPoolService>(ctx).pool())
        throw std::logic_error("tcp_stream: no blocking pool set for this context");
    return *asio::use_service<common::runtime::BlockingPoolService>(ctx).pool();
}

}  // namespace

std::shared_ptr<const NameResolver> make_system_resolver() { return std::make_shared<SystemResolver>(); }

// Resolves and connects under a single limit: with 5 seconds allowed and a lookup that takes 2,
// the connection attempts share the remaining 3. The parameters are taken by value so that they
// live in the coroutine frame across its suspensions.
asio::awaitable<Result<asio::ip::tcp::socket>> tcp_stream(std::string address, std::chrono::milliseconds limit,
                                                          std::shared_ptr<const NameResolver> resolver) {
    using namespace asio::experimental::awaitable_operators;
    auto ex = co_await asio::this_coro::executor;
    if (!resolver) resolver = make_system_resolver();
    // The last colon separates the port, so "db1:1433" gives "db1" and "1433". Without a colon the
    // substr takes the whole address as host and the port stays empty.
    const auto colon = address.rfind(':');
    std::string host = address.substr(0, colon);
    std::string port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
    asio::steady_timer timer(ex);
    // Set once and not moved again; the later waits on this timer all refer to this same deadline.
    timer.expires_after(limit);
    const auto timeout = [] { return common::fail("Connection timeout deadline has elapsed"); };

    // A lookup cannot be cancelled: it runs on the blocking pool, and at the
    // deadline the scan stops waiting; a late answer lands in the channel and
    // is dropped with it.
    auto channel = std::make_shared<LookupChannel>(ex, 1);
    // The task owns its share of the channel and the resolver and has its own host and port,
    // because it may still be running after this coroutine has returned. The channel is the
    // concurrent kind since the sender is on a pool thread.
    asio::post(blocking_pool_of(ex), [channel, resolver, host = std::move(host), port = std::move(port)] {
        // The channel has room for one message, so the answer is stored even if it arrives before
        // anyone is receiving.
        channel->try_send(boost::system::error_code{}, resolver->resolve(host, port));
    });
    auto receive = channel->async_receive(asio::as_tuple(asio::use_awaitable));
    auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Named, not a temporary of the co_await expression (g++ 12 destroys those twice).
    auto either = std::move(receive) || std::move(wait);
    // With as_tuple neither side throws, so whichever finishes first decides the race and the
    // other is cancelled. Index 0 is the lookup's answer, index 1 the timer.
    auto looked_up = co_await std::move(either);
    if (looked_up.index() == 1) co_return timeout();
    auto [rec, endpoints] = std::move(std::get<0>(looked_up));
    if (rec) co_return timeout();
    if (!endpoints) co_return common::fail(std::move(endpoints).error());
    if (endpoints->empty()) co_return common::fail("could not resolve to any address");

    asio::ip::tcp::socket socket(ex);
    boost::system::error_code last;
    // Addresses are tried one at a time in the resolver's order. A refusal moves on to the next
    // one, whereas the deadline ends the whole attempt, even with addresses left.
    for (const auto& e : *endpoints) {
        boost::system::error_code ignored;
        // A socket opened for one address family cannot connect to the other. Closing it makes
        // async_connect open a new one that fits the endpoint, for example IPv4 after a failed
        // IPv6 try. On the first pass there is nothing open to close.
        socket.close(ignored);
        auto connect = socket.async_connect(e, asio::as_tuple(asio::use_awaitable));
        // The previous wait was cancelled when its race ended, so a new one is started each time.
        // The expiry is untouched, and a deadline that has already passed completes at once.
        auto until = timer.async_wait(asio::as_tuple(asio::use_awaitable));
        auto race = std::move(connect) || std::move(until);
        auto outcome = co_await std::move(race);
        if (outcome.index() == 1) co_return timeout();
        auto [cec] = std::get<0>(outcome);
        if (!cec) co_return std::move(socket);
        last = cec;
    }
    // The list was not empty, so at least one attempt has set last; the error shown is that of the
    // final address tried.
    co_return common::fail(common::text::os_error_text(last.value()));
}

// Fills in the defaults once here, so that the const scan can use identity without a null check
// and scans share the same two objects.
MsSqlDatabaseScanner::MsSqlDatabaseScanner(MsSqlOptions options) : options_(std::move(options)) {
    if (!options_.identity) options_.identity = make_azure_identity();
    if (!options_.resolver) options_.resolver = make_system_resolver();
}

// Checks only that the required fields were configured; it does not fetch their values, so an
// unreadable secret shows up later, in create_client_config. The first missing field is the one
// reported. Credential types without a branch of their own, such as Azure CLI, need no fields and
// pass.
Result<void> MsSqlDatabaseScanner::validate_config(const DatabaseConfig& entry) {
    using Kind = config::ConfigValue::Kind;
    return std::visit(
        [](const auto& c) -> Result<void> {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, DatabaseCredential::Password>) {
                if (c.username.kind() == Kind::unspecified) return common::fail("Username is required");
                if (c.password.kind() == Kind::unspecified) return common::fail("Password is required");
            } else if constexpr (std::is_same_v<C, DatabaseCredential::AzureClientSecret>) {
                if (c.client_id.kind() == Kind::unspecified) return common::fail("Client Id is required");
                if (c.client_secret.kind() == Kind::unspecified) return common::fail("Client Secret is required");
                if (c.tenant_id.kind() == Kind::unspecified) return common::fail("Tenant Id is required");
            } else if constexpr (std::is_same_v<C, DatabaseCredential::WindowsAuthentication>) {
                return common::fail("Windows Authentication is supported only on windows hosts");
            }
            return {};
        },
        entry.credential.get());
}

namespace {

using TokenResult = Result<std::unique_ptr<TokenCredential>>;

// Borrows the options and the entry. Both must outlive each coroutine started from it;
// scan_database ensures this by keeping its own copy of the entry in its frame and awaiting the
// connection there.
struct Connector {
    const MsSqlOptions& options;
    const DatabaseConfig& entry;

    // Passwords lead straight to a SQL login. The Azure variants only choose a credential provider
    // in their branches and then share the token request at the end. The values are fetched in
    // sequence, and the first failure ends the function with that error.
    asio::awaitable<Result<common::tds::Config>> create_client_config(const std::string& host, std::uint16_t port) const {
        common::tds::Config config;
        config.host = host;
        config.port = port;
        config.silence_limit = options.silence_limit;
        const auto& credential = entry.credential.get();
        const std::vector<std::string> scopes{token_scope(options.azure_sql_host)};
        // A Result needs some content to start with; each branch that reaches the token request
        // replaces this placeholder.
        TokenResult provider = common::fail("no token provider");
        if (const auto* p = std::get_if<DatabaseCredential::Password>(&credential)) {
            auto user = co_await p->username.get();
            if (!user) co_return common::fail(std::move(user).error());
            auto password = co_await p->password.get();
            if (!password) co_return common::fail(std::move(password).error());
            config.auth = common::tds::SqlLogin{std::move(*user), std::move(*password)};
            co_return config;
        } else if (const auto* s = std::get_if<DatabaseCredential::AzureClientSecret>(&credential)) {
            auto client_id = co_await s->client_id.get();
            if (!client_id) co_return common::fail(std::move(client_id).error());
            auto secret = co_await s->client_secret.get();
            if (!secret) co_return common::fail(std::move(secret).error());
            auto tenant = co_await s->tenant_id.get();
            if (!tenant) co_return common::fail(std::move(tenant).error());
            provider = options.identity->client_secret(std::move(*tenant), std::move(*client_id), std::move(*secret));
        } else if (std::holds_alternative<DatabaseCredential::AzureCli>(credential)) {
            provider = options.identity->azure_cli();
        } else if (std::holds_alternative<DatabaseCredential::AzureManagedIdentity>(credential)) {
            provider = options.identity->managed_identity();
        } else {
            co_return common::fail("Windows Authentication supported only on windows host");
        }
        if (!provider) co_return common::fail(common::Error(provider.error().message()));
        auto token = co_await (*provider)->get_token(scopes);
        if (!token) co_return common::fail(common::Error(token.error().message()));
        config.auth = common::tds::AccessToken{std::move(*token)};
        co_return config;
    }

    // One attempt: configuration, TCP, no-delay, login.
    asio::awaitable<common::Result<std::unique_ptr<common::tds::Client>, common::tds::Error>> attempt(
        const std::string& host, std::uint16_t port, std::optional<common::Error>& other) const {
        using Out = common::Result<std::unique_ptr<common::tds::Client>, common::tds::Error>;
        // The configuration comes before the socket, so a missing secret or refused token is
        // reported without contacting the database server.
        auto config = co_await create_client_config(host, port);
        if (!config) {
            // Errors from outside the protocol travel through other, and the returned tds::Error
            // is then just an empty filler. Callers must look at other first.
            other = std::move(config).error();
            co_return Out(common::make_unexpected(common::tds::Error()));
        }
        auto socket = co_await tcp_stream(config->address(), options.connect_limit, options.resolver);
        if (!socket) {
            other = std::move(socket).error();
            co_return Out(common::make_unexpected(common::tds::Error()));
        }
        boost::system::error_code ec;
        // Turns off Nagle's algorithm, which would hold back the small packets of a
        // request-and-reply protocol while an earlier one is unacknowledged.
        socket->set_option(asio::ip::tcp::no_delay(true), ec);
        if (ec) {
            other = common::Error(common::text::os_error_text(ec.value()));
            co_return Out(common::make_unexpected(common::tds::Error()));
        }
        auto client = co_await common::tds::Client::connect(*config, std::move(*socket));
        co_return client;
    }

    // Handles the redirect that a gateway such as Azure SQL's may answer a login with: the client
    // has to connect again to the host and port it names. Only one redirect is followed; a second
    // one is returned as an ordinary error, which rules out endless loops.
    asio::awaitable<Result<std::unique_ptr<common::tds::Client>>> connect_client(const std::string& host,
                                                                                std::uint16_t port) const {
        std::optional<common::Error> other;
        auto first = co_await attempt(host, port, other);
        if (other) co_return common::fail(std::move(*other));
        if (first) co_return std::move(*first);
        // A routing error that carries no target cannot be followed, so it is reported like other
        // login errors.
        if (first.error().kind() != common::tds::ErrorKind::routing || !first.error().route())
            co_return common::fail(tds_error(first.error()));
        // Copied into this frame because attempt takes the host by reference and suspends while
        // using it.
        const auto route = *first.error().route();
        // The configuration is built again: secrets read and a token asked anew.
        auto second = co_await attempt(route.host, route.port, other);
        if (other) co_return common::fail(std::move(*other));
        if (!second) co_return common::fail(tds_error(second.error()));
        co_return std::move(*second);
    }
};

void log_info(std::string_view host, std::string_view message) {
    QNL_LOG_INFO(kLogTarget, message, {"host", host});
}
void log_count(std::string_view host, std::string_view message, std::size_t count) {
    QNL_LOG_INFO(kLogTarget, message, {"host", host}, {"count", count});
}
void log_database(std::string_view host, std::string_view message, const std::string& database) {
    QNL_LOG_INFO(kLogTarget, message, {"host", host}, {"database", database});
}
void log_database_count(std::string_view host, std::string_view message, const std::string& database,
                        std::size_t count) {
    QNL_LOG_INFO(kLogTarget, message, {"host", host}, {"database", database}, {"count", count});
}

// The rows of a query's first result set; a set that could not be read whole
// counts as none, its error noted.
struct Rows {
    common::tds::ResultSet set;
};

// Reports two kinds of failure differently. A query that fails is returned as an error and the
// caller decides: run() ends the scan, database() gives up that database alone. A result set that
// breaks off midway counts as success with zero rows.
asio::awaitable<common::Result<Rows, common::tds::Error>> run_query(common::tds::Client& client, std::string_view text,
                                                                   std::vector<std::string>& omitted) {
    auto result = co_await client.query(text);
    if (!result) co_return common::make_unexpected(std::move(result).error());
    if (result->read_error) {
        // The rows read before the break are discarded as well, so a partial list is not passed
        // off as a complete one.
        omitted.push_back(result->read_error->text());
        co_return Rows{};
    }
    co_return Rows{std::move(result->rows)};
}

// Collects the results of one connection. It is meant for a single run(), which moves the
// collected details out at the end. The client is borrowed and must stay alive until then.
class Inventory {
public:
    Inventory(common::tds::Client& client, std::string host) : client_(client), host_(std::move(host)) {}

    // The order of the first two queries is binding: tde_key records the thumbprints by which
    // asymmetric_key recognises master keys, and the key lists that database() attaches to each
    // database. Swapped, TDE master keys would be filed as plain asymmetric keys.
    asio::awaitable<Result<std::vector<tarvesta_api_model::scans::OnPremScanResultDetails>>> run(
        std::vector<std::string>& omitted) {
        log_info(host_, "Querying database data encryption keys");
        auto q1 = co_await run_query(client_, kDatabaseEncryptionKeysQuery, omitted);
        if (!q1) co_return common::fail(tds_error(q1.error()));
        log_count(host_, "Found database data encryption keys", q1->set.size());
        // A row that cannot be read ends the whole scan, in contrast to a broken result set, which
        // is only noted.
        for (std::size_t i = 0; i < q1->set.size(); ++i) {
            auto r = tde_key(q1->set.row(i));
            if (!r) co_return common::fail(std::move(r).error());
        }
        log_info(host_, "Finished processing database data encryption keys");

        log_info(host_, "Querying database master encryption keys");
        auto q2 = co_await run_query(client_, kAsymmetricKeysQuery, omitted);
        if (!q2) co_return common::fail(tds_error(q2.error()));
        log_count(host_, "Found database master encryption keys", q2->set.size());
        for (std::size_t i = 0; i < q2->set.size(); ++i) {
            auto r = asymmetric_key(q2->set.row(i));
            if (!r) co_return common::fail(std::move(r).error());
        }
        log_info(host_, "Finished processing database master encryption keys");

        log_info(host_, "Querying list of databases in server");
        auto q3 = co_await run_query(client_, kDatabasesQuery, omitted);
        if (!q3) co_return common::fail(tds_error(q3.error()));
        const std::size_t n = q3->set.size();
        log_count(host_, "Found databases", n);
        for (std::size_t i = 0; i < n; ++i) {
            const common::tds::Row row = q3->set.row(i);
            auto done = co_await database(row, i, n, omitted);
            // An error here means an unreadable cell. A database whose queries fail returns
            // success after noting its reason, so the loop goes on to the next one.
            if (!done) co_return common::fail(std::move(done).error());
        }
        co_return std::move(details_);
    }

private:
    // Turns one TDE row into a data encryption key and records what the later steps need: the
    // encryptor's thumbprint, and the key's id under its database name.
    Result<void> tde_key(const common::tds::Row& row) {
        Cells cells(row);
        const auto name = cells.text("DatabaseName");
        const auto database_id = cells.i32("database_id");
        const auto created = cells.datetime("create_date");
        const auto regenerated = cells.datetime("regenerate_date");
        const auto dll = cells.text("dll_path");
        const auto thumbprint = cells.binary("encryptor_thumbprint");
        const auto encryptor = cells.text("encryptor_type");
        const auto algorithm = cells.text("key_algorithm");
        if (auto read = cells.status(); !read) return read;

        std::string id;
        if (thumbprint) {
            const auto hex = thumbprint_hex(*thumbprint);
            tde_thumbprints_.insert(hex);
            // One certificate or key can protect several databases, so the database id is appended
            // to tell their keys apart: thumbprint "0A1B" and database 5 digest "0A1B5". Without a
            // thumbprint the id stays empty.
            id = key_id_digest(hex + std::to_string(database_id.value_or(0)));
        }
        ms_sql::OnPremMsSqlDatabaseEncryptionKey k;
        if (name) {
            k.name = *name + "-DEK";
            // An empty id would link the database to nothing, so it is not recorded. The id is
            // copied here and must not be moved into k before this point.
            if (!id.empty()) tde_keys_[*name].push_back({id, ms_sql::OnPremMsSqlDatabaseEncryptionKeyUse::tde});
        }
        k.id = std::move(id);
        k.status = key::OnPremKeyStatus::valid;
        k.created_at = time_of(created);
        k.regenerated_at = time_of(regenerated);
        k.key_category = key::OnPremKeyCategory::data_encryption_key;
        // A certificate is held by the server itself, so the provider library matters only for
        // other encryptor types.
        if (!encryptor) k.key_source = onprem::OnPremKeySource::other;
        else if (*encryptor == "CERTIFICATE") k.key_source = onprem::OnPremKeySource::native;
        else k.key_source = ekm_key_source(dll);
        k.encryption_algorithm = tde_algorithm(algorithm);
        // Equal times mean the key has not been regenerated since it was created, which leaves the
        // rotation status unknown. If the creation time is absent but a regeneration time exists,
        // the two compare as different and the key counts as rotated.
        if (k.regenerated_at && k.regenerated_at != k.created_at) k.key_rotation_status = key::KeyRotationRotated{*k.regenerated_at};
        else k.key_rotation_status = key::KeyRotationUnknown{};
        details_.emplace_back(std::move(k));
        return {};
    }

    // Unlike the other key methods, this one uses the bare thumbprint hex as the id, without a
    // digest.
    Result<void> asymmetric_key(const common::tds::Row& row) {
        Cells cells(row);
        const auto thumbprint = cells.binary("thumbprint");
        const auto name = cells.text("name");
        const auto algorithm = cells.text("algorithm_desc");
        const auto dll = cells.text("dll_path");
        if (auto read = cells.status(); !read) return read;
        ms_sql::OnPremMsSqlDatabaseEncryptionKey k;
        k.id = thumbprint ? thumbprint_hex(*thumbprint) : std::string();
        k.name = name.value_or(std::string());
        k.status = key::OnPremKeyStatus::valid;
        // The lookup works because k.id has the same form as the entries tde_key inserted. If the
        // id were ever digested, the raw hex would have to be used here instead.
        k.key_category = thumbprint && tde_thumbprints_.count(k.id) ? key::OnPremKeyCategory::master_key
                                                                    : key::OnPremKeyCategory::asymmetric_key;
        k.key_source = ekm_key_source(dll);
        k.encryption_algorithm = asymmetric_algorithm(algorithm);
        k.key_rotation_status = key::KeyRotationUnknown{};
        details_.emplace_back(std::move(k));
        return {};
    }

    // Takes the row by value so that the coroutine frame holds it across the queries below. The
    // database's own entry is added last, once its key list is complete: TDE keys first, then
    // column master keys, then column encryption keys.
    asio::awaitable<Result<void>> database(common::tds::Row row, std::size_t i, std::size_t n,
                                           std::vector<std::string>& omitted) {
        Cells cells(row);
        const auto name_cell = cells.text("DatabaseName");
        const auto state = cells.i32("encryption_state");
        if (auto read = cells.status(); !read) co_return read;
        // A row with a NULL name adds nothing to the inventory but still counts towards the
        // progress message.
        if (name_cell) {
            const std::string name = *name_cell;
            std::vector<ms_sql::OnPremMsSqlDatabaseEncryption> keys;
            // Copies the list, as more keys are appended below. A database without TDE keys starts
            // with an empty one.
            if (const auto it = tde_keys_.find(name); it != tde_keys_.end()) keys = it->second;

            log_database(host_, "Querying column master encryption keys", name);
            const std::string q4_text = column_master_keys_query(name);
            auto q4 = co_await run_query(client_, q4_text, omitted);
            // An offline database, for instance, cannot be queried by name. Returning success
            // keeps the scan going, but this database gets no entry of its own.
            if (!q4) {
                // The database is abandoned; its reason still reaches the scan's errors.
                omitted.push_back(q4.error().text());
                co_return Result<void>{};
            }
            log_database_count(host_, "Found column master encryption keys", name, q4->set.size());
            for (std::size_t r = 0; r < q4->set.size(); ++r) {
                auto k = column_master_key(q4->set.row(r));
                if (!k) co_return common::fail(std::move(k).error());
                // The id is copied into the list before the next line moves the key away; in the
                // opposite order it would be read from a moved-from object.
                keys.push_back({k->id, ms_sql::OnPremMsSqlDatabaseEncryptionKeyUse::column_level});
                details_.emplace_back(std::move(*k));
            }
            log_database(host_, "Finished processing column master encryption keys", name);

            log_database(host_, "Querying column encryption keys", name);
            const std::string q5_text = column_encryption_keys_query(name);
            auto q5 = co_await run_query(client_, q5_text, omitted);
            // Same handling as for the first query. Column master keys already added to details_
            // stay in the inventory, though no database entry refers to them.
            if (!q5) {
                omitted.push_back(q5.error().text());
                co_return Result<void>{};
            }
            if (q5->set.empty()) {
                log_database(host_, "No column encryption keys found", name);
            } else {
                log_database_count(host_, "Found column encryption keys", name, q5->set.size());
                for (std::size_t r = 0; r < q5->set.size(); ++r) {
                    auto k = column_encryption_key(q5->set.row(r), name);
                    if (!k) co_return common::fail(std::move(k).error());
                    keys.push_back({k->id, ms_sql::OnPremMsSqlDatabaseEncryptionKeyUse::column_level});
                    details_.emplace_back(std::move(*k));
                }
            }
            log_database(host_, "Finished processing column encryption keys", name);
            // The catalogue name serves as both of the first two fields. This line is also reached
            // when no column keys exist, so a database without encryption is still listed.
            details_.emplace_back(ms_sql::OnPremMsSqlDatabase{name, name, encryption_state(state), std::move(keys)});
        }
        log_info(host_, fmt::format("Scanned {}/{} databases", i + 1, n));
        co_return Result<void>{};
    }

    // Builds the key without storing it, because the caller needs its id for the database's key
    // list first.
    Result<ms_sql::OnPremMsSqlDatabaseEncryptionKey> column_master_key(const common::tds::Row& row) {
        Cells cells(row);
        const auto id = cells.i32("column_master_key_id");
        const auto name = cells.text("key_name");
        const auto created = cells.datetime("create_date");
        const auto provider = cells.text("key_store_provider_name");
        const auto algorithm = cells.text("encryption_algorithm_name");
        if (auto read = cells.status(); !read) return common::fail(std::move(read).error());
        ms_sql::OnPremMsSqlDatabaseEncryptionKey k;
        // The digest input joins number and name, for example "7 - CMK1". If either is NULL the id
        // is empty, so that no digest of incomplete data is made.
        k.id = name && id ? key_id_digest(std::to_string(*id) + " - " + *name) : std::string();
        k.name = name.value_or(std::string());
        k.status = key::OnPremKeyStatus::valid;
        k.created_at = time_of(created);
        // The query returns only a creation date, so it stands for both times, in agreement with
        // the not-rotated status set below.
        k.regenerated_at = time_of(created);
        k.key_category = key::OnPremKeyCategory::master_key;
        // The condition covers both tests: a NULL provider and the Windows certificate store give
        // the file system source, and other providers give "other".
        k.key_source = !provider || *provider == "MSSQL_CERTIFICATE_STORE" ? onprem::OnPremKeySource::file_system_key_store
                                                                          : onprem::OnPremKeySource::other;
        k.encryption_algorithm = column_master_key_algorithm(algorithm);
        k.key_rotation_status = key::KeyRotationNotRotated{};
        return k;
    }

    // Takes the database name as well, because it goes into the digest: "Sales - CEK1" keeps
    // equally named keys of two databases apart.
    Result<ms_sql::OnPremMsSqlDatabaseEncryptionKey> column_encryption_key(const common::tds::Row& row,
                                                                           const std::string& database) {
        Cells cells(row);
        const auto name = cells.text("key_name");
        const auto created = cells.datetime("create_date");
        const auto provider = cells.text("key_store_provider_name");
        if (auto read = cells.status(); !read) return common::fail(std::move(read).error());
        ms_sql::OnPremMsSqlDatabaseEncryptionKey k;
        k.id = name ? key_id_digest(database + " - " + *name) : std::string();
        k.name = name.value_or(std::string());
        k.status = key::OnPremKeyStatus::valid;
        k.created_at = time_of(created);
        k.regenerated_at = time_of(created);
        k.key_category = key::OnPremKeyCategory::data_encryption_key;
        // A NULL provider means native here, while column_master_key maps it to the file system
        // store; the two rules are separate and should not be merged.
        if (!provider) k.key_source = onprem::OnPremKeySource::native;
        else if (*provider == "MSSQL_CERTIFICATE_STORE") k.key_source = onprem::OnPremKeySource::file_system_key_store;
        else k.key_source = onprem::OnPremKeySource::other;
        // The query returns no algorithm for the data itself. Always Encrypted has a single one
        // for column data, so it is filled in as a constant.
        k.encryption_algorithm = Algorithm::aead_aes256_cbc_hmac_sha256;
        k.key_rotation_status = key::KeyRotationNotRotated{};
        return k;
    }

    common::tds::Client& client_;
    std::string host_;
    std::vector<tarvesta_api_model::scans::OnPremScanResultDetails> details_;
    // Database name to its TDE key ids, filled by tde_key and read by database(). Names are
    // compared exactly; both sides come from the same server's catalogue.
    std::unordered_map<std::string, std::vector<ms_sql::OnPremMsSqlDatabaseEncryption>> tde_keys_;
    // Hex thumbprints of the encryptors seen in TDE rows; asymmetric_key consults it to tell
    // master keys from other asymmetric keys.
    std::unordered_set<std::string> tde_thumbprints_;
};

}  // namespace

// The entry is taken by value because connector keeps a reference to it while the coroutine is
// suspended. The scanner itself must also outlive the scan, since options_ is borrowed in the same
// way.
asio::awaitable<Result<DatabaseScanOutcome>> MsSqlDatabaseScanner::scan_database(DatabaseConfig entry) const {
    auto parsed = parse_uri(entry.uri);
    if (!parsed) co_return common::fail(std::move(parsed).error());
    const Connector connector{options_, entry};
    auto client = co_await connector.connect_client(parsed->host, parsed->port);
    // A user name in front of the host (without a password, which fails as
    // an invalid URI) is never logged.
    const std::string shown_host = without_user_info(parsed->host);
    if (!client) {
        QNL_LOG_ERROR(kLogTarget, "Db connection error", {"host", shown_host}, {"port", parsed->port},
                      {"error", client.error()});
        co_return common::fail(std::move(client).error());
    }
    QNL_LOG_INFO(kLogTarget, "Connected to db", {"host", shown_host}, {"port", parsed->port});
    DatabaseScanOutcome outcome;
    Inventory inventory(**client, shown_host);
    // run() appends to outcome.omitted through a reference, so the omissions are already in place
    // when it succeeds. If it fails, the outcome is dropped together with them and only the error
    // is returned.
    auto details = co_await inventory.run(outcome.omitted);
    if (!details) co_return common::fail(std::move(details).error());
    tarvesta_api_model::scans::OnPremScanResult result;
    result.resource_host_details.uri = common::url::strip_userinfo_text(entry.uri);
    result.details = std::move(*details);
    outcome.results.push_back({tarvesta_api_model::scans::ScanResultDetails(std::move(result))});
    co_return outcome;
}

}  // namespace qnlscnr::scanner::database::mssql
