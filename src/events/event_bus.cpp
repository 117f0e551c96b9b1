#include "events/event_bus.hpp"

namespace evenkeel {

std::shared_ptr<EventBus> NewEventBus() { return std::make_shared<EventBus>(); }

Frame moveFrame(const PodMoveEvent& e) {
  std::string frame = "data: ";
  appendJson(frame, e);
  frame += "\n\n";
  return std::make_shared<const std::string>(std::move(frame));
}

EventBus::EventBus() : stream(subscriberRoom, "moves") {}

EventBus::~EventBus() = default;

void EventBus::Emit(const PodMoveEvent& evt) {
  Frame frame = moveFrame(evt);
  std::lock_guard lock(mu);  // the history and the stream in the same order
  if (history.size() == historyLimit) history.pop_front();
  history.push_back(evt);
  ++emitted;
  stream.publish(std::move(frame));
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

std::shared_ptr<StreamQueue> EventBus::Subscribe() { return stream.subscribe(); }

void EventBus::Unsubscribe(const std::shared_ptr<StreamQueue>& q) { stream.unsubscribe(q); }

void EventBus::CountMissed() { stream.countMissed(); }

size_t EventBus::SubscriberCount() const { return stream.subscriberCount(); }

}  // namespace evenkeel
