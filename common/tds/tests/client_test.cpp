/*
 * Runs the real client against a fake server on the loopback interface and checks both ends. A
 * test fills in the fake's options, starts it, connects through the fixture and compares what the
 * client returns with what the server recorded. The fixture drives the client's coroutines on one
 * io_context and blocks until each finishes, so the test bodies read as plain sequential code.
 */
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/runtime/block_on.hpp"
#include "common/tds/client.hpp"
#include "fake_tds/fake_tds.hpp"
#include "test_support/async.hpp"
#include "test_support/pki.hpp"

namespace {

namespace asio = boost::asio;
using namespace common::tds;
using fake_tds::FakeAnswer;
using fake_tds::FakeColumn;
using fake_tds::FakeTdsOptions;
using fake_tds::FakeTdsServer;
namespace col = fake_tds::col;

using ConnectResult = common::Result<std::unique_ptr<Client>, Error>;

// The login here must match the one in with_account, or the fake refuses it. The password holds a
// non-ASCII letter and a space, so its encoding is put to the test as well. Tests about silence
// shorten the limit, and the one with large batches raises it.
Config password_config(std::uint16_t port, std::string host = "localhost") {
    Config c;
    c.host = std::move(host);
    c.port = port;
    c.auth = SqlLogin{"sa", "P\xC3\xA4ss w0rd!"};
    c.silence_limit = std::chrono::milliseconds(2000);
    return c;
}

// Takes the config by value, so that the coroutine frame owns it across every suspension.
asio::awaitable<ConnectResult> open(Config config) {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(ex);
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), config.port}, asio::use_awaitable);
    socket.set_option(asio::ip::tcp::no_delay(true));
    auto client = co_await Client::connect(config, std::move(socket));
    co_return client;
}

struct TdsClientTest : ::testing::Test {
    test_support::ScopedTestTrust trust;
    // Every client of a test runs on this context. As a fixture member it outlives the clients,
    // which are locals of the test body.
    asio::io_context io;

    ConnectResult connect(const Config& c) { return common::runtime::run_until_complete(io, open(c)); }
    // The text is a parameter of this blocking call, so it stays alive until the query has
    // finished.
    common::Result<QueryResult, Error> query(Client& client, std::string text) {
        return common::runtime::run_until_complete(io, client.query(text));
    }
};

FakeTdsOptions with_account() {
    FakeTdsOptions o;
    o.accounts["sa"] = "P\xC3\xA4ss w0rd!";
    return o;
}

// The password is compared after the server has decoded it, which proves that the client's
// encoding can be reversed. Database, application and server names are expected to be empty, as
// the config sets none of them.
TEST_F(TdsClientTest, PasswordLoginIsObfuscatedOnTheWireAndReadBack) {
    auto o = with_account();
    o.encryption = fake_tds::Encryption::req;
    FakeTdsServer server(o);
    auto client = connect(password_config(server.port()));
    ASSERT_TRUE(client) << client.error().text();
    const auto seen = server.connections();
    // Guards the seen[0] accesses below, which would be out of bounds if no connection had been
    // recorded.
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0].login);
    EXPECT_EQ(seen[0].login->user, "sa");
    EXPECT_EQ(seen[0].login->password, "P\xC3\xA4ss w0rd!");
    EXPECT_EQ(seen[0].login->tds_version, 0x74000004u);
    EXPECT_FALSE(seen[0].login->fedauth);
    EXPECT_EQ(seen[0].login->database, "");
    EXPECT_EQ(seen[0].login->app_name, "");
    EXPECT_EQ(seen[0].login->server_name, "");
    EXPECT_EQ(seen[0].tls_version, "TLSv1.2");
    EXPECT_EQ(seen[0].sni, "localhost");
    EXPECT_EQ(seen[0].prelogin_options.at(0x01), std::string(1, '\x01'));
    // A password login must leave option 0x06 out altogether. The access token test expects it to
    // be present.
    EXPECT_FALSE(seen[0].prelogin_options.count(0x06));
}

