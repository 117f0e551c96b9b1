// The loop of a view kept by a list and then a watch, as Kubernetes' reflectors keep theirs: list
// when needed, watch, and after a failure pause (WatchBackoff) before trying again. The pause is
// slept in slices so that `stopping` is heard within 100 ms. Runs on the calling thread until
// `stopping`. With it, how a view reads the end of one watch (WatchEnd).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "cluster/watch_backoff.hpp"
#include "error.hpp"
#include "log.hpp"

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

// How one watch ended: `expired` when the server answered 410 (as a status or an ERROR event),
// else the failure that ended it, if any.
struct WatchEnd {
  bool expired = false;
  std::optional<Error> cause;

  // An ERROR event (which ends the watch).
  void errorEvent(int code, const std::string& message) {
    expired = code == 410;
    if (!expired) cause = Error{message.empty() ? fmt::format("watch error event with code {}", code) : message, code};
  }
  // The watch call's own result, once it has returned.
  void returned(const Result<void>& r) {
    if (!r && r.error().HTTPStatus == 410) expired = true;
    else if (!r && !cause) cause = r.error();
  }
  // A watch that ends at once without a word, or expires at once, would be tried again at once:
  // a failure, when no event was heard within `shortWatch`.
  std::optional<Error> tooShort(uint64_t heard, std::chrono::steady_clock::duration took,
                                std::chrono::milliseconds shortWatch) const {
    if (heard > 0 || took >= shortWatch) return {};
    return Error{expired ? "the watch expired (410) as soon as it started"
                         : fmt::format("very short watch: it ended within {} with no event", formatDuration(shortWatch))};
  }
};

}  // namespace evenkeel
