#include "events/event_bus.hpp"

#include <algorithm>

#include "metrics/service_metrics.hpp"

namespace evenkeel {

std::shared_ptr<EventBus> NewEventBus() { return std::make_shared<EventBus>(); }

namespace {
constexpr size_t wakerCount = 4;
// How often Emit looks for queues whose readers fell far behind, so that no queue misses a move
// it had room for because the log forgot it (see SubscriberQueue::keepUp).
constexpr uint64_t keepUpEvery = MoveLog::capacity / 4;
}  // namespace

EventBus::EventBus() : log(std::make_shared<MoveLog>()), crew(std::make_shared<WakeCrew>(wakerCount)) {}

EventBus::~EventBus() = default;

void EventBus::Emit(const PodMoveEvent& evt) {
  auto shared = std::make_shared<const QueuedMove>(QueuedMove{evt, toJson(evt)});
  std::lock_guard lock(mu);
  if (history.size() == historyLimit) history.pop_front();
  history.push_back(evt);
  ++emitted;
  const uint64_t published = log->append(std::move(shared));
  if (published % keepUpEvery == 0) {
    for (const auto& q : clients) q->keepUp(MoveLog::capacity / 2);
  }
  // Handed over under the lock: a queue unsubscribed after it closes its eventfd through the
  // crew, which then waits until this list has been written.
  crew->wake(wakeFds);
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
