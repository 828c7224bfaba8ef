/*
 * Sets or unsets an environment variable for an object's lifetime, then restores the earlier
 * state; through it, OpenSSL's default trust is pointed at the shared test root.
 */
#include "test_support/async.hpp"

#include <cstdlib>

#include "test_support/pki.hpp"

namespace test_support {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied at once, since setenv may invalidate getenv's pointer.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) ::setenv(name_.c_str(), value->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

ScopedTestTrust::ScopedTestTrust()
    : file_("SSL_CERT_FILE", TestPki::shared().ca_cert.string()), dir_("SSL_CERT_DIR", std::nullopt) {}

}  // namespace test_support
