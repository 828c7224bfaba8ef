/*
 * Scans one Oracle database for its encryption setup and returns a single result listing
 * tablespaces with their wallets, followed by master keys. scan_database logs in with a password
 * credential and hands the session to an Inventory, which looks up wallet and keys tablespace by
 * tablespace, then reads the key list. Details gather inside the Inventory, while reasons for
 * omitted key rows go straight into the caller's outcome through a reference. Timestamps travel as
 * text in one fixed format, which parse_timestamp_text turns into Unix seconds. A failed query
 * ends the scan with an error, so no partial inventory is returned.
 */
#include "qnlscnr/scanner/database/oracle/oracle_scanner.hpp"

#include <chrono>
#include <optional>

#include "common/url/url.hpp"
#include "model_types/time.hpp"
#include "qnlscnr/scanner/database/key_digest.hpp"

namespace qnlscnr::scanner::database::oracle {

namespace asio = boost::asio;
using common::Result;
namespace api = tarvesta_api_model::scans;
namespace onprem = tarvesta_models::scan_inventory::onprem;
namespace key = onprem::key;
namespace ora = onprem::oracle;
using KeyDetails = ora::OnPremOracleDatabaseEncryptionKeyDetails;
using Details = std::vector<api::OnPremScanResultDetails>;

namespace {

// This layout and parse_timestamp_text must change together. The parser expects day first, a
// four-digit year, exactly six fraction digits and a signed numeric offset, as in 05-03-2024
// 10:20:30.000000 +01:00.
constexpr std::string_view kTimeFormat = "DD-MM-YYYY HH24:MI:SS.FF6 TZH:TZM";
constexpr oci::ub1 kTimeDigits = 6;

// A type other than HSM or FILE is kept as its raw text, so it still shows up in the report. A
// FILE wallet without a parameter gets an empty path instead of failing.
api::OnPremOracleDatabaseEncryptionWalletType wallet_type(const std::string& wrl_type,
                                                          const std::optional<std::string>& wrl_parameter) {
    if (wrl_type == "HSM") return api::WalletTypeHsm{};
    if (wrl_type == "FILE") return api::WalletTypeFileSystemKeyStore{wrl_parameter.value_or(std::string())};
    return api::WalletTypeOther{wrl_type};
}

// The value single also serves as the fallback, so text that is neither PRIMARY nor SECONDARY ends
// up there without an error.
api::OnPremOracleDatabaseEncryptionWalletOrder wallet_order(const std::string& text) {
    using O = api::OnPremOracleDatabaseEncryptionWalletOrder;
    if (text == "PRIMARY") return O::primary;
    if (text == "SECONDARY") return O::secondary;
    return O::single;
}

ora::OnPremOracleDatabaseEncryptionWalletStatus wallet_status(const std::string& text) {
    using S = ora::OnPremOracleDatabaseEncryptionWalletStatus;
    if (text == "OPEN") return S::open;
    if (text == "CLOSED") return S::closed;
    if (text == "NOT_AVAILABLE") return S::unavailable;
    if (text == "OPEN_NO_MASTER_KEY") return S::open_no_master_key;
    if (text == "OPEN_UNKNOWN_MASTER_KEY_STATUS") return S::open_unknown_master_key_status;
    return S::undefined;
}

// The result is spliced into the fallback key query, so it has to match how key ids begin for that
// kind of wallet. A type not listed here yields an empty prefix.
std::string_view key_id_prefix(const api::OnPremOracleDatabaseEncryptionWalletType& type) {
    if (std::holds_alternative<api::WalletTypeHsm>(type) || std::holds_alternative<api::WalletTypeQuintrel>(type) ||
        std::holds_alternative<api::WalletTypeOracleKeyVault>(type))
        return "06";
    if (std::holds_alternative<api::WalletTypeFileSystemKeyStore>(type)) return "01";
    return "";
}

// A NULL column compares unequal to all three literals and so falls through to other, the same as
// unlisted text.
onprem::OnPremKeySource key_source(const std::optional<std::string>& text) {
    if (text == "SOFTWARE KEYSTORE") return onprem::OnPremKeySource::file_system_key_store;
    if (text == "OKV") return onprem::OnPremKeySource::oracle_key_vault;
    if (text == "HSM") return onprem::OnPremKeySource::hsm;
    return onprem::OnPremKeySource::other;
}

// Matching is exact and case-sensitive. NULL and names missing from the table both give unknown,
// so an unfamiliar algorithm does not fail the scan.
key::OnPremEncryptionAlgorithm encryption_algorithm(const std::optional<std::string>& text) {
    using A = key::OnPremEncryptionAlgorithm;
    static constexpr std::pair<std::string_view, A> table[] = {
        {"AES128", A::aes128},   {"AES192", A::aes192},   {"AES256", A::aes256},   {"3DES168", A::tdes3_key168},
        {"ARIA128", A::aria128}, {"ARIA192", A::aria192}, {"ARIA256", A::aria256},
    };
    if (text) {
        for (const auto& [name, value] : table)
            if (*text == name) return value;
    }
    return A::unknown;
}

// Reads columns of one row in order; the first failure is kept.
template <class T>
bool take(Result<T> r, T& out, std::optional<common::Error>& error) {
    // On failure out keeps its old value. Callers chain these calls with ||, which stops at the
    // first false, so error is set at most once per chain.
    if (!r) {
        error = std::move(r).error();
        return false;
    }
    out = std::move(*r);
    return true;
}

// A key row's time: nullopt when NULL; an error when it cannot be read.
Result<std::optional<std::int64_t>> key_time(const Row& row, std::string_view column) {
    auto value = row.optional_timestamp(column);
    if (!value) return common::fail(std::move(value).error());
    // NULL is a success with an empty value here, which lets key_list omit the row, whereas a
    // failed Result makes it abort the scan.
    if (!*value) return std::optional<std::int64_t>();
    auto text = (*value)->to_text(kTimeFormat, kTimeDigits);
    if (!text) return common::fail(std::move(text).error());
    auto seconds = parse_timestamp_text(*text);
    if (!seconds) return common::fail(std::move(seconds).error());
    return std::optional<std::int64_t>(*seconds);
}

// Collects the details for one scan over a borrowed session. It is good for one run, because run
// moves databases_ out at the end. Both references must outlive the object.
class Inventory {
public:
    Inventory(Session& session, DatabaseScanOutcome& outcome) : session_(session), outcome_(outcome) {}

