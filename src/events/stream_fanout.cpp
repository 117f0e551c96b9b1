#include "events/stream_fanout.hpp"

#include <algorithm>

#include "metrics/service_metrics.hpp"

namespace evenkeel {

namespace {
constexpr size_t wakerCount = 4;
// Publish looks for queues whose readers fell far behind, so that no queue misses a frame it had
// room for because the log forgot it (see StreamQueue::keepUp). Each frame looks at a share of
// the queues in turn, so that every queue is looked at once in `keepUpRound` frames: looking at
// all of them at once took 2.7 ms with 10,000 subscribers whose readers had stopped. A queue
// moved behind the turn by an unsubscribe waits at most two rounds, and one brought up to date
// once more than `keepUpLag` behind is never more than 512 + 2 x 128 = 768 behind, within the
// log's 1,024.
constexpr size_t keepUpRound = FrameLog::capacity / 8;
constexpr uint64_t keepUpLag = FrameLog::capacity / 2;
}  // namespace

StreamFanout::StreamFanout(size_t room, std::string_view stream)
    : room(room), stream(stream), log(std::make_shared<FrameLog>()), crew(std::make_shared<WakeCrew>(wakerCount)) {}

StreamFanout::~StreamFanout() = default;

void StreamFanout::publish(std::span<const Frame> frames) {
  if (frames.empty()) return;
  std::lock_guard lock(mu);
  for (const auto& f : frames) {
    // A queue reads only frames published after it subscribed (under this lock), so with nobody
    // subscribed a frame is numbered but not kept: an idle service holds no log of its passes.
    log->append(clients.empty() ? Frame() : f);
    const size_t share = (clients.size() + keepUpRound - 1) / keepUpRound;
    for (size_t i = 0; i < share; ++i) {
      if (keepUpNext >= clients.size()) keepUpNext = 0;
      clients[keepUpNext++]->keepUp(keepUpLag);
    }
  }
  // Handed over under the lock: a queue unsubscribed after it closes its eventfd through the
  // crew, which then waits until this list has been written.
  if (!wakeList) wakeList = std::make_shared<const std::vector<int>>(wakeFds);
  crew->wake(wakeList);
}

std::shared_ptr<StreamQueue> StreamFanout::subscribe(Frame first) {
  std::lock_guard lock(mu);
  auto q = std::make_shared<StreamQueue>(room, log, log->published(), crew, stream, std::move(first));
  clients.push_back(q);
  wakeFds.push_back(q->wakeFd());
  wakeList.reset();
  metrics::recordStreamSubscriber(stream, 1);
  return q;
}

void StreamFanout::unsubscribe(const std::shared_ptr<StreamQueue>& q) {
  std::lock_guard lock(mu);
  auto at = std::find(clients.begin(), clients.end(), q);
  if (at != clients.end()) {
    const auto i = static_cast<size_t>(at - clients.begin());
    *at = std::move(clients.back());
    clients.pop_back();
    wakeFds[i] = wakeFds.back();
    wakeFds.pop_back();
    wakeList.reset();
    metrics::recordStreamSubscriber(stream, -1);
  }
  q->close();
}

void StreamFanout::countMissed() {
  std::lock_guard lock(mu);
  for (const auto& q : clients) q->keepUp(0);
}

size_t StreamFanout::subscriberCount() const {
  std::lock_guard lock(mu);
  return clients.size();
}

}  // namespace evenkeel
