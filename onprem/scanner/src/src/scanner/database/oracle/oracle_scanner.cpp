#include "qnlscnr/scanner/database/oracle/oracle_scanner.hpp"

namespace qnlscnr::scanner::database::oracle {

boost::asio::awaitable<common::Result<DatabaseScanOutcome>> OracleDatabaseScanner::scan_database(
    config::DatabaseConfig) const {
    // The inventory itself comes with the Oracle scanner proper.
    co_return common::fail("Oracle scanning is not available in this build yet");
}

DatabaseScannerMaker oracle_scanner_maker() {
    return [] { return std::unique_ptr<DatabaseScanner>(std::make_unique<OracleDatabaseScanner>()); };
}

}  // namespace qnlscnr::scanner::database::oracle
