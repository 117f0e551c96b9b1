#include "web/event_loop.hpp"

#include <algorithm>
#include <chrono>

#include <pthread.h>
#include <sched.h>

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
  // A batch thread that wakes does not preempt the thread running on its core: it waits for that
  // one to block or its turn to end, so the clients it answers and the node's workloads go on
  // undisturbed. With clients on the same cores (wrk -c64, 15 cores, alternating rounds against
  // nginx): /api/events 0.89-0.93 -> 1.00-1.05, / 1.06 -> 1.13; at -c1000 and on two cores the
  // same within noise.
  sched_param none{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &none);
  auto work = boost::asio::make_work_guard(loop);
  while (loop.run_one() > 0) {
    if (polling.Polling.fetch_add(1, std::memory_order_relaxed) < polling.Most) pollAWhile(loop);
    polling.Polling.fetch_sub(1, std::memory_order_relaxed);
  }
}

}  // namespace evenkeel
