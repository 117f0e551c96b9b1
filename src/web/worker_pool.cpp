#include "web/worker_pool.hpp"

#include <malloc.h>

#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

namespace evenkeel {

namespace asio = boost::asio;

using AnswerSignature = void(std::shared_ptr<const WebResponse>);

struct Waiter {
  asio::any_io_executor executor;  // where the waiting coroutine resumes
  asio::any_completion_handler<AnswerSignature> resume;
};

struct SharedCall {
  std::function<WebResponse()> job;
  std::vector<Waiter> waiters;
};

namespace {

std::atomic<int> callsRunning{0};

// A listing of a large cluster leaves megabytes freed in the worker's malloc arena, which glibc
// keeps for later unless told: once no call runs, give what is free back to the system, so that
// memory comes down after a burst (a few milliseconds, off the loops).
void giveBackFreedMemory() { ::malloc_trim(0); }

void resume(Waiter& w, const std::shared_ptr<const WebResponse>& answer) {
  asio::post(w.executor, [h = std::move(w.resume), answer]() mutable { std::move(h)(answer); });
}

// The last answer is let go once it may no longer be reused, so an idle server holds no listing.
void forgetLater(WorkerPool& pool, const std::shared_ptr<SharedCalls>& calls, std::chrono::steady_clock::time_point ended) {
  auto timer = std::make_shared<asio::steady_timer>(pool.get_executor(), calls->ReuseFor);
  timer->async_wait([timer, calls, ended](const boost::system::error_code&) {
    std::shared_ptr<const WebResponse> old;
    {
      std::lock_guard lock(calls->mu);
      if (calls->lastEnded == ended) old = std::move(calls->last);
    }
    old.reset();
    if (callsRunning == 0) giveBackFreedMemory();
  });
}

void runCall(WorkerPool& pool, const std::shared_ptr<SharedCalls>& calls, const std::shared_ptr<SharedCall>& call) {
  ++callsRunning;
  WebResponse r = call->job();
  if (--callsRunning == 0) giveBackFreedMemory();
  if (!r.SharedBody) {
    r.SharedBody = std::make_shared<const std::string>(std::move(r.Body));
    r.Body.clear();
  }
  auto answer = std::make_shared<const WebResponse>(std::move(r));
  bool reused = answer->Status == 200 && calls->ReuseFor.count() > 0;
  auto ended = std::chrono::steady_clock::now();
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(calls->mu);
    waiters.swap(call->waiters);
    calls->running.reset();
    calls->last = reused ? answer : nullptr;
    calls->lastEnded = ended;
  }
  if (reused) forgetLater(pool, calls, ended);
  for (auto& w : waiters) resume(w, answer);
}

}  // namespace

asio::awaitable<std::shared_ptr<const WebResponse>> answerShared(WorkerPool& pool, const std::shared_ptr<SharedCalls>& calls,
                                                                 std::function<WebResponse()> job) {
  auto initiate = [&](auto handler) {
    Waiter w{asio::get_associated_executor(handler), std::move(handler)};
    std::unique_lock lock(calls->mu);
    if (calls->last && std::chrono::steady_clock::now() - calls->lastEnded < calls->ReuseFor) {
      auto answer = calls->last;
      lock.unlock();
      resume(w, answer);
      return;
    }
    if (calls->running) {
      calls->running->waiters.push_back(std::move(w));
      return;
    }
    auto call = std::make_shared<SharedCall>();
    call->job = std::move(job);
    call->waiters.push_back(std::move(w));
    calls->running = call;
    asio::post(pool, [&pool, calls, call] { runCall(pool, calls, call); });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), AnswerSignature>(initiate, asio::use_awaitable);
}

asio::awaitable<std::shared_ptr<const WebResponse>> answerOnWorkers(WorkerPool& pool, std::function<WebResponse()> job) {
  auto alone = std::make_shared<SharedCalls>();
  co_return co_await answerShared(pool, alone, std::move(job));
}

}  // namespace evenkeel
