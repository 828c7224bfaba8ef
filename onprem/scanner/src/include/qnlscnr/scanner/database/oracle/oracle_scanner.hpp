#pragma once
// The Oracle scanner; built into the library with Oracle support only. It
// inventories each tablespace's open wallet, newest TDE key and encrypted
// columns, then the database's master keys, as one result set; it writes no
// log records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/utils/result.hpp"
#include "qnlscnr/scanner/database/database_scanner.hpp"
#include "qnlscnr/scanner/database/oracle/oci_client.hpp"
#include "tarvesta_models/scan_inventory/onprem/oracle.hpp"

namespace qnlscnr::scanner::database::oracle {

struct OracleOptions {
    OciOptions oci;
};

class OracleDatabaseScanner final : public DatabaseScanner {
public:
    explicit OracleDatabaseScanner(OracleOptions options = {}) : options_(options) {}

    boost::asio::awaitable<common::Result<DatabaseScanOutcome>> scan_database(
        config::DatabaseConfig entry) const override;

private:
    OracleOptions options_;
};

// What the Oracle build's entry hands the database extension.
DatabaseScannerMaker oracle_scanner_maker(OracleOptions options = {});

// Runs a TDE key statement for one tablespace and appends a `tde` entry per
// row; the statement is released when it ends.
boost::asio::awaitable<common::Result<void>> query_tde_keys(
    Session& session, Statement statement, std::string tablespace,
    std::vector<tarvesta_models::scan_inventory::onprem::oracle::OnPremOracleDatabaseEncryptionKeyDetails>& details);

// The URI less one leading "oracle:".
std::string connect_string(std::string_view uri);
// The master-key fallback statement for a key-id prefix.
std::string fallback_query(std::string_view prefix);
// Seconds since the epoch (negative before it) of a time written as
// "DD-MM-YYYY HH24:MI:SS.FF6 TZH:TZM"; the parser's text on failure.
common::Result<std::int64_t> parse_timestamp_text(std::string_view text);

inline constexpr std::string_view kTablespacesQuery = "SELECT TABLESPACE_NAME FROM DBA_TABLESPACES";
inline constexpr std::string_view kWalletQuery =
    "SELECT WRL_TYPE, WRL_PARAMETER, STATUS, WALLET_ORDER, WALLET_DETAILS.CON_ID FROM V$ENCRYPTION_WALLET "
    "WALLET_DETAILS INNER JOIN V$TABLESPACE TS_DETAILS ON WALLET_DETAILS.CON_ID = TS_DETAILS.CON_ID WHERE "
    "TS_DETAILS.NAME = :TS_NAME AND WALLET_ORDER IN ('PRIMARY', 'SINGLE') AND STATUS = 'OPEN' ORDER BY "
    "WALLET_DETAILS.CON_ID FETCH FIRST 1 ROW ONLY";
inline constexpr std::string_view kTdeKeyQuery =
    "SELECT KEY_ID FROM V$ENCRYPTION_KEYS KEY_DETAILS INNER JOIN V$TABLESPACE TS_DETAILS ON KEY_DETAILS.CON_ID = "
    "TS_DETAILS.CON_ID INNER JOIN V$ENCRYPTED_TABLESPACES ETS_DETAILS ON ETS_DETAILS.TS# = TS_DETAILS.TS# WHERE "
    "TS_DETAILS.NAME = :TS_NAME ORDER BY CREATION_TIME DESC FETCH FIRST 1 ROW ONLY";
inline constexpr std::string_view kFallbackQueryHead =
    "SELECT replace(utl_raw.cast_to_varchar2(utl_encode.base64_encode('";
inline constexpr std::string_view kFallbackQueryTail =
    "' || KEY_DETAILS.MASTERKEYID)),'=','AAAAAAAAAAAAAAAAAAAAAAAAAAAAA') key_id FROM V$DATABASE_KEY_INFO KEY_DETAILS "
    "INNER JOIN V$TABLESPACE TS_DETAILS ON KEY_DETAILS.CON_ID = TS_DETAILS.CON_ID INNER JOIN "
    "V$ENCRYPTED_TABLESPACES ETS_DETAILS ON ETS_DETAILS.TS# = TS_DETAILS.TS# WHERE TS_DETAILS.NAME = :TS_NAME "
    "FETCH FIRST 1 ROW ONLY";
inline constexpr std::string_view kEncryptedColumnsQuery =
    "SELECT ENC_COLS.OWNER, COLUMN_NAME, ENC_COLS.TABLE_NAME FROM DBA_ENCRYPTED_COLUMNS ENC_COLS INNER JOIN "
    "DBA_TABLES ON ENC_COLS.OWNER = DBA_TABLES.OWNER AND ENC_COLS.TABLE_NAME = DBA_TABLES.TABLE_NAME WHERE "
    "DBA_TABLES.TABLESPACE_NAME = :TS_NAME";
inline constexpr std::string_view kKeyListQuery =
    "SELECT DISTINCT KEY_ID, KEY_VERSION, CREATION_TIME, ACTIVATION_TIME, KEYSTORE_TYPE, ENCRYPTIONALG, "
    "ACTIVATING_PDBNAME, KEY_DETAILS.CON_ID FROM V$ENCRYPTION_KEYS KEY_DETAILS INNER JOIN V$ENCRYPTED_TABLESPACES "
    "TS_DETAILS ON KEY_DETAILS.CON_ID = TS_DETAILS.CON_ID ORDER BY ACTIVATING_PDBNAME, CREATION_TIME DESC";

}  // namespace qnlscnr::scanner::database::oracle
