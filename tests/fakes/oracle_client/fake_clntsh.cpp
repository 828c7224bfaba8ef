// Stand-in for the Oracle client library: the same soname and the functions the
// Oracle build links, driven by a fixture (see control.hpp). It implements what
// the scanner's layer uses and no more, and it is strict where the interface's
// documentation leaves a behaviour open: a broken contract (a double free, a
// wrong handle type, a use after release, an environment freed while its
// children live, a second call while one is still executing) aborts.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_oracle_client/control.hpp"
#include "qnlscnr/scanner/database/oracle/oci.hpp"

// Keeps the entry points visible to the dynamic linker even if the build hides symbols by default.
#define FAKE_EXPORT __attribute__((visibility("default")))

namespace {

using namespace qnlscnr::scanner::database::oracle::oci;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Ends the process instead of returning an error, so a caller cannot handle a broken contract and
// carry on. Because it is noreturn, functions such as OCIAttrGet may end in it without a return
// statement.
[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "fake libclntsh: broken contract: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The run-time tag that need() compares before its static_cast. An object built with the wrong
// kind would be cast to the wrong type.
enum class Kind { env, error, authinfo, session, server, statement, bind, define, param, timestamp };

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::env: return "environment";
        case Kind::error: return "error";
        case Kind::authinfo: return "authinfo";
        case Kind::session: return "session";
        case Kind::server: return "server";
        case Kind::statement: return "statement";
        case Kind::bind: return "bind";
        case Kind::define: return "define";
        case Kind::param: return "parameter descriptor";
        case Kind::timestamp: return "timestamp descriptor";
    }
    // Reached only for a value outside the enum, since the switch names every kind.
    return "?";
}

struct Env;

// Every handle and descriptor begins with this; freed objects stay allocated
// (in the graveyard) so that a use after release is recognised, never a reuse.
struct Object {
    explicit Object(Kind k, Env* e) : kind(k), env(e) {}
    // The graveyard holds derived objects as unique_ptr<Object>, which requires a virtual
    // destructor.
    virtual ~Object() = default;
    Kind kind;
    // The environment the object counts against as a child; null only for an environment itself.
    Env* env;
    bool alive = true;
};

struct Env : Object {
    Env() : Object(Kind::env, nullptr) {}
    // Raised by adopt() and lowered by bury(). Servers, bind slots and define slots pass through
    // neither, so they are not counted here.
    int children = 0;
};

struct ErrorHandle : Object {
    using Object::Object;
    // The last failure stored by fail() or by a truncated fetch. A later successful call does not
    // clear it, and OCIErrorGet reads it without consuming it.
    std::optional<std::pair<sb4, std::string>> error;
};

struct AuthInfo : Object {
    using Object::Object;
    // Copies of what OCIAttrSet received. An attribute that was never set stays empty and is
    // compared as an empty string at login.
    std::string user, password, driver;
};

// A column value: NULL, text, or a timestamp (fields or a raw text).
struct Value {
    // Kept apart from the text, so an empty string with null == false is a different value from
    // NULL.
    bool null = true;
    std::string text;
};

struct Column {
    std::string name;
    ub2 type = SQLT_CHR;
    // Counted in characters when char_semantics is set, otherwise in bytes; OCIAttrGet does the
    // conversion.
    ub2 size = 0;
    bool char_semantics = false;
};

struct Failure {
    // The step that fails: "prepare", "execute" or "fetch". A login error does not consult it.
    std::string at;
    // Used by fetch only: the number of rows delivered before the failure. With 2, two fetches
    // succeed and the third fails.
    std::size_t after = 0;
    sb4 code = 0;
    std::string message;
};

struct Pending {
    enum class How { none, times, ms, until_break } how = How::none;
    // A number of OCI_STILL_EXECUTING answers for times, a duration in milliseconds for ms, and
    // unused for the other two.
    long n = 0;
};

struct StatementScript {
    std::string text;
    // When unset, the script matches whatever is bound. When set, it matches only if the bound
    // texts are equal in number, order and content.
    std::optional<std::vector<std::string>> binds;
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
    std::optional<Failure> failure;
    Pending pending;
};

struct DatabaseScript {
    // An unset name or password accepts whatever the caller sends.
    std::optional<std::string> user, password;
    std::optional<Failure> login_error;
    std::optional<std::string> session_throws;
    bool nonblocking_refused = false;
    std::vector<StatementScript> statements;
    // Positions rather than pointers, because the vector reallocates while it is being filled. One
    // text may have several scripts that differ in their binds, kept in fixture order.
    std::unordered_map<std::string, std::vector<std::size_t>> by_text;  // positions in `statements`
};

struct Session;

struct Server : Object {
    // A server has no life of its own: it is a member of its session and exists so that the server
    // handle can lead back to that session.
    Server(Env* e, Session* s) : Object(Kind::server, e), session(s) {}
    Session* session;
};

struct Statement;

struct Session : Object {
    Session(Env* e, const DatabaseScript* d, std::string c)
        : Object(Kind::session, e), db(d), connect(std::move(c)), server(e, this) {}
    // Points into State::databases, so a session has to be released before another fixture is
    // loaded.
    const DatabaseScript* db;
    std::string connect;
    Server server;
    bool nonblocking = false;
    // Set by OCIBreak and cleared only by OCIReset. While it is set, each execute or fetch that
    // gets as far as still_executing() answers ORA-01013.
    bool broken = false;
    // Statements prepared and not yet released; it must be 0 before the session may be released.
    int statements = 0;
    // The call still executing: which statement and which operation.
    Statement* pending_stmt = nullptr;
    // Either "execute" or "fetch". Together with pending_stmt it identifies the one call that may
    // be repeated.
    std::string pending_op;
    Clock::time_point pending_since;
    // How many times the current call has already been answered with OCI_STILL_EXECUTING.
    long pending_count = 0;
};

struct BindSlot : Object {
    BindSlot(Env* e) : Object(Kind::bind, e) {}
    ub4 position = 0;
    // The caller's address, not a copy. It is read at execute, so the buffer must still be valid
    // then and may change between bind and execute.
    const void* value = nullptr;
    sb8 size = 0;
    ub2 type = 0;
    // If given, the length it points to at execute time replaces size.
    const ub4* alen = nullptr;
};

struct DefineSlot : Object {
    DefineSlot(Env* e) : Object(Kind::define, e) {}
    // The caller's buffers, written on each fetch, so they must stay valid as long as rows are
    // fetched.
    void* value = nullptr;
    sb8 size = 0;
    ub2 type = 0;
    sb2* ind = nullptr;
    ub4* rlen = nullptr;
    ub2* rcode = nullptr;
};

struct Statement : Object {
    Statement(Env* e, Session* s, std::string t) : Object(Kind::statement, e), session(s), text(std::move(t)) {}
    Session* session;
    std::string text;
    // Ordered by position, which OCIStmtExecute relies on to collect the values in order and to
    // notice a gap. The statement owns its slots.
    std::map<ub4, std::unique_ptr<BindSlot>> binds;
    std::map<ub4, std::unique_ptr<DefineSlot>> defines;
    // Null until an execute succeeds, so it may be followed only after checking executed.
    const StatementScript* script = nullptr;
    bool executed = false;
    // Index of the row the next fetch delivers; a successful execute sets it back to 0.
    std::size_t next_row = 0;
};

