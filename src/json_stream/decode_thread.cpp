/*
 * Gathers chunks into batches and queues them under a mutex for a worker thread that feeds the
 * parser. One condition variable signals both new batches and freed room. A decoding error ends
 * the thread and surfaces in a later push or in finish, which joins the thread and so has to be
 * the last call.
 */
#include "json_stream/decode_thread.hpp"

namespace evenkeel {

namespace {
constexpr size_t batchBytes = 256 * 1024;
constexpr size_t maxQueuedBytes = 1 << 20;
}  // namespace

DecodeThread::DecodeThread(PathVisitor& visitor) : parser(visitor), worker([this] { run(); }) {}

DecodeThread::~DecodeThread() {
  if (worker.joinable()) {
    {
      std::lock_guard lock(mutex);
      closed = true;
      queue.clear();
    }
    changed.notify_all();
    worker.join();
  }
}

void DecodeThread::run() {
  for (;;) {
    std::string piece;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !queue.empty() || closed; });
      if (queue.empty()) return;
      piece = std::move(queue.front());
      queue.pop_front();
      queuedBytes -= piece.size();
    }
    changed.notify_all();
    if (auto r = parser.feed(piece); !r) {
      std::lock_guard lock(mutex);
      failure = r.error();
      queue.clear();
      changed.notify_all();
      return;
    }
  }
}

void DecodeThread::queueBatch(bool last) {
  std::unique_lock lock(mutex);
  if (!batch.empty()) {
    // Batches of exactly 262144 bytes fill the queue at four, as 4 × 262144 is not below 1048576.
    // A failure also ends the wait, since nothing drains the queue then.
    changed.wait(lock, [&] { return queuedBytes < maxQueuedBytes || failure; });
    queuedBytes += batch.size();
    queue.push_back(std::move(batch));
    batch = {};
  }
  if (last) closed = true;
  changed.notify_all();
}

Result<void> DecodeThread::push(std::string_view chunk) {
  {
    std::lock_guard lock(mutex);
    if (failure) return std::unexpected(*failure);
  }
  batch.append(chunk);
  if (batch.size() >= batchBytes) queueBatch(false);
  return {};
}

Result<void> DecodeThread::finish() {
  queueBatch(true);
  worker.join();
  // After the join no lock is needed.
  if (failure) return std::unexpected(*failure);
  return parser.finish();
}

}  // namespace evenkeel
