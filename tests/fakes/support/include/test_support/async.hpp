#pragma once
// Environment helpers for tests (run coroutines with
// common::runtime::run_until_complete).

#include <optional>
#include <string>

namespace test_support {

// Sets (or unsets, with nullopt) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Points the system CA store at the test root for one scope (SSL_CERT_FILE set,
// SSL_CERT_DIR cleared), since this machine's environment sets both.
class ScopedTestTrust {
public:
    ScopedTestTrust();

private:
    ScopedEnv file_;
    ScopedEnv dir_;
};

}  // namespace test_support
