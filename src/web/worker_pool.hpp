// Blocking work (cluster calls) runs off the event loops, on a fixed set of worker threads made
// with the server. A coroutine hands a job over and resumes on its own executor once the job is
// done; while every worker is busy, jobs wait their turn in the pool's queue and the waiting
// requests hold only their suspended coroutines. Thread-safe.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "web/response.hpp"

namespace evenkeel {

using WorkerPool = boost::asio::thread_pool;

struct SharedCall;

// Identical calls of one route (listings of the cluster): at most one runs at a time, and the
// requests that come while it runs join it. A successful answer (status 200) is given as well
// to every request that comes within `ReuseFor` of its end, so however many clients ask, the
// route calls the cluster at most once per call time plus `ReuseFor`. A failure ends with its
// call: the next request calls again.
struct SharedCalls {
  std::chrono::milliseconds ReuseFor{0};
  std::mutex mu;
  std::shared_ptr<SharedCall> running;
  std::shared_ptr<const WebResponse> last;  // the last success while it may be reused
  std::chrono::steady_clock::time_point lastEnded;
};

// Runs `job` on a worker, alone.
boost::asio::awaitable<std::shared_ptr<const WebResponse>> answerOnWorkers(WorkerPool& pool, std::function<WebResponse()> job);
// Runs `job` on a worker, or joins the identical call running, or answers with the last one's
// answer (see SharedCalls).
boost::asio::awaitable<std::shared_ptr<const WebResponse>> answerShared(WorkerPool& pool, const std::shared_ptr<SharedCalls>& calls,
                                                                        std::function<WebResponse()> job);

}  // namespace evenkeel
