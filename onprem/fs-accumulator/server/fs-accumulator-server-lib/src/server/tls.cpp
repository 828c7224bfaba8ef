/*
 * Builds the server's TLS context from three PEM files: the trusted CAs, the server's certificate
 * chain and its private key. Each file is read whole, split into labelled DER blocks and then
 * decoded into OpenSSL objects, which are installed in a context that demands a client
 * certificate. The CA file is judged before the other two are opened, and no context is created
 * until all three have been read and split. Failures come back as text naming the setting or step.
 * OpenSSL's per-thread error queue is shared by these steps, so it is cleared wherever an error is
 * expected and ignored.
 */
#include "fs_accumulator_server_lib/server/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "common/runtime/blocking.hpp"
#include "common/text/debug.hpp"
#include "common/text/openssl_error.hpp"

namespace fs_accumulator_server_lib::server {

namespace ssl = boost::asio::ssl;

namespace {

using Failure = common::Result<std::shared_ptr<ssl::context>, std::string>;

// The label is the text after BEGIN, such as CERTIFICATE, and der holds the decoded bytes. These
// are binary and may contain zeros, so their length comes from the string's size.
struct PemBlock {
    std::string label;
    std::string der;
};

common::Result<std::string, std::string> read_whole(const std::string& path, std::string_view what) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // Saved at once, because building the message allocates memory and may change errno.
        const int e = errno;
        return common::make_unexpected("Error reading TLS " + std::string(what) + " " + common::text::debug_quote(path) +
                                       ": " + common::text::debug_os_error(e));
    }
    std::string out;
    char buf[8192];
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        out.append(buf, n);
        // A short read means either the end or an error, and ferror below tells them apart. A file
        // of exactly 8192 bytes needs a second read, which returns 0.
        if (n < sizeof buf) break;
    }
    // The stream's state and errno are taken before fclose, which frees the stream and may
    // overwrite errno.
    const bool failed = std::ferror(f) != 0;
    const int e = errno;
    std::fclose(f);
    if (failed)
        return common::make_unexpected("Error reading TLS " + std::string(what) + " " + common::text::debug_quote(path) +
                                       ": " + common::text::debug_os_error(e));
    return out;
}

// Every PEM block in file order; a block that does not decode fails.
common::Result<std::vector<PemBlock>, std::string> pem_blocks(const std::string& text, std::string_view what,
                                                             const std::string& path) {
    std::vector<PemBlock> blocks;
    // The BIO reads straight from text without copying it, so text must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    ERR_clear_error();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
            const unsigned long code = ERR_peek_last_error();
            // PEM reports the end of input as a missing start line. Text without any block
            // therefore gives an empty list, not an error, and the caller decides whether that is
            // acceptable.
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            return common::make_unexpected("Malformed PEM in " + std::string(what) + " " +
                                           common::text::debug_quote(path) + ": " + common::text::openssl_error_text());
        }
        // The bytes are copied with their explicit length before OpenSSL's buffers are freed
        // below.
        blocks.push_back({name, std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len))});
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    return blocks;
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Returns null when the DER does not decode and leaves the reason in the error queue, for the
// caller to report or clear. The decoder advances p, a local copy, so der keeps its start.
X509Ptr parse_certificate(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
}

}  // namespace

