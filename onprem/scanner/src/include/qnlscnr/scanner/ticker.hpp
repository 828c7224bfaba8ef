#pragma once
// The fixed schedule of a service loop: tick k falls due at the schedule's
// start plus k periods. A tick that fell due while the loop was busy is
// delivered at once, so late passes never shift the schedule and none is
// skipped.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace qnlscnr::scanner {

class Ticker {
public:
    virtual ~Ticker() = default;
    // True when the next tick is due (at once when it already is); false
    // when the wait was cancelled, which ends the loop.
    virtual boost::asio::awaitable<bool> tick() = 0;
};

// The first tick is due at construction.
class SteadyTicker final : public Ticker {
public:
    SteadyTicker(boost::asio::any_io_executor executor, std::chrono::milliseconds period);
    boost::asio::awaitable<bool> tick() override;

private:
    boost::asio::steady_timer timer_;
    std::chrono::steady_clock::time_point next_;
    std::chrono::milliseconds period_;
};

// Makes a loop's schedule on the loop's executor; tests supply one that runs
// on a clock they move.
using TickerFactory =
    std::function<std::unique_ptr<Ticker>(boost::asio::any_io_executor executor, std::chrono::milliseconds period)>;

std::unique_ptr<Ticker> make_steady_ticker(boost::asio::any_io_executor executor, std::chrono::milliseconds period);

}  // namespace qnlscnr::scanner
