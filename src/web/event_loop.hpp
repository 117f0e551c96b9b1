// Runs one of the web server's event loops on the calling thread until the loop is stopped.
// A loop that has just run handlers keeps polling for a short while before it sleeps in the
// kernel: under steady load the next request on its connections usually comes within
// microseconds, and a loop found awake spares its own sleep and wake-up and the client's cost of
// waking it (on a virtual machine, waking an idle core is an exit to the hypervisor). Bounded as
// Go's scheduler bounds its spinning threads: at most half the loops poll at once, and an idle
// server does not poll at all. A poller does not yield between polls: a woken client thread is
// often placed on the poller's core, and yielding to it left the answer waiting its turn (15
// cores, wrk -c64: 0.90 of nginx with yields, 1.03 without; on two cores no worse). The calling
// thread is made a batch thread (SCHED_BATCH): woken, it waits for the thread on its core to
// block or end its turn rather than preempting it.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>

namespace evenkeel {

// What the loops of one server share to bound their polling; safe from every loop's thread.
struct LoopPolling {
  std::atomic<unsigned> Polling{0};
  unsigned Most = 1;  // loops that may poll at once
};

// `loops`: how many loops the server runs (half of them, at least one, may poll at once).
void initLoopPolling(LoopPolling& p, size_t loops);

void runEventLoop(boost::asio::io_context& loop, LoopPolling& polling);

}  // namespace evenkeel