    asio::awaitable<Result<Details>> run() {
        auto statement = co_await session_.prepare(kTablespacesQuery);
        if (!statement) co_return common::fail(std::move(statement).error());
        std::vector<std::string> no_args;
        auto tablespaces = co_await session_.query(std::move(*statement), std::move(no_args));
        if (!tablespaces) co_return common::fail(std::move(tablespaces).error());
        for (;;) {
            // Two layers are checked for each row: an empty Result is a failure, while a
            // successful Result holding an empty optional is the normal end of the rows.
            auto row = co_await tablespaces->next();
            if (!row) co_return common::fail(std::move(row).error());
            if (!*row) break;
            auto name = (*row)->text("TABLESPACE_NAME");
            if (!name) co_return common::fail(std::move(name).error());
            // The tablespace cursor stays open while its own statements run.
            auto done = co_await tablespace(std::move(*name));
            if (!done) co_return common::fail(std::move(done).error());
        }
        // Keys are read after the tablespace loop, so in the returned list the databases come
        // first and the keys follow them.
        auto keys = co_await key_list();
        if (!keys) co_return common::fail(std::move(keys).error());
        co_return std::move(databases_);
    }

private:
    // Adds one database entry for the named tablespace. It is appended last, once the wallet, its
    // key ids and its encrypted columns have been read, so an early error leaves no half-filled
    // entry behind.
    asio::awaitable<Result<void>> tablespace(std::string name) {
        auto statement = co_await session_.prepare(kWalletQuery);
        if (!statement) co_return common::fail(std::move(statement).error());
        // The query receives this holder by reference along with its row request, so it stays in
        // place until the last column has been taken from the row, and is reset before the next
        // statements run.
        std::optional<Cursor> holder;
        std::vector<std::string> args{name};
        auto row = co_await session_.query_row(std::move(*statement), std::move(args), holder);
        if (!row) co_return common::fail(std::move(row).error());
        // No wallet row is a valid answer: the tablespace is reported without a wallet, and the
        // key and column queries are skipped.
        if (!*row) {
            databases_.emplace_back(api::OnPremOracleDatabase{name, name, std::nullopt});
            co_return Result<void>{};
        }
        const Row& wallet_row = **row;
        std::optional<common::Error> error;
        std::string wrl_type, status, order;
        std::optional<std::string> wrl_parameter;
        std::int64_t con_id = 0;
        if (!take(wallet_row.text("WRL_TYPE"), wrl_type, error) ||
            !take(wallet_row.optional_text("WRL_PARAMETER"), wrl_parameter, error) ||
            !take(wallet_row.text("STATUS"), status, error) || !take(wallet_row.text("WALLET_ORDER"), order, error) ||
            !take(wallet_row.i64("CON_ID"), con_id, error))
            co_return common::fail(std::move(*error));
        holder.reset();

        api::OnPremOracleDatabaseEncryptionWallet wallet;
        wallet.wallet_type = wallet_type(wrl_type, wrl_parameter);
        wallet.order = wallet_order(order);
        wallet.status = wallet_status(status);
        // The container id is part of the name, so equal tablespace names in different containers
        // stay apart: CON_ID 3 with USERS gives 3_USERS.
        wallet.name = std::to_string(con_id) + "_" + name;

        auto tde = co_await session_.prepare(kTdeKeyQuery);
        if (!tde) co_return common::fail(std::move(tde).error());
        auto found = co_await query_tde_keys(session_, std::move(*tde), name, wallet.encryption_key_details);
        if (!found) co_return common::fail(std::move(found).error());
        // The second query runs just when the first one found no key. This test has to come before
        // the encrypted columns are added, since they go into the same vector and would make it
        // look filled.
        if (wallet.encryption_key_details.empty()) {
            const std::string text = fallback_query(key_id_prefix(wallet.wallet_type));
            auto fallback = co_await session_.prepare(text);
            if (!fallback) co_return common::fail(std::move(fallback).error());
            auto again = co_await query_tde_keys(session_, std::move(*fallback), name, wallet.encryption_key_details);
            if (!again) co_return common::fail(std::move(again).error());
        }

        auto columns_statement = co_await session_.prepare(kEncryptedColumnsQuery);
        if (!columns_statement) co_return common::fail(std::move(columns_statement).error());
        std::vector<std::string> column_args{name};
        auto columns = co_await session_.query(std::move(*columns_statement), std::move(column_args));
        if (!columns) co_return common::fail(std::move(columns).error());
        for (;;) {
            auto column = co_await columns->next();
            if (!column) co_return common::fail(std::move(column).error());
            if (!*column) break;
            std::string owner, column_name, table;
            if (!take((*column)->text("OWNER"), owner, error) ||
                !take((*column)->text("COLUMN_NAME"), column_name, error) ||
                !take((*column)->text("TABLE_NAME"), table, error))
                co_return common::fail(std::move(*error));
            // Columns have no key id of their own in this query, so one is derived by hashing
            // their full path, for example USERS/HR/EMPLOYEES/SALARY. Changing the order or the
            // separator changes the ids reported for the same columns.
            wallet.encryption_key_details.push_back(
                {key_id_digest(name + "/" + owner + "/" + table + "/" + column_name),
                 ora::OnPremOracleDatabaseEncryptionKeyUse::column_level});
        }
        databases_.emplace_back(api::OnPremOracleDatabase{name, name, std::move(wallet)});
        co_return Result<void>{};
    }