TEST_F(TdsClientTest, AccessTokenLoginEchoesFedAuthAndSendsTheNonce) {
    FakeTdsOptions o;
    o.tokens.insert("tok-1");
    o.fedauth_required = true;
    // The pre-login parser keeps a nonce only if it is exactly 32 bytes long, so a shorter one
    // would never reach the login.
    o.nonce = std::string(32, '\x5A');
    FakeTdsServer server(o);
    auto c = password_config(server.port(), "127.0.0.1");
    c.auth = AccessToken{"tok-1"};
    auto client = connect(c);
    ASSERT_TRUE(client) << client.error().text();
    const auto seen = server.connections();
    ASSERT_TRUE(seen[0].login);
    EXPECT_TRUE(seen[0].login->fedauth);
    EXPECT_TRUE(seen[0].login->fedauth_echo);
    EXPECT_EQ(seen[0].login->token, "tok-1");
    EXPECT_EQ(seen[0].login->nonce, std::string(32, '\x5A'));
    EXPECT_EQ(seen[0].login->user, "");
    EXPECT_EQ(seen[0].prelogin_options.at(0x06), std::string(1, '\x01'));
    EXPECT_EQ(seen[0].sni, "");  // no SNI for an address
}

// Each case changes one thing in a working setup and names the start of the error text it must
// produce. Cases whose outcome the client words itself give the whole text, while the certificate
// cases give just the prefix, as the rest is detail from the TLS layer.
TEST_F(TdsClientTest, RefusalsCarryTheirTexts) {
    const auto& pki = test_support::TestPki::shared();
    struct Case {
        const char* name;
        std::function<void(FakeTdsOptions&)> setup;
        std::string host;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {"wrong password", [](FakeTdsOptions& o) { o.accounts["sa"] = "other"; }, "localhost",
         "Token error: 'Login failed for user 'sa'.' on server fake-sql executing  on line 1 (code: 18456, state: 1, "
         "class: 14)"},
        {"encryption off", [](FakeTdsOptions& o) { o.encryption = fake_tds::Encryption::off; }, "localhost",
         "Protocol error: server does not support encryption"},
        {"encryption not supported", [](FakeTdsOptions& o) { o.encryption = fake_tds::Encryption::not_sup; },
         "localhost", "Protocol error: server does not support encryption"},
        {"self-signed", [&](FakeTdsOptions& o) { o.cert_file = pki.self_signed_cert.string(); }, "localhost",
         "Error forming TLS connection: "},
        {"other name", [&](FakeTdsOptions& o) { o.cert_file = pki.other_name_cert.string(); }, "localhost",
         "Error forming TLS connection: "},
        {"expired", [&](FakeTdsOptions& o) { o.cert_file = pki.expired_cert.string(); }, "localhost",
         "Error forming TLS connection: "},
        // No name, no name check: refused before the handshake.
        {"empty host", [](FakeTdsOptions&) {}, "",
         "Error forming TLS connection: no host name to check the server certificate against"},
        {"routed", [](FakeTdsOptions& o) { o.route = {{"replica.example", 11433}}; }, "localhost",
         "Server requested a connection to an alternative address: `replica.example:11433`"},
        {"option outside packet", [](FakeTdsOptions& o) { o.raw_prelogin = std::string("\x01\x00\x40\x00\x01\xFF", 6); },
         "localhost", "Protocol error: pre-login option outside the packet"},
        {"garbage login answer", [](FakeTdsOptions& o) { o.raw_login = std::string("\x42\x00", 2); }, "localhost",
         "Protocol error: invalid token type 0x42"},
        {"INTN of length 3 in login", [](FakeTdsOptions& o) {
             // Column metadata for one INTN column of size 3, followed by a row whose value has 3
             // bytes. The explicit length of 17 is needed because the literal contains zero bytes,
             // at which the string would otherwise end.
             o.raw_login = std::string("\x81\x01\x00\x00\x00\x00\x00\x09\x00\x26\x03\x00\xD1\x03\x01\x02\x03", 17);
         }, "localhost", "Protocol error: invalid data length 3 for INTN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = with_account();
        // Runs after with_account, so that a case can overwrite the good account, as the wrong
        // password case does.
        c.setup(o);
        FakeTdsServer server(o);
        auto client = connect(password_config(server.port(), c.host));
        ASSERT_FALSE(client);
        // If the actual text is shorter than the prefix, substr returns what there is and the
        // comparison fails normally. The full text is printed to show the detail behind the
        // prefix.
        EXPECT_EQ(client.error().text().substr(0, c.prefix.size()), c.prefix) << client.error().text();
        if (std::string(c.name) == "routed") {
            // A routing error also carries the address as data, so a caller need not parse it out
            // of the text.
            ASSERT_TRUE(client.error().route());
            EXPECT_EQ(client.error().route()->port, 11433);
        }
        // A server the client does not trust never sees the login.
        if (client.error().kind() == ErrorKind::tls) {
            for (const auto& seen : server.connections()) EXPECT_FALSE(seen.login);
        }
    }
}

// The first four phases fall within connecting, so there the connect fails. Silence on a batch
// comes after a good login, so the connect must succeed and the query fail. Both ways end in the
// same I/O text, with the Linux number for a timeout.
TEST_F(TdsClientTest, SilenceAtEachPhaseEndsAtTheLimit) {
    for (auto phase : {fake_tds::Silence::accept, fake_tds::Silence::prelogin, fake_tds::Silence::handshake,
                       fake_tds::Silence::login7}) {
        SCOPED_TRACE(static_cast<int>(phase));
        auto o = with_account();
        o.silence = phase;
        FakeTdsServer server(o);
        auto c = password_config(server.port());
        // Each case waits out the full limit, so a short one keeps the five of them to about a
        // second in total.
        c.silence_limit = std::chrono::milliseconds(200);
        auto client = connect(c);
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().text(),
                  "An error occured during the attempt of performing I/O: Connection timed out (os error 110)");
    }
    auto o = with_account();
    o.silence = fake_tds::Silence::batch;
    FakeTdsServer server(o);
    auto c = password_config(server.port());
    c.silence_limit = std::chrono::milliseconds(200);
    auto client = connect(c);
    ASSERT_TRUE(client);
    auto q = query(**client, "SELECT 1");
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().text(),
              "An error occured during the attempt of performing I/O: Connection timed out (os error 110)");
}

