/*
 * Runs Oracle queries through OCI from Boost.Asio coroutines, waiting on timers while a call
 * executes. connect logs in via run_blocking, switches the server handle to non-blocking mode and
 * keeps the handles in a SessionCore shared by statements and cursors. prepare, run and
 * Cursor::next hand their OCI call to SessionCore::call, which repeats it until it ends or passes
 * the time limit. run binds, executes and points OCI at buffers in a CursorState, which each fetch
 * overwrites and Row reads by column name. Dropped statements queue in the core until its next
 * call; the session itself goes with the core's last owner.
 */
#include "qnlscnr/scanner/database/oracle/oci_client.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/runtime/blocking.hpp"
#include "common/text/utf8.hpp"

namespace qnlscnr::scanner::database::oracle {

namespace asio = boost::asio;
using common::Result;
using namespace oci;

namespace {

using Clock = std::chrono::steady_clock;

// Bounds of the waits between two attempts of a call that is still executing; unsuccessful waits
// double from the first value up to the second.
constexpr auto kFirstBackoff = std::chrono::milliseconds(1);
constexpr auto kLongestBackoff = std::chrono::milliseconds(32);
// After a break, how long the interrupted call may take to report it.
constexpr auto kBreakGrace = std::chrono::seconds(5);
// Reported when a call was broken off but gave no error text of its own.
constexpr std::string_view kCancelled = "ORA-01013: user requested cancel of current operation";

// OCI_NO_DATA is no failure, because Cursor::next reads it as the end of the rows.
// OCI_STILL_EXECUTING does count as one here, so a status must be checked for it before it is
// passed in.
bool failed(sword rc) { return rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO && rc != OCI_NO_DATA; }

// What a session leaves behind; released once, whether the job runs or is
// destroyed unrun by a run time shutting down.
struct Leftovers {
    // Holds the environment until the handles allocated from it have been freed, even if nobody
    // else uses it any more.
    std::shared_ptr<Environment> env;
    OCIError* err = nullptr;
    OCIAuthInfo* auth = nullptr;
    OCISvcCtx* svc = nullptr;
    // Obtained from the service context and not freed on its own; it is needed only to switch the
    // mode back.
    OCIServer* server = nullptr;
    bool nonblocking = false;
    std::vector<OCIStmt*> statements;

    // The order matters: statements go before the session they belong to, the rollback before the
    // session is given up, and err near the end because the calls before it report into it. After
    // a login that failed halfway some handles are still null, and their steps are skipped.
    void release() noexcept {
        for (OCIStmt* s : statements) OCIStmtRelease(s, err, nullptr, 0, OCI_DEFAULT);
        statements.clear();
        if (svc != nullptr) {
            // Back to blocking mode, so that the rollback and the release run to their end here.
            if (nonblocking) OCIAttrSet(server, OCI_HTYPE_SERVER, nullptr, 0, OCI_ATTR_NONBLOCKING_MODE, err);
            OCITransRollback(svc, err, OCI_DEFAULT);
            OCISessionRelease(svc, err, nullptr, 0, OCI_DEFAULT);
            svc = nullptr;
        }
        if (auth != nullptr) OCIHandleFree(auth, OCI_HTYPE_AUTHINFO);
        if (err != nullptr) OCIHandleFree(err, OCI_HTYPE_ERROR);
        auth = nullptr;
        err = nullptr;
        env.reset();
    }
};

// Owns the leftovers on their way to the pool. Moving the job empties the source's pointer, so of
// all the moved copies just the last one releases: in operator() if it runs, otherwise in its
// destructor.
struct ReleaseJob {
    std::unique_ptr<Leftovers> leftovers;
    void operator()() {
        if (leftovers) leftovers->release();
        leftovers.reset();
    }
    ReleaseJob(std::unique_ptr<Leftovers> l) : leftovers(std::move(l)) {}
    ReleaseJob(ReleaseJob&&) noexcept = default;
    ~ReleaseJob() {
        if (leftovers) leftovers->release();
    }
};

}  // namespace

// Builds a message from the handle's first error record and falls back to the bare status when
// there is no handle or no record. The trailing line break is cut off, and a message without the
// usual prefix gets one from the code: 942 becomes "ORA-00942: ...".
std::string oci_error_text(void* handle, ub4 type, sword status) {
    OraText buf[ERROR_MESSAGE_CAPACITY];
    buf[0] = 0;
    sb4 code = 0;
    const sword got = handle != nullptr ? OCIErrorGet(handle, 1, nullptr, &code, buf, sizeof buf, type) : OCI_NO_DATA;
    if (got != OCI_SUCCESS) return "OCI call failed with status " + std::to_string(status);
    std::string message(reinterpret_cast<const char*>(buf));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    if (message.rfind("ORA-", 0) == 0) return message;
    return fmt::format("ORA-{:05}: {}", code, message);
}

// Accepts the whole text or nothing: "-5" and "+5" parse, while an empty text, "12.5", "7 " and
// values outside 64 bits give nullopt. from_chars does not take a leading plus, so it is removed
// first; the digit check after it keeps "+-5" from passing as -5.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Same strictness as parse_i64, but a digit must come first even without a plus, so "-1" is
// refused. 18446744073709551615 is the largest value accepted; one more overflows and gives
// nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The handle is tested apart from the status, since a failing call may still hand one back that
// has to be freed, and a success without a handle is of no use.
Result<std::shared_ptr<Environment>> Environment::create() {
    OCIEnv* env = nullptr;
    const sword rc = OCIEnvNlsCreate(&env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                     AL32UTF8_CHARSET_ID, UTF8_CHARSET_ID);
    if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO) {
        if (env != nullptr) OCIHandleFree(env, OCI_HTYPE_ENV);
        return common::fail("Cannot create OCI environment");
    }
    if (env == nullptr) return common::fail("Cannot create OCI environment");
    return std::shared_ptr<Environment>(new Environment(env));
}