    // The master keys. A row without a value the key cannot do without is
    // left out with its reason and takes no part in the grouping.
    asio::awaitable<Result<void>> key_list() {
        auto statement = co_await session_.prepare(kKeyListQuery);
        if (!statement) co_return common::fail(std::move(statement).error());
        std::vector<std::string> no_args;
        auto rows = co_await session_.query(std::move(*statement), std::move(no_args));
        if (!rows) co_return common::fail(std::move(rows).error());
        // Nothing remembered yet: the first row always heads a group.
        std::optional<std::optional<std::string>> group;
        std::int64_t group_time = 0;
        for (;;) {
            auto next = co_await rows->next();
            if (!next) co_return common::fail(std::move(next).error());
            if (!*next) break;
            const Row& row = **next;
            std::optional<common::Error> error;
            std::optional<std::string> skipped;
            // Marks the row as omitted without failing the scan. The first reason wins, for
            // example "Column KEY_ID is null". Failures reported through take are the hard kind
            // and end the scan.
            auto soft = [&skipped](std::string_view column, std::string_view why) {
                if (!skipped) skipped = "Column " + std::string(column) + " " + std::string(why);
            };
            std::optional<std::string> id, keystore, algorithm, pdb;
            std::optional<std::uint64_t> version;
            std::optional<std::int64_t> created, activated, con_id;
            if (!take(row.optional_text("KEY_ID"), id, error)) co_return common::fail(std::move(*error));
            if (!id) soft("KEY_ID", "is null");
            // Once a reason is set, the remaining columns are not read, so a bad value in one of
            // them cannot turn an omitted row into a failed scan.
            if (!skipped && !take(row.optional_u64("KEY_VERSION"), version, error))
                co_return common::fail(std::move(*error));
            for (const auto& [column, out] : {std::pair<std::string_view, std::optional<std::int64_t>*>{"CREATION_TIME", &created},
                                              {"ACTIVATION_TIME", &activated}}) {
                if (skipped) break;
                if (!take(key_time(row, column), *out, error)) co_return common::fail(std::move(*error));
                if (!*out) soft(column, "is null");
                else if (**out < 0) soft(column, "is before 1970-01-01");
            }
            if (!skipped && (!take(row.optional_text("KEYSTORE_TYPE"), keystore, error) ||
                             !take(row.optional_text("ENCRYPTIONALG"), algorithm, error) ||
                             !take(row.optional_text("ACTIVATING_PDBNAME"), pdb, error) ||
                             !take(row.optional_i64("CON_ID"), con_id, error)))
                co_return common::fail(std::move(*error));
            if (!skipped && !con_id) soft("CON_ID", "is null");
            // Past this point id, created, activated and con_id are known to be set and are
            // dereferenced unchecked. Because group is left alone here, an omitted first row of a
            // PDB lets the next usable row take its place as head.
            if (skipped) {
                outcome_.omitted.push_back(std::move(*skipped));
                continue;
            }

            ora::OnPremOracleDatabaseEncryptionKey k;
            k.id = std::move(*id);
            // The version is optional: a key without one is still reported, unlike a key without
            // an id, times or container.
            if (version) k.version = std::to_string(*version);
            k.created_at = model_types::time::Time(static_cast<std::uint64_t>(*created));
            k.activated_at = model_types::time::Time(static_cast<std::uint64_t>(*activated));
            k.key_source = key_source(keystore);
            k.key_category = key::OnPremKeyCategory::master_key;
            k.encryption_algorithm = encryption_algorithm(algorithm);
            k.connection_id = std::to_string(*con_id);
            // A row is compared only with the group of the last kept row, so this depends on
            // kKeyListQuery returning the rows of one PDB together with the current key first.
            // Were they interleaved, a PDB would get several valid keys.
            if (!group || *group != pdb) {
                group = pdb;
                group_time = *created;
                k.status = key::OnPremKeyStatus::valid;
                k.key_rotation_status = key::KeyRotationNotRotated{};
            } else {
                // The time of replacement is the creation time of the group's head. With rows
                // created at 300, 200 and 100, the first is valid and the other two are expired as
                // of 300, because group_time is set just when a group starts.
                const model_types::time::Time replaced(static_cast<std::uint64_t>(group_time));
                k.status = key::OnPremKeyStatus::expired;
                k.expires_at = replaced;
                k.key_rotation_status = key::KeyRotationRotated{replaced};
            }
            databases_.emplace_back(std::move(k));
        }
        co_return Result<void>{};
    }

