// Decoding beside receiving: a fixed set of decoding threads, all made when the set is made and
// none after, so a limit on tasks can never fail a call. A document is decoded on the caller's
// thread until it proves large (a quarter of a mebibyte); then a Decode borrows a free worker for
// the rest, so a large list is decoded while its next bytes are received and decrypted (at most
// about a mebibyte waits between the two). A small answer, such as one node's pods, never pays
// for the hand-over. When every worker is busy, or there is no set, all of it is decoded on the
// caller's thread. The visitor is called on one thread at a time.
// DecodeWorkers is safe to share between threads; one Decode is used by one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json_stream/path_parser.hpp"

namespace evenkeel {

class DecodeWorkers {
 public:
  explicit DecodeWorkers(size_t count);
  ~DecodeWorkers();  // waits for no one: every Decode must have ended
  DecodeWorkers(const DecodeWorkers&) = delete;
  DecodeWorkers& operator=(const DecodeWorkers&) = delete;

  struct Worker;

 private:
  friend class Decode;
  Worker* tryTake();
  std::vector<std::unique_ptr<Worker>> workers;
};

// One document decoded through `visitor`, fed piece by piece.
class Decode {
 public:
  Decode(DecodeWorkers* workers, PathVisitor& visitor);
  ~Decode();  // stops the worker's part if finish was never called
  Decode(const Decode&) = delete;
  Decode& operator=(const Decode&) = delete;

  // Fails once the decoder has failed (the transfer should stop).
  Result<void> push(std::string_view chunk);
  // Waits for the decoder: its error, or the end-of-document check.
  Result<void> finish();
  // For tests: whether this decode runs on a worker rather than inline.
  bool onWorker() const { return worker != nullptr; }

 private:
  void borrow();
  void queueBatch(bool last);
  void release();

  PathParser parser;
  DecodeWorkers* workers;  // cleared once a borrow found none free
  size_t inlineBytes = 0;  // fed on the caller's thread so far
  DecodeWorkers::Worker* worker = nullptr;
  std::string batch;  // chunks are gathered into larger pieces before they cross threads
};

}  // namespace evenkeel
