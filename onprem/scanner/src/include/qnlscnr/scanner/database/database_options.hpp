#pragma once
// What the database extension takes from outside: the SQL Server scanner's
// settings and, in the build with Oracle support only, the Oracle scanner.

#include "qnlscnr/scanner/database/database_scanner.hpp"
#include "qnlscnr/scanner/database/mssql/mssql_scanner.hpp"

namespace qnlscnr::scanner::database {

struct DatabaseOptions {
    mssql::MsSqlOptions mssql;
    // Empty: a MsSqlDatabaseScanner with `mssql`.
    DatabaseScannerMaker mssql_scanner;
    // Empty: "oracle://" entries are unsupported (the build without Oracle).
    DatabaseScannerMaker oracle_scanner;
};

}  // namespace qnlscnr::scanner::database
