// Threads of their own that write to many eventfds, so that a thread with news for thousands of
// readers pays for no system call per reader: it hands over the list and goes on. A descriptor
// handed to `wake` must stay open until it has been written to, so its owner closes it through
// `close`, which never waits: the descriptor is closed once no list that may hold it is left.
// Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace evenkeel {

class WakeCrew {
 public:
  explicit WakeCrew(size_t threads);
  ~WakeCrew();  // writes what was handed over, then closes what waits to be closed
  WakeCrew(const WakeCrew&) = delete;
  WakeCrew& operator=(const WakeCrew&) = delete;

  // Adds one to each eventfd in `fds` (negative ones are passed over), soon, on the crew's
  // threads. What an earlier call handed over and is not yet being written is dropped: `fds`
  // must hold every descriptor that still needs a wake-up. The list is shared, not copied, so
  // that a caller with the same list each time (the bus between subscriptions) hands it over
  // for the price of a reference.
  void wake(std::shared_ptr<const std::vector<int>> fds);
  void wake(std::vector<int> fds) { wake(std::make_shared<const std::vector<int>>(std::move(fds))); }
  // Closes `fd` now, or once nothing handed to `wake` before is still to be written.
  void close(int fd);

 private:
  void run();
  std::mutex mu;
  std::condition_variable work;
  std::shared_ptr<const std::vector<int>> pending;  // to be written, from `next` on (or none)
  size_t next = 0;
  size_t writing = 0;        // slices being written outside the lock
  std::vector<int> toClose;  // closed once nothing is pending or being written
  bool stopping = false;
  std::vector<std::thread> threads;
};

}  // namespace evenkeel
