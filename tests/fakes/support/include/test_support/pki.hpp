#pragma once
// Certificates and keys made once per test process with the `openssl` command,
// in a temporary directory removed at exit.

#include <filesystem>
#include <string>

namespace test_support {

struct TestPki {
    std::filesystem::path dir;

    std::filesystem::path ca_cert;             // self-signed root
    std::filesystem::path ca_key;
    std::filesystem::path server_cert;         // localhost, 127.0.0.1, ::1; signed by the root
    std::filesystem::path server_key;
    std::filesystem::path expired_cert;        // same names and key as server_cert, expired yesterday
    std::filesystem::path intermediate_cert;   // CA signed by the root
    std::filesystem::path client_cert;         // CN "scanner-client", signed by the intermediate
    std::filesystem::path client_chain;        // client_cert followed by intermediate_cert
    std::filesystem::path client_key;          // PKCS#8 PEM (RSA)
    std::filesystem::path client_key_rsa;      // the same key in the traditional "RSA PRIVATE KEY" form
    std::filesystem::path kvx_client_cert;     // CN "kvx-app", signed by the root: the key-management identity
    std::filesystem::path kvx_client_key;      // PKCS#8 PEM (EC)
    std::filesystem::path other_key;           // PKCS#8 RSA key that belongs to no certificate here
    std::filesystem::path other_ca_cert;       // unrelated root that signed nothing here
    std::filesystem::path other_name_cert;     // key server_key, signed by the root, for "other.example" only
    std::filesystem::path self_signed_cert;    // key server_key, localhost and 127.0.0.1, signed by itself

    // For servers that check client certificates and read key files.
    std::filesystem::path other_client_cert;        // clientAuth, signed by other_ca_cert, key other_client_key
    std::filesystem::path other_client_key;
    std::filesystem::path expired_client_chain;     // key client_key, expired yesterday, with the intermediate
    std::filesystem::path server_auth_client_chain; // key client_key, EKU serverAuth only, with the intermediate
    std::filesystem::path rsa_server_cert;          // localhost, 127.0.0.1, ::1 with an RSA key; signed by the root
    std::filesystem::path rsa_server_key;
    std::filesystem::path server_key_ec;            // server_key in the traditional "EC PRIVATE KEY" form only
    std::filesystem::path two_keys;                 // server_key then other_key, both PKCS#8
    std::filesystem::path encrypted_key;            // server_key as "ENCRYPTED PRIVATE KEY" (password "secret")
    std::filesystem::path malformed_pem;            // a CERTIFICATE block that never ends
    std::filesystem::path mixed_ca;                 // an unparsable CERTIFICATE block, then ca_cert

    // Generated on first use; throws std::runtime_error when openssl fails.
    static const TestPki& shared();
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace test_support
