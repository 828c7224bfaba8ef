/*
 * Plays the server side of a TDS connection: an accept loop starts one session coroutine per
 * connection, and they share a single thread. A session goes through pre-login, a TLS handshake
 * carried in pre-login packets, LOGIN7 and then a loop of batches, and the options can make it
 * fall silent at several of these steps. Small writers append tokens to a string, canned answers
 * are composed from them, and the result is cut into packets. What clients sent is recorded under
 * a mutex, because callers read it from other threads.
 */
#include "fake_tds/fake_tds.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "test_support/pki.hpp"

namespace fake_tds {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;

// A blank is held back in a flag until another character follows, so leading ones are dropped and
// trailing ones never written: " SELECT  1\n" becomes "SELECT 1". Batches are looked up in this
// form, so the keys of options.answers must already be collapsed.
std::string collapse_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            blank = !out.empty();
            continue;
        }
        if (blank) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

namespace {

// Operations return their error code as the first element of a tuple instead of throwing, so a
// client that hangs up ends its session through an ordinary co_return.
constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);

// ---- little writers of the wire format
void u8(std::string& o, unsigned v) { o.push_back(static_cast<char>(v & 0xFF)); }
// Low byte first, the order of numbers inside tokens: 0x1234 is written as 34 12.
void u16(std::string& o, unsigned v) {
    u8(o, v);
    u8(o, v >> 8);
}
// High byte first, for the lengths in packet headers and the offsets and lengths of the pre-login
// table.
void u16be(std::string& o, unsigned v) {
    u8(o, v >> 8);
    u8(o, v);
}
void u32(std::string& o, std::uint32_t v) {
    u16(o, v & 0xFFFF);
    u16(o, v >> 16);
}
void u64(std::string& o, std::uint64_t v) {
    u32(o, static_cast<std::uint32_t>(v));
    u32(o, static_cast<std::uint32_t>(v >> 32));
}

// Turns UTF-8 into UTF-16 with the low byte first. The lead byte gives the length n and the first
// bits of the code point, and each further byte adds six bits. A sequence cut off by the end of s
// stops at the last byte there is.
std::string utf16(std::string_view s) {
    std::string o;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        std::size_t n;
        if (c < 0x80) cp = c, n = 1;
        else if (c >> 5 == 6) cp = c & 0x1F, n = 2;
        else if (c >> 4 == 14) cp = c & 0x0F, n = 3;
        else cp = c & 0x07, n = 4;
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        // Above 0xFFFF two units are needed: U+1F600 leaves 0xF600 here, whose upper bits 0x3D
        // give D83D and whose low ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            u16(o, 0xD800 + (cp >> 10));
            u16(o, 0xDC00 + (cp & 0x3FF));
        } else {
            u16(o, cp);
        }
    }
    return o;
}
// The way back to UTF-8. It steps by whole units, so an odd last byte is ignored.
std::string from_utf16(std::string_view b) {
    std::string o;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        std::uint32_t cp = static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8;
        // Joins a high surrogate with the unit after it and skips that unit: D83D DE00 gives
        // 0x10000 + 0xF400 + 0x200, which is U+1F600. The test of i + 3 prevents a read beyond b
        // when nothing follows.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < b.size()) {
            const std::uint32_t lo = static_cast<unsigned char>(b[i + 2]) | static_cast<unsigned char>(b[i + 3]) << 8;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        }
        if (cp < 0x80) o.push_back(static_cast<char>(cp));
        else if (cp < 0x800) o += {static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F))};
        else if (cp < 0x10000)
            o += {static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                  static_cast<char>(0x80 | (cp & 0x3F))};
        else
            o += {static_cast<char>(0xF0 | cp >> 18), static_cast<char>(0x80 | (cp >> 12 & 0x3F)),
                  static_cast<char>(0x80 | (cp >> 6 & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    return o;
}
// The prefix counts UTF-16 units, not bytes, and has one byte itself, so s must not exceed 255
// units. "sa" is written as 02 73 00 61 00.
void b_varchar(std::string& o, std::string_view s) {
    auto w = utf16(s);
    u8(o, static_cast<unsigned>(w.size() / 2));
    o += w;
}
void us_varchar(std::string& o, std::string_view s) {
    auto w = utf16(s);
    u16(o, static_cast<unsigned>(w.size() / 2));
    o += w;
}
// Latin-1 for the single-byte columns (SQL_Latin1_General_CP1_CI_AS).
std::string latin1(std::string_view s) {
    std::string o;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Code points up to U+00FF take at most two bytes in UTF-8, and such a pair is folded into
        // one: C3 A9 becomes E9.
        if (c >> 5 == 6 && i + 1 < s.size()) {
            o.push_back(static_cast<char>((c & 0x1F) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3F)));
            ++i;
        } else {
            o.push_back(static_cast<char>(c));
        }
    }
    return o;
}
// The length is given because the bytes contain a zero, at which a plain literal would end.
const std::string collation("\x09\x04\xD0\x00\x34", 5);

// Counts in years that begin in March, so a leap day is the last day of its year and needs no
// special case. An era is 400 years, or 146097 days. For 2000-03-01 era is 5 and yoe, doy and doe
// are 0, so the result is 730485 - 719468 = 11017.
std::int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    // Division cuts toward zero, so negative years are shifted by 399 to round down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The fraction gives the days before a month counted from March: 0 for March, 31 for April, 61
    // for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;  // days since 1970-01-01
}

