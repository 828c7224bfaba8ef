#include "qnlscnr/scanner/database/key_digest.hpp"

#include <openssl/evp.h>

namespace qnlscnr::scanner::database {

std::string key_id_digest(std::string_view text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
    std::string out;
    out.reserve(64);
    static constexpr char digits[] = "0123456789ABCDEF";
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(digits[md[i] >> 4]);
        out.push_back(digits[md[i] & 0xF]);
    }
    return out;
}

}  // namespace qnlscnr::scanner::database
