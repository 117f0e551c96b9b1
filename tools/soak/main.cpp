// The soak: the real service as a child process against the drifting demo cluster, with random
// faults on about 5 % of the API calls, clients polling the JSON views and the page's files and
// clients holding the live stream. At the end every move the cluster saw must be in the
// service's history and in every stream that was open from the start, no node may be left
// cordoned unless the log says the uncordon failed, and the service's memory, descriptors and
// threads must be flat after warm-up.
//   evenkeel-soak [--seconds N] [--web DIR] [--seed N]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "measure/proc_status.hpp"
#include "service.hpp"
#include "simcluster/scenarios.hpp"
#include "simcluster/server.hpp"

#ifndef EVENKEEL_WEBUI_DIR
#define EVENKEEL_WEBUI_DIR "webui"
#endif

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client that keeps one connection and reconnects when it breaks.
struct Poller {
  unsigned short port;
  std::map<std::string, std::map<int, int>> statuses;  // target -> status -> count
  int failures = 0;

  void run(const std::atomic<bool>& stop, const std::vector<std::string>& targets) {
    asio::io_context io;
    std::optional<beast::tcp_stream> conn;
    beast::flat_buffer buffer;
    for (size_t i = 0; !stop; ++i) {
      const std::string& target = targets[i % targets.size()];
      beast::error_code ec;
      if (!conn) {
        conn.emplace(io);
        conn->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (ec) {
          conn.reset();
          failures++;
          std::this_thread::sleep_for(100ms);
          continue;
        }
      }
      http::request<http::empty_body> req{http::verb::get, target, 11};
      req.set(http::field::host, "localhost");
      http::write(*conn, req, ec);
      http::response<http::string_body> res;
      if (!ec) http::read(*conn, buffer, res, ec);
      if (ec) {
        failures++;
        conn.reset();
        buffer.clear();
        continue;
      }
      statuses[target][res.result_int()]++;
      if (!res.keep_alive()) conn.reset();
      std::this_thread::sleep_for(50ms);
    }
  }
};

// A client of /api/stream that keeps every move it is sent, as "namespace/pod".
struct Streamer {
  unsigned short port;
  std::mutex mutex;
  std::vector<std::string> moves;
  bool broken = false;
  std::atomic<bool> subscribed{false};

  void run(const std::atomic<bool>& stop) {
    asio::io_context io;
    beast::tcp_stream conn(io);
    beast::error_code ec;
    conn.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    http::request<http::empty_body> req{http::verb::get, "/api/stream", 11};
    req.set(http::field::host, "localhost");
    if (!ec) http::write(conn, req, ec);
    if (ec) {
      broken = true;
      return;
    }
    subscribed = true;
    // Raw bytes: the head, then chunks of "data: {...}\n\n" frames, decoded as they come.
    int fd = conn.socket().native_handle();
    std::string raw, frames;
    bool headDone = false;
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[8192];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        broken = !stop;
        return;
      }
      raw.append(buf, static_cast<size_t>(n));
      if (!headDone) {
        size_t end = raw.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        raw.erase(0, end + 4);
        headDone = true;
      }
      for (;;) {  // whole chunks only
        size_t line = raw.find("\r\n");
        if (line == std::string::npos) break;
        size_t size = std::stoul(raw.substr(0, line), nullptr, 16);
        if (raw.size() < line + 2 + size + 2) break;
        frames.append(raw, line + 2, size);
        raw.erase(0, line + 2 + size + 2);
      }
      for (size_t end; (end = frames.find("\n\n")) != std::string::npos;) {
        std::string frame = frames.substr(0, end);
        frames.erase(0, end + 2);
        if (!frame.starts_with("data: ")) continue;
        auto v = boost::json::parse(frame.substr(6));
        std::lock_guard lock(mutex);
        moves.push_back(std::string(v.at("namespace").as_string()) + "/" + std::string(v.at("pod").as_string()));
      }
    }
  }
};

struct Sample {
  double seconds;
  long rssKiB;
  int threads;
  int fds;
};