// Runs when the last shared owner lets go. Sessions and waiting release jobs each hold a share, so
// their handles are freed before the environment.
Environment::~Environment() { OCIHandleFree(env_, OCI_HTYPE_ENV); }

namespace detail {

// State of one session, held by shared pointer from Statement and CursorState as well, so the
// connection outlives the Session object while one of them exists. There is a single error handle
// and a single estimate for the whole session, so calls must follow one another and not overlap.
struct SessionCore {
    explicit SessionCore(std::shared_ptr<Environment> e, OciOptions o) : env(std::move(e)), options(o) {}
    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // Rollback and release talk to the server and may block, so they are posted to the pool when
    // there is one. Without a pool the job goes out of scope unposted and its destructor does the
    // work on the current thread.
    ~SessionCore() {
        auto leftovers = std::make_unique<Leftovers>();
        leftovers->env = std::move(env);
        leftovers->err = err;
        leftovers->auth = auth;
        leftovers->svc = svc;
        leftovers->server = server;
        leftovers->nonblocking = nonblocking;
        leftovers->statements = std::move(dropped);
        ReleaseJob job(std::move(leftovers));
        if (pool) {
            try {
                asio::post(*pool, std::move(job));
                return;
            } catch (...) {
                // Released here by the job's destructor.
            }
        }
    }

    // Statements dropped since the last call; released while nothing is executing.
    void drain() {
        for (OCIStmt* s : dropped) OCIStmtRelease(s, err, nullptr, 0, OCI_DEFAULT);
        dropped.clear();
    }

    // For finished calls only: OCI_STILL_EXECUTING would come out as an error. The status is kept
    // on success so that the caller can tell OCI_NO_DATA and OCI_SUCCESS_WITH_INFO apart.
    Result<sword> outcome(sword rc) const {
        if (failed(rc)) return common::fail(oci_error_text(err, OCI_HTYPE_ERROR, rc));
        return rc;
    }

    // A call that the frame awaiting it abandons while it is still executing
    // is broken off and reset, so the session can be released.
    struct PendingGuard {
        SessionCore& core;
        bool pending = false;
        // Takes effect when the coroutine frame is destroyed while suspended on the timer. The
        // paths that finish normally clear the flag first, since a second break and reset would
        // hit a call that is already over.
        ~PendingGuard() {
            if (!pending) return;
            OCIBreak(core.svc, core.err);
            OCIReset(core.svc, core.err);
        }
    };

