// The Oracle scanner over the stand-in client library.
//
// 1. Layer overhead: 500 tablespaces (half with wallets, a TDE key and four
//    encrypted columns) and 2,000 key rows; the scanner's wall time against
//    the same OCI call sequence driven directly in blocking mode, same run.
// 2. Waiting without spinning: every execute and fetch takes 5 ms (still
//    executing until then); ten scans at once against one alone, and the
//    process CPU time against the wall time.
// 3. Peak RSS.

#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/block_on.hpp"
#include "common/runtime/blocking.hpp"
#include "fake_oracle_client/control.hpp"
#include "qnlscnr/scanner/database/oracle/oracle_scanner.hpp"

namespace {

namespace asio = boost::asio;
namespace ora = qnlscnr::scanner::database::oracle;
namespace oci = ora::oci;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// User and system time of all threads of the process together, in ms: 1 s and 250,000 us give
// 1,250. With several busy threads it can grow faster than the wall time.
double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A high-water mark of the whole process, which does not go down again. Read at the end of main,
// it covers both benchmarks, the scripted answers included.
long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

Json col(const char* name, const char* type = "VARCHAR2", int size = 128) {
    return Json{{"name", name}, {"type", type}, {"size", size}};
}

// Builds the script that the client library answers from: each statement has its text, the bind
// values it applies to, its columns and its rows. Both the scanner and Direct run against it.
Json database(int tablespaces, int keys) {
    Json statements = Json::array();
    Json names = Json::array();
    // The inner braces make each row an array of one value, matching the single column declared
    // below.
    for (int i = 0; i < tablespaces; ++i) names.push_back({"TS_" + std::to_string(i)});
    statements.push_back({{"text", ora::kTablespacesQuery}, {"columns", {col("TABLESPACE_NAME", "VARCHAR2", 30)}}, {"rows", names}});
    const Json wallet_columns = {col("WRL_TYPE", "VARCHAR2", 20), col("WRL_PARAMETER", "VARCHAR2", 4000), col("STATUS", "VARCHAR2", 30),
                                 col("WALLET_ORDER", "VARCHAR2", 9), col("CON_ID", "NUMBER")};
    // The query texts are the same for each tablespace, so it is the bind value that picks the
    // answer.
    for (int i = 0; i < tablespaces; ++i) {
        const std::string ts = "TS_" + std::to_string(i);
        // Odd tablespaces get no wallet row, 250 of 500. They need no key or column answers, as
        // the scan goes no further for them.
        if (i % 2 == 1) {
            statements.push_back({{"text", ora::kWalletQuery}, {"binds", {ts}}, {"columns", wallet_columns}, {"rows", Json::array()}});
            continue;
        }
        statements.push_back({{"text", ora::kWalletQuery}, {"binds", {ts}}, {"columns", wallet_columns},
                              {"rows", {{"FILE", "/u01/wallet", "OPEN", "SINGLE", 3}}}});
        // One key row per tablespace with a wallet, so Direct::scan does not take its fallback
        // query with this data.
        statements.push_back({{"text", ora::kTdeKeyQuery}, {"binds", {ts}}, {"columns", {col("KEY_ID", "VARCHAR2", 78)}},
                              {"rows", {{"Ak" + ts + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}}});
        Json cols = Json::array();
        for (int c = 0; c < 4; ++c) cols.push_back({"HR", "COLUMN_" + std::to_string(c), "TABLE_" + std::to_string(i)});
        statements.push_back({{"text", ora::kEncryptedColumnsQuery}, {"binds", {ts}},
                              {"columns", {col("OWNER"), col("COLUMN_NAME"), col("TABLE_NAME")}}, {"rows", cols}});
    }
    Json rows = Json::array();
    for (int k = 0; k < keys; ++k) {
        const std::string t = "2024-03-05 10:15:30.123456 +02:00";
        // Versions cycle from 1 to 7 (k = 6 gives 7, k = 7 gives 1 again), and ten keys share a
        // PDB name: keys 0 to 9 have PDB0, and 2,000 keys end at PDB199.
        rows.push_back({"AQ" + std::to_string(k) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", k % 7 + 1, t, t,
                        "SOFTWARE KEYSTORE", "AES256", "PDB" + std::to_string(k / 10), 3});
    }
    // The order of these columns counts: Direct::scan reads the two timestamps by position, as
    // columns 2 and 3 from zero.
    statements.push_back({{"text", ora::kKeyListQuery},
                          {"columns",
                           {col("KEY_ID", "VARCHAR2", 78), col("KEY_VERSION", "NUMBER"), col("CREATION_TIME", "TIMESTAMP WITH TIME ZONE"),
                            col("ACTIVATION_TIME", "TIMESTAMP WITH TIME ZONE"), col("KEYSTORE_TYPE", "VARCHAR2", 17),
                            col("ENCRYPTIONALG", "VARCHAR2", 10), col("ACTIVATING_PDBNAME"), col("CON_ID", "NUMBER")}},
                          {"rows", rows}});
    // The user and password that entry() and Direct log in with.
    return Json{{"user", "u"}, {"password", "p"}, {"statements", statements}};
}

qnlscnr::config::DatabaseConfig entry(const std::string& uri) {
    qnlscnr::config::DatabaseConfig e;
    e.uri = uri;
    qnlscnr::config::DatabaseCredential::Variant password = qnlscnr::config::DatabaseCredential::Password{
        qnlscnr::config::ConfigValue::value("u"), qnlscnr::config::ConfigValue::value("p")};
    e.credential = std::move(password);
    return e;
}

// The same calls without the layer, in blocking mode.
class Direct {
public:
    explicit Direct(const std::string& connect) {
        // The environment comes first because the other handles are allocated from it, and the
        // error and authentication handles must exist before the session is asked for.
        oci::OCIEnvNlsCreate(&env_, oci::OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                             oci::AL32UTF8_CHARSET_ID, oci::UTF8_CHARSET_ID);
        oci::OCIHandleAlloc(env_, reinterpret_cast<void**>(&err_), oci::OCI_HTYPE_ERROR, 0, nullptr);
        oci::OCIHandleAlloc(env_, reinterpret_cast<void**>(&auth_), oci::OCI_HTYPE_AUTHINFO, 0, nullptr);
        oci::OCIAttrSet(auth_, oci::OCI_HTYPE_AUTHINFO, const_cast<char*>("u"), 1, oci::OCI_ATTR_USERNAME, err_);
        oci::OCIAttrSet(auth_, oci::OCI_HTYPE_AUTHINFO, const_cast<char*>("p"), 1, oci::OCI_ATTR_PASSWORD, err_);
        // A writable copy, since the call takes the connect string through a pointer that is not
        // const.
        std::string c = connect;
        oci::OCISessionGet(env_, err_, &svc_, auth_, reinterpret_cast<oci::OraText*>(c.data()),
                           static_cast<oci::ub4>(c.size()), nullptr, 0, nullptr, nullptr, nullptr, oci::OCI_DEFAULT);
    }
    // Undoes the constructor backwards: the session is released while its handles still exist, and
    // the environment goes last because the others belong to it.
    ~Direct() {
        oci::OCITransRollback(svc_, err_, oci::OCI_DEFAULT);
        oci::OCISessionRelease(svc_, err_, nullptr, 0, oci::OCI_DEFAULT);
        oci::OCIHandleFree(auth_, oci::OCI_HTYPE_AUTHINFO);
        oci::OCIHandleFree(err_, oci::OCI_HTYPE_ERROR);
        oci::OCIHandleFree(env_, oci::OCI_HTYPE_ENV);
    }

    // The client library keeps the addresses of these fields after the define calls and fills them
    // on each fetch. The objects must therefore not move until the statement is released.
    struct Column {
        oci::ub2 type = 0;
        std::vector<char> data;
        oci::OCIDateTime* ts = nullptr;
        oci::sb2 ind = 0;
        oci::ub4 len = 0;
        oci::ub2 code = 0;
        // The buffer has no terminator, so the length set by the fetch decides where the value
        // ends. Timestamp columns have no text here; they go through time_text.
        std::string text() const { return std::string(data.data(), len); }
    };

    // Runs a query and calls `row` for each row; returns the row count.
    std::size_t query(std::string_view text, std::string bind, bool prefetch_one,
                      const std::function<void(std::vector<Column>&)>& row) {
        // The order below is fixed by the interface: prepare, bind, execute, describe the columns,
        // define a buffer for each, then fetch. The scan calls this function again from inside a
        // row callback, so everything it needs is local to the call.
        oci::OCIStmt* stmt = nullptr;
        oci::OCIStmtPrepare2(svc_, &stmt, err_, reinterpret_cast<const oci::OraText*>(text.data()),
                             static_cast<oci::ub4>(text.size()), nullptr, 0, oci::OCI_NTV_SYNTAX, oci::OCI_DEFAULT);
        // An empty string means that the query has no bind variable. The value is the function's
        // own copy, so its address stays valid through the execute.
        if (!bind.empty()) {
            oci::OCIBind* b = nullptr;
            oci::OCIBindByPos2(stmt, &b, err_, 1, bind.data(), static_cast<oci::sb8>(bind.size()), oci::SQLT_CHR, nullptr,
                               nullptr, nullptr, 0, nullptr, oci::OCI_DEFAULT);
        }
        // Used where it matters only whether a row exists: one row is prefetched, and the loop
        // below stops after it.
        if (prefetch_one) {
            oci::ub4 one = 1;
            oci::OCIAttrSet(stmt, oci::OCI_HTYPE_STMT, &one, 0, oci::OCI_ATTR_PREFETCH_ROWS, err_);
        }
        // An iteration count of 0 executes the SELECT without fetching, because the output buffers
        // can be defined only after the columns are known.
        oci::OCIStmtExecute(svc_, stmt, err_, 0, 0, nullptr, nullptr, oci::OCI_DEFAULT);
        oci::ub4 count = 0;
        oci::OCIAttrGet(stmt, oci::OCI_HTYPE_STMT, &count, nullptr, oci::OCI_ATTR_PARAM_COUNT, err_);
        // Given its final size before any define, so that no later growth moves the columns away
        // from the addresses handed out below.
        std::vector<Column> cols(count);
        // Parameters count from 1 and the vector from 0, hence p in the calls and p - 1 for the
        // element.
        for (oci::ub4 p = 1; p <= count; ++p) {
            void* param = nullptr;
            oci::OCIParamGet(stmt, oci::OCI_HTYPE_STMT, err_, &param, p);
            oci::ub2 size = 0;
            const oci::OraText* name = nullptr;
            oci::ub4 name_len = 0;
            oci::ub1 char_used = 0;
            oci::OCIAttrGet(param, oci::OCI_DTYPE_PARAM, &cols[p - 1].type, nullptr, oci::OCI_ATTR_DATA_TYPE, err_);
            oci::OCIAttrGet(param, oci::OCI_DTYPE_PARAM, &name, &name_len, oci::OCI_ATTR_NAME, err_);
            oci::OCIAttrGet(param, oci::OCI_DTYPE_PARAM, &size, nullptr, oci::OCI_ATTR_DATA_SIZE, err_);
            oci::OCIAttrGet(param, oci::OCI_DTYPE_PARAM, &char_used, nullptr, oci::OCI_ATTR_CHAR_USED, err_);
            oci::OCIDescriptorFree(param, oci::OCI_DTYPE_PARAM);
            Column& c = cols[p - 1];
            oci::OCIDefine* d = nullptr;
            if (c.type == oci::SQLT_TIMESTAMP_TZ) {
                // A timestamp with time zone is delivered into a descriptor and not into bytes, so
                // the define gets the address of the descriptor pointer.
                oci::OCIDescriptorAlloc(env_, reinterpret_cast<void**>(&c.ts), oci::OCI_DTYPE_TIMESTAMP_TZ, 0, nullptr);
                oci::OCIDefineByPos2(stmt, &d, err_, p, &c.ts, sizeof c.ts, oci::SQLT_TIMESTAMP_TZ, &c.ind, nullptr,
                                     nullptr, oci::OCI_DEFAULT);
            } else {
                // Numbers arrive as text and get 64 bytes. Other columns get four bytes, the
                // longest UTF-8 character, for each unit of their size: a VARCHAR2 of 30 gets 120,
                // and a size of 0 still gets 4.
                c.data.resize(c.type == oci::SQLT_NUM ? 64 : std::max<std::size_t>(size, 1) * 4);
                oci::OCIDefineByPos2(stmt, &d, err_, p, c.data.data(), static_cast<oci::sb8>(c.data.size()), oci::SQLT_CHR,
                                     &c.ind, &c.len, &c.code, oci::OCI_DEFAULT);
            }
        }
        std::size_t n = 0;
        // Fetches row by row into the same buffers, so a callback has to copy whatever it wants to
        // keep. Any status other than OCI_SUCCESS ends the loop, which is how the end of the rows
        // shows.
        while (oci::OCIStmtFetch2(stmt, err_, 1, oci::OCI_FETCH_NEXT, 0, oci::OCI_DEFAULT) == oci::OCI_SUCCESS) {
            ++n;
            row(cols);
            if (prefetch_one) break;
        }
        // One descriptor per timestamp column serves all rows, so it is freed after the last
        // fetch. In the other columns the pointer is still null.
        for (auto& c : cols)
            if (c.ts != nullptr) oci::OCIDescriptorFree(c.ts, oci::OCI_DTYPE_TIMESTAMP_TZ);
        oci::OCIStmtRelease(stmt, err_, nullptr, 0, oci::OCI_DEFAULT);
        return n;
    }

    std::string time_text(oci::OCIDateTime* ts) {
        oci::OraText buf[128];
        // Goes in as the room in the buffer and comes back as the length written, which the
        // returned string uses.
        oci::ub4 size = sizeof buf;
        // Day first and six fraction digits: 2024-03-05 10:15:30.123456 +02:00 is written as
        // 05-03-2024 10:15:30.123456 +02:00.
        static constexpr std::string_view fmt = "DD-MM-YYYY HH24:MI:SS.FF6 TZH:TZM";
        oci::OCIDateTimeToText(env_, err_, ts, reinterpret_cast<const oci::OraText*>(fmt.data()),
                               static_cast<oci::ub1>(fmt.size()), 6, nullptr, 0, &size, buf);
        return std::string(reinterpret_cast<char*>(buf), size);
    }

    std::size_t scan() {
        std::size_t items = 0;
        // The inner queries run while this statement is still open, once for each row. With 500
        // tablespaces that makes 1 + 500 + 250 + 250 + 1 = 1,002 statements, and 500 + 2,000 =
        // 2,500 items.
        query(ora::kTablespacesQuery, "", false, [&](std::vector<Column>& ts_row) {
            const std::string ts = ts_row[0].text();
            ++items;
            const std::size_t wallets = query(ora::kWalletQuery, ts, true, [](std::vector<Column>&) {});
            // Leaves the callback and not the scan: a tablespace without a wallet counts as an
            // item, and the next one follows.
            if (wallets == 0) return;
            const std::size_t tde = query(ora::kTdeKeyQuery, ts, false, [](std::vector<Column>&) {});
            if (tde == 0) query(ora::fallback_query("01"), ts, false, [](std::vector<Column>&) {});
            query(ora::kEncryptedColumnsQuery, ts, false, [](std::vector<Column>&) {});
        });
        query(ora::kKeyListQuery, "", false, [&](std::vector<Column>& row) {
            // The texts are dropped, but the conversion is part of the work being timed, so both
            // calls have to stay.
            time_text(row[2].ts);
            time_text(row[3].ts);
            ++items;
        });
        return items;
    }

private:
    oci::OCIEnv* env_ = nullptr;
    oci::OCIError* err_ = nullptr;
    oci::OCIAuthInfo* auth_ = nullptr;
    oci::OCISvcCtx* svc_ = nullptr;
};

// Runs `scans` scans side by side on a context run by four threads.
double scans_at_once(int scans) {
    asio::io_context io;
    // One thread per scan, so a blocking call of one scan does not have to queue behind those of
    // another.
    asio::thread_pool pool(scans);
    common::runtime::use_blocking_pool(io, pool);
    int done = 0;
    std::mutex mu;
    const ora::OracleDatabaseScanner scanner;  // outlives the scans it starts
    const auto start = Clock::now();
    for (int i = 0; i < scans; ++i) {
        // Scan i goes to database db0, db1 and so on, so the loaded script needs at least as many
        // databases as there are scans.
        asio::co_spawn(io, scanner.scan_database(entry("oracle://db" + std::to_string(i) + ":1521/S")),
                       [&](std::exception_ptr, auto r) {
                           if (!r) std::fprintf(stderr, "scan failed: %s\n", r.error().message().c_str());
                           // The completion handlers may run on any of the four threads, so the
                           // shared counter is changed under the lock.
                           std::lock_guard lock(mu);
                           ++done;
                       });
    }
    std::vector<std::thread> threads;
    // The threads start after the scans are queued, so run() finds work at once. With no work
    // guard it returns when the last scan is done, and joining the threads thus waits for all of
    // them.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
    for (auto& t : threads) t.join();
    // Taken before the pool is joined, so its shutdown is not in the figure.
    const double wall = ms_since(start);
    pool.join();
    return wall;
}

}  // namespace

int main() {
    // 1. Layer overhead.
    {
        Json databases = {{"//db0:1521/S", database(500, 2000)}};
        fake_oracle_client::load(Json{{"databases", databases}});
        constexpr int rounds = 5;
        double direct_ms = 0, layer_ms = 0;
        std::size_t direct_items = 0, layer_items = 0;
        // Direct and scanner take turns within each round, so drift of the machine falls on both.
        // The printed times are means over the five rounds.
        for (int r = 0; r < rounds; ++r) {
            auto start = Clock::now();
            {
                // The scope ends before the clock is read, so releasing the session and the
                // handles counts as well as opening them.
                Direct d("//db0:1521/S");
                direct_items = d.scan();
            }
            direct_ms += ms_since(start);
            asio::io_context io;
            asio::thread_pool pool(2);
            common::runtime::use_blocking_pool(io, pool);
            // Started again after the context and the pool exist, which keeps their creation out
            // of the scanner's time.
            start = Clock::now();
            auto out = common::runtime::run_until_complete(io, ora::OracleDatabaseScanner().scan_database(entry("oracle://db0:1521/S")));
            layer_ms += ms_since(start);
            pool.join();
            if (!out) {
                std::fprintf(stderr, "scan failed: %s\n", out.error().message().c_str());
                return 1;
            }
            // std::get throws if the result is of another kind. The item count is printed beside
            // the direct one, to show that both sides read the same amount.
            const auto& onprem = std::get<tarvesta_api_model::scans::OnPremScanResult>(out->results[0].details);
            layer_items = onprem.details.size();
        }
        std::printf("layer overhead: 500 tablespaces, 2000 key rows (%zu items; direct saw %zu)\n", layer_items, direct_items);
        std::printf("  direct blocking OCI calls: %8.1f ms per scan\n", direct_ms / rounds);
        std::printf("  scanner over the layer:    %8.1f ms per scan\n", layer_ms / rounds);
        std::printf("  ratio scanner/direct:      %8.2f (target <= 1.5)\n", layer_ms / direct_ms);
    }
    // 2. Waiting without spinning.
    {
        Json databases = Json::object();
        for (int i = 0; i < 10; ++i) databases["//db" + std::to_string(i) + ":1521/S"] = database(6, 20);
        // The 5 ms is a default for all ten databases. Each scan of 6 tablespaces, 3 of them with
        // wallets, so spends nearly all its time waiting.
        fake_oracle_client::load(Json{{"defaults", {{"pending", {{"ms", 5}}}}}, {"databases", databases}});
        // Three readings around two runs: the first difference belongs to the single scan, the
        // second to the ten. A wall of 300 ms with 15 ms of CPU prints 5%, while polling in a
        // tight loop would come near 100%.
        const double cpu0 = cpu_ms();
        const double one = scans_at_once(1);
        const double cpu1 = cpu_ms();
        const double ten = scans_at_once(10);
        const double cpu2 = cpu_ms();
        // Taken when both runs are over, so it covers all eleven scans.
        const Json report = fake_oracle_client::report();
        std::printf("waiting: 5 ms per execute and fetch, 6 tablespaces and 20 key rows per database\n");
        std::printf("  one scan alone:            %8.1f ms wall, CPU %5.1f%% of wall\n", one, 100 * (cpu1 - cpu0) / one);
        std::printf("  ten scans at once:         %8.1f ms wall, CPU %5.1f%% of wall\n", ten, 100 * (cpu2 - cpu1) / ten);
        // Near 1 when the ten scans wait side by side; scans that ran one after another would give
        // about 10.
        std::printf("  ratio ten/one:             %8.2f (target <= 1.2; CPU target <= 10%%)\n", ten / one);
        std::printf("  still-executing answers:   %8d\n", report["counts"]["still_executing"].get<int>());
    }
    std::printf("peak RSS: %ld kB\n", peak_rss_kb());
    return 0;
}