// ERROR and INFO share this layout and differ in the token byte, 0xAA or 0xAB. The body is built
// apart because its length goes before it.
void message_token(std::string& o, std::uint8_t token, const FakeServerError& e, const std::string& server) {
    std::string b;
    u32(b, static_cast<std::uint32_t>(e.number));
    u8(b, e.state);
    u8(b, e.severity);
    us_varchar(b, e.message);
    b_varchar(b, server);
    b_varchar(b, e.procedure);
    u32(b, e.line);
    u8(o, token);
    u16(o, static_cast<unsigned>(b.size()));
    o += b;
}
// Callers put the status together from bits: 0x02 after an error, 0x10 when the row count is
// valid, 0x01 when another result set follows.
void done_token(std::string& o, unsigned status, std::uint64_t rows) {
    u8(o, 0xFD);
    u16(o, status);
    u16(o, 0xC1);
    u64(o, rows);
}
// The new value goes before the old one. Both are texts with a one-byte count, which does not suit
// a route, so run writes that token itself.
void envchange(std::string& o, unsigned type, std::string_view now, std::string_view before) {
    std::string b;
    u8(b, type);
    b_varchar(b, now);
    b_varchar(b, before);
    u8(o, 0xE3);
    u16(o, static_cast<unsigned>(b.size()));
    o += b;
}

// The sizes given here bind value below: if the two disagree on a type, the client loses its place
// in the row.
void type_info(std::string& o, const FakeColumn& c) {
    u8(o, c.type);
    switch (c.type) {
    case col::nvarchar:
    case col::nchar:
    case col::bigvarchar:
    case col::bigchar:
        // 0xFFFF in place of a length marks a max column, whose values are written by plp.
        u16(o, c.max ? 0xFFFF : 8000);
        o += collation;
        break;
    case col::bigvarbinary: u16(o, c.max ? 0xFFFF : 8000); break;
    case col::intn: u8(o, 4); break;
    case col::datetimn:
    case col::fltn: u8(o, 8); break;
    case col::bitn: u8(o, 1); break;
    case col::guid: u8(o, 16); break;
    case col::datetime2n: u8(o, 7); break;
    default: break;  // fixed-length types
    }
}

// Writes a max value: the total in eight bytes, chunks with a four-byte size each, and a size of
// zero as the end. Five bytes become chunks of 2 and 3.
void plp(std::string& o, const std::optional<std::string>& bytes) {
    // Null is a total of all ones with nothing after it, not even the closing zero.
    if (!bytes) return u64(o, ~0ull);
    u64(o, bytes->size());
    // Two chunks, so that readers must join them.
    const std::size_t half = bytes->size() / 2;
    // A chunk of size zero would end the value early, so an empty half is left out: a single byte
    // travels as one chunk, an empty value as none.
    if (half) {
        u32(o, static_cast<std::uint32_t>(half));
        o += bytes->substr(0, half);
    }
    if (bytes->size() - half) {
        u32(o, static_cast<std::uint32_t>(bytes->size() - half));
        o += bytes->substr(half);
    }
    u32(o, 0);
}