struct Param : Object {
    Param(Env* e, Column c) : Object(Kind::param, e), column(std::move(c)) {}
    // A copy, so the descriptor does not depend on the statement it came from. The name pointer
    // that OCIAttrGet hands out refers to this copy.
    Column column;
};

struct Timestamp : Object {
    using Object::Object;
    // Filled by OCIStmtFetch2 and turned into text by OCIDateTimeToText.
    Value value;
};

struct State {
    // Guards everything below and all objects reachable from it. The helper functions do not lock;
    // the exported functions do so before calling them.
    std::mutex mu;
    std::condition_variable woken;  // a break or a reset happened
    bool loaded = false;
    bool environment_error = false;
    // Applies to scripts without a "pending" entry and to statements the fixture does not know.
    Pending default_pending;
    std::map<std::string, DatabaseScript> databases;
    // The addresses that are valid as handles right now, including the servers, bind slots and
    // define slots that are registered by hand.
    std::unordered_map<const void*, Object*> live;
    // Owns objects from their creation on, not only after release. Nothing is removed, so the
    // address of a released object is not given to a new one.
    std::vector<std::unique_ptr<Object>> graveyard;
    std::map<std::string, int> live_count;
    // Records and counters.
    Json environments = Json::array(), connects = Json::array(), statements = Json::array(),
         prepared = Json::array(), unknown = Json::array(), binds = Json::array(), defines = Json::array(),
         prefetch = Json::array(), mode_changes = Json::array();
    long rollbacks = 0, still_executing = 0, breaks = 0, resets = 0, sessions_opened = 0, environments_made = 0;
};

State& state() {
    static State* s = new State;  // never destroyed: the unload report runs late
    return *s;
}

// The report's name for a kind. Parameter and timestamp descriptors share one counter, and an
// empty result means the kind is not counted (server, bind, define).
std::string live_key(Kind k) {
    switch (k) {
        case Kind::env: return "env";
        case Kind::error: return "error";
        case Kind::authinfo: return "authinfo";
        case Kind::session: return "session";
        case Kind::statement: return "statement";
        case Kind::param:
        case Kind::timestamp: return "descriptor";
        default: return "";
    }
}

// Takes ownership of a new object, makes it known as a live handle and counts it against its
// environment. The raw pointer it returns is what the caller receives as an opaque handle. bury()
// undoes the registration.
template <class T>
T* adopt(std::unique_ptr<T> object) {
    auto& s = state();
    T* raw = object.get();
    s.live[raw] = raw;
    const std::string key = live_key(raw->kind);
    if (!key.empty()) ++s.live_count[key];
    if (raw->env != nullptr) ++raw->env->children;
    s.graveyard.push_back(std::move(object));
    return raw;
}

// Releases an object without freeing its memory: it only leaves the live table and the counters. A
// second release therefore fails its lookup in need() instead of touching freed memory.
void bury(Object* o) {
    auto& s = state();
    o->alive = false;
    s.live.erase(o);
    const std::string key = live_key(o->kind);
    if (!key.empty()) --s.live_count[key];
    if (o->env != nullptr) --o->env->children;
}

// The object behind a pointer the caller passed, of the kind the call needs.
template <class T>
T* need(const void* p, Kind kind, const char* call) {
    // Null is passed through for calls where the handle is optional, such as most error handles.
    // Callers that cannot do without the object use must().
    if (p == nullptr) return nullptr;
    auto& s = state();
    const auto it = s.live.find(p);
    // The lookup uses only the address and does not dereference the caller's pointer, so a stale
    // or made-up pointer is reported rather than followed.
    if (it == s.live.end()) broken(std::string(call) + ": a released or unknown " + kind_name(kind) + " handle");
    // This comparison is what makes the static_cast below valid.
    if (it->second->kind != kind)
        broken(std::string(call) + ": a " + kind_name(it->second->kind) + " handle where a " + kind_name(kind) +
               " handle belongs");
    return static_cast<T*>(it->second);
}

// Like need(), but null is a broken contract too, so the result can be dereferenced without a
// check.
template <class T>
T* must(const void* p, Kind kind, const char* call) {
    T* o = need<T>(p, kind, call);
    if (o == nullptr) broken(std::string(call) + ": a null " + kind_name(kind) + " handle");
    return o;
}

// Replaces any earlier error on the handle and returns the code to answer with. Without an error
// handle the message is lost, but the call still fails.
sword fail(ErrorHandle* err, sb4 code, std::string message) {
    if (err != nullptr) err->error = std::make_pair(code, std::move(message));
    return OCI_ERROR;
}

sword fail(ErrorHandle* err, const Failure& f) { return fail(err, f.code, f.message); }

Failure parse_failure(const Json& j) {
    Failure f;
    // Missing keys fall back to defaults. An empty step name matches none of the checks, so a
    // statement failure without "at" never fires.
    f.at = j.value("at", "");
    f.after = j.value("after", std::size_t{0});
    f.code = j.value("code", 0);
    f.message = j.value("message", "");
    return f;
}

Pending parse_pending(const Json& j) {
    Pending p;
    // The first key present wins, in the order times, ms, until_break. An empty object gives none,
    // so a statement can switch off the fixture's default with "pending": {}.
    if (j.contains("times")) {
        p.how = Pending::How::times;
        p.n = j["times"].get<long>();
    } else if (j.contains("ms")) {
        p.how = Pending::How::ms;
        p.n = j["ms"].get<long>();
    } else if (j.value("until_break", false)) {
        p.how = Pending::How::until_break;
    }
    return p;
}

// NUMBER as the library writes it: no exponent for ordinary values, no
// leading zero before the point.
std::string render_number(const Json& v) {
    // Integers skip the double conversion below, so long ones keep all their digits.
    if (v.is_number_integer()) return v.dump();
    char buf[64];
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3 and then becomes
    // ".3".
    std::snprintf(buf, sizeof buf, "%.15g", v.get<double>());
    std::string t = buf;
    // 0.5 becomes ".5" here and -0.25 becomes "-.25" on the next line. A value such as 10.5
    // matches neither prefix and is left alone.
    if (t.rfind("0.", 0) == 0) t.erase(0, 1);
    if (t.rfind("-0.", 0) == 0) t.erase(1, 1);
    return t;
}

ub2 column_type(const std::string& name) {
    if (name == "VARCHAR2") return SQLT_CHR;
    if (name == "NUMBER") return SQLT_NUM;
    if (name == "TIMESTAMP WITH TIME ZONE") return SQLT_TIMESTAMP_TZ;
    // Caught by whoever loads the fixture: qnl_fake_oci_load returns -1, ensure_loaded aborts.
    throw std::runtime_error("unknown column type " + name);
}

