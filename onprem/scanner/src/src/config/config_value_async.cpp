// The coroutine side of setting values, apart so that the readers build
// without coroutines (the fuzz build's compiler cannot compile them under
// sanitizers).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qnlscnr/config/config_value.hpp"

namespace qnlscnr::config {

boost::asio::awaitable<common::Result<std::string>> ConfigValue::get(boost::asio::any_io_executor blocking) const {
    if (kind_ != Kind::file) co_return get_blocking();
    // The caller awaits the read, so `this` outlives it.
    auto result = co_await boost::asio::co_spawn(
        blocking, [this]() -> boost::asio::awaitable<common::Result<std::string>> { co_return get_blocking(); },
        boost::asio::use_awaitable);
    co_return result;
}

}  // namespace qnlscnr::config