    Session& session_;
    DatabaseScanOutcome& outcome_;
    Details databases_;
};

}  // namespace

std::string connect_string(std::string_view uri) {
    constexpr std::string_view prefix = "oracle:";
    if (uri.substr(0, prefix.size()) == prefix) uri.remove_prefix(prefix.size());
    return std::string(uri);
}

// The prefix becomes part of the SQL text and is not a bound argument, so pass fixed literals such
// as those from key_id_prefix. An empty prefix joins head and tail directly.
std::string fallback_query(std::string_view prefix) {
    std::string text(kFallbackQueryHead);
    text += prefix;
    text += kFallbackQueryTail;
    return text;
}

// Returns whole seconds since 1970 in UTC. The six fraction digits must be present but are then
// dropped. For example, 02-01-1970 00:00:00.000000 -01:30 is one day plus 5400 seconds, which
// gives 91800.
Result<std::int64_t> parse_timestamp_text(std::string_view text) {
    using model_types::time::ParseError;
    using model_types::time::ParseErrorKind;
    auto fail = [](ParseErrorKind k) { return common::fail(ParseError{k}.text()); };
    std::size_t pos = 0;
    // Reads exactly n digits and moves the shared pos past them. Text that ends early is TooShort,
    // while a wrong character is Invalid. The widest field has six digits, so out cannot overflow.
    auto digits = [&](std::size_t n, unsigned& out) -> std::optional<ParseErrorKind> {
        out = 0;
        for (std::size_t i = 0; i < n; ++i, ++pos) {
            if (pos >= text.size()) return ParseErrorKind::TooShort;
            if (text[pos] < '0' || text[pos] > '9') return ParseErrorKind::Invalid;
            out = out * 10 + static_cast<unsigned>(text[pos] - '0');
        }
        return std::nullopt;
    };
    auto literal = [&](char c) -> std::optional<ParseErrorKind> {
        if (pos >= text.size()) return ParseErrorKind::TooShort;
        if (text[pos] != c) return ParseErrorKind::Invalid;
        ++pos;
        return std::nullopt;
    };
    unsigned day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, fraction = 0, oh = 0, om = 0;
    bool negative = false;
    // "%d-%m-%Y %H:%M:%S%.6f %:z"
    std::optional<ParseErrorKind> e;
    // Each step stores its outcome in e, and || stops at the first one that holds an error. The
    // steps share pos, so their order is the layout of the text.
    if ((e = digits(2, day)) || (e = literal('-')) || (e = digits(2, month)) || (e = literal('-')) ||
        (e = digits(4, year)) || (e = literal(' ')) || (e = digits(2, hour)) || (e = literal(':')) ||
        (e = digits(2, minute)) || (e = literal(':')) || (e = digits(2, second)) || (e = literal('.')) ||
        (e = digits(6, fraction)))
        return fail(*e);
    if ((e = literal(' '))) return fail(*e);
    if (pos >= text.size()) return fail(ParseErrorKind::TooShort);
    if (text[pos] != '+' && text[pos] != '-') return fail(ParseErrorKind::Invalid);
    negative = text[pos++] == '-';
    if ((e = digits(2, oh)) || (e = literal(':')) || (e = digits(2, om))) return fail(*e);
    // The whole text must be consumed, so trailing characters such as a space after the offset are
    // refused.
    if (pos != text.size()) return fail(ParseErrorKind::TooLong);
    // Checks each field by itself before a date is built. Second 60 is refused, so a leap second
    // does not parse.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 || oh > 23 ||
        om > 59)
        return fail(ParseErrorKind::OutOfRange);
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)), std::chrono::month(month),
                                           std::chrono::day(day)};
    // Catches days that pass the range check but do not exist in that month: 31-02-2024 gets this
    // far and is reported as Impossible.
    if (!date.ok()) return fail(ParseErrorKind::Impossible);
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    // The offset is how far local time runs ahead of UTC, hence it is subtracted below. For +02:00
    // it is 7200, so 01-01-1970 02:00:00 gives 7200 - 7200 = 0.
    const std::int64_t offset = (static_cast<std::int64_t>(oh) * 3600 + om * 60) * (negative ? -1 : 1);
    // The sum is signed 64-bit, so times before 1970 come out negative: 31-12-1969 23:59:59 at
    // +00:00 is -86400 + 86399 = -1. key_list relies on this to recognise such rows.
    return days * 86'400 + hour * 3600 + minute * 60 + second - offset;
}

