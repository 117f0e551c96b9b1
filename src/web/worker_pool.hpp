// Blocking work (cluster calls) runs off the event loops, on a fixed set of worker threads made
// with the server. A coroutine hands a job over and resumes on its own executor once the job is
// done; while every worker is busy, jobs wait their turn in the pool's queue and the waiting
// requests hold only their suspended coroutines. Thread-safe.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <mutex>

#include "web/response.hpp"

namespace evenkeel {

using WorkerPool = boost::asio::thread_pool;

struct SharedCall;

// Identical calls of one route: at most one runs at a time; requests that come meanwhile all
// join the one call queued behind it, which starts when the running one ends. A running call is
// never joined, so every request gets an answer made after it arrived.
struct SharedCalls {
  std::mutex mu;
  bool running = false;
  std::shared_ptr<SharedCall> queued;
};

// Runs `job` on a worker, alone.
boost::asio::awaitable<std::shared_ptr<const WebResponse>> answerOnWorkers(WorkerPool& pool, std::function<WebResponse()> job);
// Runs `job` on a worker, or joins the identical call queued already (see SharedCalls).
boost::asio::awaitable<std::shared_ptr<const WebResponse>> answerShared(WorkerPool& pool, const std::shared_ptr<SharedCalls>& calls,
                                                                        std::function<WebResponse()> job);

}  // namespace evenkeel
