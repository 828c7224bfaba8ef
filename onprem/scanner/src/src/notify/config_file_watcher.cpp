// Until the watcher exists, the task idles until the set shuts it down.

#include "qnlscnr/notify/config_file_watcher.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qnlscnr::notify {

namespace asio = boost::asio;

asio::awaitable<void> config_file_watcher([[maybe_unused]] config::Config config,
                                          [[maybe_unused]] std::string path) {
    asio::steady_timer idle(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace qnlscnr::notify
