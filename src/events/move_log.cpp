/*
 * Moves sit in a fixed ring at their number modulo the capacity: move 1,024 replaces move 0 in
 * slot 0.
 */
#include "events/move_log.hpp"

#include <utility>

namespace evenkeel {

MoveLog::MoveLog() : ring(capacity) {}

uint64_t MoveLog::append(std::shared_ptr<const QueuedMove> move) {
  // Must stay declared before the lock, as locals are destroyed in reverse order.
  std::shared_ptr<const QueuedMove> forgotten;  // freed outside the lock
  std::lock_guard lock(mu);
  forgotten = std::exchange(ring[count % capacity], std::move(move));
  return ++count;
}

uint64_t MoveLog::published() const {
  std::lock_guard lock(mu);
  return count;
}

}  // namespace evenkeel
