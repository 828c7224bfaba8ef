/*
 * Builds a throwaway set of keys and certificates by running the openssl command in a fresh
 * temporary directory. The first call to shared() does all the work, and later calls return the
 * same set until the directory is removed at normal process exit. Generation runs in dependency
 * order: roots first, then the intermediate, then the certificates they sign, because a signing
 * step reads files written before it. A failed command or file access throws out of shared().
 */
#include "test_support/pki.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace fs = std::filesystem;

namespace {

// The command goes through the shell, so callers quote paths with q(). A non-zero status becomes
// an exception that names the command.
void run(const std::string& command) {
    // Quiet on success; openssl prints progress on stderr.
    const std::string full = command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

// The path must not hold a single quote itself, as that would end the quoting.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

void generate(TestPki& p);

// Ties the directory to the life of one static object.
struct Owner {
    TestPki pki;
    Owner() { generate(pki); }
    ~Owner() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!pki.dir.empty()) fs::remove_all(pki.dir, ec);
    }
};

void generate(TestPki& p) {
    std::string templ = (fs::temp_directory_path() / "qnl-pki-XXXXXX").string();
    // mkdtemp replaces the X's in place, so templ must be writable and holds the real directory
    // name afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    p.dir = templ;
    // Reads p.dir on each call, so the directory has to be set before the first use.
    auto at = [&](const char* name) { return p.dir / name; };
    p.ca_cert = at("ca.pem");
    p.ca_key = at("ca.key");
    p.server_cert = at("server.pem");
    p.server_key = at("server.key");
    p.expired_cert = at("expired.pem");
    p.intermediate_cert = at("intermediate.pem");
    p.client_cert = at("client.pem");
    p.client_chain = at("client-chain.pem");
    p.client_key = at("client.key");
    p.client_key_rsa = at("client-rsa.key");
    p.kvx_client_cert = at("kvx-client.pem");
    p.kvx_client_key = at("kvx-client.key");
    p.other_key = at("other.key");
    p.other_ca_cert = at("other-ca.pem");
    p.other_name_cert = at("other-name.pem");
    p.self_signed_cert = at("self-signed.pem");
    const fs::path inter_key = at("intermediate.key");
    const fs::path other_ca_key = at("other-ca.key");

    write_file(at("ca.ext"), "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    // These names cover the hosts that the test servers put in their URLs, so both the name and
    // the address forms pass host checks.
    write_file(at("server.ext"),
               "basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n"
               "extendedKeyUsage=serverAuth\n");
    write_file(at("client.ext"), "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n");
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";

    run("openssl req -x509 " + ec + " -keyout " + q(p.ca_key) + " -out " + q(p.ca_cert) +
        " -days 30 -subj /CN=qnl-test-root -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    run("openssl req -x509 " + ec + " -keyout " + q(other_ca_key) + " -out " + q(p.other_ca_cert) +
        " -days 30 -subj /CN=qnl-other-root");

    // This one request is signed several times below, so the expired, other-name and self-signed
    // certificates all pair with server_key.
    run("openssl req " + ec + " -keyout " + q(p.server_key) + " -out " + q(at("server.csr")) +
        " -subj /CN=localhost");
    run("openssl x509 -req -in " + q(at("server.csr")) + " -CA " + q(p.ca_cert) + " -CAkey " + q(p.ca_key) +
        " -CAcreateserial -days 30 -extfile " + q(at("server.ext")) + " -out " + q(p.server_cert));
    // A negative day count puts the end of validity a day before the time of signing; nothing else
    // differs from the good certificate.
    run("openssl x509 -req -in " + q(at("server.csr")) + " -CA " + q(p.ca_cert) + " -CAkey " + q(p.ca_key) +
        " -CAcreateserial -days -1 -extfile " + q(at("server.ext")) + " -out " + q(p.expired_cert));

    write_file(at("other-name.ext"), "basicConstraints=CA:FALSE\nsubjectAltName=DNS:other.example\n");
    run("openssl x509 -req -in " + q(at("server.csr")) + " -CA " + q(p.ca_cert) + " -CAkey " + q(p.ca_key) +
        " -CAcreateserial -days 30 -extfile " + q(at("other-name.ext")) + " -out " + q(p.other_name_cert));
    // Signed with its own key instead of the root's, so it has the right names but no path to a
    // trusted root.
    run("openssl x509 -req -in " + q(at("server.csr")) + " -key " + q(p.server_key) + " -days 30 -extfile " +
        q(at("server.ext")) + " -out " + q(p.self_signed_cert));

    run("openssl req " + ec + " -keyout " + q(inter_key) + " -out " + q(at("intermediate.csr")) +
        " -subj /CN=qnl-test-intermediate");
    // The CA extensions matter here: without CA:TRUE, verifiers would reject certificates issued
    // by the intermediate.
    run("openssl x509 -req -in " + q(at("intermediate.csr")) + " -CA " + q(p.ca_cert) + " -CAkey " +
        q(p.ca_key) + " -CAcreateserial -days 30 -extfile " + q(at("ca.ext")) + " -out " +
        q(p.intermediate_cert));

    // RSA so that the same key exists in both the PKCS#8 and the traditional form.
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + q(p.client_key));
    run("openssl rsa -in " + q(p.client_key) + " -traditional -out " + q(p.client_key_rsa));
    run("openssl req -new -key " + q(p.client_key) + " -out " + q(at("client.csr")) + " -subj /CN=scanner-client");
    // Issued by the intermediate, so a server that trusts only the root can verify it only if the
    // client sends the intermediate too.
    run("openssl x509 -req -in " + q(at("client.csr")) + " -CA " + q(p.intermediate_cert) + " -CAkey " +
        q(inter_key) + " -CAcreateserial -days 30 -extfile " + q(at("client.ext")) + " -out " +
        q(p.client_cert));
    // The client's own certificate must come first, followed by its issuer, which is the order TLS
    // chain loading expects.
    write_file(p.client_chain, read_file(p.client_cert) + read_file(p.intermediate_cert));

    // No certificate is issued for this key, so it mismatches each of them.
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + q(p.other_key));

    // A second client identity, so tests tell the key-management service's
    // client from the platform's.
    run("openssl req " + ec + " -keyout " + q(p.kvx_client_key) + " -out " + q(at("kvx-client.csr")) +
        " -subj /CN=kvx-app");
    // Signed by the root directly, so this client needs no intermediate in its chain.
    run("openssl x509 -req -in " + q(at("kvx-client.csr")) + " -CA " + q(p.ca_cert) + " -CAkey " + q(p.ca_key) +
        " -CAcreateserial -days 30 -extfile " + q(at("client.ext")) + " -out " + q(p.kvx_client_cert));

    p.other_client_cert = at("other-client.pem");
    p.other_client_key = at("other-client.key");
    run("openssl req " + ec + " -keyout " + q(p.other_client_key) + " -out " + q(at("other-client.csr")) +
        " -subj /CN=other-client");
    // Valid in dates and purpose, but under the other root, so a server that trusts only the main
    // root refuses it.
    run("openssl x509 -req -in " + q(at("other-client.csr")) + " -CA " + q(p.other_ca_cert) + " -CAkey " +
        q(other_ca_key) + " -CAcreateserial -days 30 -extfile " + q(at("client.ext")) + " -out " +
        q(p.other_client_cert));

    p.expired_client_chain = at("expired-client-chain.pem");
    // Reuses the first client's request, so client_key fits this chain as well and only the dates
    // are wrong.
    run("openssl x509 -req -in " + q(at("client.csr")) + " -CA " + q(p.intermediate_cert) + " -CAkey " +
        q(inter_key) + " -CAcreateserial -days -1 -extfile " + q(at("client.ext")) + " -out " +
        q(at("expired-client.pem")));
    write_file(p.expired_client_chain, read_file(at("expired-client.pem")) + read_file(p.intermediate_cert));

    p.server_auth_client_chain = at("server-auth-client-chain.pem");
    // Trusted chain and current dates, but the wrong purpose: a check for client use fails on the
    // extended key usage alone.
    write_file(at("server-auth.ext"), "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    run("openssl x509 -req -in " + q(at("client.csr")) + " -CA " + q(p.intermediate_cert) + " -CAkey " +
        q(inter_key) + " -CAcreateserial -days 30 -extfile " + q(at("server-auth.ext")) + " -out " +
        q(at("server-auth-client.pem")));
    write_file(p.server_auth_client_chain, read_file(at("server-auth-client.pem")) + read_file(p.intermediate_cert));

    p.rsa_server_cert = at("rsa-server.pem");
    p.rsa_server_key = at("rsa-server.key");
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + q(p.rsa_server_key));
    run("openssl req -new -key " + q(p.rsa_server_key) + " -out " + q(at("rsa-server.csr")) + " -subj /CN=localhost");
    run("openssl x509 -req -in " + q(at("rsa-server.csr")) + " -CA " + q(p.ca_cert) + " -CAkey " + q(p.ca_key) +
        " -CAcreateserial -days 30 -extfile " + q(at("server.ext")) + " -out " + q(p.rsa_server_cert));

    p.server_key_ec = at("server-ec.key");
    // Rewrites the same EC key from PKCS#8 into the traditional EC form.
    run("openssl ec -in " + q(p.server_key) + " -out " + q(p.server_key_ec));
    p.two_keys = at("two-keys.pem");
    // The server's key comes first and an unrelated one second, so which key a loader picks
    // decides whether it matches server_cert.
    write_file(p.two_keys, read_file(p.server_key) + read_file(p.other_key));
    p.encrypted_key = at("encrypted.key");
    // The same server key, unreadable without the passphrase given in this command.
    run("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:secret -in " + q(p.server_key) + " -out " +
        q(p.encrypted_key));
    p.malformed_pem = at("malformed.pem");
    // The block has no end line, so a PEM reader finds no complete certificate.
    write_file(p.malformed_pem, "-----BEGIN CERTIFICATE-----\nMIIB\n");
    p.mixed_ca = at("mixed-ca.pem");
    // The first block is framed correctly but holds no certificate, while the second is the valid
    // root, so a loader must cope with one bad entry beside a good one.
    write_file(p.mixed_ca, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + read_file(p.ca_cert));
}

}  // namespace

const TestPki& TestPki::shared() {
    // Initialised once even when several threads arrive together. If generation throws, the static
    // stays uninitialised and the next call tries again.
    static const Owner owner;
    return owner.pki;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    // For an empty file this sets only the output stream's fail state, and the result is an empty
    // string.
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Also catches a failed open, since the stream stays in its failed state through the write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace test_support