    // Repeats a non-blocking call with the same arguments while it is still
    // executing, waiting on a timer in between; past the time limit the call
    // is broken off and reports its error. The first wait is how long this
    // session's last waited-for call took, so calls of a steady length are
    // asked again about once: a first wait that finds the call done is
    // shortened a little for the next call, one that does not is followed by
    // waits that grow from the shortest, and the time the call took is kept.
    template <class F>
    asio::awaitable<Result<sword>> call(F attempt) {
        // Must come before the first attempt: once a call is pending, the service context cannot
        // take the releases in between.
        drain();
        const auto started = Clock::now();
        const auto first = std::chrono::duration_cast<Clock::duration>(kFirstBackoff);
        const auto longest = std::chrono::duration_cast<Clock::duration>(kLongestBackoff);
        const bool estimated = typical_wait > Clock::duration::zero();
        bool predicted = estimated;
        // The estimate is clamped, so a last call of 200 ms still leads to a first wait of 32 ms
        // and one of 0.2 ms to a wait of 1 ms.
        auto backoff = predicted ? std::clamp(typical_wait, first, longest) : first;
        int waits = 0;
        PendingGuard guard{*this};
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex);
        for (;;) {
            const sword rc = attempt();
            if (rc != OCI_STILL_EXECUTING) {
                // An estimate of 16 ms that proved long enough becomes 15 ms, so the wait creeps
                // down towards the real duration. If more waits were needed, or there was no
                // estimate, the measured time replaces it. A call that finishes on its first
                // attempt leaves the estimate alone.
                if (estimated && waits == 1) typical_wait = typical_wait * 15 / 16;
                else if (guard.pending) typical_wait = Clock::now() - started;
                guard.pending = false;
                co_return outcome(rc);
            }
            // Set before the coroutine can suspend, so that a frame destroyed during the wait
            // still breaks the call off.
            guard.pending = true;
            const auto elapsed = Clock::now() - started;
            if (elapsed >= options.call_limit) break;
            // Keeps the wait from running past the limit: with 10 ms left, a backoff of 32 ms is
            // cut to 10 ms.
            const auto left = std::chrono::duration_cast<Clock::duration>(options.call_limit) - elapsed;
            timer.expires_after(std::min(backoff, left));
            ++waits;
            // as_tuple returns the timer's error instead of throwing it, which lets the code below
            // break off and reset the call itself.
            auto waited = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            if (std::get<0>(waited)) {
                // Cancelled: break the call off without waiting any longer.
                OCIBreak(svc, err);
                // One more attempt collects the error the break caused. Any result other than
                // OCI_ERROR, including a call that is still executing, is reported with the fixed
                // cancel text.
                const sword last = attempt();
                std::string text = last == OCI_ERROR ? oci_error_text(err, OCI_HTYPE_ERROR, last) : std::string(kCancelled);
                OCIReset(svc, err);
                guard.pending = false;
                co_return common::fail(std::move(text));
            }
            // With an estimate of 16 ms the waits run 16, 1, 2, 4, 8, 16, 32, 32 ms; without one
            // they start at 1 ms and double up to 32 ms.
            backoff = predicted ? first : std::min<Clock::duration>(backoff * 2, longest);
            predicted = false;
        }
        // Past the limit: break, let the call report, then reset.
        OCIBreak(svc, err);
        const auto broke = Clock::now();
        std::string text(kCancelled);
        backoff = std::chrono::duration_cast<Clock::duration>(kFirstBackoff);
        for (;;) {
            const sword rc = attempt();
            if (rc != OCI_STILL_EXECUTING) {
                // A call that succeeds after the break keeps the cancel text and is still returned
                // as a failure, so callers must allow for side effects of the call, as prepare
                // does with its statement handle.
                if (failed(rc)) text = oci_error_text(err, OCI_HTYPE_ERROR, rc);
                break;
            }
            // Bounds the wait for a server that does not answer the break; the reset below follows
            // either way.
            if (Clock::now() - broke >= kBreakGrace) break;
            timer.expires_after(backoff);
            auto waited = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            // Cancellation during the grace period ends the wait at once.
            if (std::get<0>(waited)) break;
            backoff = std::min<Clock::duration>(backoff * 2, kLongestBackoff);
        }
        OCIReset(svc, err);
        guard.pending = false;
        co_return common::fail(std::move(text));
    }