// Writes one cell in the form type_info announced for its column. A value of an unsuitable kind is
// not refused: the helpers below fall back to an empty text or to 0.
void value(std::string& o, const FakeColumn& c, const FakeValue& v) {
    // Comes before the look at the type, so a raw cell can break the format in a column of any
    // type.
    if (const auto* raw = std::get_if<RawValue>(&v)) {
        o += raw->wire;
        return;
    }
    const bool null = std::holds_alternative<std::monostate>(v);
    auto text = [&]() -> std::string {
        if (const auto* s = std::get_if<std::string>(&v)) return *s;
        if (const auto* b = std::get_if<Bytes>(&v)) return b->data;
        if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
        return {};
    };
    auto integer = [&]() -> std::int64_t {
        if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
        return 0;
    };
    auto seconds = [&]() -> std::int64_t {
        const auto* d = std::get_if<DateTime>(&v);
        if (!d) return 0;
        return days_from_civil(d->year, d->month, d->day) * 86400 + d->hour * 3600 + d->minute * 60 + d->second;
    };
    switch (c.type) {
    case col::nvarchar:
    case col::nchar:
    case col::bigvarchar:
    case col::bigchar:
    case col::bigvarbinary: {
        std::optional<std::string> bytes;
        if (!null) {
            bytes = text();
            if (c.type == col::nvarchar || c.type == col::nchar) bytes = utf16(*bytes);
            else if (c.type != col::bigvarbinary) bytes = latin1(*bytes);
        }
        if (c.max) return plp(o, bytes);
        // In this two-byte length 0xFFFF means null, while 0 is an empty value.
        if (!bytes) return u16(o, 0xFFFF);
        u16(o, static_cast<unsigned>(bytes->size()));
        o += *bytes;
        return;
    }
    case col::intn:
        if (null) return u8(o, 0);
        u8(o, 4);
        // Four bytes, as type_info promised, so the low 32 bits of the value are what is sent.
        u32(o, static_cast<std::uint32_t>(integer()));
        return;
    case col::int4: u32(o, static_cast<std::uint32_t>(integer())); return;
    case col::bitn:
        if (null) return u8(o, 0);
        u8(o, 1);
        u8(o, integer() ? 1 : 0);
        return;
    case col::fltn: {
        if (null) return u8(o, 0);
        u8(o, 8);
        const double d = static_cast<double>(integer());
        std::uint64_t bits;
        // Copies the bit pattern, since the shifts in u64 need an integer and a cast would convert
        // the number.
        std::memcpy(&bits, &d, 8);
        u64(o, bits);
        return;
    }
    case col::guid:
        if (null) return u8(o, 0);
        u8(o, 16);
        // Taken as raw bytes in the order given, cut when longer and filled with zeros when
        // shorter, because the length byte has promised 16.
        o += text().substr(0, 16);
        o.append(16 - std::min<std::size_t>(16, text().size()), '\0');
        return;
    case col::datetimn:
    case col::datetime: {
        // Both types have the same eight bytes of content; the nullable one puts a length before
        // them.
        if (c.type == col::datetimn) {
            if (null) return u8(o, 0);
            u8(o, 8);
        }
        const auto s = seconds();
        // Rounds down before 1970 too, so the time of day is never negative: s = -1 gives day -1
        // and second 86399.
        const std::int64_t days = (s >= 0 ? s / 86400 : (s - 86399) / 86400);
        // Days count from 1900-01-01, which is 25567 days before 1970-01-01.
        u32(o, static_cast<std::uint32_t>(days + 25567));
        // The time is in units of 1/300 second: noon is 43200 * 300 = 12960000.
        u32(o, static_cast<std::uint32_t>((s - days * 86400) * 300));
        return;
    }
    case col::smalldatetime: {
        const auto s = seconds();
        u16(o, static_cast<unsigned>(s / 86400 + 25567));
        // Minutes of the day, with the seconds cut off: 12:30:45 is 750.
        u16(o, static_cast<unsigned>(s % 86400 / 60));
        return;
    }
    case col::datetime2n: {
        if (null) return u8(o, 0);
        u8(o, 8);
        const auto s = seconds();
        const std::int64_t days = (s >= 0 ? s / 86400 : (s - 86399) / 86400);
        // Units of 100 nanoseconds. A day has 864000000000 of them, less than 2 to the power of
        // 40, so five bytes hold any time of day.
        const std::uint64_t units = static_cast<std::uint64_t>(s - days * 86400) * 10000000ull;
        for (int i = 0; i < 5; ++i) u8(o, static_cast<unsigned>(units >> (8 * i)));
        // Days count from 0001-01-01, which is 719162 days before 1970-01-01, and take three
        // bytes.
        const auto d = static_cast<std::uint32_t>(days + 719162);
        u8(o, d);
        u8(o, d >> 8);
        u8(o, d >> 16);
        return;
    }
    default: return;
    }
}

// Has to precede the rows, since a client splits them into cells by these types.
void metadata(std::string& o, const std::vector<FakeColumn>& columns) {
    u8(o, 0x81);
    u16(o, static_cast<unsigned>(columns.size()));
    for (const auto& c : columns) {
        u32(o, 0);
        u16(o, 0x0009);  // nullable, updatable unknown
        type_info(o, c);
        b_varchar(o, c.name);
    }
}

// Writes a row in one of two forms. With nbc and at least one null, a bitmap marks the nulls and
// their cells are left out; otherwise value writes each null in its place.
void row(std::string& o, const std::vector<FakeColumn>& columns, const std::vector<FakeValue>& values, bool nbc) {
    bool any_null = false;
    for (const auto& v : values) any_null |= std::holds_alternative<std::monostate>(v);
    if (nbc && any_null) {
        u8(o, 0xD2);
        // One bit per column, rounded up to whole bytes: ten columns need two, and a null in
        // column 9, counted from 0, sets bit 1 of the second.
        std::string bitmap((columns.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < values.size(); ++i)
            if (std::holds_alternative<std::monostate>(values[i])) bitmap[i / 8] = static_cast<char>(bitmap[i / 8] | 1 << (i % 8));
        o += bitmap;
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (i < values.size() && !std::holds_alternative<std::monostate>(values[i])) value(o, columns[i], values[i]);
        return;
    }
    u8(o, 0xD1);
    // A row shorter than the column list is filled up with nulls, as a default FakeValue is null.
    for (std::size_t i = 0; i < columns.size(); ++i) value(o, columns[i], i < values.size() ? values[i] : FakeValue{});
}

}  // namespace

