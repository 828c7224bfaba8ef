#pragma once
// Small helpers for tests that drive coroutines and the environment.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace test_support {

// Runs `ioc` until the awaitable finishes and returns its value (rethrows its exception).
template <class T>
T run_until_done(boost::asio::io_context& ioc, boost::asio::awaitable<T> task) {
    std::exception_ptr failure;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e) {
            failure = e;
            done = true;
        });
        ioc.restart();
        while (!done && ioc.run_one() > 0) {}
        if (failure) std::rethrow_exception(failure);
        if (!done) throw std::logic_error("io_context ran out of work before the task finished");
    } else {
        std::optional<T> value;
        boost::asio::co_spawn(ioc, std::move(task), [&](std::exception_ptr e, T v) {
            failure = e;
            if (!e) value.emplace(std::move(v));
            done = true;
        });
        ioc.restart();
        while (!done && ioc.run_one() > 0) {}
        if (failure) std::rethrow_exception(failure);
        if (!done) throw std::logic_error("io_context ran out of work before the task finished");
        return std::move(*value);
    }
}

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