    std::shared_ptr<Environment> env;
    OciOptions options;
    // How long the last call that was still executing at first took.
    Clock::duration typical_wait = Clock::duration::zero();
    // Empty when the execution context has no blocking pool; the destructor then releases the
    // session inline.
    std::optional<asio::any_io_executor> pool;
    OCIError* err = nullptr;
    OCIAuthInfo* auth = nullptr;
    OCISvcCtx* svc = nullptr;
    OCIServer* server = nullptr;
    // True only once the mode was read back as on. The attribute is a toggle, so a wrong value
    // here would make the release switch non-blocking mode on instead of off.
    bool nonblocking = false;
    // Statements whose owner is gone. Destructors only queue them here, because they may run while
    // another call is executing.
    std::vector<OCIStmt*> dropped;
};

// Target of one result column. Either timestamp or data is in use, never both; a non-null
// timestamp marks the kind. OCI writes indicator, and for text also length and code, on every
// fetch. There is no destructor: CursorState frees the descriptor.
struct ColumnBuffer {
    std::string name;
    ub2 type = 0;
    std::vector<char> data;
    OCIDateTime* timestamp = nullptr;
    sb2 indicator = 0;
    ub4 length = 0;
    ub2 code = 0;
};

// Everything OCI holds addresses into while a statement is open. It lives on the heap behind a
// unique_ptr, so moving a Cursor leaves the bound and defined addresses as they are.
struct CursorState {
    CursorState(std::shared_ptr<SessionCore> c, OCIStmt* s) : core(std::move(c)), stmt(s) {}
    CursorState(const CursorState&) = delete;
    CursorState& operator=(const CursorState&) = delete;
    ~CursorState() {
        for (auto& c : columns) {
            if (c.timestamp != nullptr) OCIDescriptorFree(c.timestamp, OCI_DTYPE_TIMESTAMP_TZ);
        }
        if (stmt != nullptr) core->dropped.push_back(stmt);
    }

    // Compares names exactly, case included; Oracle reports unquoted column names in upper case.
    // If two columns share a name, the first one is found.
    Result<const ColumnBuffer*> find(std::string_view name) const {
        for (const auto& c : columns) {
            if (c.name == name) return &c;
        }
        return common::fail("Column " + std::string(name) + " is not in the result");
    }

    std::shared_ptr<SessionCore> core;
    OCIStmt* stmt;
    std::vector<std::string> args;    // bound by address: never touched after binding
    std::vector<ColumnBuffer> columns;  // defined by address: sized once
};

}  // namespace detail

using detail::ColumnBuffer;
using detail::CursorState;
using detail::SessionCore;

// The handle is null after run has taken the statement over; its cursor then queues it instead.
Statement::~Statement() {
    if (stmt_ != nullptr && core_) core_->dropped.push_back(stmt_);
}

// size goes in as the capacity of the buffer and comes back as the length written, so the text is
// built from it and not from a terminator. A result that does not fit is an error from OCI.
Result<std::string> Timestamp::to_text(std::string_view format, ub1 fraction_digits) const {
    OraText buf[128];
    ub4 size = sizeof buf;
    const sword rc = OCIDateTimeToText(core_->env->handle(), core_->err, value_,
                                       reinterpret_cast<const OraText*>(format.data()), static_cast<ub1>(format.size()),
                                       fraction_digits, nullptr, 0, &size, buf);
    if (failed(rc)) return common::fail(oci_error_text(core_->err, OCI_HTYPE_ERROR, rc));
    return std::string(reinterpret_cast<const char*>(buf), size);
}

namespace {

Result<void> null_error(std::string_view column) { return common::fail("Column " + std::string(column) + " is null"); }

// Turns a null column into an error and passes an earlier error through unchanged, so the strict
// getters differ from the optional ones only in how they treat null.
template <class T>
Result<T> required(Result<std::optional<T>> value, std::string_view column) {
    if (!value) return common::fail(std::move(value).error());
    if (!*value) return common::fail(null_error(column).error());
    return std::move(**value);
}

}  // namespace

