/*
 * Runs a TDS session over one TCP socket: connect exchanges pre-login, performs the TLS handshake
 * and logs in, and query then sends one batch and decodes its whole answer. Outgoing payloads pass
 * through send_message, which cuts them into packets, and write_stream, which encrypts once tls_on
 * is set. Incoming bytes pass through read_exact_into and read_message to decode_tokens. OpenSSL
 * works on two memory BIOs, so reading and writing the socket stays in read_some_raw and
 * write_raw, under the silence limit. The steps share one Impl and its buffers, so they must run
 * one after another.
 */
#include "common/tds/client.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "common/tds/decoder.hpp"
#include "common/tds/prelogin.hpp"
#include "common/text/os_error.hpp"
#include "common/text/utf8.hpp"

namespace common::tds {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::uint8_t packet_batch = 0x01, packet_reply = 0x04, packet_login7 = 0x10, packet_prelogin = 0x12;
constexpr std::uint8_t status_eom = 0x01;
constexpr std::size_t header_size = 8;
// Asked for in the login message, and used for sending until the login answer names another size.
constexpr std::uint32_t requested_packet_size = 4096;

template <class T>
using Res = common::Result<T, Error>;
using common::make_unexpected;

// End of file gets a fixed text, the same one read_exact_into gives when TLS is closed in order.
// System errors go through os_error_text, the rest keep Boost's wording.
Error io_error(const error_code& ec) {
    if (ec == asio::error::eof) return Error::io("unexpected end of file");
    if (ec.category() == boost::system::system_category()) return Error::io(common::text::os_error_text(ec.value()));
    return Error::io(ec.message());
}
// A silence limit that runs out reads the same as a timeout reported by the operating system.
Error timed_out() { return Error::io(common::text::os_error_text(ETIMEDOUT)); }

// Everything OpenSSL queued for this thread, and the verification result.
Error tls_error(SSL* ssl) {
    std::string detail;
    // Draining the queue also keeps old entries from being blamed on a later TLS call of this
    // thread.
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!detail.empty()) detail += "; ";
        detail += buf;
    }
    // Callers pass the session only during the handshake, where the certificate is judged. Two
    // queued errors and a failed check read as "first; second: reason".
    if (ssl) {
        const long v = SSL_get_verify_result(ssl);
        if (v != X509_V_OK) {
            if (!detail.empty()) detail += ": ";
            detail += X509_verify_cert_error_string(v);
        }
    }
    // Keeps the text from being empty when OpenSSL queued nothing and the certificate passed.
    if (detail.empty()) detail = "handshake failed";
    return Error::tls(std::move(detail));
}

void put_u16le(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
}
void put_u32le(std::string& out, std::uint32_t v) {
    put_u16le(out, v & 0xFFFF);
    put_u16le(out, v >> 16);
}
// Packet lengths and the pre-login option table are big-endian, while the login message and the
// batch headers are little-endian.
void put_u16be(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}
// Overwrites bytes in place, so out must already reach past at + 1.
void set_u16le(std::string& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}
void set_u32le(std::string& out, std::size_t at, std::uint32_t v) {
    set_u16le(out, at, v & 0xFFFF);
    set_u16le(out, at + 2, v >> 16);
}

// UTF-8 to UTF-16LE, appended to out; invalid sequences become U+FFFD.
void append_utf16le(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    // Query texts are mostly ASCII: one code unit per byte, written in place.
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    // resize fills with zeros, so writing only the even positions leaves each high byte 0: "AB"
    // becomes 41 00 42 00.
    const std::size_t start = out.size();
    out.resize(start + pos * 2);
    for (std::size_t i = 0; i < pos; ++i) out[start + 2 * i] = text[i];
    while (pos < text.size()) {
        const auto step = common::text::decode_utf8_step(text, pos);
        std::uint32_t cp = step.code_point < 0 ? 0xFFFD : static_cast<std::uint32_t>(step.code_point);
        pos += step.length;
        // Code points above U+FFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
        // upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_u16le(out, 0xD800 + (cp >> 10));
            put_u16le(out, 0xDC00 + (cp & 0x3FF));
        } else {
            put_u16le(out, cp);
        }
    }
}

