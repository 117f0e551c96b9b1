// The loop of a view kept by a list and then a watch, as Kubernetes' reflectors keep theirs: list
// when needed, watch, and after a failure pause (WatchBackoff) before trying again. The pause is
// slept in slices so that `stopping` is heard within 100 ms. Runs on the calling thread until
// `stopping`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "cluster/watch_backoff.hpp"
#include "error.hpp"

namespace evenkeel {

struct ListWatchSteps {
  std::function<std::optional<Error>()> list;                 // the failure, if any
  std::function<std::optional<Error>(bool& needList)> watch;  // sets needList when the view must list again
  std::function<void(const Error&)> failed;                   // told of each failure before its pause
};

inline void runListWatch(const std::atomic<bool>& stopping, std::chrono::milliseconds backoffInitial,
                         std::chrono::milliseconds backoffMax, const ListWatchSteps& steps) {
  WatchBackoff backoff(backoffInitial, backoffMax);
  bool needList = true;
  while (!stopping) {
    std::optional<Error> cause;
    if (needList) {
      cause = steps.list();
      needList = cause.has_value();
    }
    if (!cause) cause = steps.watch(needList);
    if (!cause) {
      backoff.reset();
      continue;
    }
    if (stopping) break;
    steps.failed(*cause);
    using clock = std::chrono::steady_clock;
    for (auto until = clock::now() + backoff.next(); !stopping && clock::now() < until;)
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - clock::now(), std::chrono::milliseconds(100)));
  }
}

}  // namespace evenkeel