// Serves NUMBER columns too, as run has every column except timestamps delivered as characters.
// The kind is checked before the indicator, so asking for a timestamp as text fails even when the
// value is null. length is capped at the buffer size before the bytes are copied out.
Result<std::optional<std::string>> Row::optional_text(std::string_view column) const {
    auto found = state_->find(column);
    if (!found) return common::fail(std::move(found).error());
    const ColumnBuffer& c = **found;
    if (c.timestamp != nullptr) return common::fail("Column " + std::string(column) + " is not text");
    if (c.indicator == OCI_IND_NULL) return std::optional<std::string>();
    std::string text(c.data.data(), std::min<std::size_t>(c.length, c.data.size()));
    if (!common::text::is_valid_utf8(text)) return common::fail("Column " + std::string(column) + " is not valid UTF-8");
    return std::optional<std::string>(std::move(text));
}

// Null stays an empty optional, while text that is not a whole number in range, such as "12.5", is
// an error that quotes the value.
Result<std::optional<std::int64_t>> Row::optional_i64(std::string_view column) const {
    auto text = optional_text(column);
    if (!text) return common::fail(std::move(text).error());
    if (!*text) return std::optional<std::int64_t>();
    const auto v = parse_i64(**text);
    if (!v) return common::fail("Column " + std::string(column) + ": '" + **text + "' is not a 64-bit signed integer");
    return std::optional<std::int64_t>(*v);
}

Result<std::optional<std::uint64_t>> Row::optional_u64(std::string_view column) const {
    auto text = optional_text(column);
    if (!text) return common::fail(std::move(text).error());
    if (!*text) return std::optional<std::uint64_t>();
    const auto v = parse_u64(**text);
    if (!v) return common::fail("Column " + std::string(column) + ": '" + **text + "' is not a 64-bit unsigned integer");
    return std::optional<std::uint64_t>(*v);
}

Result<std::optional<Timestamp>> Row::optional_timestamp(std::string_view column) const {
    auto found = state_->find(column);
    if (!found) return common::fail(std::move(found).error());
    const ColumnBuffer& c = **found;
    if (c.timestamp == nullptr) return common::fail("Column " + std::string(column) + " is not a timestamp with time zone");
    if (c.indicator == OCI_IND_NULL) return std::optional<Timestamp>();
    // Wraps the cursor's own descriptor rather than a copy of the value. The next fetch writes
    // into the same descriptor, so convert the timestamp before calling next again and before the
    // cursor goes away.
    return std::optional<Timestamp>(Timestamp(state_->core.get(), c.timestamp));
}

Result<std::string> Row::text(std::string_view column) const { return required(optional_text(column), column); }
Result<std::int64_t> Row::i64(std::string_view column) const { return required(optional_i64(column), column); }
Result<std::uint64_t> Row::u64(std::string_view column) const { return required(optional_u64(column), column); }
Result<Timestamp> Row::timestamp(std::string_view column) const { return required(optional_timestamp(column), column); }

Cursor::Cursor(std::unique_ptr<CursorState> state) : state_(std::move(state)) {}
// Defaulted here and not inline, because unique_ptr needs the complete CursorState to destroy it.
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
Cursor::~Cursor() = default;

// Fetches one row into the shared column buffers, which makes the previous Row show the new
// values. An empty optional means there are no more rows.
asio::awaitable<Result<std::optional<Row>>> Cursor::next() {
    CursorState& s = *state_;
    SessionCore& core = *s.core;
    OCIStmt* stmt = s.stmt;
    OCIError* err = core.err;
    auto fetch = [stmt, err] { return OCIStmtFetch2(stmt, err, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT); };
    auto rc = co_await core.call(fetch);
    if (!rc) co_return common::fail(std::move(rc).error());
    if (*rc == OCI_NO_DATA) co_return std::optional<Row>();
    // Truncation arrives as success with info, so the return codes of the columns need checking
    // only in this case. Timestamps have no return code and keep 0.
    if (*rc == OCI_SUCCESS_WITH_INFO) {
        // A cut value is never read as if it were whole.
        for (const auto& c : s.columns) {
            if (c.indicator != OCI_IND_NULL && c.code == TRUNCATED_COLUMN_CODE)
                co_return common::fail("Column " + c.name + " is truncated");
        }
    }
    co_return std::optional<Row>(Row(state_.get()));
}

