/*
 * Feeds a document to its parser on the caller's thread first, then through the queue of a
 * borrowed worker. A Decode lends the worker its parser, queues batches and sets closed; the
 * worker answers with done, after which the parser belongs to the caller's thread again. Both
 * sides wait on one condition variable under the worker's mutex, and release gives the worker back
 * for another document.
 */
#include "json_stream/decode_workers.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace evenkeel {

namespace {
constexpr size_t batchBytes = 256 * 1024;
constexpr size_t maxQueuedBytes = 1 << 20;
}  // namespace

// One thread and the document it is lent to. `parser` is set while a Decode holds the worker;
// `done` tells the holder that the thread has fed everything queued (or failed) after `closed`.
struct DecodeWorkers::Worker {
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;  // lent to a Decode
  PathParser* parser = nullptr;
  std::deque<std::string> queue;
  size_t queuedBytes = 0;
  bool closed = false;
  bool done = false;
  bool quitting = false;
  std::optional<Error> failure;
  std::thread thread;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      // Without the test of done, a closed and empty queue would keep the thread spinning until
      // the holder released it.
      changed.wait(lock, [&] { return quitting || (parser && !done && (!queue.empty() || closed)); });
      if (quitting) return;
      if (queue.empty()) {  // closed and drained
        done = true;
        changed.notify_all();
        continue;
      }
      std::string piece = std::move(queue.front());
      queue.pop_front();
      queuedBytes -= piece.size();
      // The lock is dropped while parsing so that the holder can queue more; the parser stays lent
      // meanwhile, as release waits for done.
      PathParser* p = parser;
      lock.unlock();
      changed.notify_all();
      auto r = p->feed(piece);
      lock.lock();
      if (!r) {
        failure = r.error();
        queue.clear();
        queuedBytes = 0;
        done = true;
        changed.notify_all();
      }
    }
  }
};

DecodeWorkers::DecodeWorkers(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    auto w = std::make_unique<Worker>();
    w->thread = std::thread([raw = w.get()] { raw->run(); });
    workers.push_back(std::move(w));
  }
}

DecodeWorkers::~DecodeWorkers() {
  for (auto& w : workers) {
    {
      std::lock_guard lock(w->mutex);
      w->quitting = true;
    }
    w->changed.notify_all();
    w->thread.join();
  }
}

DecodeWorkers::Worker* DecodeWorkers::tryTake() {
  for (auto& w : workers) {
    std::lock_guard lock(w->mutex);
    // Tested and set under one lock, so two callers cannot take the same worker.
    if (w->busy) continue;
    w->busy = true;
    return w.get();
  }
  return nullptr;
}

Decode::Decode(DecodeWorkers* workers, PathVisitor& visitor) : parser(visitor), workers(workers) {}

void Decode::borrow() {
  worker = workers->tryTake();
  // One attempt per document: whether or not a worker was free, push does not ask again.
  workers = nullptr;
  if (worker == nullptr) return;
  // The worker's lock orders everything this thread fed before against what the worker feeds.
  std::lock_guard lock(worker->mutex);
  worker->parser = &parser;
  worker->closed = false;
  worker->done = false;
  worker->failure.reset();
}

Decode::~Decode() {
  if (worker == nullptr) return;
  {
    std::lock_guard lock(worker->mutex);
    worker->queue.clear();
    worker->queuedBytes = 0;
    // With the queue emptied, this makes the thread set done after the piece it is feeding, if
    // any; otherwise release could wait forever.
    worker->closed = true;
  }
  worker->changed.notify_all();
  release();
}

// Waits until the thread has let go of the parser, then gives the worker back.
void Decode::release() {
  std::unique_lock lock(worker->mutex);
  worker->changed.wait(lock, [&] { return worker->done; });
  worker->parser = nullptr;
  worker->busy = false;
  worker = nullptr;
}

void Decode::queueBatch(bool last) {
  std::unique_lock lock(worker->mutex);
  if (!batch.empty()) {
    worker->changed.wait(lock, [&] { return worker->queuedBytes < maxQueuedBytes || worker->done; });
    // After a failure the batch is dropped, which leaves the queue empty and queuedBytes at zero
    // for the next borrower.
    if (!worker->done) {
      worker->queuedBytes += batch.size();
      worker->queue.push_back(std::move(batch));
    }
    batch = {};
  }
  if (last) worker->closed = true;
  lock.unlock();
  worker->changed.notify_all();
}

Result<void> Decode::push(std::string_view chunk) {
  // Tested before feeding: with chunks of 100 KiB, three are parsed inline and the fourth, at 300
  // KiB, tries for a worker.
  if (worker == nullptr && workers != nullptr && inlineBytes >= batchBytes) borrow();
  if (worker == nullptr) {
    inlineBytes += chunk.size();
    return parser.feed(chunk);
  }
  {
    std::lock_guard lock(worker->mutex);
    if (worker->failure) return std::unexpected(*worker->failure);
  }
  batch.append(chunk);
  if (batch.size() >= batchBytes) queueBatch(false);
  return {};
}

Result<void> Decode::finish() {
  if (worker != nullptr) {
    queueBatch(true);
    std::optional<Error> failure;
    {
      std::unique_lock lock(worker->mutex);
      worker->changed.wait(lock, [&] { return worker->done; });
      // Copied before release, since the next borrower resets it.
      failure = worker->failure;
    }
    release();
    if (failure) return std::unexpected(*failure);
  }
  return parser.finish();
}

}  // namespace evenkeel
