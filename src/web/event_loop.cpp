#include "web/event_loop.hpp"

#include <algorithm>
#include <chrono>

namespace evenkeel {

namespace {

// About the time a client on the same host takes to send its next request once it has read an
// answer; longer polls burned cores without catching more.
constexpr std::chrono::microseconds pollFor{50};

// Polls `loop` until nothing has come for `pollFor`, running whatever does come.
void pollAWhile(boost::asio::io_context& loop) {
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  for (;;) {
    size_t ran = loop.poll();
    if (loop.stopped()) return;
    auto now = Clock::now();
    if (ran > 0) {
      last = now;
    } else if (now - last > pollFor) {
      return;
    }
  }
}

}  // namespace

void initLoopPolling(LoopPolling& p, size_t loops) { p.Most = static_cast<unsigned>(std::max<size_t>(1, loops / 2)); }

void runEventLoop(boost::asio::io_context& loop, LoopPolling& polling) {
  auto work = boost::asio::make_work_guard(loop);
  while (loop.run_one() > 0) {
    if (polling.Polling.fetch_add(1, std::memory_order_relaxed) < polling.Most) pollAWhile(loop);
    polling.Polling.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace evenkeel