asio::awaitable<Result<Session>> Session::connect(std::shared_ptr<Environment> env, std::string connect_string,
                                                  std::string user, std::string password, OciOptions options) {
    auto core = std::make_shared<SessionCore>(env, options);
    auto ex = co_await asio::this_coro::executor;
    asio::execution_context& ctx = asio::query(ex, asio::execution::context);
    // Asks first whether the service exists, since use_service alone would create it.
    if (asio::has_service<common::runtime::BlockingPoolService>(ctx))
        core->pool = asio::use_service<common::runtime::BlockingPoolService>(ctx).pool();
    SessionCore* c = core.get();
    // Each handle is stored in the core as soon as it exists. A failure at a later step can
    // therefore simply return, and the core's destructor releases whatever was obtained up to
    // then.
    auto open = [c, &connect_string, &user, &password]() -> Result<void> {
        OCIEnv* envh = c->env->handle();
        void* handle = nullptr;
        sword rc = OCIHandleAlloc(envh, &handle, OCI_HTYPE_ERROR, 0, nullptr);
        if (failed(rc) || handle == nullptr) return common::fail(oci_error_text(envh, OCI_HTYPE_ENV, rc));
        c->err = static_cast<OCIError*>(handle);
        handle = nullptr;
        rc = OCIHandleAlloc(envh, &handle, OCI_HTYPE_AUTHINFO, 0, nullptr);
        if (failed(rc) || handle == nullptr) return common::fail(oci_error_text(envh, OCI_HTYPE_ENV, rc));
        c->auth = static_cast<OCIAuthInfo*>(handle);
        auto set_text = [c](std::string_view value, ub4 attribute) {
            return OCIAttrSet(c->auth, OCI_HTYPE_AUTHINFO, const_cast<char*>(value.data()),
                              static_cast<ub4>(value.size()), attribute, c->err);
        };
        // These go onto the authentication handle before OCISessionGet, which reads the
        // credentials from it.
        for (const auto& [value, attribute] : {std::pair<std::string_view, ub4>{kDriverName, OCI_ATTR_DRIVER_NAME},
                                               {user, OCI_ATTR_USERNAME},
                                               {password, OCI_ATTR_PASSWORD}}) {
            rc = set_text(value, attribute);
            if (failed(rc)) return common::fail(oci_error_text(c->err, OCI_HTYPE_ERROR, rc));
        }
        OCISvcCtx* svc = nullptr;
        rc = OCISessionGet(envh, c->err, &svc, c->auth, reinterpret_cast<OraText*>(connect_string.data()),
                           static_cast<ub4>(connect_string.size()), nullptr, 0, nullptr, nullptr, nullptr,
                           OCI_DEFAULT);
        // Stored before the status is checked, so that a context returned along with an error is
        // released as well.
        if (svc != nullptr) c->svc = svc;
        if (failed(rc) || svc == nullptr) return common::fail(oci_error_text(c->err, OCI_HTYPE_ERROR, rc));
        OCIServer* server = nullptr;
        rc = OCIAttrGet(svc, OCI_HTYPE_SVCCTX, &server, nullptr, OCI_ATTR_SERVER, c->err);
        if (failed(rc) || server == nullptr) return common::fail(oci_error_text(c->err, OCI_HTYPE_ERROR, rc));
        c->server = server;
        // Setting the attribute toggles the mode: read it back.
        rc = OCIAttrSet(server, OCI_HTYPE_SERVER, nullptr, 0, OCI_ATTR_NONBLOCKING_MODE, c->err);
        if (failed(rc)) return common::fail(oci_error_text(c->err, OCI_HTYPE_ERROR, rc));
        ub1 mode = 0;
        rc = OCIAttrGet(server, OCI_HTYPE_SERVER, &mode, nullptr, OCI_ATTR_NONBLOCKING_MODE, c->err);
        if (failed(rc)) return common::fail(oci_error_text(c->err, OCI_HTYPE_ERROR, rc));
        // Zero means the toggle switched the mode off. SessionCore::call depends on
        // OCI_STILL_EXECUTING, so a blocking session is refused.
        if (mode == 0) return common::fail("Cannot switch the Oracle session to non-blocking mode");
        c->nonblocking = true;
        return {};
    };
    std::optional<Result<void>> opened;
    // Failures are carried in variables instead of being returned at once, so that success, error
    // and exception all pass the overwriting of the password below.
    std::optional<std::string> thrown;
    try {
        auto r = co_await common::runtime::run_blocking(open);
        opened.emplace(std::move(r));
    } catch (const std::exception& e) {
        thrown = e.what();
    } catch (...) {
        thrown = "unknown failure";
    }
    password.assign(password.size(), '\0');
    if (thrown) co_return common::fail("blocking task " + *thrown);
    if (!*opened) co_return common::fail(std::move(*opened).error());
    co_return Session(std::move(core));
}

