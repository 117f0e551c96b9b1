// The cordon a move holds, so that a stopping process can lift it before it exits. The service
// owns one and hands it to every pass; the pass thread holds and releases, the signal thread
// stops. Safe for use from both at once.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace evenkeel {

class HeldCordon {
 public:
  // Notes that a move is about to cordon `node`; false once stopped (the move must not start).
  bool hold(const std::string& node);
  void release();
  // From now on nothing may be held; returns the node whose cordon is held, if any.
  std::optional<std::string> stop();

 private:
  std::mutex mutex;
  std::optional<std::string> held;
  bool stopped = false;
};

}  // namespace evenkeel