void load_fixture(const Json& j) {
    auto& s = state();
    s.environment_error = j.value("environment_error", false);
    // Must be read before the databases, because each statement without a "pending" entry copies
    // it while being parsed.
    s.default_pending = j.contains("defaults") && j["defaults"].contains("pending")
                            ? parse_pending(j["defaults"]["pending"])
                            : Pending{};
    s.databases.clear();
    if (j.contains("databases")) {
        for (const auto& [connect, d] : j["databases"].items()) {
            DatabaseScript db;
            if (d.contains("user")) db.user = d["user"].get<std::string>();
            if (d.contains("password")) db.password = d["password"].get<std::string>();
            if (d.contains("login_error")) db.login_error = parse_failure(d["login_error"]);
            if (d.contains("session_throws")) db.session_throws = d["session_throws"].get<std::string>();
            db.nonblocking_refused = d.value("nonblocking_refused", false);
            for (const auto& st : d.value("statements", Json::array())) {
                StatementScript script;
                script.text = st.at("text").get<std::string>();
                if (st.contains("binds")) script.binds = st["binds"].get<std::vector<std::string>>();
                for (const auto& c : st.value("columns", Json::array())) {
                    Column col;
                    col.name = c.at("name").get<std::string>();
                    col.type = column_type(c.value("type", "VARCHAR2"));
                    // Only text columns take their size from the fixture; the other two types have
                    // fixed sizes.
                    col.size = col.type == SQLT_CHR ? c.value("size", ub2{128}) : col.type == SQLT_NUM ? 22 : 13;
                    col.char_semantics = c.value("char", false);
                    script.columns.push_back(std::move(col));
                }
                for (const auto& r : st.value("rows", Json::array())) {
                    std::vector<Value> row;
                    for (std::size_t i = 0; i < r.size(); ++i) {
                        Value v;
                        if (r[i].is_object()) {
                            // {"hex": "ff41"}: bytes that JSON text cannot carry.
                            const std::string hex = r[i].at("hex").get<std::string>();
                            v.null = false;
                            // Two digits make one byte: "ff41" gives 255 and then 65, two bytes in
                            // all. The k + 1 bound leaves out a single digit at the end.
                            for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
                                v.text.push_back(static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
                        } else if (!r[i].is_null()) {
                            v.null = false;
                            // Strings are taken as they are, so a fixture can spell a number or a
                            // timestamp exactly. Other values go through render_number().
                            v.text = r[i].is_string() ? r[i].get<std::string>() : render_number(r[i]);
                        }
                        row.push_back(std::move(v));
                    }
                    // A fetch uses one position to index both the row and the columns, so the two
                    // must have the same length.
                    if (row.size() != script.columns.size())
                        throw std::runtime_error("a row of \"" + script.text + "\" has the wrong number of values");
                    script.rows.push_back(std::move(row));
                }
                if (st.contains("error")) script.failure = parse_failure(st["error"]);
                script.pending = st.contains("pending") ? parse_pending(st["pending"]) : s.default_pending;
                // The size before the push is the index this script is about to get. The text has
                // to be used here too, because the next line moves the script away.
                db.by_text[script.text].push_back(db.statements.size());
                db.statements.push_back(std::move(script));
            }
            s.databases[connect] = std::move(db);
        }
    }
    // Keeps ensure_loaded() from replacing this fixture with the one named in the environment.
    s.loaded = true;
    // Records and counters start again with each fixture, but live objects and their counts are
    // kept: a handle opened before the load still shows in the report. If parsing throws, this
    // point is not reached and the old records stay.
    for (Json* a : {&s.environments, &s.connects, &s.statements, &s.prepared, &s.unknown, &s.binds, &s.defines,
                    &s.prefetch, &s.mode_changes})
        *a = Json::array();
    s.rollbacks = s.still_executing = s.breaks = s.resets = s.sessions_opened = s.environments_made = 0;
}

// Processes name their fixture in the environment; read on first use.
void ensure_loaded() {
    auto& s = state();
    if (s.loaded) return;
    // Set before the attempt, so the variable is consulted once. Without it the fake runs with no
    // databases, and each login answers ORA-12154.
    s.loaded = true;
    const char* path = std::getenv("QNL_FAKE_OCI_FIXTURE");
    if (path == nullptr) return;
    std::ifstream in(path);
    if (!in) broken(std::string("cannot read the fixture ") + path);
    try {
        load_fixture(Json::parse(in));
    } catch (const std::exception& e) {
        broken(std::string("fixture ") + path + ": " + e.what());
    }
}

Json report_json() {
    auto& s = state();
    Json live = Json::object();
    // Indexing the map creates missing counters as 0, so each of these keys appears in the report
    // even if no such handle was ever made.
    for (const char* k : {"env", "error", "authinfo", "session", "statement", "descriptor"}) live[k] = s.live_count[k];
    return Json{{"live", live},
                {"counts",
                 {{"rollbacks", s.rollbacks},
                  {"still_executing", s.still_executing},
                  {"breaks", s.breaks},
                  {"resets", s.resets},
                  {"sessions", s.sessions_opened},
                  {"environments", s.environments_made}}},
                {"environments", s.environments},
                {"connects", s.connects},
                {"statements", s.statements},
                {"prepared", s.prepared},
                {"unknown", s.unknown},
                {"binds", s.binds},
                {"defines", s.defines},
                {"prefetch", s.prefetch},
                {"mode_changes", s.mode_changes}};
}

// Whole or not at all: written aside, then renamed over the report.
void write_report_file(const std::string& text) {
    const char* path = std::getenv("QNL_FAKE_OCI_REPORT");
    if (path == nullptr) return;
    // In the same directory as the report, so the rename stays within one file system and replaces
    // the old file in one step.
    const std::string aside = std::string(path) + ".tmp";
    {
        // The enclosing block closes and flushes the stream before the rename; otherwise the
        // report could appear before its contents are written.
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << text << '\n';
    }
    std::rename(aside.c_str(), path);
}

// Runs when the library is unloaded or the process exits normally, so handles that were never
// released show up in the "live" counts.
__attribute__((destructor)) void write_unload_report() {
    if (std::getenv("QNL_FAKE_OCI_REPORT") == nullptr) return;
    std::string text;
    {
        // The lock covers building the text only; the file is written after it is given up.
        std::lock_guard lock(state().mu);
        text = report_json().dump();
    }
    write_report_file(text);
}

// The interface passes texts with a length and no terminator. Null counts as an empty text
// whatever the length.
std::string text_of(const void* p, ub4 n) { return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), n); }