Sample sample(pid_t pid, Clock::time_point start) {
  Sample s{std::chrono::duration<double>(Clock::now() - start).count(), procStatus("VmRSS:", std::to_string(pid)),
           static_cast<int>(procStatus("Threads:", std::to_string(pid))), 0};
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    s.fds++;
  return s;
}

unsigned short freePort() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

std::vector<std::string> historyOf(unsigned short port) {
  asio::io_context io;
  beast::tcp_stream conn(io);
  conn.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, "/api/events", 11};
  req.set(http::field::host, "localhost");
  http::write(conn, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(conn, buffer, res);
  std::vector<std::string> out;
  boost::json::value events = boost::json::parse(res.body());
  for (const auto& e : events.as_array())
    out.push_back(std::string(e.at("namespace").as_string()) + "/" + std::string(e.at("pod").as_string()));
  return out;
}

int passes = 0, failures = 0;
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  (ok ? passes : failures)++;
}

int serviceChild(const std::string& dir, unsigned short port, const std::string& web) {
  return evenkeel::runService({.serviceAccountDir = dir, .webRoot = web, .port = port, .pollInterval = 250ms,
                               .cordon = {.retryPause = 100ms}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--service-child")
    return serviceChild(argv[2], static_cast<unsigned short>(std::stoi(argv[3])), argv[4]);
  int seconds = 600;
  unsigned seed = 1;
  std::string web = EVENKEEL_WEBUI_DIR;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds") seconds = std::stoi(argv[i + 1]);
    else if (a == "--seed") seed = static_cast<unsigned>(std::stoul(argv[i + 1]));
    else if (a == "--web") web = argv[i + 1];
  }
  auto dir = std::filesystem::temp_directory_path() / ("evenkeel-soak-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);

  auto cluster = std::make_shared<simcluster::Cluster>();
  simcluster::buildDemoCluster(*cluster);
  cluster->setDefaultPolicy({.recreateAfter = 200ms, .startAfter = 200ms});
  std::atomic<bool> stopDrift{false};
  std::thread drift = simcluster::startDrift(*cluster, stopDrift, 2s);
  // Something else on a node heats it up now and then, so that there is always work to do.
  std::thread hotSpots([&] {
    std::mt19937 rng(seed);
    while (!stopDrift) {
      cluster->mutate([&](auto& nodes, auto&) {
        int hot = std::uniform_int_distribution<int>(0, static_cast<int>(nodes.size()) - 1)(rng);
        int i = 0;
        for (auto& [name, node] : nodes) node.baseCPUMilli = i++ == hot ? 2500 : 100;
      });
      for (int i = 0; i < 60 && !stopDrift; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  simcluster::Server api(cluster, dir.string());
  api.setRandomFaults(0.05, seed);

  // The service, as its own process so that its memory, threads and descriptors are its own.
  unsigned short port = freePort();
  std::string logPath = (dir / "service.log").string();
  setenv("KUBERNETES_SERVICE_HOST", "127.0.0.1", 1);
  setenv("KUBERNETES_SERVICE_PORT", std::to_string(api.port()).c_str(), 1);
  setenv("POD_EVICTION_INTERVAL", "1", 1);
  setenv("POD_RESPAWN_TIMEOUT", "5", 1);
  setenv("CPU_OVERLOAD_THRESHOLD", "70", 1);
  setenv("CPU_UNDERLOAD_THRESHOLD", "40", 1);
  setenv("CLUSTER_NAME", "soak", 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string portText = std::to_string(port), dirText = dir.string();
  char* childArgs[] = {argv[0], const_cast<char*>("--service-child"), dirText.data(), portText.data(), web.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", &actions, nullptr, childArgs, environ) != 0) {
    std::perror("posix_spawn");
    return 1;
  }
  std::printf("soak: %d s, service pid %d on :%u, simulated cluster on :%u, random faults on 5%% of calls (seed %u)\n",
              seconds, child, port, api.port(), seed);
  std::fflush(stdout);
  // Wait for the page to answer.
  for (int i = 0; i < 100; ++i) {
    Poller probe{port};
    std::atomic<bool> once{false};
    std::thread t([&] { probe.run(once, {"/api/config"}); });
    std::this_thread::sleep_for(50ms);
    once = true;
    t.join();
    if (!probe.statuses.empty()) break;
  }

  auto start = Clock::now();
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<Streamer>> streamers;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    streamers.push_back(std::make_unique<Streamer>());
    streamers.back()->port = port;
    threads.emplace_back([s = streamers.back().get(), &stop] { s->run(stop); });
  }
  for (auto& s : streamers)
    while (!s->subscribed && !s->broken) std::this_thread::sleep_for(10ms);
  std::vector<std::unique_ptr<Poller>> pollers;
  const std::vector<std::vector<std::string>> views = {{"/api/nodes", "/api/pods", "/api/events", "/api/config"},
                                                       {"/", "/app.js", "/style.css", "/api/events"}};
  for (const auto& targets : views) {
    pollers.push_back(std::make_unique<Poller>());
    pollers.back()->port = port;
    threads.emplace_back([p = pollers.back().get(), &stop, &targets] { p->run(stop, targets); });
  }
  // Pages that come and go: a stream opened and dropped again and again.
  std::atomic<int> reloads{0};
  threads.emplace_back([&] {
    while (!stop) {
      Streamer s{port};
      std::atomic<bool> leave{false};
      std::thread t([&] { s.run(leave); });
      for (int i = 0; i < 30 && !stop; ++i) std::this_thread::sleep_for(100ms);
      leave = true;
      t.join();
      reloads++;
    }
  });

  std::vector<Sample> samples;
  const double warmup = std::max(10.0, seconds * 0.2);
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    std::this_thread::sleep_for(1s);
    samples.push_back(sample(child, start));
    api.clearRequests();  // keep the parent's own memory in bounds
  }

  // Let the cluster settle so that no move is half done, then read what everyone saw.
  stopDrift = true;
  drift.join();
  hotSpots.join();
  api.setRandomFaults(0, seed);
  cluster->mutate([](auto& nodes, auto& pods) {
    for (auto& [name, node] : nodes) node.baseCPUMilli = 0;
    for (auto& p : pods) p.cpuMilli = 10;
  });
  size_t settled = cluster->deletedPods().size();
  for (auto quiet = Clock::now(); Clock::now() - quiet < 8s;) {
    std::this_thread::sleep_for(200ms);
    if (cluster->deletedPods().size() != settled) {
      settled = cluster->deletedPods().size();
      quiet = Clock::now();
    }
  }
  std::this_thread::sleep_for(1s);  // the last stream frames
  auto history = historyOf(port);
  stop = true;
  for (auto& t : threads) t.join();
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);

  std::vector<std::string> deleted = cluster->deletedPods();
  std::ifstream logIn(logPath);
  std::string line;
  std::set<std::string> uncordonFailed;
  int passLines = 0;
  while (std::getline(logIn, line)) {
    if (line.find("Overloaded nodes:") != std::string::npos) passLines++;
    auto at = line.find("Failed to uncordon node ");
    if (at != std::string::npos) uncordonFailed.insert(line.substr(at + 24, line.find(' ', at + 24) - at - 24));
  }

  std::printf("\nmoves the cluster saw: %zu, passes: %d, history holds %zu\n", deleted.size(), passLines, history.size());
  std::printf("random faults injected:");
  int faultTotal = 0;
  for (const auto& [kind, n] : api.randomFaultCounts()) {
    std::printf(" %s=%d", kind.c_str(), n);
    faultTotal += n;
  }
  std::printf(" (total %d)\n", faultTotal);
  for (size_t i = 0; i < pollers.size(); ++i) {
    for (const auto& [target, byStatus] : pollers[i]->statuses) {
      std::printf("poller %zu %-12s", i, target.c_str());
      for (const auto& [code, n] : byStatus) std::printf(" %d:%d", code, n);
      std::printf("\n");
    }
  }
  std::printf("stream reloads: %d\n", reloads.load());
  // Flat: compare the first and the last third of the run after warm-up. Memory by its peak (a
  // high-water mark that must not creep up); threads and descriptors by their median, because
  // their peaks only say how many connections happened to be open at one sampling moment, while
  // a leak lifts the whole level.
  struct Level {
    long peakRssKiB = 0;
    int medianThreads = 0, medianFds = 0;
  };
  auto level = [&](double from, double to) {
    Level l;
    std::vector<int> threads, fds;
    for (const auto& s : samples) {
      if (s.seconds < from || s.seconds >= to) continue;
      l.peakRssKiB = std::max(l.peakRssKiB, s.rssKiB);
      threads.push_back(s.threads);
      fds.push_back(s.fds);
    }
    auto median = [](std::vector<int>& v) {
      if (v.empty()) return 0;
      std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
      return v[v.size() / 2];
    };
    l.medianThreads = median(threads);
    l.medianFds = median(fds);
    return l;
  };
  const double span = (seconds - warmup) / 3;
  Level early = level(warmup, warmup + span), late = level(seconds - span, seconds + 1);
  std::printf("service, first third after warm-up (%.0f-%.0f s): peak RSS %ld KiB, median %d threads, %d fds; "
              "last third: peak RSS %ld KiB, median %d threads, %d fds\n\n",
              warmup, warmup + span, early.peakRssKiB, early.medianThreads, early.medianFds, late.peakRssKiB,
              late.medianThreads, late.medianFds);

  check(!deleted.empty(), "the service moved pods (" + std::to_string(deleted.size()) + ")");
  size_t keep = std::min<size_t>(deleted.size(), 100);
  check(history == std::vector<std::string>(deleted.end() - static_cast<long>(keep), deleted.end()),
        "the history holds the last " + std::to_string(keep) + " moves the cluster saw, in order");
  for (size_t i = 0; i < streamers.size(); ++i) {
    check(!streamers[i]->broken && streamers[i]->moves == deleted,
          "stream client " + std::to_string(i) + " got every move (" + std::to_string(streamers[i]->moves.size()) + ")");
  }
  for (const auto& p : pollers) {
    for (const auto& [target, byStatus] : p->statuses) {
      bool ok = true;
      for (const auto& [code, n] : byStatus) ok = ok && (code == 200 || (code == 500 && target.starts_with("/api/")));
      check(ok && byStatus.contains(200), "polling " + target + " got answers (500 only when the cluster failed)");
    }
  }
  std::vector<std::string> cordoned;
  for (const auto& [name, node] : [&] {
         std::map<std::string, simcluster::SimNode> out;
         cluster->mutate([&](auto& nodes, auto&) { out = nodes; });
         return out;
       }()) {
    if (node.unschedulable && !uncordonFailed.contains(name)) cordoned.push_back(name);
  }
  check(cordoned.empty(), "no node left cordoned without a logged uncordon failure");
  check(late.peakRssKiB <= early.peakRssKiB + 1024, "RSS flat after warm-up");
  check(late.medianThreads <= early.medianThreads + 1, "threads flat after warm-up");
  // A failed API call discards its pooled handle (a TCP connection and curl's socketpair, three
  // descriptors) and the next call makes a new one, so the level moves by up to two handles: one
  // per concurrent caller (the pass and a poller). A leak per pass, move or fault adds more.
  check(late.medianFds <= early.medianFds + 6, "descriptors flat after warm-up");
  check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the service exited 0 on SIGTERM");
  std::printf("\nsoak: %d passed, %d failed\n", passes, failures);
  if (failures) {
    auto show = [](const char* name, const std::vector<std::string>& v) {
      std::printf("%s:", name);
      for (const auto& m : v) std::printf(" %s", m.c_str());
      std::printf("\n");
    };
    show("cluster deleted", deleted);
    show("history", history);
    show("stream 0", streamers[0]->moves);
  }
  std::error_code ec;
  if (failures == 0) std::filesystem::remove_all(dir, ec);
  else std::printf("service log kept at %s\n", logPath.c_str());
  return failures == 0 ? 0 : 1;
}
