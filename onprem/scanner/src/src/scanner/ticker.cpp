#include "qnlscnr/scanner/ticker.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qnlscnr::scanner {

SteadyTicker::SteadyTicker(boost::asio::any_io_executor executor, std::chrono::milliseconds period)
    : timer_(std::move(executor)), next_(std::chrono::steady_clock::now()), period_(period) {}

boost::asio::awaitable<bool> SteadyTicker::tick() {
    // Due times are counted from the start, never from the last wake-up, so a
    // late pass does not move the ones after it; a due time in the past
    // completes at once.
    timer_.expires_at(next_);
    next_ += period_;
    boost::system::error_code ec;
    co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return !ec;
}

std::unique_ptr<Ticker> make_steady_ticker(boost::asio::any_io_executor executor, std::chrono::milliseconds period) {
    return std::make_unique<SteadyTicker>(std::move(executor), period);
}

}  // namespace qnlscnr::scanner