// One column per supported type, with two rows. The first holds values that are easy to get wrong:
// a character outside the 16-bit range, a negative integer, the largest 32-bit one, a second
// before 1970 and the last second of year 9999. The second row is NULL wherever the column allows
// it. The plain int4, datetime and smalldatetime columns do not, so they get a zero or default
// value.
FakeAnswer every_type() {
    return FakeAnswer::single(
        {{"n", col::nvarchar}, {"nmax", col::nvarchar, true}, {"v", col::bigvarchar}, {"c", col::bigchar},
         {"i", col::intn}, {"i4", col::int4}, {"dt", col::datetimn}, {"dt8", col::datetime},
         {"sdt", col::smalldatetime}, {"dt2", col::datetime2n}, {"b", col::bigvarbinary},
         {"bmax", col::bigvarbinary, true}, {"bit", col::bitn}, {"f", col::fltn}},
        {{std::string("\xE2\x82\xAC x\xF0\x9F\x94\x91"), std::string("long text"), std::string("caf\xC3\xA9"),
          std::string("ab"), std::int64_t{-7}, std::int64_t{2147483647}, fake_tds::DateTime{2024, 2, 29, 13, 14, 15},
          fake_tds::DateTime{1969, 12, 31, 23, 59, 59}, fake_tds::DateTime{2000, 1, 1, 10, 30, 0},
          fake_tds::DateTime{9999, 12, 31, 23, 59, 59}, fake_tds::Bytes{std::string("\x00\xAB", 2)},
          fake_tds::Bytes{std::string("0123456789")}, std::int64_t{1}, std::int64_t{3}},
         {std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::int64_t{0},
          std::monostate{}, fake_tds::DateTime{}, fake_tds::DateTime{}, std::monostate{}, std::monostate{},
          std::monostate{}, std::monostate{}, std::monostate{}}});
}

