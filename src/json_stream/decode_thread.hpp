// Decoding beside receiving: chunks handed to `push` are fed to a PathParser on a thread of its
// own, so that a large list is decoded while the next bytes are received and decrypted. At
// most about a mebibyte waits between the two. The visitor is called on that thread only.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "json_stream/path_parser.hpp"

namespace evenkeel {

class DecodeThread {
 public:
  explicit DecodeThread(PathVisitor& visitor);
  ~DecodeThread();  // stops the thread if finish was never called
  DecodeThread(const DecodeThread&) = delete;
  DecodeThread& operator=(const DecodeThread&) = delete;

  // Fails once the decoder has failed (the transfer should stop).
  Result<void> push(std::string_view chunk);
  // Waits for the decoder: its error, or the end-of-document check.
  Result<void> finish();

 private:
  void run();
  void queueBatch(bool last);

  PathParser parser;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;
  size_t queuedBytes = 0;
  bool closed = false;
  std::optional<Error> failure;
  std::string batch;  // chunks are gathered into larger pieces before they cross threads
  std::thread worker;
};

}  // namespace evenkeel
