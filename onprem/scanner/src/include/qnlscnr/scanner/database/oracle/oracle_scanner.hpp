#pragma once
// The Oracle scanner; built into the library with Oracle support only.

#include "qnlscnr/scanner/database/database_scanner.hpp"

namespace qnlscnr::scanner::database::oracle {

class OracleDatabaseScanner final : public DatabaseScanner {
public:
    boost::asio::awaitable<common::Result<DatabaseScanOutcome>> scan_database(
        config::DatabaseConfig entry) const override;
};

// What the Oracle build's entry hands the database extension.
DatabaseScannerMaker oracle_scanner_maker();

}  // namespace qnlscnr::scanner::database::oracle
