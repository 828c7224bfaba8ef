// Building, starting and checking one accumulator: TLS set-up failures,
// server tasks that end, a writer that stops.
#include <gtest/gtest.h>

#include <fstream>

#include "fake_file_system.hpp"
#include "fs_accumulator_server_lib/repository/file_ops.hpp"
#include "fs_accumulator_server_lib/server/fs_accumulator_server.hpp"
#include "fs_accumulator_server_lib/server/tls.hpp"
#include "support.hpp"
#include "test_support/pki.hpp"

namespace {

using namespace accumulator_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace srv = fs_accumulator_server_lib::server;
namespace cfg = fs_accumulator_server_lib::configs::accumulator_config;
using Server = srv::FsAccumulatorServer;

// A configuration whose datastore lies inside `tmp`, so `tmp` must outlive the server. Port 0 lets
// the system pick a free port, which keeps servers from colliding; `wait_port` tells which one it
// was.
cfg::AccumulatorConfigs section(const TempDir& tmp, bool tls = true, std::vector<std::string> bindings = {"127.0.0.1:0"}) {
    const auto& pki = test_support::TestPki::shared();
    cfg::AccumulatorConfigs c;
    // Drops whatever bindings the defaults hold, so that just the ones asked for are used.
    c.server_configs.binding_ips_and_ports.clear();
    for (const auto& b : bindings) c.server_configs.binding_ips_and_ports.push_back(*cfg::SocketAddress::parse(b));
    if (tls) c.server_configs.tls = cfg::TlsConfig{pki.ca_cert.string(), pki.server_cert.string(), pki.server_key.string()};
    else c.server_configs.tls.reset();
    c.datastore_configs.datastore_path = tmp.path() + "/datastore";
    return c;
}

// Options that keep tests short: one-second handshake and idle limits, and a writer pause of 1 ms.
// Everything else stays at its default.
srv::AccumulatorOptions fast() {
    srv::AccumulatorOptions o;
    o.server.handshake_timeout = 1s;
    o.server.idle_timeout = 1s;
    o.writer.pause = 1ms;
    return o;
}

// Tells three outcomes apart: no server and an error when `create` failed, a server and an error
// when `spawn` failed, a server and an empty error when both went well.
struct Started {
    std::shared_ptr<Server> server;
    std::string error;
};

// Creates and spawns a server, blocking until both are done. An empty error does not mean that
// every address is bound: that shows only in a later `check`, once the tasks have tried to listen.
Started start(common::runtime::Runtime& rt, cfg::AccumulatorConfigs c, srv::AccumulatorOptions o = fast()) {
    return rt.block_on([](cfg::AccumulatorConfigs c, srv::AccumulatorOptions o) -> asio::awaitable<Started> {
        auto made = co_await Server::create(std::move(c), std::move(o));
        if (!made) co_return Started{nullptr, made.error().text()};
        auto spawned = co_await (*made)->spawn();
        // The server is handed back even though it did not start, so a test can look at what the
        // failed start left behind.
        if (!spawned) co_return Started{*made, spawned.error().text()};
        co_return Started{*made, {}};
    }(std::move(c), std::move(o)));
}

// Turns the server's own check into text: "running", or the full error, which tests compare word
// for word.
std::string check(common::runtime::Runtime& rt, Server& s) {
    // Taking the server by reference is sound because `block_on` does not return before the
    // coroutine has ended.
    return rt.block_on([](Server& s) -> asio::awaitable<std::string> {
        auto r = co_await s.assert_running();
        co_return r ? std::string("running") : r.error().text();
    }(s));
}

void stop(common::runtime::Runtime& rt, Server& s) {
    rt.block_on([](Server& s) -> asio::awaitable<void> { co_await s.shutdown(); }(s));
}

// The start's readiness check, bounded far beyond any load.
void wait_ready(common::runtime::Runtime& rt, Server& s) {
    rt.block_on([](Server& s) -> asio::awaitable<void> { co_await s.wait_until_listening(120s); }(s));
}

// Waits for readiness before reading the ports, as the one chosen by the system is known only
// after binding. Returns 0 if there is no bound port at index `i`, so callers check for that.
std::uint16_t wait_port(common::runtime::Runtime& rt, Server& s, std::size_t i = 0) {
    wait_ready(rt, s);
    const auto ports = s.bound_ports();
    return ports.size() > i ? ports[i] : 0;
}

// Pins the defaults, so that changing one needs a deliberate edit here too. The other tests would
// not notice a changed timeout, because `fast` replaces both.
TEST(FsAccumulatorServer, DefaultsAreTheProductValues) {
    const srv::AccumulatorOptions o;
    EXPECT_EQ(o.server.handshake_timeout, 10s);
    EXPECT_EQ(o.server.idle_timeout, 30s);
    EXPECT_EQ(o.server.head_limit, 16'384u);
    EXPECT_EQ(o.server.body_limit, 2'097'152u);
    EXPECT_EQ(o.server.h2_max_concurrent_streams, 256u);
    EXPECT_EQ(o.server.h2_stream_window, 262'144u);
    EXPECT_EQ(o.server.h2_connection_window, 1'048'576u);
    EXPECT_EQ(o.server.h2_max_header_list, 16'384u);
    EXPECT_EQ(o.readiness_bound, 10s);
}

TEST(FsAccumulatorServer, StartsChecksAndReportsATaskThatCouldNotListenOnce) {
    TempDir tmp;
    auto rt = make_runtime(4);
    auto first = start(*rt, section(tmp));
    ASSERT_EQ(first.error, "");
    const auto port = wait_port(*rt, *first.server);
    ASSERT_NE(port, 0);
    EXPECT_EQ(check(*rt, *first.server), "running");
    EXPECT_TRUE(exists(tmp.path() + "/datastore/ongoing"));

    // A second accumulator on the same address and another one.
    TempDir tmp2;
    // The address the first server really holds, not the configured one with port 0, so the second
    // server is sure to collide with it.
    const std::string taken = "127.0.0.1:" + std::to_string(port);
    // The free address comes first and the taken one second, hence "task #1" in the error below:
    // tasks are numbered from 0 in binding order.
    auto second = start(*rt, section(tmp2, false, {"127.0.0.1:0", taken}));
    ASSERT_EQ(second.error, "");
    // Once every task has tried its address, the very next check sees it.
    wait_ready(*rt, *second.server);
    EXPECT_EQ(check(*rt, *second.server), "ServerLogicError { message: \"Server task #1 listening @" + taken +
                        " probably never started: Address already in use (os error 98)\" }");
    EXPECT_EQ(check(*rt, *second.server), "running");  // reported once; the other task still serves
    stop(*rt, *second.server);
    // After a shutdown the check fails for another reason: no task is left listening, whatever
    // happened to the single tasks before.
    EXPECT_EQ(check(*rt, *second.server),
              "ServerLogicError { message: \"Server is not (or no longer) listening on any addresses. Was it already stopped?\" }");
    stop(*rt, *first.server);
}

TEST(FsAccumulatorServer, AWriterThatEndedFailsEveryCheck) {
    TempDir tmp;
    auto rt = make_runtime(4);
    auto o = fast();
    // Allows the writer a single run, so that it is not started again once that run has ended.
    o.writer.runs = 1;
    auto s = start(*rt, section(tmp, false), o);
    ASSERT_EQ(s.error, "");
    s.server->bus()->close();  // the one run ends at once
    std::string text = "running";
    // The writer ends on its own time, so the check is repeated up to 2000 times, 5 ms apart: at
    // least 10 seconds before giving up.
    for (int i = 0; i < 2000 && text == "running"; ++i) {
        text = check(*rt, *s.server);
        if (text == "running") std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(text, "ServerLogicError { message: \"The `agent_writer` service isn't running\" }");
    // Unlike a task that could not listen, which is reported once, a stopped writer fails the next
    // check as well.
    EXPECT_EQ(check(*rt, *s.server), text);
    stop(*rt, *s.server);
}

// First judges the TLS files on their own through `tls_config_mtls`, then sends one of the
// failures through a whole start to see how it is wrapped and what is left running.
TEST(FsAccumulatorServer, TlsSetUpFailuresStopWhatTheStartBegan) {
    TempDir tmp;
    const auto& pki = test_support::TestPki::shared();
    // The unparsable block stands before the good certificate, so success shows that it is skipped
    // and does not end the reading.
    const std::string mixed_ca = tmp / "mixed-ca.pem";
    std::ofstream(mixed_ca) << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"
                            << test_support::read_file(pki.ca_cert);
    // A complete PEM block whose content is no certificate. It differs from `malformed` below,
    // which has no END line and so is broken as PEM.
    const std::string bad_ca = tmp / "bad-ca.pem";
    std::ofstream(bad_ca) << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    const std::string malformed = tmp / "malformed.pem";
    std::ofstream(malformed) << "-----BEGIN CERTIFICATE-----\nAAAA\n";
    const std::string two_keys = tmp / "two-keys.pem";
    // The order matters: only the first key belongs to the server certificate, so picking the
    // second would fail the match.
    std::ofstream(two_keys) << test_support::read_file(pki.server_key) << test_support::read_file(pki.other_key);
    const std::string missing = tmp / "missing.pem";
    // Paths appear quoted in the messages, so the expected texts are built with the same quoting.
    const auto q = [](const std::string& p) { return common::text::debug_quote(p); };
    struct Case {
        std::string name;
        std::string ca, chain, key;
        std::string cause;  // empty: the start succeeds
    };
    const std::vector<Case> cases = {
        {"good files", pki.ca_cert.string(), pki.server_cert.string(), pki.server_key.string(), ""},
        {"an unparsable CA block beside a good one", mixed_ca, pki.server_cert.string(), pki.server_key.string(), ""},
        {"two PKCS#8 keys: the first is used", pki.ca_cert.string(), pki.server_cert.string(), two_keys, ""},
        {"missing ca_file", missing, pki.server_cert.string(), pki.server_key.string(),
         "Error reading TLS ca_file " + q(missing) + ": Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
        {"no parsable CA", bad_ca, pki.server_cert.string(), pki.server_key.string(),
         "No CA certificate could be read from ca_file " + q(bad_ca)},
        {"only an RSA PRIVATE KEY block", pki.ca_cert.string(), pki.client_cert.string(), pki.client_key_rsa.string(),
         "No PKCS#8 private key in certificate_key_file " + q(pki.client_key_rsa.string())},
        {"no certificate in the chain file", pki.ca_cert.string(), pki.server_key.string(), pki.server_key.string(),
         "No certificate in certificate_chain_file " + q(pki.server_key.string())},
        {"missing key file", pki.ca_cert.string(), pki.server_cert.string(), missing,
         "Error reading TLS certificate_key_file " + q(missing) +
             ": Os { code: 2, kind: NotFound, message: \"No such file or directory\" }"},
        // The CA file is judged first, whatever else is broken.
        {"no parsable CA and a malformed key file", bad_ca, pki.server_cert.string(), malformed,
         "No CA certificate could be read from ca_file " + q(bad_ca)},
        {"no parsable CA and only an RSA PRIVATE KEY block", bad_ca, pki.client_cert.string(),
         pki.client_key_rsa.string(), "No CA certificate could be read from ca_file " + q(bad_ca)},
        {"no parsable CA and a missing chain file", bad_ca, missing, pki.server_key.string(),
         "No CA certificate could be read from ca_file " + q(bad_ca)},
    };
    auto rt = make_runtime(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = srv::tls_config_mtls(c.ca, c.chain, c.key);
        // Success becomes an empty string, so good and bad cases are compared in the same way.
        EXPECT_EQ(made ? std::string() : made.error(), c.cause);
    }
    // This key is readable but belongs to another certificate. Only the start of the message is
    // compared; the rest is left open.
    for (const std::string& key : {pki.other_key.string()}) {
        auto made = srv::tls_config_mtls(pki.ca_cert.string(), pki.server_cert.string(), key);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().rfind("The private key does not match the server certificate: ", 0), 0u) << made.error();
    }
    auto malformed_chain = srv::tls_config_mtls(pki.ca_cert.string(), malformed, pki.server_key.string());
    ASSERT_FALSE(malformed_chain);
    EXPECT_EQ(malformed_chain.error().rfind("Malformed PEM in certificate_chain_file " + q(malformed), 0), 0u)
        << malformed_chain.error();

    auto c = section(tmp);
    // The same missing CA file, now met during `spawn`. The start puts the inner message into its
    // own error as a quoted string, so the path ends up quoted twice, which the nested `q` calls
    // reproduce.
    c.server_configs.tls->ca_file = missing;
    LogCapture logs;
    auto failed = start(*rt, c);
    EXPECT_EQ(failed.error,
              "ConfigError { message: \"Failed to spawn the `FsAccumulatorServer` with TLS Configs enabled\", cause: " +
                  q("Error reading TLS ca_file " + q(missing) +
                    ": Os { code: 2, kind: NotFound, message: \"No such file or directory\" }") + " }");
    // Creation succeeded and only spawning failed, so there is a server to examine: it must have
    // no bound port and no running writer.
    ASSERT_TRUE(failed.server);
    EXPECT_TRUE(failed.server->bound_ports().empty());
    EXPECT_EQ(check(*rt, *failed.server),
              "ServerLogicError { message: \"Server is not (or no longer) listening on any addresses. Was it already stopped?\" }");
    // Either sign will do: the writer says it has stopped for good, or its own check fails.
    EXPECT_TRUE(failed.server->writer().has_stopped_for_good() || !rt->block_on(failed.server->writer().assert_running()));
}

TEST(FsAccumulatorServer, PlainServingAndAnUnencryptedDatastoreAreLogged) {
    TempDir tmp;
    auto rt = make_runtime(2);
    auto c = section(tmp, false);
    // Asks for encryption on purpose: the start must go on and warn, not fail.
    c.datastore_configs.encrypt = true;
    LogCapture logs;
    auto s = start(*rt, c);
    ASSERT_EQ(s.error, "");
    stop(*rt, *s.server);
    std::vector<std::string> warnings;
    // Keeps only the server's own entries and joins each message with its first field, which these
    // entries must therefore have.
    for (const auto& e : logs->entries())
        if (e.target == "fs_accumulator_server_lib::server") warnings.push_back(e.message + " | " + e.fields.front().second);
    // Comparing whole vectors pins the number and the order of the warnings too: the datastore
    // first, then TLS. The address is logged as configured, with port 0, not as bound.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "FS Accumulator: `encrypt` is set, but the datastore is not encrypted: its files are written in "
                            "the clear | " + tmp.path() + "/datastore",
                            "FS Accumulator: `tls` is null, serving plain HTTP without client certificates | [127.0.0.1:0]"}));
}

TEST(FsAccumulatorServer, AnInvalidSectionOrDatastoreBuildsNothing) {
    TempDir tmp;
    auto rt = make_runtime(2);
    auto c = section(tmp);
    // No address to listen on: the section is refused before anything is built.
    c.server_configs.binding_ips_and_ports.clear();
    EXPECT_EQ(start(*rt, c).error,
              "FsAccumulatorConfig { message: \"Empty `binding_ips_and_ports`. You should specify at least one. E.g., "
              "'0.0.0.0:8443'\" }");
    // A regular file where the datastore directory should be. Only the kind of error is compared
    // here, not its text.
    write_file(tmp / "file", "x");
    auto d = section(tmp);
    d.datastore_configs.datastore_path = tmp / "file";
    EXPECT_EQ(start(*rt, d).error.rfind("ConfigError { message: ", 0), 0u);
}

}  // namespace

namespace {

// A scan whose upload an earlier process was storing when it died: nothing
// will finish it, so the start files it as cancelled, as the agent time
// limit would have; a scan this process stores keeps its file.
TEST(FsAccumulatorServer, AStartFilesScansLeftOngoingAsCancelled) {
    TempDir tmp;
    auto rt = make_runtime(2);
    auto c = section(tmp, false);
    const std::string dir = c.datastore_configs.datastore_path + "/";
    const std::string left = "web01." + uuid(1).to_string();
    const std::string mine = "web02." + uuid(2).to_string();
    // The second line breaks off in the middle, as after a sudden stop. The file must be moved
    // byte for byte, without being repaired or cut back to whole lines.
    const std::string lines = "{\"ScannedObjectEvent\":{}}\n{\"Scanned";
    write_file(dir + "ongoing/" + left, lines);
    write_file(dir + "ongoing/" + mine, "x\n");
    // Not named like a scan, so it has to stay in `ongoing` through every start.
    std::filesystem::create_directories(dir + "ongoing/not-a-scan");
    namespace fas = fs_accumulator_server_lib::repository::file_agent_scans_and_objects;
    // Holding the write lock marks this file as being stored by the present process; that is what
    // makes the start leave it alone.
    auto held = rt->block_on(fas::acquire_write_lock(dir + "ongoing/" + mine));
    LogCapture logs;
    auto s = start(*rt, c);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(names_in(dir + "ongoing"), (std::vector<std::string>{"not-a-scan", mine}));
    EXPECT_EQ(names_in(dir + "cancelled"), (std::vector<std::string>{left}));
    EXPECT_EQ(read_file(dir + "cancelled/" + left), lines);
    EXPECT_EQ(logs->count("FS Accumulator: a scan left unfinished by an earlier run was filed as cancelled"), 1u);
    for (const auto& e : logs->entries())
        if (e.message.starts_with("FS Accumulator: a scan left unfinished")) {
            EXPECT_EQ(e.field("path"), dir + "cancelled/" + left);
        }
    stop(*rt, *s.server);
    // With the lock gone, nothing tells this file from a left-over one any more, so the next start
    // moves it.
    held.release();

    // The next start files the other one; a start with nothing left over
    // logs nothing of it.
    auto again = start(*rt, c);
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(names_in(dir + "cancelled"), (std::vector<std::string>{left, mine}));
    stop(*rt, *again.server);
    // Capturing begins after the second start, which did move a file, so the zero below speaks for
    // the third. `not-a-scan` is still there and must not be reported either.
    LogCapture quiet;
    auto third = start(*rt, c);
    ASSERT_EQ(third.error, "");
    EXPECT_EQ(quiet->count("FS Accumulator: a scan left unfinished by an earlier run was filed as cancelled"), 0u);
    stop(*rt, *third.server);
}

// A disk that cannot list or move the left-over files does not keep the
// accumulator from serving: each failure is logged once, the files stay.
TEST(FsAccumulatorServer, LeftOverScansThatCannotBeMovedAreLoggedAndTheStartGoesOn) {
    struct Case {
        std::string name;
        std::string op;
        std::string message;
    };
    // The two cases fail at different stages: the first before any file name is known, the second
    // when the file has been found and is about to be moved.
    const std::vector<Case> cases = {
        {"directory unreadable", "readdir", "Couldn't traverse datastore at `"},
        {"move refused", "rename", "Error on the portable move/rename operation for '"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir tmp;
        auto rt = make_runtime(2);
        auto c = section(tmp, false);
        const std::string dir = c.datastore_configs.datastore_path + "/";
        const std::string left = "web01." + uuid(1).to_string();
        write_file(dir + "ongoing/" + left, "x\n");
        auto fs = std::make_shared<FakeFileSystem>();
        // An `nth` of 0 fails every such call, so trying again would not help the start either.
        fs->fail(k.op, 0, EIO);
        auto o = fast();
        o.file_system = fs;
        LogCapture logs;
        auto s = start(*rt, c, o);
        ASSERT_EQ(s.error, "");
        // Lifts the rule before the shutdown, so that stopping the server works on a healthy disk.
        fs->clear();
        EXPECT_EQ(names_in(dir + "ongoing"), (std::vector<std::string>{left}));
        const std::string failed = "FS Accumulator: a scan left unfinished by an earlier run could not be filed as cancelled";
        // One entry in both cases: one failed listing, or one file that could not be moved.
        EXPECT_EQ(logs->count(failed), 1u);
        for (const auto& e : logs->entries())
            if (e.message == failed) {
                EXPECT_NE(e.field("error").find(k.message), std::string::npos) << e.field("error");
            }
        stop(*rt, *s.server);
    }
}

}  // namespace