TEST_F(TdsClientTest, ReadsEveryTypeAndNulls) {
    auto o = with_account();
    o.packet_size = 512;  // rows span packets
    // Rows can be sent plainly or with a bitmap of their NULL columns. Both forms must decode to
    // the same values.
    for (bool nbc : {false, true}) {
        SCOPED_TRACE(nbc);
        auto a = every_type();
        a.nbc_rows = nbc;
        a.info = true;
        a.sets.push_back(a.sets[0]);  // a second result set, dropped
        o.answers["SELECT everything"] = a;
        FakeTdsServer server(o);
        auto client = connect(password_config(server.port()));
        ASSERT_TRUE(client) << client.error().text();
        // The spacing differs from the key the answer is stored under, and the fake still finds
        // it. The list of batches at the end expects this text unchanged, so the client must not
        // tidy it.
        auto q = query(**client, "SELECT  everything\n");
        ASSERT_TRUE(q) << q.error().text();
        ASSERT_FALSE(q->read_error);
        const auto& rows = q->rows;
        ASSERT_EQ(rows.size(), 2u);
        auto r = rows.row(0);
        // The first dereference unwraps the Result. What is compared is the optional inside, so a
        // NULL could not pass for an empty string.
        EXPECT_EQ(*r.text("n"), std::optional<std::string>("\xE2\x82\xAC x\xF0\x9F\x94\x91"));
        EXPECT_EQ(*r.text("nmax"), std::optional<std::string>("long text"));
        EXPECT_EQ(*r.text("v"), std::optional<std::string>("caf\xC3\xA9"));
        EXPECT_EQ(*r.text("c"), std::optional<std::string>("ab"));
        EXPECT_EQ(*r.i32("i"), std::optional<std::int32_t>(-7));
        EXPECT_EQ(*r.i32("i4"), std::optional<std::int32_t>(2147483647));
        // These four cover the datetime layouts: eight bytes nullable, eight bytes fixed, four
        // bytes, and datetime2. The expected seconds treat the stored time as UTC, so 2024-02-29
        // 13:14:15 is 1709212455.
        EXPECT_EQ(r.datetime("dt")->value().unix_seconds, 1709212455);
        EXPECT_EQ(r.datetime("dt8")->value().unix_seconds, -1);
        EXPECT_EQ(r.datetime("sdt")->value().unix_seconds, 946722600);
        // The last second of year 9999 is well beyond 32 bits, so any narrowing on the way would
        // show here.
        EXPECT_EQ(r.datetime("dt2")->value().unix_seconds, 253402300799);
        EXPECT_EQ(*r.binary("b"), std::optional<std::string>(std::string("\x00\xAB", 2)));
        EXPECT_EQ(*r.binary("bmax"), std::optional<std::string>("0123456789"));
        auto n = rows.row(1);
        for (const char* name : {"n", "nmax", "v", "c"}) EXPECT_EQ(*n.text(name), std::nullopt) << name;
        EXPECT_EQ(*n.i32("i"), std::nullopt);
        EXPECT_EQ(*n.datetime("dt"), std::nullopt);
        EXPECT_EQ(*n.datetime("dt2"), std::nullopt);
        EXPECT_EQ(*n.binary("b"), std::nullopt);
        // The column cannot be NULL, so the fake's default date comes back as a real value, the
        // epoch itself.
        EXPECT_EQ(n.datetime("dt8")->value().unix_seconds, 0);
        // Missing columns and wrong types.
        EXPECT_EQ(r.text("nope").error().text(), "Conversion error: column 'nope' not found");
        EXPECT_EQ(r.i32("n").error().kind(), ErrorKind::conversion);
        EXPECT_EQ(r.binary("i").error().kind(), ErrorKind::conversion);
        // Unknown batches get an empty answer; every batch carries ALL_HEADERS.
        auto other = query(**client, "SET NOCOUNT ON");
        ASSERT_TRUE(other);
        EXPECT_TRUE(other->rows.empty());
        // Text goes out as UTF-16 whether it starts in ASCII or not; bytes
        // that are not UTF-8 become U+FFFD.
        for (const char* text : {"SELECT 'caf\xC3\xA9 \xF0\x9F\x94\x91'", "\xC3\xA9t\xC3\xA9", "a\xFF" "b"})
            ASSERT_TRUE(query(**client, text)) << text;
        const auto seen = server.connections();
        // The literal is split before the b because a hex escape takes in every hex digit after
        // it, and b is one.
        EXPECT_EQ(seen[0].batches,
                  (std::vector<std::string>{"SELECT  everything\n", "SET NOCOUNT ON",
                                            "SELECT 'caf\xC3\xA9 \xF0\x9F\x94\x91'", "\xC3\xA9t\xC3\xA9",
                                            "a\xEF\xBF\xBD" "b"}));
        EXPECT_FALSE(seen[0].missing_all_headers);
    }
}

