#include "common/text/openssl_error.hpp"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace {

// Queues the library's "no start line" failure for this thread.
void fail_a_pem_read() {
    BIO* bio = BIO_new_mem_buf("not pem", -1);
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    EXPECT_EQ(cert, nullptr);
    BIO_free(bio);
}

TEST(OpensslErrorText, TheEarliestQueuedErrorThenAnEmptyQueue) {
    ERR_clear_error();
    EXPECT_EQ(common::text::openssl_error_text(), "unknown TLS library error");
    fail_a_pem_read();
    ERR_raise(ERR_LIB_SSL, ERR_R_MALLOC_FAILURE);
    const std::string text = common::text::openssl_error_text();
    EXPECT_TRUE(text.starts_with("error:")) << text;
    EXPECT_NE(text.find("no start line"), std::string::npos) << text;
    // The later error went with the queue: nothing is left to misreport.
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_EQ(common::text::openssl_error_text(), "unknown TLS library error");
}

}  // namespace