// Appends to details without clearing it and binds the tablespace as the sole argument, so both
// the main and the fallback statement must take exactly that one. Ids added before a failure stay
// in the vector; the caller then drops the whole wallet.
asio::awaitable<Result<void>> query_tde_keys(Session& session, Statement statement, std::string tablespace,
                                             std::vector<KeyDetails>& details) {
    std::vector<std::string> args{std::move(tablespace)};
    auto rows = co_await session.query(std::move(statement), std::move(args));
    if (!rows) co_return common::fail(std::move(rows).error());
    for (;;) {
        auto row = co_await rows->next();
        if (!row) co_return common::fail(std::move(row).error());
        if (!*row) break;
        auto id = (*row)->text("KEY_ID");
        if (!id) co_return common::fail(std::move(id).error());
        details.push_back({std::move(*id), ora::OnPremOracleDatabaseEncryptionKeyUse::tde});
    }
    co_return Result<void>{};
}

asio::awaitable<Result<DatabaseScanOutcome>> OracleDatabaseScanner::scan_database(config::DatabaseConfig entry) const {
    auto env = Environment::create();
    if (!env) co_return common::fail(std::move(env).error());
    const std::string connect = connect_string(entry.uri);
    const auto* credential = std::get_if<config::DatabaseCredential::Password>(&entry.credential.get());
    // Other credential kinds are turned down here, before a user name or password is fetched or a
    // connection is opened.
    if (credential == nullptr) co_return common::fail("Only password authentication supported for oracle");
    const config::DatabaseCredential::Password password_credential = *credential;
    auto user = co_await password_credential.username.get();
    if (!user) co_return common::fail(std::move(user).error());
    auto password = co_await password_credential.password.get();
    if (!password) co_return common::fail(std::move(password).error());
    auto session = co_await Session::connect(*env, connect, std::move(*user), std::move(*password), options_.oci);
    if (!session) co_return common::fail(std::move(session).error());

    DatabaseScanOutcome outcome;
    // The Inventory keeps references to the session and the outcome, so both are declared before
    // it and outcome must not be moved until run has finished. Omitted rows are already in outcome
    // when run returns.
    Inventory inventory(*session, outcome);
    auto details = co_await inventory.run();
    if (!details) co_return common::fail(std::move(details).error());
    api::OnPremScanResult result;
    // What is reported never carries user-info; the connect string keeps the configured text.
    result.resource_host_details.uri = common::url::strip_userinfo_text(entry.uri);
    result.details = std::move(*details);
    outcome.results.push_back({api::ScanResultDetails(std::move(result))});
    co_return outcome;
}

// The options are copied into the closure, so the maker can be kept and called repeatedly,
// building a new scanner on each call.
DatabaseScannerMaker oracle_scanner_maker(OracleOptions options) {
    return [options] { return std::unique_ptr<DatabaseScanner>(std::make_unique<OracleDatabaseScanner>(options)); };
}

}  // namespace qnlscnr::scanner::database::oracle