std::string to_utf16le(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    append_utf16le(out, text);
    return out;
}

// Each option takes five bytes in the table (id, offset, length), and one terminator byte follows,
// so the data starts at options * 5 + 1. With two options that is 11: VERSION lies at 11 for 6
// bytes, ENCRYPTION at 17 for 1, and the payload is 18 bytes long. A token login has its data at
// 16, 22 and 23, 24 bytes in all. The data must be appended in the order of these offsets.
std::string build_prelogin(bool token_login) {
    // VERSION, ENCRYPTION = ON, FEDAUTHREQUIRED for token logins.
    const std::size_t options = token_login ? 3 : 2;
    const std::size_t table = options * 5 + 1;
    std::string out;
    out.push_back(0x00);
    put_u16be(out, table);
    put_u16be(out, 6);
    out.push_back(0x01);
    put_u16be(out, table + 6);
    put_u16be(out, 1);
    if (token_login) {
        out.push_back(0x06);
        put_u16be(out, table + 7);
        put_u16be(out, 1);
    }
    out.push_back(static_cast<char>(0xFF));
    out += std::string("\x10\x00\x00\x00\x00\x00", 6);  // client version 16.0
    out.push_back(0x01);
    if (token_login) out.push_back(0x01);
    return out;
}

// Starts with the 94 zeroed bytes of the fixed part, patches fields into it by position, and
// appends the variable data behind it. Lengths and offsets are taken from the size of out as it
// grows, so the total at byte 0 can be written only at the end.
std::string build_login7(const Config& config, const PreloginAnswer& answer) {
    const auto* sql = std::get_if<SqlLogin>(&config.auth);
    const auto* token = std::get_if<AccessToken>(&config.auth);
    std::string out(94, '\0');
    set_u32le(out, 4, 0x74000004);
    set_u32le(out, 8, requested_packet_size);
    set_u32le(out, 12, 0x07000000);
    set_u32le(out, 16, static_cast<std::uint32_t>(::getpid()));
    out[24] = static_cast<char>(0xE0);
    out[25] = 0x03;
    out[27] = token ? 0x10 : 0x00;  // fExtension
    set_u32le(out, 32, 0x0409);
    // Variable part, in the order of the offset table.
    auto put_text = [&](std::size_t slot, const std::string& utf16) {
        set_u16le(out, slot, static_cast<std::uint32_t>(out.size()));
        set_u16le(out, slot + 2, static_cast<std::uint32_t>(utf16.size() / 2));
        out += utf16;
    };
    put_text(36, {});                                       // host name
    put_text(40, sql ? to_utf16le(sql->user) : "");         // user
    std::string password = sql ? to_utf16le(sql->password) : "";
    // The protocol's fixed disguise of the password, not encryption: the two halves of each byte
    // are swapped, then XORed with 0xA5. For "a", 0x61 becomes 0x16 and then 0xB3, and its zero
    // high byte becomes 0xA5. The length is unchanged, so put_text can still count units.
    for (auto& c : password) {
        const auto b = static_cast<std::uint8_t>(c);
        c = static_cast<char>(((b << 4 | b >> 4) & 0xFF) ^ 0xA5);
    }
    put_text(44, password);
    put_text(48, {});  // application
    put_text(52, {});  // server
    // This slot does not point at the extension data but at four bytes that hold its offset. They
    // are reserved here and filled in below, once the other variable data is in place and the
    // offset is known.
    std::size_t extension_pointer = 0;
    if (token) {
        set_u16le(out, 56, static_cast<std::uint32_t>(out.size()));
        set_u16le(out, 58, 4);
        extension_pointer = out.size();
        out += std::string(4, '\0');
    } else {
        set_u16le(out, 56, static_cast<std::uint32_t>(out.size()));
    }
    put_text(60, {});  // client interface
    put_text(64, {});  // language
    put_text(68, {});  // database
    set_u16le(out, 78, static_cast<std::uint32_t>(out.size()));  // SSPI
    set_u16le(out, 82, static_cast<std::uint32_t>(out.size()));  // attach file
    set_u16le(out, 86, static_cast<std::uint32_t>(out.size()));  // change password
    if (token) {
        set_u32le(out, extension_pointer, static_cast<std::uint32_t>(out.size()));
        const std::string t = to_utf16le(token->token);
        // Counts what follows the length field: the options byte, the token's own length field,
        // the token in UTF-16LE and the nonce. The 32 relies on a nonce having exactly that size
        // when it is present.
        const std::size_t data_len = 1 + 4 + t.size() + (answer.nonce ? 32 : 0);
        out.push_back(0x02);  // FEDAUTH
        put_u32le(out, static_cast<std::uint32_t>(data_len));
        // The lowest bit repeats the server's fedauth_required answer: the byte is 0x03 when it
        // was set and 0x02 otherwise.
        out.push_back(static_cast<char>(0x01 << 1 | (answer.fedauth_required ? 1 : 0)));  // security token
        put_u32le(out, static_cast<std::uint32_t>(t.size()));
        out += t;
        if (answer.nonce) out += *answer.nonce;
        out.push_back(static_cast<char>(0xFF));
    }
    set_u32le(out, 0, static_cast<std::uint32_t>(out.size()));
    return out;
}