// The lambda hands OCI the same text pointer on every attempt, so the characters behind text must
// stay alive until the coroutine has finished.
asio::awaitable<Result<Statement>> Session::prepare(std::string_view text) {
    SessionCore& core = *core_;
    OCIStmt* stmt = nullptr;
    auto prepare = [&core, &stmt, text] {
        return OCIStmtPrepare2(core.svc, &stmt, core.err, reinterpret_cast<const OraText*>(text.data()),
                               static_cast<ub4>(text.size()), nullptr, 0, OCI_NTV_SYNTAX, OCI_DEFAULT);
    };
    auto rc = co_await core.call(prepare);
    if (!rc) {
        // The handle may have been filled in although the call is reported as failed, for example
        // when it completed after the break. It is queued so that it does not leak.
        if (stmt != nullptr) core.dropped.push_back(stmt);
        co_return common::fail(std::move(rc).error());
    }
    co_return Statement(core_, stmt);
}

asio::awaitable<Result<Cursor>> Session::query(Statement statement, std::vector<std::string> args) {
    auto cursor = co_await run(std::move(statement), std::move(args), std::nullopt);
    co_return cursor;
}

// The returned Row reads buffers owned by the cursor, so the cursor is placed in the caller's
// holder and must stay there as long as the row is used. A cursor already in holder is replaced,
// but only after the new query has run. Further rows are not looked at.
asio::awaitable<Result<std::optional<Row>>> Session::query_row(Statement statement, std::vector<std::string> args,
                                                               std::optional<Cursor>& holder) {
    auto cursor = co_await run(std::move(statement), std::move(args), ub4{1});
    if (!cursor) co_return common::fail(std::move(cursor).error());
    holder.emplace(std::move(*cursor));
    auto row = co_await holder->next();
    co_return row;
}