// A call that may still be executing in non-blocking mode. Returns a code to
// answer with, or nullopt when the operation goes ahead now.
std::optional<sword> still_executing(std::unique_lock<std::mutex>& lock, Session& s, Statement* stmt,
                                     const std::string& op, const Pending& p, ErrorHandle* err) {
    // Shared by execute and fetch. The caller must hold the lock, and returns the code at once if
    // there is one. In non-blocking mode the application repeats the same call until it gets a
    // different answer, and the pending fields of the session carry the state from one attempt to
    // the next.
    auto& st = state();
    // While a call is unfinished, only that same operation on that same statement may come in.
    if (s.pending_stmt != nullptr && (s.pending_stmt != stmt || s.pending_op != op))
        broken("a " + op + " while a " + s.pending_op + " is still executing on the same session");
    // Tested before the script's delay, so a break ends a pending call at its next attempt however
    // much of the delay is left. Forgetting the pending call lets the statement be released
    // afterwards.
    if (s.broken) {
        s.pending_stmt = nullptr;
        return fail(err, 1013, "ORA-01013: user requested cancel of current operation");
    }
    if (p.how == Pending::How::none) return std::nullopt;
    // "times" has no effect in this mode, because a blocking call gives no intermediate answers.
    if (!s.nonblocking) {
        // Blocking mode: the call itself takes the time.
        if (p.how == Pending::How::ms) {
            const auto until = Clock::now() + std::chrono::milliseconds(p.n);
            // Waiting gives up the lock, which is how OCIBreak can get in from another thread. The
            // wait ends early once the session is broken.
            st.woken.wait_until(lock, until, [&] { return s.broken; });
        } else if (p.how == Pending::How::until_break) {
            // Bounded, so a test whose break never comes does not hang forever: after 60 seconds
            // the operation goes ahead as if nothing had been pending.
            st.woken.wait_for(lock, std::chrono::seconds(60), [&] { return s.broken; });
        }
        if (s.broken) return fail(err, 1013, "ORA-01013: user requested cancel of current operation");
        return std::nullopt;
    }
    // First attempt of this call: note who is pending and start the clock and the count. Repeated
    // attempts skip this, otherwise the delay would never run out.
    if (s.pending_stmt == nullptr) {
        s.pending_stmt = stmt;
        s.pending_op = op;
        s.pending_since = Clock::now();
        s.pending_count = 0;
    }
    bool still = false;
    switch (p.how) {
        // With n = 2 the count is 0 and then 1 on the first two attempts, which are told to try
        // again; on the third it is 2 and the call goes ahead. With n = 0 the first attempt
        // already does.
        case Pending::How::times: still = s.pending_count < p.n; break;
        // Measured from the first attempt, not from the previous one, so polling often does not
        // lengthen the delay.
        case Pending::How::ms: still = Clock::now() - s.pending_since < std::chrono::milliseconds(p.n); break;
        case Pending::How::until_break: still = true; break;
        case Pending::How::none: break;
    }
    if (still) {
        ++s.pending_count;
        ++st.still_executing;
        return OCI_STILL_EXECUTING;
    }
    // The delay is over; clearing this lets the next operation on the session start its own.
    s.pending_stmt = nullptr;
    return std::nullopt;
}

