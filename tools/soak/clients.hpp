// The soak's web clients of the service on 127.0.0.1: pollers of the JSON views and files,
// readers of the live stream, and one read of the history. Each client runs on the thread that
// calls `run` and is read by others only after that thread has been joined (except the
// Streamer's `subscribed`/`broken` flags and, under `mutex`, its moves).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace soak {

// Requests `targets` in turn on one keep-alive connection, reconnecting when it breaks.
struct Poller {
  unsigned short port;
  std::map<std::string, std::map<int, int>> statuses;  // target -> status -> count
  int failures = 0;

  void run(const std::atomic<bool>& stop, const std::vector<std::string>& targets);
};

// A client of /api/stream that keeps every move it is sent, as "namespace/pod".
struct Streamer {
  unsigned short port;
  std::mutex mutex;
  std::vector<std::string> moves;
  std::atomic<bool> broken{false};
  std::atomic<bool> subscribed{false};

  void run(const std::atomic<bool>& stop);
};

// Everyone at once: three streams held open from the start, a poller of the JSON views, one of
// the page's files, and a page that opens and drops a stream again and again.
struct Crowd {
  std::vector<std::unique_ptr<Streamer>> streamers;
  std::vector<std::unique_ptr<Poller>> pollers;
  std::atomic<int> reloads{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
};

// Returns once every held stream is subscribed (or has failed to be).
std::unique_ptr<Crowd> startCrowd(unsigned short port);
void stopCrowd(Crowd& crowd);

// Waits (about five seconds at most) until the service answers "/api/config", then opens a
// connection for each of its event loops.
void waitForPage(unsigned short port);
// The moves in "/api/events", oldest first, as "namespace/pod".
std::vector<std::string> historyOf(unsigned short port);

}  // namespace soak