// Holds what the sessions share. The mutex guards connections, the records in it, active and peak;
// built and batches do without, as they are used on the server's thread. io is declared before
// acceptor so that it is destroyed after it.
struct FakeTdsServer::Impl {
    // Must not change once the thread runs, because built and batches hold pointers to the answers
    // in here.
    FakeTdsOptions options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    SSL_CTX* ctx = nullptr;
    mutable std::mutex mutex;
    // Shared with the sessions and kept when they end, so a test can still look at a connection
    // that is closed.
    std::vector<std::shared_ptr<RecordedConnection>> connections;
    std::size_t active = 0;
    std::size_t peak = 0;
    // Replies by answer; used on the server's one thread only.
    struct Built {
        // Tokens not yet cut into packets, as packet numbers differ between connections.
        std::string reply;
        bool drop = false;
    };
    // Keyed by address, which is stable because a std::map does not move its elements.
    std::unordered_map<const FakeAnswer*, Built> built;
    // A batch's text and answer by its UTF-16 bytes, worked out once.
    struct Batch {
        std::string text;
        const FakeAnswer* answer = nullptr;  // null: an empty DONE
    };
    // Lets batches be searched with a view into the payload, so a string is made just for a batch
    // not seen before.
    struct BytesHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view b) const noexcept { return std::hash<std::string_view>{}(b); }
    };
    std::unordered_map<std::string, Batch, BytesHash, std::equal_to<>> batches;
    // Finds or adds the entry for a batch. The reference outlives a rehash caused by another
    // session's insertion, and run relies on that across its waits.
    const Batch& batch(std::string_view utf16) {
        if (auto it = batches.find(utf16); it != batches.end()) return it->second;
        Batch b;
        b.text = from_utf16(utf16);
        // The first search goes by exact bytes, this one ignores differences in white space: two
        // spellings get two entries that share one answer.
        if (auto it = options.answers.find(collapse_whitespace(b.text)); it != options.answers.end())
            b.answer = &it->second;
        return batches.emplace(std::string(utf16), std::move(b)).first->second;
    }

    // Certificate, bind and listen come before the thread, so their failures are thrown to the
    // caller, and on return a client can connect at once.
    explicit Impl(FakeTdsOptions o) : options(std::move(o)) {
        const auto& pki = test_support::TestPki::shared();
        // The two paths are replaced separately, so a caller who gives a certificate has to give
        // its key too.
        if (options.cert_file.empty()) options.cert_file = pki.server_cert.string();
        if (options.key_file.empty()) options.key_file = pki.server_key.string();
        ctx = SSL_CTX_new(TLS_server_method());
        // Lowest and highest version are the same, so a client without TLS 1.2 fails in the
        // handshake.
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate_chain_file(ctx, options.cert_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, options.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("fake TDS server: cannot load its certificate");
        // Port 0 lets the system choose a free port, which port() reads back from the acceptor.
        // bind must be a numeric address, as make_address throws for a host name.
        const tcp::endpoint ep(asio::ip::make_address(options.bind), 0);
        if (!ep.address().is_loopback()) throw std::runtime_error("fake TDS server: loopback only");
        acceptor.open(ep.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(ep);
        acceptor.listen();
        // Spawned before run is called, because run returns at once when it has no work; the
        // waiting accept then keeps it going.
        asio::co_spawn(io, accept_loop(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }
    // After stop and join no coroutine runs any more. Sessions still suspended are destroyed with
    // io later on, and each SSL object holds its own reference to the context, so freeing it here
    // is not too early.
    ~Impl() {
        io.stop();
        if (thread.joinable()) thread.join();
        SSL_CTX_free(ctx);
    }

    // Takes connections until an accept fails; sessions already started go on after that.
    awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(no_throw);
            if (ec) co_return;
            boost::system::error_code nodelay_ec;
            // Small replies are not held back to be merged. The overload with an error code keeps
            // a failure from throwing out of the loop.
            socket.set_option(tcp::no_delay(true), nodelay_ec);
            auto record = std::make_shared<RecordedConnection>();
            {
                // Recorded before the session starts, so the list has the order of acceptance.
                // active is raised inside max, so the new session counts toward the peak.
                std::lock_guard lock(mutex);
                connections.push_back(record);
                peak = std::max(peak, ++active);
            }
            asio::co_spawn(io, session(std::move(socket), record), asio::detached);
        }
    }

    // The state of one connection. Received bytes gather in pending and are used as they are or,
    // once tls is set, go through rbio and SSL_read; replies go through SSL_write and wbio.
    // OpenSSL never touches the socket, which leaves the waiting to the coroutines.
    struct Session {
        Impl& server;
        tcp::socket socket;
        std::shared_ptr<RecordedConnection> record;
        // Owns both BIOs after SSL_set_bio, so freeing it frees them as well.
        SSL* ssl = nullptr;
        BIO* rbio = nullptr;
        BIO* wbio = nullptr;
        bool tls = false;
        // Received but not yet used: plain packets at first, TLS records later. What is left over
        // after the handshake must stay, as it may be the client's first record.
        std::string pending;
        // Goes up with each packet sent and wraps from 255 to 0.
        std::uint8_t packet_id = 1;

        ~Session() {
            if (ssl) SSL_free(ssl);
        }

        // Waits for at least one byte and appends what came. False means an error or that the peer
        // closed.
        awaitable<bool> fill() {
            char buf[16384];
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), no_throw);
            if (ec) co_return false;
            pending.append(buf, n);
            co_return true;
        }
        // Gives exactly n bytes or false, however the network cut them. Without TLS the surplus
        // stays in pending for the next call; with TLS, OpenSSL keeps the rest of a decrypted
        // record.
        awaitable<bool> read_exact(std::size_t n, std::string& out) {
            out.clear();
            if (!tls) {
                while (pending.size() < n) {
                    const bool more = co_await fill();
                    if (!more) co_return false;
                }
                out = pending.substr(0, n);
                pending.erase(0, n);
                co_return true;
            }
            out.resize(n);
            std::size_t have = 0;
            while (have < n) {
                // The error queue is the thread's, shared by every session:
                // empty before the call, read before anything suspends.
                ERR_clear_error();
                const int r = SSL_read(ssl, out.data() + have, static_cast<int>(n - have));
                if (r > 0) {
                    have += static_cast<std::size_t>(r);
                    continue;
                }
                const int err = SSL_get_error(ssl, r);
                ERR_clear_error();
                // A lack of input is the one case that reading on can cure; an orderly TLS close
                // ends the read just as an error does.
                if (err != SSL_ERROR_WANT_READ) co_return false;
                // Bytes at hand are used before waiting for more: the client may have sent its
                // whole message already and be waiting for the reply.
                if (pending.empty()) {
                    const bool more = co_await fill();
                    if (!more) co_return false;
                }
                // A memory BIO grows as needed and takes all the bytes, so pending can be cleared.
                BIO_write(rbio, pending.data(), static_cast<int>(pending.size()));
                pending.clear();
            }
            co_return true;
        }
        // Encrypts when tls is set, sends the result and adds the bytes that left to the record,
        // even if the send broke off.
        awaitable<bool> write(std::string_view bytes) {
            std::string wire;
            if (tls) {
                ERR_clear_error();
                // SSL_write is not meant for zero bytes, so an empty view skips it.
                if (!bytes.empty() && SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) <= 0) {
                    ERR_clear_error();
                    co_return false;
                }
                drain_wbio(wire);
            } else {
                wire = bytes;
            }
            auto [ec, n] = co_await asio::async_write(socket, asio::buffer(wire), no_throw);
            // A copy: clang 14 cannot capture a structured binding.
            const std::size_t sent = n;
            note([&](RecordedConnection& r) { r.bytes_sent += sent; });
            co_return !ec;
        }
        void drain_wbio(std::string& out) {
            char buf[16384];
            int n;
            while ((n = BIO_read(wbio, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        }
        // A whole message: its packet type and payload.
        awaitable<bool> read_message(std::uint8_t& type, std::string& payload) {
            payload.clear();
            for (;;) {
                std::string h, body;
                const bool got_header = co_await read_exact(8, h);
                if (!got_header) co_return false;
                // The length is big-endian and includes the header: 00 2F is 47, so 39 bytes of
                // payload follow.
                const std::size_t len = static_cast<unsigned char>(h[2]) << 8 | static_cast<unsigned char>(h[3]);
                // A smaller length would wrap around in len - 8 and ask for a huge read.
                if (len < 8) co_return false;
                const bool got_body = co_await read_exact(len - 8, body);
                if (!got_body) co_return false;
                type = static_cast<std::uint8_t>(h[0]);
                payload += body;
                // Bit 0 of the second byte marks the last packet; until it comes, payloads are
                // joined.
                if (h[1] & 1) co_return true;
            }
        }
        // Cuts payload into packets of at most size bytes, header included, so size must be above
        // 8 and fit two bytes. With 4096, a payload of 5000 gives packets of 4096 and 920. With
        // eom false the last one is not marked, and the client goes on waiting.
        std::string packets(std::uint8_t type, std::string_view payload, std::size_t size, bool eom = true) {
            std::string o;
            std::size_t pos = 0;
            // Runs once even for an empty payload, which is sent as a bare header.
            do {
                const std::size_t n = std::min(size - 8, payload.size() - pos);
                u8(o, type);
                u8(o, eom && pos + n == payload.size() ? 1 : 0);
                u16be(o, static_cast<unsigned>(n + 8));
                u16(o, 0);
                u8(o, packet_id++);
                u8(o, 0);
                o.append(payload.substr(pos, n));
                pos += n;
            } while (pos < payload.size());
            return o;
        }
        awaitable<bool> send(std::uint8_t type, std::string_view payload, bool eom = true) {
            const std::string wire = packets(type, payload, server.options.packet_size, eom);
            const bool ok = co_await write(wire);
            co_return ok;
        }
        // Reads and drops whatever comes until the peer goes away.
        awaitable<void> hold() {
            for (;;) {
                char buf[4096];
                auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), no_throw);
                (void)n;
                if (ec) co_return;
            }
        }
        // fn runs under the lock that connections() takes, so it must be short and must not lock
        // the mutex again.
        void note(auto fn) {
            std::lock_guard lock(server.mutex);
            fn(*record);
        }

        // Takes the connection through its stages in order. A return ends it, because session then
        // destroys the socket; a hold before the return keeps it open and mute until the client
        // leaves.
        awaitable<void> run() {
            const auto& o = server.options;
            if (o.silence == Silence::accept) {
                // Unlike hold, this reads nothing, so the client's departure goes unnoticed while
                // the timer runs.
                asio::steady_timer forever(socket.get_executor(), std::chrono::hours(24));
                co_await forever.async_wait(no_throw);
                co_return;
            }
            std::uint8_t type = 0;
            std::string payload;
            {
                const bool got = co_await read_message(type, payload);
                if (!got || type != 0x12) co_return;
            }
            note([&](RecordedConnection& r) {
                // An entry has five bytes: the option, then offset and length with the high byte
                // first. Offsets count from the start of the payload, and 0xFF ends the table.
                for (std::size_t i = 0; i + 4 < payload.size() && static_cast<unsigned char>(payload[i]) != 0xFF; i += 5) {
                    const std::size_t off = static_cast<unsigned char>(payload[i + 1]) << 8 | static_cast<unsigned char>(payload[i + 2]);
                    const std::size_t len = static_cast<unsigned char>(payload[i + 3]) << 8 | static_cast<unsigned char>(payload[i + 4]);
                    // An entry that points outside the payload is left out of the record.
                    if (off + len <= payload.size()) r.prelogin_options[static_cast<std::uint8_t>(payload[i])] = payload.substr(off, len);
                }
            });
            if (o.silence == Silence::prelogin) {
                co_await hold();
                co_return;
            }
            {
                    const std::string reply = o.raw_prelogin ? *o.raw_prelogin : prelogin_answer();
                    const bool sent = co_await send(0x04, reply);
                    if (!sent) co_return;
                }
            // Both settings are announced to the client, but the session goes no further, as
            // logins are read only over TLS.
            if (o.encryption == Encryption::off || o.encryption == Encryption::not_sup) {
                co_await hold();
                co_return;
            }

            // TLS, its records inside pre-login packets.
            ssl = SSL_new(server.ctx);
            // Memory BIOs let the handshake's records be taken out and wrapped in packets before
            // they are sent.
            rbio = BIO_new(BIO_s_mem());
            wbio = BIO_new(BIO_s_mem());
            SSL_set_bio(ssl, rbio, wbio);
            SSL_set_accept_state(ssl);
            // Each turn feeds one client message to OpenSSL and sends back what it produced, until
            // the handshake is done or has failed.
            for (;;) {
                {
                const bool got = co_await read_message(type, payload);
                if (!got || type != 0x12) co_return;
            }
                if (o.silence == Silence::handshake) {
                co_await hold();
                co_return;
            }
                BIO_write(rbio, payload.data(), static_cast<int>(payload.size()));
                ERR_clear_error();
                const int r = SSL_do_handshake(ssl);
                // Decided before the write below suspends: other sessions on
                // this thread fill the same error queue meanwhile.
                const bool failed = r != 1 && SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ;
                ERR_clear_error();
                std::string out;
                drain_wbio(out);
                // Comes before the test for failure, so the client still gets the alert that says
                // why.
                if (!out.empty()) {
                    auto wire = packets(0x12, out, 4096);
                    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(wire), no_throw);
                    (void)n;
                    if (ec) co_return;
                }
                if (failed) co_return;
                // Leaves after the send, because the server's last records belong to the handshake
                // and must still be wrapped.
                if (r == 1) break;
            }
            // From here on packets travel inside TLS records instead of around them.
            tls = true;
            note([&](RecordedConnection& r) {
                r.tls_version = SSL_get_version(ssl);
                if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) r.sni = name;
            });

            {
                const bool got = co_await read_message(type, payload);
                if (!got || type != 0x10) co_return;
            }
            auto login = parse_login(payload);
            // Recorded before it is judged, so a refused login can be examined too.
            note([&](RecordedConnection& r) { r.login = login; });
            if (o.silence == Silence::login7) {
                co_await hold();
                co_return;
            }
            if (o.raw_login) {
                co_await send(0x04, *o.raw_login);
                {
                co_await hold();
                co_return;
            }
            }
            std::string answer;
            // A token login is checked against the tokens alone. For the others count comes first,
            // since at would throw for an unknown user.
            const bool ok = login.fedauth ? o.tokens.count(login.token) > 0
                                          : (o.accounts.count(login.user) && o.accounts.at(login.user) == login.password);
            if (!ok) {
                FakeServerError e{18456, 1, 14,
                                  "Login failed for user '" + (login.fedauth ? std::string("<token-identified principal>") : login.user) + "'.",
                                  "", 1};
                message_token(answer, 0xAA, e, o.server_name);
                done_token(answer, 0x02, 0);
                co_await send(0x04, answer);
                co_return;
            }
            envchange(answer, 1, "master", "master");
            loginack(answer);
            // A route has two-byte lengths: first the new value of a zero byte, port and host,
            // then an old value of length 0. For localhost the new value has 1 + 2 + 2 + 18 = 23
            // bytes and the whole body 28.
            if (o.route) {
                std::string v;
                u8(v, 0);
                u16(v, o.route->second);
                us_varchar(v, o.route->first);
                std::string b;
                u8(b, 20);
                u16(b, static_cast<unsigned>(v.size()));
                b += v;
                u16(b, 0);
                u8(answer, 0xE3);
                u16(answer, static_cast<unsigned>(b.size()));
                answer += b;
            } else {
                envchange(answer, 4, std::to_string(o.packet_size), "4096");
            }
            // Acknowledges the token feature under the id 0x02 that parse_login looks for, with no
            // data, and closes the list with 0xFF.
            if (login.fedauth) {
                u8(answer, 0xAE);
                u8(answer, 0x02);
                u32(answer, 0);
                u8(answer, 0xFF);
            }
            done_token(answer, 0, 0);
            {
                    const bool sent = co_await send(0x04, answer);
                    if (!sent) co_return;
                }
            // A routed client is expected to leave for the other address, so whatever else it
            // sends is dropped.
            if (o.route) {
                co_await hold();
                co_return;
            }

            for (;;) {
                const bool got = co_await read_message(type, payload);
                if (!got) co_return;
                // Messages of other types are read and get no answer.
                if (type != 0x01) continue;
                const Batch* batch = nullptr;
                bool headers = false;
                if (payload.size() >= 4) {
                    const std::uint32_t total = static_cast<unsigned char>(payload[0]) | static_cast<unsigned char>(payload[1]) << 8 |
                                                static_cast<unsigned char>(payload[2]) << 16 |
                                                static_cast<std::uint32_t>(static_cast<unsigned char>(payload[3])) << 24;
                    // total includes its own four bytes, so it is at least 4. The limit of 1024
                    // tells headers from bare text: the SE of SELECT in UTF-16 would read as
                    // 0x00450053, far above it.
                    headers = total >= 4 && total <= payload.size() && total < 1024;
                    if (headers) batch = &server.batch(std::string_view(payload).substr(total));
                }
                if (!headers) {
                    note([&](RecordedConnection& r) { r.missing_all_headers = true; });
                    std::string refuse;
                    message_token(refuse, 0xAA, {4002, 1, 16, "The incoming tabular data stream (TDS) protocol stream is incorrect.", "", 1}, o.server_name);
                    done_token(refuse, 0x02, 0);
                    {
                    const bool sent = co_await send(0x04, refuse);
                    if (!sent) co_return;
                }
                    continue;
                }
                // Recorded before any delay or silence, so a test can see the batch while its
                // answer is still due.
                note([&](RecordedConnection& r) { r.batches.push_back(batch->text); });
                if (o.silence == Silence::batch) {
                co_await hold();
                co_return;
            }
                if (batch->answer == nullptr) {
                    std::string empty;
                    done_token(empty, 0, 0);
                    {
                    const bool sent = co_await send(0x04, empty);
                    if (!sent) co_return;
                }
                    continue;
                }
                const FakeAnswer& a = *batch->answer;
                if (a.silent) {
                co_await hold();
                co_return;
            }
                // The timer suspends this session alone, where a sleep would stop the whole
                // thread.
                if (a.delay.count() > 0) {
                    asio::steady_timer t(socket.get_executor(), a.delay);
                    co_await t.async_wait(no_throw);
                }
                // Built once per answer: the fake's own cost stays out of the
                // client's round trips that benchmarks time.
                auto cached = server.built.find(&a);
                // Nothing waits between the search and the insertion, so two sessions cannot build
                // the same answer twice.
                if (cached == server.built.end()) {
                    Built b;
                    build(a, b.reply, b.drop);
                    cached = server.built.emplace(&a, std::move(b)).first;
                }
                // The reference stays valid during the send even if another session's insertion
                // rehashes the map; the iterator would not.
                const std::string& reply = cached->second.reply;
                const bool drop = cached->second.drop;
                {
                    // A cut reply has no packet marked as last, so the client sees a message that
                    // breaks off.
                    const bool sent = co_await send(0x04, reply, !drop);
                    if (!sent) co_return;
                }
                if (drop) {
                    // The reply was cut: end the connection without more.
                    boost::system::error_code ignored;
                    socket.shutdown(tcp::socket::shutdown_both, ignored);
                    socket.close(ignored);
                    co_return;
                }
            }
        }

        // Builds a reply; `drop` when it stops short and the connection closes.
        void build(const FakeAnswer& a, std::string& reply, bool& drop) {
            const auto& o = server.options;
            // Raw bytes are the whole answer: info, errors and sets are ignored, and drop stays
            // false.
            if (a.raw) {
                reply = *a.raw;
                return;
            }
            if (a.info) message_token(reply, 0xAB, {5701, 2, 0, "Changed database context to 'master'.", "", 1}, o.server_name);
            if (a.error_before) {
                message_token(reply, 0xAA, *a.error_before, o.server_name);
                done_token(reply, 0x02, 0);
                return;
            }
            for (std::size_t s = 0; s < a.sets.size(); ++s) {
                const auto& set = a.sets[s];
                metadata(reply, set.columns);
                for (std::size_t r = 0; r < set.rows.size(); ++r) {
                    // Compared before row r is written, so exactly that many rows go out; with 0
                    // just the columns do. It wins over the error when both name the same row.
                    if (s == 0 && a.drop_after_rows && r == *a.drop_after_rows) {
                        drop = true;
                        return;
                    }
                    if (s == 0 && a.error_after_rows && r == *a.error_after_rows) {
                        message_token(reply, 0xAA, a.error_after, o.server_name);
                        // r is the number of rows already sent, as row r itself was not written.
                        done_token(reply, 0x02 | 0x10, r);
                        return;
                    }
                    row(reply, set.columns, set.rows[r], a.nbc_rows);
                }
                // The loop does not reach a count as large as the set, so the cut is made here:
                // the rows are complete but their DONE is missing.
                if (s == 0 && a.drop_after_rows && *a.drop_after_rows >= set.rows.size()) {
                    drop = true;
                    return;
                }
                // Sets before the last carry 0x01 for more to come: two sets end with 0x11 and
                // 0x10.
                done_token(reply, 0x10 | (s + 1 < a.sets.size() ? 0x01 : 0), set.rows.size());
            }
            // Without sets there is still a DONE, or the client would wait for an end.
            if (a.sets.empty()) done_token(reply, 0, 0);
        }

        std::string prelogin_answer() {
            const auto& o = server.options;
            struct Opt {
                std::uint8_t id;
                std::string value;
            };
            // The explicit length keeps the zero bytes, at which a string made from a plain
            // literal would end.
            std::vector<Opt> opts = {{0x00, std::string("\x10\x00\x0F\xA0\x00\x00", 6)},
                                     {0x01, std::string(1, static_cast<char>(o.encryption))},
                                     {0x02, std::string(1, '\0')},
                                     {0x03, {}},
                                     {0x04, std::string(1, '\0')}};
            if (o.fedauth_required) opts.push_back({0x06, std::string(1, '\x01')});
            if (o.nonce) opts.push_back({0x07, *o.nonce});
            std::string table, data;
            // Values start after the table and its end mark: five options give 5 * 5 + 1 = 26, and
            // as the first value has six bytes, the second starts at 32.
            const std::size_t base = opts.size() * 5 + 1;
            for (const auto& opt : opts) {
                u8(table, opt.id);
                u16be(table, static_cast<unsigned>(base + data.size()));
                u16be(table, static_cast<unsigned>(opt.value.size()));
                data += opt.value;
            }
            u8(table, 0xFF);
            return table + data;
        }

        void loginack(std::string& o) {
            std::string b;
            u8(b, 1);
            b += std::string("\x74\x00\x00\x04", 4);
            b_varchar(b, "Microsoft SQL Server");
            b += std::string("\x10\x00\x0F\xA0", 4);
            u8(o, 0xAD);
            u16(o, static_cast<unsigned>(b.size()));
            o += b;
        }

        // Reads numbers at fixed places and follows pairs of offset and length to the texts. What
        // does not fit is left empty and raises no error, so a malformed login is judged like any
        // other.
        static RecordedLogin parse_login(const std::string& p) {
            RecordedLogin l;
            // The fixed places read below lie within these 94 bytes and need no check of their
            // own.
            if (p.size() < 94) return l;
            auto at16 = [&](std::size_t i) -> std::size_t {
                return static_cast<unsigned char>(p[i]) | static_cast<unsigned char>(p[i + 1]) << 8;
            };
            auto at32 = [&](std::size_t i) -> std::uint32_t {
                return static_cast<std::uint32_t>(at16(i) | at16(i + 2) << 16);
            };
            // A slot holds an offset in bytes and a length in UTF-16 units, hence the doubling. A
            // range beyond the packet gives an empty text.
            auto text = [&](std::size_t slot) -> std::string {
                const std::size_t off = at16(slot), n = at16(slot + 2) * 2;
                if (off + n > p.size()) return {};
                return p.substr(off, n);
            };
            l.tds_version = at32(4);
            l.host_name = from_utf16(text(36));
            l.user = from_utf16(text(40));
            std::string pw = text(44);
            // The client swaps the halves of each byte and then applies 0xA5, so this goes the
            // other way round: for the letter a, B3 becomes 16 and then 61. It works on raw bytes
            // and must precede from_utf16.
            for (auto& c : pw) {
                const auto b = static_cast<unsigned char>(c) ^ 0xA5;
                c = static_cast<char>((b << 4 | b >> 4) & 0xFF);
            }
            l.password = from_utf16(pw);
            l.app_name = from_utf16(text(48));
            l.server_name = from_utf16(text(52));
            l.language = from_utf16(text(64));
            l.database = from_utf16(text(68));
            // This bit announces an extension. Slot 56 then leads to four bytes that hold the
            // offset of the feature list, not to the list itself.
            if (static_cast<unsigned char>(p[27]) & 0x10) {
                const std::size_t ib = at16(56);
                if (ib + 4 > p.size()) return l;
                std::size_t i = at32(ib);
                // A feature is an id, a four-byte length and its data, and 0xFF ends the list. An
                // entry that runs past the end stops the loop, and what was found before it is
                // kept.
                while (i < p.size() && static_cast<unsigned char>(p[i]) != 0xFF) {
                    if (i + 5 > p.size()) break;
                    const auto id = static_cast<unsigned char>(p[i]);
                    const std::size_t len = at32(i + 1);
                    if (i + 5 + len > p.size()) break;
                    const std::string data = p.substr(i + 5, len);
                    if (id == 0x02 && !data.empty()) {
                        l.fedauth = true;
                        l.fedauth_echo = data[0] & 1;
                        // The lowest bit is the echo and the rest is the kind: 0x03 has the echo
                        // set and kind 1, the one whose token is read here.
                        if ((static_cast<unsigned char>(data[0]) >> 1) == 1 && data.size() >= 5) {
                            const std::size_t tlen = static_cast<unsigned char>(data[1]) | static_cast<unsigned char>(data[2]) << 8 |
                                                     static_cast<unsigned char>(data[3]) << 16 | static_cast<std::size_t>(static_cast<unsigned char>(data[4])) << 24;
                            if (5 + tlen <= data.size()) {
                                l.token = from_utf16(data.substr(5, tlen));
                                // Exactly 32 bytes after the token are taken as the nonce; any
                                // other remainder is ignored.
                                if (data.size() - 5 - tlen == 32) l.nonce = data.substr(5 + tlen);
                            }
                        }
                    }
                    i += 5 + len;
                }
            }
            return l;
        }
    };

    awaitable<void> session(tcp::socket socket, std::shared_ptr<RecordedConnection> record) {
        {
            // The block destroys the socket and the TLS state before active goes down. Nothing
            // suspends in between, so the accept loop never counts a connection closed here toward
            // the peak.
            Session s{*this, std::move(socket), record, nullptr, nullptr, nullptr, false, {}, 1};
            co_await s.run();
        }
        std::lock_guard lock(mutex);
        --active;
    }
};

FakeTdsServer::FakeTdsServer(FakeTdsOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
FakeTdsServer::~FakeTdsServer() = default;

std::uint16_t FakeTdsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

// Copies the records under the lock, so the caller's list stays unchanged while sessions go on
// writing to theirs.
std::vector<RecordedConnection> FakeTdsServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<RecordedConnection> out;
    for (const auto& c : impl_->connections) out.push_back(*c);
    return out;
}

std::size_t FakeTdsServer::peak_sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->peak;
}

// Includes closed connections, as records are never removed.
std::size_t FakeTdsServer::connection_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.size();
}

}  // namespace fake_tds