// Parses without throwing or resolving names. start_tls uses the answer to choose between checking
// the certificate's IP addresses and its host names.
bool is_ip_literal(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

std::string Config::address() const { return fmt::format("{}:{}", host == "." ? "localhost" : host, port); }

// The state of one connection, from the first pre-login packet to the last batch. Failures are
// returned as Error values and leave the object in place; query records in broken those after
// which the stream cannot be used again.
struct Client::Impl {
    asio::ip::tcp::socket socket;
    std::chrono::milliseconds silence;
    // Both stay null until start_tls reaches them, so the destructor tests each one.
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO* rbio = nullptr;  // owned by ssl
    BIO* wbio = nullptr;
    // Switches read_exact_into and write_stream from raw to encrypted bytes. It stays false during
    // the handshake, because those records travel in plain packets.
    bool tls_on = false;
    std::uint32_t packet_size = requested_packet_size;
    // Runs on across messages and wraps from 255 to 0.
    std::uint8_t packet_id = 1;
    // Can hold more than the packet being read asked for, since fill_raw takes whatever the socket
    // has, up to its buffer size.
    std::string pending;  // raw bytes received and not consumed yet
    // Set when a batch could not be sent or its answer not read whole. The position in the stream
    // is then unknown, so later queries return this error without touching the socket.
    std::optional<Error> broken;

    Impl(asio::ip::tcp::socket s, std::chrono::milliseconds limit) : socket(std::move(s)), silence(limit) {
        // Reads and writes are tried at once first; only one that would
        // block waits, raced against the silence limit.
        error_code ignored;
        socket.non_blocking(true, ignored);
    }
    ~Impl() {
        // Also frees both BIOs, which SSL_set_bio handed over to the session.
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
    }

    // Returns between 1 and n bytes for a non-empty buffer, because a closed connection comes back
    // as an eof error and not as 0. The timer is new for each call, so the limit measures silence
    // and not the length of the whole exchange.
    asio::awaitable<Res<std::size_t>> read_some_raw(char* buf, std::size_t n) {
        using namespace asio::experimental::awaitable_operators;
        error_code ready;
        const std::size_t now = socket.read_some(asio::buffer(buf, n), ready);
        if (!ready) co_return now;
        if (ready != asio::error::would_block && ready != asio::error::try_again)
            co_return make_unexpected(io_error(ready));
        asio::steady_timer timer(socket.get_executor());
        timer.expires_after(silence);
        // as_tuple returns errors as values, so a failed read also ends the race at once. With
        // exceptions, the operator would go on waiting for the timer to succeed.
        auto read = socket.async_read_some(asio::buffer(buf, n), asio::as_tuple(asio::use_awaitable));
        auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
        auto either = std::move(read) || std::move(wait);
        auto r = co_await std::move(either);
        // Index 1 means the timer finished first; the operator has cancelled the read by then.
        if (r.index() == 1) co_return make_unexpected(timed_out());
        auto [ec, got] = std::get<0>(r);
        if (ec) co_return make_unexpected(io_error(ec));
        co_return got;
    }

    // Sends as much as the socket takes at once, then leaves the rest to async_write. One timer
    // covers that whole rest, not each part of it. The caller's bytes must stay unchanged until
    // this returns.
    asio::awaitable<Res<void>> write_raw(std::string_view bytes) {
        using namespace asio::experimental::awaitable_operators;
        while (!bytes.empty()) {
            error_code ready;
            const std::size_t sent = socket.write_some(asio::buffer(bytes.data(), bytes.size()), ready);
            if (ready == asio::error::would_block || ready == asio::error::try_again) break;
            if (ready) co_return make_unexpected(io_error(ready));
            bytes.remove_prefix(sent);
        }
        if (bytes.empty()) co_return Res<void>{};
        asio::steady_timer timer(socket.get_executor());
        timer.expires_after(silence);
        auto write = asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                       asio::as_tuple(asio::use_awaitable));
        auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
        auto either = std::move(write) || std::move(wait);
        auto r = co_await std::move(either);
        if (r.index() == 1) co_return make_unexpected(timed_out());
        auto [ec, n] = std::get<0>(r);
        (void)n;
        if (ec) co_return make_unexpected(io_error(ec));
        co_return Res<void>{};
    }

    // Raw bytes into `pending` (at least one more).
    asio::awaitable<Res<void>> fill_raw() {
        std::array<char, 16384> buf;
        auto got = co_await read_some_raw(buf.data(), buf.size());
        if (!got) co_return make_unexpected(std::move(got).error());
        pending.append(buf.data(), *got);
        co_return Res<void>{};
    }

    // Encrypted bytes from the socket straight into the TLS input, after
    // any raw bytes read before TLS was on.
    asio::awaitable<Res<void>> fill_tls() {
        // A raw read during the handshake may have run past the last handshake packet. Those bytes
        // come earlier in the stream than anything still in the socket, so TLS must get them
        // first.
        if (!pending.empty()) {
            BIO_write(rbio, pending.data(), static_cast<int>(pending.size()));
            pending.clear();
            co_return Res<void>{};
        }
        std::array<char, 16384> buf;
        auto got = co_await read_some_raw(buf.data(), buf.size());
        if (!got) co_return make_unexpected(std::move(got).error());
        BIO_write(rbio, buf.data(), static_cast<int>(*got));
        co_return Res<void>{};
    }

    // What TLS has to send, written from the output buffer where it lies.
    asio::awaitable<Res<void>> flush_tls() {
        char* data = nullptr;
        // data points into the BIO's own memory, so the BIO is reset only after the write has
        // ended. It is reset after a failed write too.
        const long n = BIO_get_mem_data(wbio, &data);
        if (n <= 0) co_return Res<void>{};
        auto w = co_await write_raw(std::string_view(data, static_cast<std::size_t>(n)));
        (void)BIO_reset(wbio);
        co_return w;
    }

    // Exactly n plain bytes of the stream (decrypted once TLS is on),
    // appended to `out`.
    asio::awaitable<Res<void>> read_exact_into(std::string& out, std::size_t n) {
        if (!tls_on) {
            while (pending.size() < n) {
                auto f = co_await fill_raw();
                if (!f) co_return make_unexpected(std::move(f).error());
            }
            out.append(pending, 0, n);
            pending.erase(0, n);
            co_return Res<void>{};
        }
        const std::size_t start = out.size();
        // Lets SSL_read decrypt straight into the string; both failure paths below cut it back to
        // start.
        out.resize(start + n);
        std::size_t have = 0;
        while (have < n) {
            // SSL_get_error also looks at the thread's error queue, so an old entry would turn a
            // plain need for more input into a failure.
            ERR_clear_error();
            const int r =
                SSL_read(ssl, out.data() + start + have, static_cast<int>(std::min<std::size_t>(n - have, 1 << 30)));
            if (r > 0) {
                have += static_cast<std::size_t>(r);
                continue;
            }
            const int err = SSL_get_error(ssl, r);
            // The input BIO has run dry without a complete record. Feed it from the socket and try
            // again at the same position.
            if (err == SSL_ERROR_WANT_READ) {
                auto f = co_await fill_tls();
                if (!f) {
                    out.resize(start);
                    co_return make_unexpected(std::move(f).error());
                }
                continue;
            }
            // Bytes of this piece that were already decrypted are dropped as well.
            out.resize(start);
            if (err == SSL_ERROR_ZERO_RETURN) co_return make_unexpected(Error::io("unexpected end of file"));
            co_return make_unexpected(tls_error(nullptr));
        }
        co_return Res<void>{};
    }

    asio::awaitable<Res<std::string>> read_exact(std::size_t n) {
        std::string out;
        auto r = co_await read_exact_into(out, n);
        if (!r) co_return make_unexpected(std::move(r).error());
        co_return out;
    }

    // With TLS on, SSL_write only places records in wbio; nothing reaches the server until
    // flush_tls. An empty input skips SSL_write.
    asio::awaitable<Res<void>> write_stream(std::string_view bytes) {
        if (!tls_on) {
            auto w = co_await write_raw(bytes);
            co_return w;
        }
        ERR_clear_error();
        if (!bytes.empty() && SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) <= 0)
            co_return make_unexpected(tls_error(nullptr));
        auto f = co_await flush_tls();
        co_return f;
    }

    // One packet: its type, status and payload.
    struct Packet {
        std::uint8_t type;
        std::uint8_t status;
        std::string payload;
    };
    // Used for the handshake, which takes each packet's payload as it comes and does not look at
    // the status for the end of a message. A packet type other than reply or pre-login is an
    // error.
    asio::awaitable<Res<Packet>> read_packet() {
        auto header = co_await read_exact(header_size);
        if (!header) co_return make_unexpected(std::move(header).error());
        const auto& h = *header;
        Packet p{static_cast<std::uint8_t>(h[0]), static_cast<std::uint8_t>(h[1]), {}};
        // Big-endian, and the header counts itself: bytes 01 08 mean 264, so 256 bytes of payload
        // follow. The casts keep bytes from 0x80 up from turning negative where char is signed.
        const std::size_t length = static_cast<std::uint8_t>(h[2]) << 8 | static_cast<std::uint8_t>(h[3]);
        if (length < header_size)
            co_return make_unexpected(Error::protocol(fmt::format("invalid packet length {}", length)));
        if (p.type != packet_reply && p.type != packet_prelogin)
            co_return make_unexpected(Error::protocol(fmt::format("invalid packet type 0x{:02X}", p.type)));
        auto body = co_await read_exact(length - header_size);
        if (!body) co_return make_unexpected(std::move(body).error());
        p.payload = std::move(*body);
        co_return p;
    }

    // A whole message; on failure `partial` holds what arrived. Each
    // packet's payload is read straight onto the message.
    asio::awaitable<Res<std::string>> read_message(std::string& partial) {
        for (;;) {
            std::string header;
            auto h = co_await read_exact_into(header, header_size);
            if (!h) co_return make_unexpected(std::move(h).error());
            const auto type = static_cast<std::uint8_t>(header[0]);
            const auto status = static_cast<std::uint8_t>(header[1]);
            const std::size_t length = static_cast<std::uint8_t>(header[2]) << 8 | static_cast<std::uint8_t>(header[3]);
            if (length < header_size)
                co_return make_unexpected(Error::protocol(fmt::format("invalid packet length {}", length)));
            if (type != packet_reply && type != packet_prelogin)
                co_return make_unexpected(Error::protocol(fmt::format("invalid packet type 0x{:02X}", type)));
            auto body = co_await read_exact_into(partial, length - header_size);
            if (!body) co_return make_unexpected(std::move(body).error());
            // Tested after the body is appended, as the last packet carries data too.
            if (status & status_eom) co_return std::move(partial);
        }
    }

    // Builds all packets in one buffer and writes them in one call. At a packet size of 4096 there
    // is room for 4088 bytes, so a payload of 5000 goes out as packets of 4096 and 920 bytes,
    // headers included, with only the second marked as the end.
    asio::awaitable<Res<void>> send_message(std::uint8_t type, std::string_view payload) {
        const std::size_t room = packet_size - header_size;
        std::string out;
        out.reserve(payload.size() + (payload.size() / room + 1) * header_size);
        std::size_t pos = 0;
        // The body runs at least once, so an empty payload still sends one packet with the end
        // mark.
        do {
            const std::size_t n = std::min(room, payload.size() - pos);
            const bool last = pos + n == payload.size();
            out.push_back(static_cast<char>(type));
            out.push_back(static_cast<char>(last ? status_eom : 0));
            put_u16be(out, static_cast<std::uint32_t>(n + header_size));
            out += std::string("\0\0", 2);
            out.push_back(static_cast<char>(packet_id++));
            out.push_back(0);
            out.append(payload.substr(pos, n));
            pos += n;
        } while (pos < payload.size());
        auto w = co_await write_stream(out);
        co_return w;
    }

    // Prepares the session without sending anything; handshake does the exchange. A failure part
    // of the way leaves the objects made so far to the destructor.
    Res<void> start_tls(const std::string& host) {
        const std::string name = host == "." ? "localhost" : host;
        // An empty name would switch the certificate's name check off.
        if (name.empty()) return make_unexpected(Error::tls("no host name to check the server certificate against"));
        ERR_clear_error();
        ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) return make_unexpected(tls_error(nullptr));
        // TDS 7.x servers speak TLS 1.2 inside pre-login framing.
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        // The same bound above and below leaves TLS 1.2 as the one version on offer.
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(ctx);
        // Makes a certificate that does not verify fail the handshake itself. Without it a client
        // would go on regardless.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        ssl = SSL_new(ctx);
        if (!ssl) return make_unexpected(tls_error(nullptr));
        // Must be set before the handshake, which does the comparing. An address is checked
        // against the certificate's IP entries and sent without SNI, which carries host names
        // only; a name is both sent as SNI and checked.
        const bool named = is_ip_literal(name) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1
                                               : SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 &&
                                                     SSL_set1_host(ssl, name.c_str()) == 1;
        if (!named) return make_unexpected(tls_error(nullptr));
        // An empty memory BIO asks for a retry, which OpenSSL reports as SSL_ERROR_WANT_READ. That
        // is the signal for handshake and read_exact_into to fetch more input.
        rbio = BIO_new(BIO_s_mem());
        wbio = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, rbio, wbio);
        SSL_set_connect_state(ssl);
        return {};
    }

    // The handshake's records travel inside pre-login packets.
    asio::awaitable<Res<void>> handshake() {
        std::string payload;
        for (;;) {
            ERR_clear_error();
            const int r = SSL_do_handshake(ssl);
            // The error queue is the thread's, shared with every connection
            // that runs on it: read it before anything can suspend.
            std::optional<Error> failed;
            if (r != 1 && SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) failed = tls_error(ssl);
            std::string out;
            char buf[16384];
            int n;
            while ((n = BIO_read(wbio, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
            if (!out.empty()) {
                // Sent even when the handshake has failed, so that a TLS alert can still tell the
                // server why. The handshake's own error then takes precedence over a failed send.
                auto s = co_await send_message(packet_prelogin, out);
                if (!s && !failed) co_return make_unexpected(std::move(s).error());
            }
            if (failed) co_return make_unexpected(std::move(*failed));
            // Leaves before read_packet, which would wait for a packet the finished handshake no
            // longer needs.
            if (r == 1) break;
            auto p = co_await read_packet();
            if (!p) co_return make_unexpected(std::move(p).error());
            BIO_write(rbio, p->payload.data(), static_cast<int>(p->payload.size()));
        }
        // Set only after the last records went out in pre-login packets; from here on send_message
        // encrypts its packets.
        tls_on = true;
        co_return Res<void>{};
    }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying impl_ needs the complete Impl, which the header only declares.
Client::~Client() = default;

// config is held by reference across suspensions and must live until the coroutine ends. Every
// failure path destroys impl and closes the socket with it.
asio::awaitable<Res<std::unique_ptr<Client>>> Client::connect(const Config& config, asio::ip::tcp::socket socket) {
    auto impl = std::make_unique<Impl>(std::move(socket), config.silence_limit);
    const bool token_login = std::holds_alternative<AccessToken>(config.auth);

    auto sent = co_await impl->send_message(packet_prelogin, build_prelogin(token_login));
    if (!sent) co_return make_unexpected(std::move(sent).error());
    std::string raw;
    auto reply = co_await impl->read_message(raw);
    if (!reply) co_return make_unexpected(std::move(reply).error());
    auto answer = parse_prelogin_answer(*reply);
    if (!answer) co_return make_unexpected(std::move(answer).error());
    // ON or REQ: everything after the handshake is encrypted.
    if (answer->encryption != 0x01 && answer->encryption != 0x03)
        co_return make_unexpected(Error::protocol("server does not support encryption"));

    // An answer without the encryption option keeps its default 0xFF and was already turned away
    // above.
    if (auto t = impl->start_tls(config.host); !t) co_return make_unexpected(std::move(t).error());
    auto shaken = co_await impl->handshake();
    if (!shaken) co_return make_unexpected(std::move(shaken).error());

    sent = co_await impl->send_message(packet_login7, build_login7(config, *answer));
    if (!sent) co_return make_unexpected(std::move(sent).error());
    // read_message moved the pre-login answer out of raw, which leaves its content unspecified.
    raw.clear();
    auto login = co_await impl->read_message(raw);
    if (!login) co_return make_unexpected(std::move(login).error());
    auto decoded = decode_tokens(*login, false);
    // The order decides what the caller sees: a server error first, then a route, and a missing
    // acknowledgement only when neither came.
    if (decoded.error) co_return make_unexpected(std::move(*decoded.error));
    if (decoded.route) co_return make_unexpected(Error::routing(std::move(*decoded.route)));
    if (!decoded.login_ack) co_return make_unexpected(Error::protocol("login was not acknowledged"));
    // Applies to the batches; the login message itself was still cut at the requested size.
    if (decoded.packet_size) impl->packet_size = *decoded.packet_size;
    // The constructor is private, so make_unique cannot reach it.
    co_return std::unique_ptr<Client>(new Client(std::move(impl)));
}

// text is encoded before the first suspension inside. Calls must not overlap, since they share the
// packet counter, the TLS session and pending.
asio::awaitable<Res<QueryResult>> Client::query(std::string_view text) {
    auto& impl = *impl_;
    if (impl.broken) co_return make_unexpected(*impl.broken);
    // ALL_HEADERS with the transaction descriptor header (no transaction).
    std::string payload;
    payload.reserve(22 + 2 * text.size());
    // Both lengths include their own four bytes: 18 is 4 + 2 + 8 + 4 for length, type, descriptor
    // and request count, and 22 adds the outer length field.
    put_u32le(payload, 22);
    put_u32le(payload, 18);
    put_u16le(payload, 2);
    payload.append(8, '\0');
    put_u32le(payload, 1);
    append_utf16le(payload, text);
    auto sent = co_await impl.send_message(packet_batch, payload);
    if (!sent) {
        // Part of the batch may already be with the server, so the stream cannot be picked up
        // again.
        impl.broken = sent.error();
        co_return make_unexpected(std::move(sent).error());
    }
    std::string raw;
    auto message = co_await impl.read_message(raw);
    if (!message) {
        // The connection is gone; whether the batch ran is told by what arrived.
        impl.broken = message.error();
        const auto partial = decode_tokens(raw, false);
        // Column metadata in the part that arrived shows that the batch ran, so the caller gets a
        // result with read_error and no rows. Without it the query as a whole fails.
        if (partial.saw_metadata) co_return QueryResult{{}, std::move(message).error()};
        co_return make_unexpected(std::move(message).error());
    }
    auto decoded = decode_tokens(*message, true);
    // broken stays unset here: the whole message was read, so the next query starts at a message
    // boundary.
    if (decoded.error && !decoded.error_after_metadata) co_return make_unexpected(std::move(*decoded.error));
    QueryResult result;
    // An error that came after the first result set's end is not reported, and that set's rows are
    // returned as they are.
    if (decoded.error && decoded.first_set_lost) result.read_error = std::move(*decoded.error);
    else result.rows = std::move(decoded.first);
    co_return result;
}

}  // namespace common::tds
