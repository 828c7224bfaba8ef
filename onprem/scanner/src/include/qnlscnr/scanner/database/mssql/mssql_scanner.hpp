#pragma once
// The SQL Server scanner: parses an mssql:// entry, logs in (SQL Server
// login or an Azure Entra token) over verified TLS, follows one redirect, and
// inventories TDE keys, asymmetric keys, Always Encrypted keys and each
// database's encryption state as one result set.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/utils/result.hpp"
#include "qnlscnr/scanner/database/database_scanner.hpp"
#include "qnlscnr/scanner/database/mssql/azure_identity.hpp"

namespace qnlscnr::scanner::database::mssql {

inline constexpr std::string_view kLogTarget = "qnlscnr::scanner::database::mssql";

// The name lookup of a TCP connect. It blocks; the scanner runs it on the
// blocking pool and stops waiting for it at the connect time limit.
class NameResolver {
public:
    virtual ~NameResolver() = default;
    // The addresses of `host` for `port`, or the lookup's error.
    virtual common::Result<std::vector<boost::asio::ip::tcp::endpoint>> resolve(const std::string& host,
                                                                               const std::string& port) const = 0;
};

// The system's resolver (getaddrinfo); its error texts read
// "failed to lookup address information: Name or service not known".
std::shared_ptr<const NameResolver> make_system_resolver();

struct MsSqlOptions {
    std::chrono::milliseconds connect_limit = std::chrono::seconds(5);
    // An exchange ends when the server sends nothing for this long.
    std::chrono::milliseconds silence_limit = std::chrono::seconds(300);
    // The Azure SQL Database resource whose token scope is asked for.
    std::string azure_sql_host = "database.windows.net";
    std::shared_ptr<const AzureIdentity> identity;  // default: make_azure_identity()
    std::shared_ptr<const NameResolver> resolver;   // default: make_system_resolver()
};

class MsSqlDatabaseScanner final : public DatabaseScanner {
public:
    explicit MsSqlDatabaseScanner(MsSqlOptions options = {});

    // Looks at the credential only; reads no secret.
    static common::Result<void> validate_config(const config::DatabaseConfig& entry);

    boost::asio::awaitable<common::Result<DatabaseScanOutcome>> scan_database(
        config::DatabaseConfig entry) const override;

private:
    MsSqlOptions options_;
};

// The scope of every token request: "https://" + host + "//.default".
std::string token_scope(std::string_view azure_sql_host);

// Resolves "host:port" and connects to the first address that accepts,
// all within `limit`. The lookup runs on the context's blocking pool.
boost::asio::awaitable<common::Result<boost::asio::ip::tcp::socket>> tcp_stream(
    std::string address, std::chrono::milliseconds limit, std::shared_ptr<const NameResolver> resolver = nullptr);

}  // namespace qnlscnr::scanner::database::mssql
