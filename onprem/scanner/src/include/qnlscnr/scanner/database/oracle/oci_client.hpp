#pragma once
// An asynchronous client over the Oracle Call Interface, Oracle build only.
//
//   auto env = Environment::create();                          // one per scan
//   auto session = co_await Session::connect(*env, "//h:1521/S", user, password);
//   auto stmt = co_await session->prepare("SELECT ...");
//   auto cursor = co_await session->query(std::move(*stmt), {"USERS"});
//   while (auto row = co_await cursor->next()) { ... row->text("NAME") ... }
//
// The session opens on the blocking pool and then runs in non-blocking mode:
// a call still executing is repeated after a timer back-off, so waiting holds
// no thread; one past its time limit is broken off. Everything made from an
// environment keeps it alive. Statements dropped are released before the
// session's next call (never while one is still executing); the session is
// rolled back and released on the blocking pool once nothing uses it, and
// the scan does not wait for that.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/utils/result.hpp"
#include "qnlscnr/scanner/database/oracle/oci.hpp"

namespace qnlscnr::scanner::database::oracle {

// Set on the authentication information: who is calling.
inline constexpr std::string_view kDriverName = "qnlscnr-oci : 1";

struct OciOptions {
    // A database call still executing after this long is broken off.
    std::chrono::milliseconds call_limit = std::chrono::seconds(300);
};

// The text of the error behind a failed call on `handle` (an error handle, or
// an environment with `type` OCI_HTYPE_ENV): the message when it begins with
// "ORA-", else "ORA-" + the code in at least five digits + ": " + message;
// trailing line breaks removed.
std::string oci_error_text(void* handle, oci::ub4 type, oci::sword status);

// Optional sign and decimal digits, within the range; nullopt otherwise.
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);

class Environment {
public:
    // Threaded, with UTF-8 client character sets; "Cannot create OCI environment".
    static common::Result<std::shared_ptr<Environment>> create();
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    oci::OCIEnv* handle() const { return env_; }

private:
    explicit Environment(oci::OCIEnv* env) : env_(env) {}
    oci::OCIEnv* env_;
};

namespace detail {
struct SessionCore;
struct CursorState;
}  // namespace detail

class Statement {
public:
    Statement(Statement&& other) noexcept
        : core_(std::move(other.core_)), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept {
        std::swap(core_, other.core_);
        std::swap(stmt_, other.stmt_);
        return *this;
    }
    ~Statement();

private:
    friend class Session;
    Statement(std::shared_ptr<detail::SessionCore> core, oci::OCIStmt* stmt) : core_(std::move(core)), stmt_(stmt) {}
    std::shared_ptr<detail::SessionCore> core_;
    oci::OCIStmt* stmt_ = nullptr;
};

// A TIMESTAMP WITH TIME ZONE value of the current row.
class Timestamp {
public:
    // OCIDateTimeToText with an Oracle date-time format.
    common::Result<std::string> to_text(std::string_view format, oci::ub1 fraction_digits) const;

private:
    friend class Row;
    Timestamp(detail::SessionCore* core, oci::OCIDateTime* value) : core_(core), value_(value) {}
    detail::SessionCore* core_;
    oci::OCIDateTime* value_;
};

// The current row of a cursor, read by column name; valid until the next fetch.
class Row {
public:
    // Required reads fail with "Column <NAME> is null" on NULL.
    common::Result<std::string> text(std::string_view column) const;
    common::Result<std::int64_t> i64(std::string_view column) const;
    common::Result<std::uint64_t> u64(std::string_view column) const;
    common::Result<Timestamp> timestamp(std::string_view column) const;
    // NULL is absent.
    common::Result<std::optional<std::string>> optional_text(std::string_view column) const;
    common::Result<std::optional<std::int64_t>> optional_i64(std::string_view column) const;
    common::Result<std::optional<std::uint64_t>> optional_u64(std::string_view column) const;
    common::Result<std::optional<Timestamp>> optional_timestamp(std::string_view column) const;

private:
    friend class Cursor;
    explicit Row(const detail::CursorState* state) : state_(state) {}
    const detail::CursorState* state_;
};

class Cursor {
public:
    Cursor(Cursor&&) noexcept;
    Cursor& operator=(Cursor&&) noexcept;
    ~Cursor();
    // The next row, nullopt once there is none.
    boost::asio::awaitable<common::Result<std::optional<Row>>> next();

private:
    friend class Session;
    explicit Cursor(std::unique_ptr<detail::CursorState> state);
    std::unique_ptr<detail::CursorState> state_;
};

class Session {
public:
    // Opens the session on the blocking pool, then switches it to
    // non-blocking mode (refused when the mode does not take).
    static boost::asio::awaitable<common::Result<Session>> connect(std::shared_ptr<Environment> env,
                                                                   std::string connect_string, std::string user,
                                                                   std::string password, OciOptions options = {});

    boost::asio::awaitable<common::Result<Statement>> prepare(std::string_view text);
    // Binds `args` by position as text, executes, describes and defines.
    boost::asio::awaitable<common::Result<Cursor>> query(Statement statement, std::vector<std::string> args);
    // The same with a prefetch of one row: the first row, or nullopt. The
    // cursor stays with `holder` so that the row can be read.
    boost::asio::awaitable<common::Result<std::optional<Row>>> query_row(Statement statement,
                                                                         std::vector<std::string> args,
                                                                         std::optional<Cursor>& holder);

private:
    explicit Session(std::shared_ptr<detail::SessionCore> core) : core_(std::move(core)) {}
    boost::asio::awaitable<common::Result<Cursor>> run(Statement statement, std::vector<std::string> args,
                                                       std::optional<oci::ub4> prefetch);
    std::shared_ptr<detail::SessionCore> core_;
};

}  // namespace qnlscnr::scanner::database::oracle