TEST_F(TdsClientTest, BatchesAndRowsLargerThanTheSocketBuffersGoThroughWhole) {
    // Megabytes each way: writes that stop part way and reads that come in
    // pieces, on a connection that stays in step for the next batch.
    std::string text = "SELECT '";
    // Grows the text to 6 MiB, which doubles on the wire as UTF-16. The alphabet repeats every 26
    // characters, so a lost or repeated block shows up: dropping 2048 characters would shift the
    // rest by 20 letters. The value below uses a period of 23 for the same effect.
    for (std::size_t i = 0; text.size() < (6u << 20); ++i) text += static_cast<char>('a' + i % 26);
    text += "'";
    std::string value;
    for (std::size_t i = 0; value.size() < (3u << 20); ++i) value += static_cast<char>('A' + i % 23);
    auto o = with_account();
    // The answer is keyed by the whole text. A batch damaged on the way would count as unknown and
    // get an empty answer, so the row count check would fail.
    o.answers[text] = FakeAnswer::single({{"big", col::nvarchar, true}}, {{value}, {std::string("after")}});
    o.answers["SELECT 3"] = FakeAnswer::single({{"i", col::intn}}, {{std::int64_t{3}}});
    FakeTdsServer server(o);
    // The fake's work on a batch of megabytes is silence on the wire: under
    // a sanitizer on a busy machine it can outlast the usual limit.
    auto config = password_config(server.port());
    config.silence_limit = std::chrono::seconds(30);
    auto client = connect(config);
    ASSERT_TRUE(client) << client.error().text();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto q = query(**client, text);
        ASSERT_TRUE(q) << q.error().text();
        ASSERT_FALSE(q->read_error);
        ASSERT_EQ(q->rows.size(), 2u);
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
        EXPECT_TRUE(*q->rows.row(0).text("big") == value);
        EXPECT_EQ(*q->rows.row(1).text("big"), std::optional<std::string>("after"));
        // A small query straight after the large one would read leftover bytes if the large answer
        // had not been consumed to its end.
        auto small = query(**client, "SELECT 3");
        ASSERT_TRUE(small) << small.error().text();
        EXPECT_EQ(*small->rows.row(0).i32("i"), std::optional<std::int32_t>(3));
    }
    const auto seen = server.connections();
    ASSERT_EQ(seen.size(), 1u);
    // Two rounds of two queries each, all on the one connection.
    ASSERT_EQ(seen[0].batches.size(), 4u);
    EXPECT_TRUE(seen[0].batches[0] == text);
}

// An error before the column metadata fails the query itself. Once metadata has arrived the query
// succeeds, and the failure is reported in read_error instead.
TEST_F(TdsClientTest, FailuresBeforeMetadataCannotRunAfterItCannotRead) {
    auto o = with_account();
    FakeAnswer before;
    before.error_before = fake_tds::FakeServerError{208, 1, 16, "Invalid object name 'x'.", "", 3};
    o.answers["before"] = before;
    auto after = FakeAnswer::single({{"i", col::intn}}, {{std::int64_t{1}}, {std::int64_t{2}}, {std::int64_t{3}}});
    // The error follows two of the three rows. Those two are not handed out: the rows must be
    // empty, so a caller cannot take a partial result for a complete one.
    after.error_after_rows = 2;
    after.error_after = {8115, 2, 16, "Arithmetic overflow.", "proc", 9};
    o.answers["after"] = after;
    auto drop = FakeAnswer::single({{"i", col::intn}}, {{std::int64_t{1}}, {std::int64_t{2}}});
    // The server closes the connection after the first of two rows, which must surface as an I/O
    // error rather than a short but valid result.
    drop.drop_after_rows = 1;
    o.answers["drop"] = drop;
    FakeTdsServer server(o);
    auto client = connect(password_config(server.port()));
    ASSERT_TRUE(client);
    auto b = query(**client, "before");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().text(),
              "Token error: 'Invalid object name 'x'.' on server fake-sql executing  on line 3 (code: 208, state: 1, "
              "class: 16)");
    auto a = query(**client, "after");
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->read_error);
    EXPECT_EQ(a->read_error->text(),
              "Token error: 'Arithmetic overflow.' on server fake-sql executing proc on line 9 (code: 8115, state: 2, "
              "class: 16)");
    EXPECT_TRUE(a->rows.empty());
    // The connection is still in step.
    auto empty = query(**client, "SELECT 2");
    ASSERT_TRUE(empty);
    auto d = query(**client, "drop");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->read_error);
    EXPECT_EQ(d->read_error->kind(), ErrorKind::io);
    // After a lost connection the same client keeps failing with an I/O error. It does not
    // reconnect by itself.
    auto next = query(**client, "SELECT 2");
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().kind(), ErrorKind::io);
}

// A single dot is translated to localhost. An empty host and port 0 pass through unchanged, so
// address() does no validation.
TEST(ConfigAddress, DotIsLocalhost) {
    Config c;
    c.host = ".";
    c.port = 1433;
    EXPECT_EQ(c.address(), "localhost:1433");
    c.host = "";
    c.port = 0;
    EXPECT_EQ(c.address(), ":0");
}

}  // namespace