// Binds, executes, describes and defines, in that order. From the first line on the CursorState
// owns the statement, so every early return frees the descriptors and queues the statement through
// its destructor. Without a prefetch value OCI's default applies.
asio::awaitable<Result<Cursor>> Session::run(Statement statement, std::vector<std::string> args,
                                             std::optional<ub4> prefetch) {
    SessionCore& core = *core_;
    auto state = std::make_unique<CursorState>(core_, statement.stmt_);
    // Ownership has moved to the state; left in place, the handle would be queued for release
    // twice.
    statement.stmt_ = nullptr;
    OCIStmt* stmt = state->stmt;
    OCIError* err = core.err;
    auto oci_failure = [&core](sword rc) { return common::fail(oci_error_text(core.err, OCI_HTYPE_ERROR, rc)); };

    // Moved into place before binding. Short strings keep their characters inside the string
    // object, so growing or moving the vector's elements later would leave OCI with stale
    // addresses.
    state->args = std::move(args);
    for (std::size_t i = 0; i < state->args.size(); ++i) {
        OCIBind* bind = nullptr;
        std::string& value = state->args[i];
        // OCI counts positions from 1, so args[0] fills the first placeholder. All arguments go as
        // characters with an explicit length, and Oracle converts them where another type is
        // needed.
        const sword rc = OCIBindByPos2(stmt, &bind, err, static_cast<ub4>(i + 1), value.data(),
                                       static_cast<sb8>(value.size()), SQLT_CHR, nullptr, nullptr, nullptr, 0, nullptr,
                                       OCI_DEFAULT);
        if (failed(rc)) co_return oci_failure(rc);
    }
    if (prefetch) {
        ub4 rows = *prefetch;
        const sword rc = OCIAttrSet(stmt, OCI_HTYPE_STMT, &rows, 0, OCI_ATTR_PREFETCH_ROWS, err);
        if (failed(rc)) co_return oci_failure(rc);
    }
    auto svc = core.svc;
    // An iteration count of 0 is meant for queries: it executes without fetching into any buffer,
    // which is needed here as the columns are defined only afterwards.
    auto execute = [svc, stmt, err] { return OCIStmtExecute(svc, stmt, err, 0, 0, nullptr, nullptr, OCI_DEFAULT); };
    auto executed = co_await core.call(execute);
    if (!executed) co_return common::fail(std::move(executed).error());

    ub4 count = 0;
    if (const sword rc = OCIAttrGet(stmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_PARAM_COUNT, err); failed(rc))
        co_return oci_failure(rc);
    // Described first, then defined: the buffers never move once defined.
    state->columns.reserve(count);
    for (ub4 pos = 1; pos <= count; ++pos) {
        void* param = nullptr;
        if (const sword rc = OCIParamGet(stmt, OCI_HTYPE_STMT, err, &param, pos); failed(rc)) co_return oci_failure(rc);
        // Frees the parameter descriptor at the end of each round, including the early returns in
        // the middle of it.
        struct Freed {
            void* p;
            ~Freed() { OCIDescriptorFree(p, OCI_DTYPE_PARAM); }
        } freed{param};
        ColumnBuffer column;
        const OraText* name = nullptr;
        ub4 name_length = 0;
        ub2 size = 0;
        ub2 char_size = 0;
        ub1 char_used = 0;
        sword rc = OCIAttrGet(param, OCI_DTYPE_PARAM, &column.type, nullptr, OCI_ATTR_DATA_TYPE, err);
        if (!failed(rc)) rc = OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &name_length, OCI_ATTR_NAME, err);
        if (!failed(rc)) rc = OCIAttrGet(param, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, err);
        if (!failed(rc)) rc = OCIAttrGet(param, OCI_DTYPE_PARAM, &char_used, nullptr, OCI_ATTR_CHAR_USED, err);
        // The length in characters is read only for columns described in characters; for the
        // others the byte size is used.
        if (!failed(rc) && char_used != 0)
            rc = OCIAttrGet(param, OCI_DTYPE_PARAM, &char_size, nullptr, OCI_ATTR_CHAR_SIZE, err);
        if (failed(rc)) co_return oci_failure(rc);
        if (name != nullptr) column.name.assign(reinterpret_cast<const char*>(name), name_length);
        if (column.type == SQLT_TIMESTAMP_TZ) {
            void* ts = nullptr;
            if (const sword r = OCIDescriptorAlloc(core.env->handle(), &ts, OCI_DTYPE_TIMESTAMP_TZ, 0, nullptr);
                failed(r) || ts == nullptr)
                co_return common::fail(oci_error_text(core.env->handle(), OCI_HTYPE_ENV, r));
            // Not yet owned by the state, so nothing between here and the push_back below may
            // return early, or the descriptor would leak.
            column.timestamp = static_cast<OCIDateTime*>(ts);
        } else if (column.type == SQLT_NUM) {
            // NUMBER as text: sign, 40 digits, point and exponent fit.
            column.data.resize(64);
        } else {
            // Text in UTF-8 takes up to 4 bytes per described character.
            const std::size_t units = char_used != 0 ? char_size : size;
            // A column of 20 characters gets 80 bytes, and so does one of 20 bytes, which leaves
            // room for conversion to UTF-8. A described size of 0 still gets 4 bytes, so the
            // buffer is never empty.
            column.data.resize(std::max<std::size_t>(units, 1) * 4);
        }
        state->columns.push_back(std::move(column));
    }
    for (ub4 pos = 1; pos <= count; ++pos) {
        ColumnBuffer& c = state->columns[pos - 1];
        OCIDefine* define = nullptr;
        sword rc = OCI_SUCCESS;
        if (c.timestamp != nullptr) {
            // OCI takes the address of the descriptor pointer, not the descriptor itself, so this
            // field too must stay where it is in the vector.
            rc = OCIDefineByPos2(stmt, &define, err, pos, &c.timestamp, sizeof(OCIDateTime*), SQLT_TIMESTAMP_TZ,
                                 &c.indicator, nullptr, nullptr, OCI_DEFAULT);
        } else {
            // The return code is requested along with indicator and length, because next relies on
            // it to recognise a cut value.
            rc = OCIDefineByPos2(stmt, &define, err, pos, c.data.data(), static_cast<sb8>(c.data.size()), SQLT_CHR,
                                 &c.indicator, &c.length, &c.code, OCI_DEFAULT);
        }
        if (failed(rc)) co_return oci_failure(rc);
    }
    co_return Cursor(std::move(state));
}

}  // namespace qnlscnr::scanner::database::oracle
