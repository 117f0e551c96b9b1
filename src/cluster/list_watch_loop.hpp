// The loop of a view kept by a list and then a watch, as Kubernetes' reflectors keep theirs: list
// when needed, watch, and after a failure pause (WatchBackoff) before trying again. The pause is
// slept in slices so that `stopping` is heard within 100 ms. Runs on the calling thread until
// `stopping`. With it, how a view reads the end of one watch (WatchEnd), and one watch from the
// version a view last saw (watchOnceFrom).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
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

// One watch from the version the view last saw (its `stats.ResourceVersion`, read under `mu`, with
// `stats.Watches` counted). `watch(from, end, heard)` makes the call; its event handler records in
// `end` what ends the watch and calls `heard()` for each event applied, whose answer says whether
// to go on. An expired version counts in `stats.Expired` and asks for a list; the view is
// `healthy()` again at its first event, or at a watch the server ended as asked. Returns the
// failure that ended the watch, if any.
template <class Stats, class Watch>
std::optional<Error> watchOnceFrom(std::mutex& mu, Stats& stats, const std::atomic<bool>& stopping,
                                   std::chrono::milliseconds shortWatch, bool& needList,
                                   const std::function<void()>& healthy, const Watch& watch) {
  std::string from;
  {
    std::lock_guard lock(mu);
    from = stats.ResourceVersion;
    ++stats.Watches;
  }
  const auto started = std::chrono::steady_clock::now();
  uint64_t heard = 0;
  WatchEnd end;
  auto r = watch(from, end, [&] {
    if (heard++ == 0) healthy();
    return !stopping.load();
  });
  end.returned(r);
  if (end.expired) {
    // Our version is older than the server keeps: start over from a fresh list.
    std::lock_guard lock(mu);
    ++stats.Expired;
    needList = true;
  }
  if (end.cause || stopping) return end.cause;
  if (auto failure = end.tooShort(heard, std::chrono::steady_clock::now() - started, shortWatch)) return failure;
  if (!end.expired) healthy();  // the server ended the watch as asked: nothing was missed
  return {};
}

}  // namespace evenkeel
