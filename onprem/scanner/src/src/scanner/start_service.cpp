// Until the services exist, each loop is a task that idles until the set is
// shut down, so a configured connection keeps the scanner running.

#include "qnlscnr/scanner/start_service.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qnlscnr::scanner {
namespace {

namespace asio = boost::asio;

asio::awaitable<void> idle_until_cancelled() {
    asio::steady_timer idle(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

asio::awaitable<void> start_service([[maybe_unused]] config::OstraConfig ostra,
                                    [[maybe_unused]] config::OstraConnectionConfig connection,
                                    common::runtime::TaskSet<>& tasks, [[maybe_unused]] bool heartbeat) {
    tasks.spawn(idle_until_cancelled());
    co_return;
}

}  // namespace qnlscnr::scanner
