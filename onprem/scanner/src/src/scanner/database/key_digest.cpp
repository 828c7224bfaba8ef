#include "qnlscnr/scanner/database/key_digest.hpp"

#include <openssl/evp.h>

#include <memory>

namespace qnlscnr::scanner::database {

namespace {

// Fetched once: the implicit fetch behind EVP_sha256() costs more than the
// hash of a key name. Kept for the life of the process.
const EVP_MD* sha256() {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return md != nullptr ? md : EVP_sha256();
}

struct ContextDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string key_id_digest(std::string_view text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // One context per thread, initialised again for each text: a scan hashes
    // a name for every key it finds.
    thread_local const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex2(context.get(), sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), md, &n) != 1) {
        n = 0;
        EVP_Digest(text.data(), text.size(), md, &n, sha256(), nullptr);
    }
    std::string out(2 * n, '\0');
    static constexpr char digits[] = "0123456789ABCDEF";
    for (unsigned i = 0; i < n; ++i) {
        out[2 * i] = digits[md[i] >> 4];
        out[2 * i + 1] = digits[md[i] & 0xF];
    }
    return out;
}

}  // namespace qnlscnr::scanner::database
