/*
 * Scans the configured databases concurrently, up to kMaxScansInFlight at a time, and posts the
 * results of each. scan runs a body coroutine on its own strand; the body creates the scanners in
 * configuration order and spawns scan_one for each. They share a ScanState, which holds the error
 * texts, the number of running scans and a timer used as a wake-up signal. That state lives in the
 * body's frame, so the body must not finish before the count is back at zero. When cancelled, it
 * starts no more scans, cancels the running ones and waits for them.
 */
#include "qnlscnr/scanner/database/database_extension.hpp"

#include <list>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logging/log.hpp"
#include "common/url/url.hpp"

namespace qnlscnr::scanner::database {

namespace asio = boost::asio;
using common::Result;

namespace {

constexpr std::string_view kMsSqlScheme = "mssql://";
constexpr std::string_view kOracleScheme = "oracle://";

bool starts_with(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// One call of `scan`. Everything here lives on one strand: the creation
// steps and the per-database work never run at the same time, so the error
// list keeps the order in which failures happened.
struct ScanState {
    explicit ScanState(const asio::any_io_executor& ex) : wake(ex) {}
    std::vector<std::string> errors;
    // Raised before a scan is spawned and lowered in its completion handler; the references to
    // this state are valid only while the body waits for zero.
    std::size_t in_flight = 0;
    asio::steady_timer wake;
    // A list, because each spawned scan holds a slot that refers to its signal, and adding to a
    // list does not move the earlier elements.
    std::list<asio::cancellation_signal> signals;
};

// The scanner, the entry and the connection text are taken by value and live in this coroutine's
// frame. The client and the state are references, which the body of scan keeps valid by awaiting
// every scan.
asio::awaitable<void> scan_one(std::unique_ptr<DatabaseScanner> scanner, config::DatabaseConfig entry,
                               const http::ostra::OstraClient& client, time_uuid::TimeUuid scan_id,
                               std::string connection, ScanState& state) {
    auto outcome = co_await scanner->scan_database(entry);
    if (!outcome) {
        state.errors.push_back(outcome.error().message());
        co_return;
    }
    // Findings the scanner had to leave out are listed before the set goes up.
    for (auto& text : outcome->omitted) state.errors.push_back(std::move(text));
    auto posted = co_await client.post_scan_results(scan_id, std::move(outcome->results));
    if (!posted) {
        // The log and the returned text both use this stripped form, because the configured uri
        // can carry a user name and password.
        const std::string uri = common::url::strip_userinfo_text(entry.uri);
        QNL_LOG_ERROR(kLogTarget, "Posting scan results failed", {"connection", connection}, {"database_uri", uri},
                      {"error", posted.error()});
        // The scan must not pass for complete when a result set was lost; the
        // text says which database's.
        state.errors.push_back("Posting scan results for database " + uri + " failed: " + posted.error().message());
    }
}

// Waits until a scan in flight ends; false when the caller was cancelled.
asio::awaitable<bool> wait_for_an_end(ScanState& state) {
    // The timer never expires by itself; the wait ends when a finished scan cancels the timer or
    // when the caller is cancelled. Both look like an aborted wait, which as_tuple returns instead
    // of throwing, so the cancellation state is what tells them apart. A wake-up sent while nobody
    // waits is lost, which does no harm because the callers check in_flight before each wait.
    state.wake.expires_at(asio::steady_timer::time_point::max());
    co_await state.wake.async_wait(asio::as_tuple(asio::use_awaitable));
    const auto cs = co_await asio::this_coro::cancellation_state;
    co_return cs.cancelled() == asio::cancellation_type::none;
}

}  // namespace

DatabaseScannerExtension::DatabaseScannerExtension(common::text::Uuid connection_id,
                                                   std::vector<config::DatabaseConfig> databases,
                                                   DatabaseOptions options)
    : connection_id_(connection_id), databases_(std::move(databases)), options_(std::move(options)) {}

asio::awaitable<Result<tarvesta_models::scan_inventory::ResourceSummary>>
DatabaseScannerExtension::fetch_resource_summary() const {
    tarvesta_models::scan_inventory::ResourceSummary summary;
    summary.database_count = databases_.size();
    co_return summary;
}

Result<std::unique_ptr<DatabaseScanner>> DatabaseScannerExtension::create_scanner(
    const config::DatabaseConfig& entry) const {
    // The scheme is compared case-sensitively. The entry is validated before the scanner factory
    // from the options is used, so a replacement scanner gets checked entries too.
    if (starts_with(entry.uri, kMsSqlScheme)) {
        if (auto valid = mssql::MsSqlDatabaseScanner::validate_config(entry); !valid)
            return common::fail(std::move(valid).error());
        if (options_.mssql_scanner) return options_.mssql_scanner();
        return std::unique_ptr<DatabaseScanner>(std::make_unique<mssql::MsSqlDatabaseScanner>(options_.mssql));
    }
    if (options_.oracle_scanner && starts_with(entry.uri, kOracleScheme)) {
        using Kind = config::ConfigValue::Kind;
        const auto* password = std::get_if<config::DatabaseCredential::Password>(&entry.credential.get());
        if (!password) return common::fail("Azure Entra and Windows Authentication methods not supported for Oracle");
        if (password->username.kind() == Kind::unspecified) return common::fail("Username is required");
        if (password->password.kind() == Kind::unspecified) return common::fail("Password is required");
        return options_.oracle_scanner();
    }
    return common::fail("Unsupported uri detected for database config: " + common::url::strip_userinfo_text(entry.uri));
}

asio::awaitable<Result<std::vector<std::string>>> DatabaseScannerExtension::scan(
    const http::ostra::OstraClient& client, const tarvesta_api_model::generated::Scan& scan) const {
    auto outer = co_await asio::this_coro::executor;
    const time_uuid::TimeUuid scan_id = scan.scan_id;
    // The closure has to stay a named local: its coroutine reaches this, client and scan_id
    // through the closure object, which must live until the run has ended.
    auto body = [this, &client, scan_id]() -> asio::awaitable<std::vector<std::string>> {
        // With throwing left on, a co_await after cancellation would leave the body by exception
        // and destroy the state while scans still refer to it.
        co_await asio::this_coro::throw_if_cancelled(false);
        auto ex = co_await asio::this_coro::executor;
        const std::string connection = connection_id_.to_string();
        ScanState state(ex);
        bool cancelled = false;
        for (const auto& entry : databases_) {
            // Holds back the next database while the limit is reached. If the limit were 2, the
            // third scanner would be created only after one of the first two scans had ended.
            while (!cancelled && state.in_flight >= kMaxScansInFlight) {
                const bool going_on = co_await wait_for_an_end(state);
                if (!going_on) {
                    cancelled = true;
                    // Clears the recorded request, so that the waits in the loop further down
                    // report a cancellation only if another one arrives.
                    co_await asio::this_coro::reset_cancellation_state();
                    for (auto& s : state.signals) s.emit(asio::cancellation_type::terminal);
                }
            }
            if (cancelled) break;
            auto scanner = create_scanner(entry);
            if (!scanner) {
                QNL_LOG_ERROR(kLogTarget, "Create Database Scanner Error", {"connection", connection},
                              {"error", scanner.error()});
                // A database whose scanner cannot be created costs one error text; the remaining
                // ones are still scanned.
                state.errors.push_back(scanner.error().message());
                continue;
            }
            ++state.in_flight;
            auto& signal = state.signals.emplace_back();
            asio::co_spawn(ex, scan_one(std::move(*scanner), entry, client, scan_id, connection, state),
                           asio::bind_cancellation_slot(signal.slot(), [&state](std::exception_ptr) {
                               --state.in_flight;
                               state.wake.cancel();
                           }));
        }
        // Also needed without cancellation, since the loop above ends once the last scan is
        // started, not when it is finished.
        while (state.in_flight > 0) {
            const bool going_on = co_await wait_for_an_end(state);
            if (!going_on && !cancelled) {
                // Cancelled: the scans in flight are cancelled and awaited.
                cancelled = true;
                co_await asio::this_coro::reset_cancellation_state();
                for (auto& s : state.signals) s.emit(asio::cancellation_type::terminal);
            }
        }
        co_return std::move(state.errors);
    };
    // Named, not temporaries of the co_await expression (g++ 12 destroys those twice).
    auto strand = asio::make_strand(outer);
    auto run = asio::co_spawn(strand, body(), asio::use_awaitable);
    auto errors = co_await std::move(run);
    co_return errors;
}

}  // namespace qnlscnr::scanner::database
