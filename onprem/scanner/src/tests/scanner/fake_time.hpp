#pragma once
// A monotonic clock that tests move, and loop schedules that run on it: a
// tick waits until the clock has reached its due time, so nothing sleeps.

#include <chrono>
#include <memory>
#include <set>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/utils/clock.hpp"
#include "qnlscnr/scanner/ticker.hpp"

namespace qnlscnr::scanner::testing {

class FakeTime;

class FakeTicker final : public Ticker {
public:
    FakeTicker(FakeTime& time, boost::asio::any_io_executor executor, std::chrono::milliseconds period);
    ~FakeTicker() override;
    boost::asio::awaitable<bool> tick() override;
    void wake() { timer_.cancel(); }

private:
    FakeTime& time_;
    boost::asio::steady_timer timer_;
    common::utils::Clock::SteadyTime next_;
    std::chrono::milliseconds period_;
};

class FakeTime {
public:
    FakeTime() : clock_(std::make_shared<common::utils::FakeClock>()), start_(clock_->steady_now()) {}

    std::shared_ptr<const common::utils::Clock> clock() const { return clock_; }
    common::utils::Clock::SteadyTime now() const { return clock_->steady_now(); }
    // Whole milliseconds since the test began.
    long long elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now() - start_).count();
    }
    // Moves the clock; tickers whose tick fell due resume when their context runs next.
    void advance(std::chrono::milliseconds by) {
        clock_->advance(by);
        for (auto* ticker : tickers_) ticker->wake();
    }
    TickerFactory factory() {
        return [this](boost::asio::any_io_executor executor, std::chrono::milliseconds period) {
            return std::make_unique<FakeTicker>(*this, std::move(executor), period);
        };
    }

private:
    friend class FakeTicker;
    std::shared_ptr<common::utils::FakeClock> clock_;
    common::utils::Clock::SteadyTime start_;
    std::set<FakeTicker*> tickers_;
};

inline FakeTicker::FakeTicker(FakeTime& time, boost::asio::any_io_executor executor, std::chrono::milliseconds period)
    : time_(time), timer_(std::move(executor)), next_(time.now()), period_(period) {
    time_.tickers_.insert(this);
}

inline FakeTicker::~FakeTicker() { time_.tickers_.erase(this); }

inline boost::asio::awaitable<bool> FakeTicker::tick() {
    const auto due = next_;
    next_ += period_;
    while (time_.now() < due) {
        timer_.expires_at(boost::asio::steady_timer::time_point::max());
        boost::system::error_code ec;
        co_await timer_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        // wake() cancels the wait too; only the task's own cancellation ends it.
        auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none) co_return false;
    }
    co_return true;
}

}  // namespace qnlscnr::scanner::testing
