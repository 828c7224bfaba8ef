#pragma once
// What the database extension relies on from every database scanner.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/utils/result.hpp"
#include "qnlscnr/config/onprem.hpp"
#include "tarvesta_api_model/scans/scan_results.hpp"

namespace qnlscnr::scanner::database {

// A scan's success: exactly one result item with the entry's URI (its list
// of findings may be empty), and the texts of findings it had to leave out.
struct DatabaseScanOutcome {
    std::vector<tarvesta_api_model::scans::ScanResult> results;
    std::vector<std::string> omitted;
};

// Polymorphic so that the concrete scanner can be told at run time.
class DatabaseScanner {
public:
    virtual ~DatabaseScanner() = default;
    // The scan owns its copy of the entry; nothing runs until awaited. A
    // failed scan gives no result set at all.
    virtual boost::asio::awaitable<common::Result<DatabaseScanOutcome>> scan_database(
        config::DatabaseConfig entry) const = 0;
};

// Builds a scanner for one entry of one scan.
using DatabaseScannerMaker = std::function<std::unique_ptr<DatabaseScanner>()>;

}  // namespace qnlscnr::scanner::database
