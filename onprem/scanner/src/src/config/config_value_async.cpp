// The coroutine side of setting values, apart so that the readers build
// without coroutines (the fuzz build's compiler cannot compile them under
// sanitizers).
#include "common/runtime/blocking.hpp"
#include "qnlscnr/config/config_value.hpp"

namespace qnlscnr::config {

boost::asio::awaitable<common::Result<std::string>> ConfigValue::get() const {
    if (kind_ != Kind::file) co_return get_blocking();
    // The caller awaits the read, so `this` outlives it.
    auto result = co_await common::runtime::run_blocking([this] { return get_blocking(); });
    co_return result;
}

boost::asio::awaitable<common::Result<std::string>> ConfigValue::get(boost::asio::any_io_executor blocking) const {
    if (kind_ != Kind::file) co_return get_blocking();
    auto result = co_await common::runtime::run_blocking(std::move(blocking), [this] { return get_blocking(); });
    co_return result;
}

}  // namespace qnlscnr::config