bool has_timestamp_fields(const std::string& t) {
    // "YYYY-MM-DD HH:MM:SS.ffffff +HH:MM"
    if (t.size() != 33) return false;
    // 'd' stands for a digit and 's' for a sign; any other character must match itself. Only the
    // form is checked, so a month of 99 would pass.
    static const char* shape = "dddd-dd-dd dd:dd:dd.dddddd sdd:dd";
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = shape[i];
        if (c == 'd' && !(t[i] >= '0' && t[i] <= '9')) return false;
        if (c == 's' && t[i] != '+' && t[i] != '-') return false;
        if (c != 'd' && c != 's' && t[i] != c) return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Replaces the fixture from inside the process. Returns 0 on success and -1 for a fixture that
// cannot be read, with the reason on stderr; parsing errors do not leave this function as
// exceptions.
FAKE_EXPORT int qnl_fake_oci_load(const char* fixture_json) {
    std::lock_guard lock(state().mu);
    try {
        load_fixture(Json::parse(fixture_json));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake libclntsh: fixture refused: %s\n", e.what());
        return -1;
    }
}

FAKE_EXPORT char* qnl_fake_oci_report() {
    std::lock_guard lock(state().mu);
    const std::string text = report_json().dump();
    // Allocated with malloc because the text crosses a C interface: the caller owns it and
    // releases it with free(). The extra byte holds the terminator.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // extern "C"

namespace qnlscnr::scanner::database::oracle::oci {

extern "C" {

FAKE_EXPORT sword OCIEnvNlsCreate(OCIEnv** envp, ub4 mode, void*, void* (*)(void*, std::size_t),
                                  void* (*)(void*, void*, std::size_t), void (*)(void*, void*), std::size_t,
                                  void** usrmempp, ub2 charset, ub2 ncharset) {
    std::lock_guard lock(state().mu);
    // Creating an environment is the only call that triggers this, since the other calls need a
    // handle that descends from one.
    ensure_loaded();
    auto& s = state();
    // No user memory is provided; the size and the allocator callbacks are ignored.
    if (usrmempp != nullptr) *usrmempp = nullptr;
    if (envp == nullptr) broken("OCIEnvNlsCreate: no place for the environment");
    // Recorded before the scripted error, so "environments" also lists failed attempts while the
    // counter below counts successes only.
    s.environments.push_back({{"mode", mode}, {"charset", charset}, {"ncharset", ncharset}});
    if (s.environment_error) {
        *envp = nullptr;
        return OCI_ERROR;
    }
    ++s.environments_made;
    *envp = reinterpret_cast<OCIEnv*>(adopt(std::make_unique<Env>()));
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, std::size_t, void**) {
    std::lock_guard lock(state().mu);
    Env* env = must<Env>(parenth, Kind::env, "OCIHandleAlloc");
    if (hndlpp == nullptr) broken("OCIHandleAlloc: no place for the handle");
    // Only these two kinds are allocated this way. Sessions and statements come from OCISessionGet
    // and OCIStmtPrepare2, which also tie them to their parent.
    switch (type) {
        case OCI_HTYPE_ERROR: *hndlpp = adopt(std::make_unique<ErrorHandle>(Kind::error, env)); return OCI_SUCCESS;
        case OCI_HTYPE_AUTHINFO: *hndlpp = adopt(std::make_unique<AuthInfo>(Kind::authinfo, env)); return OCI_SUCCESS;
        default: *hndlpp = nullptr; return OCI_INVALID_HANDLE;
    }
}

FAKE_EXPORT sword OCIHandleFree(void* hndlp, ub4 type) {
    std::lock_guard lock(state().mu);
    switch (type) {
        case OCI_HTYPE_ENV: {
            Env* env = must<Env>(hndlp, Kind::env, "OCIHandleFree");
            // Everything adopted under the environment must be released first: error and authinfo
            // handles, sessions, statements and descriptors.
            if (env->children != 0)
                broken("OCIHandleFree: environment freed with " + std::to_string(env->children) + " live children");
            // Before the report is written, so that the report no longer counts this environment
            // as live.
            bury(env);
            // Also now: a process ended by a signal never unloads the library.
            // Built only when asked for: the report grows with every statement.
            if (std::getenv("QNL_FAKE_OCI_REPORT") != nullptr) write_report_file(report_json().dump());
            return OCI_SUCCESS;
        }
        case OCI_HTYPE_ERROR: bury(must<ErrorHandle>(hndlp, Kind::error, "OCIHandleFree")); return OCI_SUCCESS;
        case OCI_HTYPE_AUTHINFO: bury(must<AuthInfo>(hndlp, Kind::authinfo, "OCIHandleFree")); return OCI_SUCCESS;
        // Sessions and statements have release calls of their own, which also keep the parent's
        // counts right.
        default: broken("OCIHandleFree: handle type " + std::to_string(type) + " is not freed this way");
    }
}

FAKE_EXPORT sword OCIDescriptorAlloc(const void* parenth, void** descpp, ub4 type, std::size_t, void**) {
    std::lock_guard lock(state().mu);
    Env* env = must<Env>(parenth, Kind::env, "OCIDescriptorAlloc");
    if (descpp == nullptr) broken("OCIDescriptorAlloc: no place for the descriptor");
    // Parameter descriptors are not made here; OCIParamGet creates them already filled.
    if (type != OCI_DTYPE_TIMESTAMP_TZ) {
        *descpp = nullptr;
        return OCI_INVALID_HANDLE;
    }
    *descpp = adopt(std::make_unique<Timestamp>(Kind::timestamp, env));
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIDescriptorFree(void* descp, ub4 type) {
    std::lock_guard lock(state().mu);
    // Both kinds end in bury(), so freeing a descriptor twice or under the wrong type aborts in
    // must().
    if (type == OCI_DTYPE_TIMESTAMP_TZ) bury(must<Timestamp>(descp, Kind::timestamp, "OCIDescriptorFree"));
    else if (type == OCI_DTYPE_PARAM) bury(must<Param>(descp, Kind::param, "OCIDescriptorFree"));
    else broken("OCIDescriptorFree: descriptor type " + std::to_string(type));
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep, ub4 attrtype,
                             OCIError* errhp) {
    std::lock_guard lock(state().mu);
    auto* err = need<ErrorHandle>(errhp, Kind::error, "OCIAttrGet");
    if (attributep == nullptr) broken("OCIAttrGet: no place for the value");
    // Each case returns when it knows the attribute. One that does not breaks out and ends in
    // broken() at the bottom, so a newly read attribute has to be added here first.
    switch (trghndltyp) {
        case OCI_HTYPE_SVCCTX: {
            auto* s = must<Session>(trgthndlp, Kind::session, "OCIAttrGet");
            // The address returned lies inside the session, so it is valid exactly as long as the
            // session is and is not released separately.
            if (attrtype != OCI_ATTR_SERVER) break;
            *static_cast<OCIServer**>(attributep) = reinterpret_cast<OCIServer*>(&s->server);
            return OCI_SUCCESS;
        }
        case OCI_HTYPE_SERVER: {
            auto* srv = must<Server>(trgthndlp, Kind::server, "OCIAttrGet");
            if (attrtype != OCI_ATTR_NONBLOCKING_MODE) break;
            *static_cast<ub1*>(attributep) = srv->session->nonblocking ? 1 : 0;
            return OCI_SUCCESS;
        }
        case OCI_HTYPE_STMT: {
            auto* st = must<Statement>(trgthndlp, Kind::statement, "OCIAttrGet");
            if (attrtype != OCI_ATTR_PARAM_COUNT) break;
            // The columns come from the script chosen at execute, so there is nothing to count
            // before that.
            if (!st->executed) return fail(err, 24338, "ORA-24338: statement handle not executed");
            *static_cast<ub4*>(attributep) = static_cast<ub4>(st->script->columns.size());
            return OCI_SUCCESS;
        }
        case OCI_DTYPE_PARAM: {
            auto* p = must<Param>(trgthndlp, Kind::param, "OCIAttrGet");
            const Column& c = p->column;
            switch (attrtype) {
                case OCI_ATTR_DATA_TYPE: *static_cast<ub2*>(attributep) = c.type; return OCI_SUCCESS;
                // Always in bytes, with four per character under character semantics: a column of
                // 40 characters reports 160 here and 40 as OCI_ATTR_CHAR_SIZE.
                case OCI_ATTR_DATA_SIZE:
                    *static_cast<ub2*>(attributep) = c.char_semantics ? static_cast<ub2>(c.size * 4) : c.size;
                    return OCI_SUCCESS;
                case OCI_ATTR_CHAR_USED: *static_cast<ub1*>(attributep) = c.char_semantics ? 1 : 0; return OCI_SUCCESS;
                case OCI_ATTR_CHAR_SIZE:
                    *static_cast<ub2*>(attributep) = c.char_semantics ? c.size : 0;
                    return OCI_SUCCESS;
                // A borrowed pointer into the descriptor together with its length; the caller must
                // not free it.
                case OCI_ATTR_NAME:
                    *static_cast<const OraText**>(attributep) = reinterpret_cast<const OraText*>(c.name.data());
                    if (sizep != nullptr) *sizep = static_cast<ub4>(c.name.size());
                    return OCI_SUCCESS;
                default: break;
            }
            break;
        }
        default: break;
    }
    broken("OCIAttrGet: attribute " + std::to_string(attrtype) + " of handle type " + std::to_string(trghndltyp) +
           " is not one the layer reads");
}

FAKE_EXPORT sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size, ub4 attrtype,
                             OCIError* errhp) {
    std::lock_guard lock(state().mu);
    auto& s = state();
    // Only validates the handle; the calls below report no errors through it.
    need<ErrorHandle>(errhp, Kind::error, "OCIAttrSet");
    switch (trghndltyp) {
        case OCI_HTYPE_AUTHINFO: {
            auto* a = must<AuthInfo>(trgthndlp, Kind::authinfo, "OCIAttrSet");
            const std::string v = text_of(attributep, size);
            if (attrtype == OCI_ATTR_USERNAME) a->user = v;
            else if (attrtype == OCI_ATTR_PASSWORD) a->password = v;
            else if (attrtype == OCI_ATTR_DRIVER_NAME) a->driver = v;
            else break;
            return OCI_SUCCESS;
        }
        case OCI_HTYPE_SERVER: {
            auto* srv = must<Server>(trgthndlp, Kind::server, "OCIAttrSet");
            if (attrtype != OCI_ATTR_NONBLOCKING_MODE) break;
            Session& session = *srv->session;
            if (session.pending_stmt != nullptr) broken("OCIAttrSet: mode switch while a call is still executing");
            // Setting this attribute toggles the mode and the value passed is ignored: the first
            // call turns non-blocking on, the second turns it off. A refusal still returns
            // success, so only reading the attribute back shows the real mode.
            if (!session.db->nonblocking_refused) session.nonblocking = !session.nonblocking;
            // Records the mode after the call, so a refused switch appears as the unchanged value.
            s.mode_changes.push_back(session.nonblocking);
            return OCI_SUCCESS;
        }
        case OCI_HTYPE_STMT: {
            auto* st = must<Statement>(trgthndlp, Kind::statement, "OCIAttrSet");
            if (attrtype != OCI_ATTR_PREFETCH_ROWS || attributep == nullptr) break;
            // Only recorded for the report; fetching works the same whatever the number is.
            s.prefetch.push_back({{"statement", st->text}, {"rows", *static_cast<ub4*>(attributep)}});
            return OCI_SUCCESS;
        }
        default: break;
    }
    broken("OCIAttrSet: attribute " + std::to_string(attrtype) + " of handle type " + std::to_string(trghndltyp) +
           " is not one the layer sets");
}

FAKE_EXPORT sword OCIParamGet(const void* hndlp, ub4 htype, OCIError* errhp, void** parmdpp, ub4 pos) {
    std::lock_guard lock(state().mu);
    auto* err = need<ErrorHandle>(errhp, Kind::error, "OCIParamGet");
    if (htype != OCI_HTYPE_STMT) broken("OCIParamGet: only statements are described");
    auto* st = must<Statement>(hndlp, Kind::statement, "OCIParamGet");
    if (parmdpp == nullptr) broken("OCIParamGet: no place for the descriptor");
    *parmdpp = nullptr;
    if (!st->executed) return fail(err, 24338, "ORA-24338: statement handle not executed");
    // Positions start at 1, hence pos - 1 below. With three columns, 1 to 3 are valid while 0 and
    // 4 answer ORA-24334.
    if (pos < 1 || pos > st->script->columns.size()) return fail(err, 24334, "ORA-24334: no descriptor for this position");
    *parmdpp = adopt(std::make_unique<Param>(st->env, st->script->columns[pos - 1]));
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIErrorGet(void* hndlp, ub4 recordno, OraText*, sb4* errcodep, OraText* bufp, ub4 bufsiz,
                              ub4 type) {
    std::lock_guard lock(state().mu);
    // Environments keep no errors of their own, so a valid one has nothing to report.
    if (type == OCI_HTYPE_ENV) {
        must<Env>(hndlp, Kind::env, "OCIErrorGet");
        return OCI_NO_DATA;
    }
    if (type != OCI_HTYPE_ERROR) broken("OCIErrorGet: handle type " + std::to_string(type));
    auto* err = must<ErrorHandle>(hndlp, Kind::error, "OCIErrorGet");
    // A handle holds one error at most. The second record gives OCI_NO_DATA, which ends a caller's
    // loop over the records.
    if (recordno != 1 || !err->error) return OCI_NO_DATA;
    if (errcodep != nullptr) *errcodep = err->error->first;
    if (bufp != nullptr && bufsiz > 0) {
        // The library ends its messages with a line break.
        const std::string m = err->error->second + "\n";
        // One byte is kept for the terminator: a buffer of 10 receives at most 9 characters of the
        // message, cut without notice.
        const std::size_t n = std::min<std::size_t>(m.size(), bufsiz - 1);
        std::memcpy(bufp, m.data(), n);
        bufp[n] = 0;
    }
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCISessionGet(OCIEnv* envhp, OCIError* errhp, OCISvcCtx** svchp, OCIAuthInfo* authhp,
                                OraText* db_name, ub4 db_name_len, const OraText*, ub4, OraText**, ub4*, boolean* found,
                                ub4 mode) {
    std::unique_lock lock(state().mu);
    auto& s = state();
    Env* env = must<Env>(envhp, Kind::env, "OCISessionGet");
    auto* err = must<ErrorHandle>(errhp, Kind::error, "OCISessionGet");
    auto* auth = must<AuthInfo>(authhp, Kind::authinfo, "OCISessionGet");
    if (svchp == nullptr) broken("OCISessionGet: no place for the service context");
    if (mode != OCI_DEFAULT) broken("OCISessionGet: only the default mode (no pool) is implemented");
    *svchp = nullptr;
    if (found != nullptr) *found = 0;
    const std::string connect = text_of(db_name, db_name_len);
    // Recorded before any check, so refused logins appear in the report too, with the credentials
    // as they were received.
    s.connects.push_back({{"connect", connect}, {"user", auth->user}, {"password", auth->password}, {"driver", auth->driver}});
    const auto it = s.databases.find(connect);
    if (it == s.databases.end())
        return fail(err, 12154, "ORA-12154: TNS:could not resolve the connect identifier specified");
    const DatabaseScript& db = it->second;
    // The scripted outcomes are tried in a fixed order: exception, login error, then credentials.
    // A fixture with a login error therefore gets it even when the password is wrong too.
    if (db.session_throws) {
        const std::string what = *db.session_throws;
        // The message is copied first, because the script may not be read once the lock is gone.
        lock.unlock();
        throw std::runtime_error(what);
    }
    if (db.login_error) return fail(err, *db.login_error);
    if ((db.user && *db.user != auth->user) || (db.password && *db.password != auth->password))
        return fail(err, 1017, "ORA-01017: invalid username/password; logon denied");
    ++s.sessions_opened;
    auto* session = adopt(std::make_unique<Session>(env, &db, connect));
    // The server is a member of the session, so it is registered as a live handle without adopt():
    // adopt() would take ownership of it and count it as another child.
    s.live[&session->server] = &session->server;
    *svchp = reinterpret_cast<OCISvcCtx*>(session);
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCISessionRelease(OCISvcCtx* svchp, OCIError* errhp, OraText*, ub4, ub4) {
    std::lock_guard lock(state().mu);
    need<ErrorHandle>(errhp, Kind::error, "OCISessionRelease");
    auto* s = must<Session>(svchp, Kind::session, "OCISessionRelease");
    // Statements keep a pointer to their session and must be released before it.
    if (s->statements != 0)
        broken("OCISessionRelease: session released with " + std::to_string(s->statements) + " live statements");
    if (s->pending_stmt != nullptr) broken("OCISessionRelease: a call is still executing");
    // Undoes the separate registration made at login, so the server handle stops being valid
    // together with its session.
    state().live.erase(&s->server);
    bury(s);
    return OCI_SUCCESS;
}

// Answers OCI_INVALID_HANDLE without looking at its arguments; sessions here do not come from a
// pool.
FAKE_EXPORT sword OCISessionPoolDestroy(OCISPool*, OCIError*, ub4) { return OCI_INVALID_HANDLE; }

FAKE_EXPORT sword OCITransRollback(OCISvcCtx* svchp, OCIError* errhp, ub4) {
    std::lock_guard lock(state().mu);
    need<ErrorHandle>(errhp, Kind::error, "OCITransRollback");
    auto* s = must<Session>(svchp, Kind::session, "OCITransRollback");
    if (s->pending_stmt != nullptr) broken("OCITransRollback: a call is still executing");
    // Changes no data, since rows come from the fixture. The count lets a test check that a
    // rollback took place.
    ++state().rollbacks;
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIBreak(void* hndlp, OCIError* errhp) {
    std::lock_guard lock(state().mu);
    need<ErrorHandle>(errhp, Kind::error, "OCIBreak");
    auto& s = state();
    const auto it = s.live.find(hndlp);
    if (it == s.live.end()) broken("OCIBreak: a released or unknown handle");
    // Either handle of the session will do; a server leads back to the session that contains it.
    Session* session = it->second->kind == Kind::session  ? static_cast<Session*>(it->second)
                       : it->second->kind == Kind::server ? static_cast<Server*>(it->second)->session
                                                          : nullptr;
    if (session == nullptr) broken("OCIBreak: neither a service context nor a server handle");
    // The flag stays even if nothing is executing, so the next execute or fetch fails until
    // OCIReset is called.
    session->broken = true;
    ++s.breaks;
    // Wakes calls waiting in blocking mode. They share one condition, so each checks the flag of
    // its own session.
    s.woken.notify_all();
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIReset(void* hndlp, OCIError* errhp) {
    std::lock_guard lock(state().mu);
    need<ErrorHandle>(errhp, Kind::error, "OCIReset");
    auto& s = state();
    const auto it = s.live.find(hndlp);
    if (it == s.live.end()) broken("OCIReset: a released or unknown handle");
    Session* session = it->second->kind == Kind::session  ? static_cast<Session*>(it->second)
                       : it->second->kind == Kind::server ? static_cast<Server*>(it->second)->session
                                                          : nullptr;
    if (session == nullptr) broken("OCIReset: neither a service context nor a server handle");
    session->broken = false;
    // Also drops an unfinished call, so the session accepts another operation, a rollback or its
    // release without that call being repeated.
    session->pending_stmt = nullptr;
    ++s.resets;
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIStmtPrepare2(OCISvcCtx* svchp, OCIStmt** stmthp, OCIError* errhp, const OraText* stmttext,
                                  ub4 stmt_len, const OraText*, ub4, ub4 language, ub4 mode) {
    std::lock_guard lock(state().mu);
    auto& s = state();
    auto* session = must<Session>(svchp, Kind::session, "OCIStmtPrepare2");
    auto* err = must<ErrorHandle>(errhp, Kind::error, "OCIStmtPrepare2");
    if (stmthp == nullptr) broken("OCIStmtPrepare2: no place for the statement");
    if (language != OCI_NTV_SYNTAX || mode != OCI_DEFAULT) broken("OCIStmtPrepare2: unexpected language or mode");
    if (session->pending_stmt != nullptr) broken("OCIStmtPrepare2: a call is still executing on the session");
    *stmthp = nullptr;
    const std::string text = text_of(stmttext, stmt_len);
    // Recorded even when the prepare then fails as scripted.
    s.prepared.push_back(text);
    if (const auto it = session->db->by_text.find(text); it != session->db->by_text.end()) {
        // Nothing is bound yet, so any script with this text that fails at "prepare" applies,
        // whatever its binds say. An unknown text is not refused here but at execute.
        for (const std::size_t i : it->second) {
            const auto& script = session->db->statements[i];
            if (script.failure && script.failure->at == "prepare") return fail(err, *script.failure);
        }
    }
    auto* st = adopt(std::make_unique<Statement>(session->env, session, text));
    ++session->statements;
    *stmthp = reinterpret_cast<OCIStmt*>(st);
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIStmtRelease(OCIStmt* stmthp, OCIError* errhp, const OraText*, ub4, ub4) {
    std::lock_guard lock(state().mu);
    need<ErrorHandle>(errhp, Kind::error, "OCIStmtRelease");
    auto* st = must<Statement>(stmthp, Kind::statement, "OCIStmtRelease");
    // After a break, the call has to be repeated once or the session reset before the statement
    // can go.
    if (st->session->pending_stmt == st) broken("OCIStmtRelease: a call on the statement is still executing");
    // The slots were registered without adopt(), so only their addresses are withdrawn. The
    // statement owns their memory and keeps it in the graveyard.
    for (auto& [pos, b] : st->binds) state().live.erase(b.get());
    for (auto& [pos, d] : st->defines) state().live.erase(d.get());
    --st->session->statements;
    bury(st);
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                                 const OCISnapshot*, OCISnapshot*, ub4 mode) {
    // A unique_lock, because still_executing() may have to give it up while waiting.
    std::unique_lock lock(state().mu);
    auto& s = state();
    auto* session = must<Session>(svchp, Kind::session, "OCIStmtExecute");
    auto* st = must<Statement>(stmtp, Kind::statement, "OCIStmtExecute");
    auto* err = must<ErrorHandle>(errhp, Kind::error, "OCIStmtExecute");
    if (st->session != session) broken("OCIStmtExecute: the statement belongs to another session");
    // Zero iterations means executing fetches no row; rows come only through OCIStmtFetch2.
    if (iters != 0 || rowoff != 0 || mode != OCI_DEFAULT) broken("OCIStmtExecute: a query runs with 0 iterations");
    // The bound values as the call sees them now.
    std::vector<std::string> values;
    for (const auto& [pos, b] : st->binds) {
        // The map is ordered, so positions must come as 1, 2, 3. With only 1 and 3 bound, the
        // second pass expects 2, finds 3 and aborts.
        if (pos != values.size() + 1) broken("OCIStmtExecute: bind positions with a gap");
        const auto n = b->alen != nullptr ? static_cast<std::size_t>(*b->alen) : static_cast<std::size_t>(b->size);
        values.emplace_back(static_cast<const char*>(b->value), n);
    }
    const StatementScript* script = nullptr;
    if (const auto it = session->db->by_text.find(st->text); it != session->db->by_text.end()) {
        for (const std::size_t i : it->second) {
            const auto& candidate = session->db->statements[i];
            // The first match in fixture order wins, so a script without "binds" has to come after
            // the specific ones with the same text.
            if (!candidate.binds || *candidate.binds == values) {
                script = &candidate;
                break;
            }
        }
    }
    const Pending pending = script != nullptr ? script->pending : s.default_pending;
    // Everything above runs again on each attempt; everything below runs once, when the call goes
    // ahead. That is why a polled statement is recorded a single time.
    if (auto answer = still_executing(lock, *session, st, "execute", pending, err)) return *answer;
    s.statements.push_back(st->text);
    for (std::size_t i = 0; i < values.size(); ++i)
        s.binds.push_back({{"statement", st->text}, {"position", i + 1}, {"type", st->binds[i + 1]->type}, {"value", values[i]}});
    // Unknown statements fail like a missing table and are listed separately, so a test can find
    // texts its fixture lacks.
    if (script == nullptr) {
        s.unknown.push_back(st->text);
        return fail(err, 942, "ORA-00942: table or view does not exist");
    }
    if (script->failure && script->failure->at == "execute") return fail(err, *script->failure);
    st->script = script;
    st->executed = true;
    // Executing again delivers the rows from the beginning.
    st->next_row = 0;
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIStmtFetch2(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, sb4, ub4 mode) {
    std::unique_lock lock(state().mu);
    auto* st = must<Statement>(stmtp, Kind::statement, "OCIStmtFetch2");
    auto* err = must<ErrorHandle>(errhp, Kind::error, "OCIStmtFetch2");
    if (nrows != 1 || orientation != OCI_FETCH_NEXT || mode != OCI_DEFAULT) broken("OCIStmtFetch2: one row at a time");
    if (!st->executed) return fail(err, 24338, "ORA-24338: statement handle not executed");
    const StatementScript& script = *st->script;
    if (auto answer = still_executing(lock, *st->session, st, "fetch", script.pending, err)) return *answer;
    // Tested before the end of the rows, so with "after" equal to the number of rows the error
    // takes the place of OCI_NO_DATA. The position does not advance, so fetching again fails
    // again.
    if (script.failure && script.failure->at == "fetch" && st->next_row == script.failure->after)
        return fail(err, *script.failure);
    if (st->next_row >= script.rows.size()) return OCI_NO_DATA;
    // The row counts as consumed from here on, even if a column below fails.
    const auto& row = script.rows[st->next_row++];
    bool truncated = false;
    // Only defined columns are delivered; the others are skipped silently.
    for (const auto& [pos, d] : st->defines) {
        if (pos > row.size()) broken("OCIStmtFetch2: a define past the last column");
        const Value& v = row[pos - 1];
        const Column& c = script.columns[pos - 1];
        if (d->rcode != nullptr) *d->rcode = 0;
        if (v.null) {
            // A NULL can be reported only through the indicator, so without one the fetch fails.
            if (d->ind == nullptr) return fail(err, 1405, "ORA-01405: fetched column value is NULL");
            *d->ind = OCI_IND_NULL;
            if (d->rlen != nullptr) *d->rlen = 0;
            continue;
        }
        if (d->ind != nullptr) *d->ind = 0;
        if (c.type == SQLT_TIMESTAMP_TZ) {
            // For a timestamp the define buffer holds a descriptor pointer, not the data, so its
            // size must be that of a pointer.
            if (d->type != SQLT_TIMESTAMP_TZ || d->size != static_cast<sb8>(sizeof(OCIDateTime*)))
                return fail(err, 932, "ORA-00932: inconsistent datatypes");
            // Checked again at each fetch, because the descriptor may have been freed since the
            // define.
            auto* ts = must<Timestamp>(*static_cast<OCIDateTime**>(d->value), Kind::timestamp, "OCIStmtFetch2");
            ts->value = v;
            continue;
        }
        // NUMBER columns arrive as text as well, in the form load_fixture() gave them.
        if (d->type != SQLT_CHR) return fail(err, 932, "ORA-00932: inconsistent datatypes");
        // Ten bytes of text in a buffer of 4 copy 4, set the returned length to 4 and mark the
        // column as truncated. No terminator is written, so the caller needs the length.
        const std::size_t n = std::min<std::size_t>(v.text.size(), static_cast<std::size_t>(d->size));
        std::memcpy(d->value, v.text.data(), n);
        if (d->rlen != nullptr) *d->rlen = static_cast<ub4>(n);
        if (n < v.text.size()) {
            truncated = true;
            if (d->rcode != nullptr) *d->rcode = TRUNCATED_COLUMN_CODE;
        }
    }
    // Reported after the loop, so the remaining columns are filled as well. The row is usable and
    // the return codes tell which columns were cut.
    if (truncated) {
        err->error = std::make_pair(24345, "ORA-24345: A Truncation or null fetch error occurred");
        return OCI_SUCCESS_WITH_INFO;
    }
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIStmtGetBindInfo(OCIStmt*, OCIError*, ub4, ub4, sb4*, OraText*[], ub1[], OraText*[], ub1[],
                                     ub1[], OCIBind**) {
    return OCI_INVALID_HANDLE;
}

FAKE_EXPORT sword OCIBindByPos2(OCIStmt* stmtp, OCIBind** bindp, OCIError* errhp, ub4 position, void* valuep,
                                sb8 value_sz, ub2 dty, void*, ub4* alenp, ub2*, ub4 maxarr_len, ub4*, ub4 mode) {
    std::lock_guard lock(state().mu);
    need<ErrorHandle>(errhp, Kind::error, "OCIBindByPos2");
    auto* st = must<Statement>(stmtp, Kind::statement, "OCIBindByPos2");
    if (bindp == nullptr || position == 0 || valuep == nullptr || value_sz < 0) broken("OCIBindByPos2: bad arguments");
    if (maxarr_len != 0 || mode != OCI_DEFAULT) broken("OCIBindByPos2: arrays and modes are not implemented");
    if (dty != SQLT_CHR) broken("OCIBindByPos2: only text is bound");
    // Creates an empty entry on the first bind of a position; a later bind of the same position
    // replaces the slot.
    auto& slot = st->binds[position];
    // The old address must leave the live table before the next line destroys the slot it belongs
    // to.
    if (slot) state().live.erase(slot.get());
    slot = std::make_unique<BindSlot>(st->env);
    slot->position = position;
    slot->value = valuep;
    slot->size = value_sz;
    slot->type = dty;
    slot->alen = alenp;
    state().live[slot.get()] = slot.get();
    *bindp = reinterpret_cast<OCIBind*>(slot.get());
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIDefineByPos2(OCIStmt* stmtp, OCIDefine** defnp, OCIError* errhp, ub4 position, void* valuep,
                                  sb8 value_sz, ub2 dty, void* indp, ub4* rlenp, ub2* rcodep, ub4 mode) {
    std::lock_guard lock(state().mu);
    auto& s = state();
    auto* err = need<ErrorHandle>(errhp, Kind::error, "OCIDefineByPos2");
    auto* st = must<Statement>(stmtp, Kind::statement, "OCIDefineByPos2");
    if (defnp == nullptr || valuep == nullptr || value_sz <= 0 || mode != OCI_DEFAULT) broken("OCIDefineByPos2: bad arguments");
    // Positions are checked against the columns of the chosen script, which is known only after an
    // execute.
    if (!st->executed) return fail(err, 24338, "ORA-24338: statement handle not executed");
    if (position < 1 || position > st->script->columns.size()) return fail(err, 1007, "ORA-01007: variable not in select list");
    // The buffer must already contain a live descriptor when it is defined, not just at the first
    // fetch.
    if (dty == SQLT_TIMESTAMP_TZ) must<Timestamp>(*static_cast<OCIDateTime**>(valuep), Kind::timestamp, "OCIDefineByPos2");
    auto& slot = st->defines[position];
    if (slot) s.live.erase(slot.get());
    slot = std::make_unique<DefineSlot>(st->env);
    slot->value = valuep;
    slot->size = value_sz;
    slot->type = dty;
    slot->ind = static_cast<sb2*>(indp);
    slot->rlen = rlenp;
    slot->rcode = rcodep;
    s.live[slot.get()] = slot.get();
    // Lets a test check the buffer type and size chosen for each column.
    s.defines.push_back({{"statement", st->text}, {"position", position}, {"type", dty}, {"size", value_sz}});
    *defnp = reinterpret_cast<OCIDefine*>(slot.get());
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIDateTimeAssign(void*, OCIError*, const OCIDateTime*, OCIDateTime*) { return OCI_INVALID_HANDLE; }
FAKE_EXPORT sword OCIDateTimeConvert(void*, OCIError*, OCIDateTime*, OCIDateTime*) { return OCI_INVALID_HANDLE; }

FAKE_EXPORT sword OCIDateTimeToText(void* hndl, OCIError* err, const OCIDateTime* date, const OraText* fmt,
                                    ub1 fmt_length, ub1 fsprec, const OraText*, std::size_t, ub4* buf_size,
                                    OraText* buf) {
    std::lock_guard lock(state().mu);
    auto& s = state();
    // Any live handle is accepted here; its kind is not checked.
    if (s.live.find(hndl) == s.live.end()) broken("OCIDateTimeToText: a released or unknown handle");
    auto* e = must<ErrorHandle>(err, Kind::error, "OCIDateTimeToText");
    auto* ts = must<Timestamp>(date, Kind::timestamp, "OCIDateTimeToText");
    if (buf_size == nullptr || buf == nullptr) broken("OCIDateTimeToText: no buffer");
    // One format with six fractional digits is all that is rendered; anything else fails like a
    // format the server does not know.
    if (text_of(fmt, fmt_length) != "DD-MM-YYYY HH24:MI:SS.FF6 TZH:TZM" || fsprec != 6)
        return fail(e, 1821, "ORA-01821: date format not recognized");
    std::string out = ts->value.text;
    if (has_timestamp_fields(out)) {
        const std::string& t = ts->value.text;
        // Moves the day to the front and keeps the rest: "2024-03-05 10:20:30.123456 +02:00"
        // becomes "05-03-2024 10:20:30.123456 +02:00". Text of another form is passed on
        // unchanged, so a fixture can feed the caller malformed timestamps.
        out = t.substr(8, 2) + "-" + t.substr(5, 2) + "-" + t.substr(0, 4) + t.substr(10);
    }
    // buf_size is the capacity on the way in and the length written on the way out. No terminator
    // is added, so 33 characters fit a buffer of exactly 33.
    if (out.size() > *buf_size) return fail(e, 1877, "ORA-01877: string is too long for internal buffer");
    std::memcpy(buf, out.data(), out.size());
    *buf_size = static_cast<ub4>(out.size());
    return OCI_SUCCESS;
}

FAKE_EXPORT sword OCIRawResize(OCIEnv*, OCIError*, ub4, OCIRaw**) { return OCI_INVALID_HANDLE; }
// This and the size below describe an empty string, whatever is passed.
FAKE_EXPORT OraText* OCIStringPtr(OCIEnv*, const OCIString*) { return nullptr; }
FAKE_EXPORT ub4 OCIStringSize(OCIEnv*, const OCIString*) { return 0; }
FAKE_EXPORT sword OCIStringResize(OCIEnv*, OCIError*, ub4, OCIString**) { return OCI_INVALID_HANDLE; }

}  // extern "C"

}  // namespace qnlscnr::scanner::database::oracle::oci
