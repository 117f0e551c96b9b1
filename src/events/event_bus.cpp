#include "events/event_bus.hpp"

#include <algorithm>

#include "metrics/service_metrics.hpp"

namespace evenkeel {

std::shared_ptr<EventBus> NewEventBus() { return std::make_shared<EventBus>(); }

namespace {
constexpr size_t wakerCount = 4;
// Emit looks for queues whose readers fell far behind, so that no queue misses a move it had
// room for because the log forgot it (see SubscriberQueue::keepUp). Each call looks at a share
// of the queues in turn, so that every queue is looked at once in `keepUpRound` moves: looking
// at all of them in one call took that call 2.7 ms with 10,000 subscribers whose readers had
// stopped. A queue moved behind the turn by an Unsubscribe waits at most two rounds, and one
// brought up to date once more than `keepUpLag` behind is never more than 512 + 2 x 128 = 768
// behind, within the log's 1,024.
constexpr size_t keepUpRound = MoveLog::capacity / 8;
constexpr uint64_t keepUpLag = MoveLog::capacity / 2;
}  // namespace

EventBus::EventBus() : log(std::make_shared<MoveLog>()), crew(std::make_shared<WakeCrew>(wakerCount)) {}

EventBus::~EventBus() = default;

void EventBus::Emit(const PodMoveEvent& evt) {
  auto shared = std::make_shared<const QueuedMove>(QueuedMove{evt, toJson(evt)});
  std::lock_guard lock(mu);
  if (history.size() == historyLimit) history.pop_front();
  history.push_back(evt);
  ++emitted;
  log->append(std::move(shared));
  const size_t share = (clients.size() + keepUpRound - 1) / keepUpRound;
  for (size_t i = 0; i < share; ++i) {
    if (keepUpNext >= clients.size()) keepUpNext = 0;
    clients[keepUpNext++]->keepUp(keepUpLag);
  }
  // Handed over under the lock: a queue unsubscribed after it closes its eventfd through the
  // crew, which then waits until this list has been written.
  if (!wakeList) wakeList = std::make_shared<const std::vector<int>>(wakeFds);
  crew->wake(wakeList);
}

std::vector<PodMoveEvent> EventBus::History() const {
  std::lock_guard lock(mu);
  return {history.begin(), history.end()};
}

std::shared_ptr<const std::string> EventBus::RenderedHistory(
    const std::function<std::string(const std::vector<PodMoveEvent>&)>& render) const {
  std::vector<PodMoveEvent> copy;
  uint64_t at = 0;
  {
    std::lock_guard lock(mu);
    if (rendered && renderedAt == emitted) return rendered;
    copy.assign(history.begin(), history.end());
    at = emitted;
  }
  auto body = std::make_shared<const std::string>(render(copy));
  std::lock_guard lock(mu);
  if (emitted == at) {  // no move came in meanwhile: this is the current history
    rendered = body;
    renderedAt = at;
  }
  return body;
}

std::shared_ptr<SubscriberQueue> EventBus::Subscribe() {
  std::lock_guard lock(mu);
  auto q = std::make_shared<SubscriberQueue>(subscriberRoom, log, log->published(), crew);
  clients.push_back(q);
  wakeFds.push_back(q->wakeFd());
  wakeList.reset();
  metrics::recordStreamSubscriber("moves", 1);
  return q;
}

void EventBus::Unsubscribe(const std::shared_ptr<SubscriberQueue>& ch) {
  std::lock_guard lock(mu);
  auto at = std::find(clients.begin(), clients.end(), ch);
  if (at != clients.end()) {
    const auto i = at - clients.begin();
    *at = std::move(clients.back());
    clients.pop_back();
    wakeFds[static_cast<size_t>(i)] = wakeFds.back();
    wakeFds.pop_back();
    wakeList.reset();
    metrics::recordStreamSubscriber("moves", -1);
  }
  ch->close();
}

void EventBus::CountMissed() {
  std::lock_guard lock(mu);
  for (const auto& q : clients) q->keepUp(0);
}

size_t EventBus::SubscriberCount() const {
  std::lock_guard lock(mu);
  return clients.size();
}

}  // namespace evenkeel