Failure tls_config_mtls(const std::string& ca_file, const std::string& chain_file, const std::string& key_file) {
    auto ca_text = read_whole(ca_file, "ca_file");
    if (!ca_text) return common::make_unexpected(std::move(ca_text).error());
    auto ca_blocks = pem_blocks(*ca_text, "ca_file", ca_file);
    if (!ca_blocks) return common::make_unexpected(std::move(ca_blocks).error());
    // Trust anchors: certificates that do not parse are skipped. Without an
    // anchor every handshake would fail: refuse to start instead, before the
    // other files are looked at, so the first broken file is the one named.
    std::vector<X509Ptr> anchors;
    for (const auto& b : *ca_blocks) {
        if (b.label != "CERTIFICATE") continue;
        auto cert = parse_certificate(b.der);
        // Drops the reason a skipped certificate failed, so that it cannot turn up in the text of
        // a later, unrelated error.
        ERR_clear_error();
        if (cert) anchors.push_back(std::move(cert));
    }
    // Shared by two cases: no certificate parsed, or the store below accepted none of those that
    // did.
    const auto no_anchor = [&ca_file]() -> Failure {
        return common::make_unexpected("No CA certificate could be read from ca_file " + common::text::debug_quote(ca_file));
    };
    if (anchors.empty()) return no_anchor();
    auto chain_text = read_whole(chain_file, "certificate_chain_file");
    if (!chain_text) return common::make_unexpected(std::move(chain_text).error());
    auto chain_blocks = pem_blocks(*chain_text, "certificate_chain_file", chain_file);
    if (!chain_blocks) return common::make_unexpected(std::move(chain_blocks).error());
    auto key_text = read_whole(key_file, "certificate_key_file");
    if (!key_text) return common::make_unexpected(std::move(key_text).error());
    auto key_blocks = pem_blocks(*key_text, "certificate_key_file", key_file);
    if (!key_blocks) return common::make_unexpected(std::move(key_blocks).error());

    SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
    if (!raw) return common::make_unexpected("Failed to create the TLS configuration: " + common::text::openssl_error_text());
    // The context owns the handle from here on.
    auto context = std::make_shared<ssl::context>(raw);
    SSL_CTX* ctx = context->native_handle();

    // The store belongs to the context and must not be freed here. Adding a certificate takes a
    // reference of its own, so anchors can still release theirs on return.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    std::size_t added = 0;
    for (const auto& cert : anchors) {
        if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
        ERR_clear_error();
    }
    if (added == 0) return no_anchor();

    std::vector<X509Ptr> chain;
    for (const auto& b : *chain_blocks) {
        if (b.label != "CERTIFICATE") continue;
        // Stricter than for ca_file: one certificate that does not decode fails the whole call,
        // since clients would otherwise be sent a chain with a gap.
        auto cert = parse_certificate(b.der);
        if (!cert)
            return common::make_unexpected("Invalid certificate in certificate_chain_file " +
                                           common::text::debug_quote(chain_file) + ": " + common::text::openssl_error_text());
        chain.push_back(std::move(cert));
    }
    if (chain.empty())
        return common::make_unexpected("No certificate in certificate_chain_file " + common::text::debug_quote(chain_file));

    // The first PKCS#8 block wins. Labels such as RSA PRIVATE KEY, EC PRIVATE KEY or ENCRYPTED
    // PRIVATE KEY do not match and are passed over.
    const PemBlock* key_block = nullptr;
    for (const auto& b : *key_blocks) {
        if (b.label == "PRIVATE KEY") {
            key_block = &b;
            break;
        }
    }
    if (!key_block)
        return common::make_unexpected("No PKCS#8 private key in certificate_key_file " + common::text::debug_quote(key_file));
    const auto* kp = reinterpret_cast<const unsigned char*>(key_block->der.data());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &kp, static_cast<long>(key_block->der.size())), &PKCS8_PRIV_KEY_INFO_free);
    // A null info gives a null key, so a failed decode and a failed conversion both end in the
    // check below.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(info ? EVP_PKCS82PKEY(info.get()) : nullptr, &EVP_PKEY_free);
    if (!key)
        return common::make_unexpected("Invalid private key in certificate_key_file " + common::text::debug_quote(key_file) +
                                       ": " + common::text::openssl_error_text());

    const auto fail = [](std::string_view what) -> Failure {
        return common::make_unexpected(std::string(what) + ": " + common::text::openssl_error_text());
    };
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        return fail("Failed to set the TLS versions");
    // OpenSSL keeps the TLS 1.3 suites apart from the TLS 1.2 list, hence two calls. The second
    // list names ECDSA and RSA suites, so a server certificate of either kind can be used.
    if (SSL_CTX_set_ciphersuites(ctx, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256") != 1 ||
        SSL_CTX_set_cipher_list(ctx,
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
                                "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305") != 1)
        return fail("Failed to set the cipher suites");
    if (SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384") != 1) return fail("Failed to set the key-exchange groups");
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Clients that resume sessions need an id context.
    static constexpr unsigned char kSessionContext[] = "fs-accumulator";
    // The size less 1 leaves out the terminating zero: 14 of 15 bytes.
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    // With SSL_VERIFY_PEER alone, a client that sends no certificate would still be let in; the
    // second flag makes that handshake fail.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);

    // The first certificate in the file must be the server's own. The others follow as the chain
    // in file order, each with its own reference.
    if (SSL_CTX_use_certificate(ctx, chain.front().get()) != 1) return fail("Failed to use the server certificate");
    for (std::size_t i = 1; i < chain.size(); ++i)
        if (SSL_CTX_add1_chain_cert(ctx, chain[i].get()) != 1) return fail("Failed to use the certificate chain");
    if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) return fail("Failed to use the private key");
    // Compares the key with the certificate in use, so it has to come after both are set.
    if (SSL_CTX_check_private_key(ctx) != 1) return fail("The private key does not match the server certificate");
    return context;
}

// The paths are taken by value so that they live in the coroutine frame. The lambda refers to them
// there while the file reads run as blocking work, away from the awaiting coroutine's thread.
boost::asio::awaitable<Failure> tls_config_mtls_async(std::string ca_file, std::string chain_file, std::string key_file) {
    auto made = co_await common::runtime::run_blocking(
        [&] { return tls_config_mtls(ca_file, chain_file, key_file); });
    co_return made;
}

}  // namespace fs_accumulator_server_lib::server
