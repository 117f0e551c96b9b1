// The service's side of the scale benchmarks; bench/run.sh starts simcluster and the reference
// tools and compares. One scenario per process, so that peak RSS is the scenario's own.
//   bench_scale snapshot SA_DIR RUNS            the snapshot stage of a pass, RUNS times
//   bench_scale web SA_DIR PORT [WEB_ROOT]      the web server with 100 moves in its history, until killed
//   bench_scale stream CLIENTS MOVES            live stream delivery to CLIENTS readers
//   bench_scale idle SA_DIR PASSES              RSS after start-up and after PASSES passes
// The simulated cluster is found through KUBERNETES_SERVICE_HOST/PORT, as in a pod.
#include <malloc.h>
#include <sys/socket.h>
#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "balance/pass.hpp"
#include "balance/snapshot.hpp"
#include "cluster/api.hpp"
#include "log.hpp"
#include "loopback/connect.hpp"
#include "measure/proc_status.hpp"
#include "web/web_ui.hpp"

using namespace evenkeel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Clients {
  Clientset core;
  MetricsClient metrics;
};

// The clients of the cluster whose service-account folder is `dir`; ends the process when it is unusable.
Clients clientsFor(const std::string& dir) {
  auto cfg = inClusterConfig(dir);
  if (!cfg) {
    std::fprintf(stderr, "%s\n", cfg.error().Message.c_str());
    std::exit(1);
  }
  return {*newClientset(*cfg), *newMetricsClient(*cfg)};
}

void emitMoves(EventBus& bus, int n, const std::string& prefix = "app") {
  for (int i = 0; i < n; ++i)
    bus.Emit(PodMoveEvent{.Time = localNow(), .Namespace = "default", .Pod = prefix + "-" + std::to_string(i),
                          .FromNode = "node-00001", .ToNode = "node-00002", .Reason = "node-utilization-imbalance"});
}

int snapshot(const std::string& dir, int runs) {
  Clients c = clientsFor(dir);
  std::vector<double> times;
  size_t nodes = 0, classified = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    auto usage = listNodeMetrics(c.metrics);
    auto capacity = listNodes(c.core);
    if (!usage || !capacity) {
      std::fprintf(stderr, "listing failed: %s\n", (!usage ? usage.error() : capacity.error()).Message.c_str());
      return 1;
    }
    const PassSettings settings;
    auto cls = classifyNodes(tabulateByNode(*usage), tabulateByNode(*capacity), settings.cpuOverloadThreshold,
                             settings.cpuUnderloadThreshold);
    times.push_back(seconds(Clock::now() - t0));
    nodes = capacity->size();
    classified = cls.overloaded.size() + cls.underloaded.size();
  }
  std::printf("nodes=%zu classified=%zu median_s=%.4f min_s=%.4f peak_rss_kib=%ld\n", nodes, classified,
              percentile(times, 0.5), percentile(times, 0), procStatus("VmHWM:"));
  return 0;
}

int web(const std::string& dir, unsigned short port, const std::string& root) {
  Clients c = clientsFor(dir);
  auto bus = NewEventBus();
  emitMoves(*bus, 100);
  auto server = openWebServer(bus, c.core, root, port);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().Message.c_str());
    return 1;
  }
  std::printf("ready on %u\n", webPort(**server));
  std::fflush(stdout);
  serveWeb(*server);
  return 0;
}

int stream(int clients, int moves) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
  setenv("KUBERNETES_SERVICE_HOST", "127.0.0.1", 1);  // no cluster call is made
  setenv("KUBERNETES_SERVICE_PORT", "1", 1);
  InClusterConfig cfg{.server = "https://127.0.0.1:1"};
  auto bus = NewEventBus();
  auto server = openWebServer(bus, *newClientset(cfg), "/nonexistent", 0);
  if (!server) return 1;
  std::thread([s = *server] { serveWeb(s); }).detach();
  unsigned short port = webPort(**server);

  int ep = epoll_create1(0);
  std::vector<int> fds;
  const std::string req = "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < clients; ++i) {
    int fd = connectTo(port);
    if (fd < 0) return 1;
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    epoll_event ev{.events = EPOLLIN, .data = {.u32 = static_cast<uint32_t>(i)}};
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    fds.push_back(fd);
  }
  while (bus->SubscriberCount() < static_cast<size_t>(clients)) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  std::vector<Clock::time_point> emitted(static_cast<size_t>(moves));
  std::vector<double> latencies, emitTimes;
  latencies.reserve(static_cast<size_t>(clients * moves));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<std::string> pending(static_cast<size_t>(clients));
    epoll_event evs[256];
    size_t expected = static_cast<size_t>(clients) * static_cast<size_t>(moves);
    while (latencies.size() < expected && !done) {
      int n = epoll_wait(ep, evs, 256, 200);
      auto now = Clock::now();
      for (int k = 0; k < n; ++k) {
        uint32_t i = evs[k].data.u32;
        char buf[16384];
        ssize_t got = ::recv(fds[i], buf, sizeof buf, 0);
        if (got <= 0) continue;
        std::string& p = pending[i];
        p.append(buf, static_cast<size_t>(got));
        for (size_t at; (at = p.find("\"pod\":\"move-")) != std::string::npos;) {
          size_t end = p.find('"', at + 12);
          if (end == std::string::npos) break;
          int idx = std::stoi(p.substr(at + 12, end - at - 12));
          latencies.push_back(seconds(now - emitted[static_cast<size_t>(idx)]) * 1000);
          p.erase(0, end);
        }
      }
    }
  });
  for (int i = 0; i < moves; ++i) {
    PodMoveEvent e{.Time = localNow(), .Namespace = "default", .Pod = "move-" + std::to_string(i), .FromNode = "node-00001",
                   .ToNode = "node-00002", .Reason = "node-utilization-imbalance"};
    emitted[static_cast<size_t>(i)] = Clock::now();
    bus->Emit(e);
    emitTimes.push_back(seconds(Clock::now() - emitted[static_cast<size_t>(i)]) * 1e6);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // moves come seconds apart in life
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  done = true;
  reader.join();
  std::printf("clients=%d moves=%d delivered=%zu p50_ms=%.3f p99_ms=%.3f max_ms=%.3f emit_p50_us=%.1f emit_p99_us=%.1f emit_max_us=%.1f\n",
              clients, moves, latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99),
              percentile(latencies, 1), percentile(emitTimes, 0.5), percentile(emitTimes, 0.99), percentile(emitTimes, 1));
  std::fflush(stdout);
  std::_Exit(0);  // a thousand connection threads are still parked on their sockets
}

int idle(const std::string& dir, int passes) {
  setLogSink([](std::string_view) {});  // the pass lines are not what is measured
  Clients c = clientsFor(dir);
  auto bus = NewEventBus();
  auto server = openWebServer(bus, c.core, "/nonexistent", 0);
  if (!server) return 1;
  std::thread([s = *server] { serveWeb(s); }).detach();
  HeldCordon held;
  balanceNodes(c.core, c.metrics, *bus, PassSettings{}, held);
  long startRss = procStatus("VmRSS:"), startAnon = procStatus("RssAnon:"), startFile = procStatus("RssFile:");
  auto t0 = Clock::now();
  for (int i = 0; i < passes; ++i) balanceNodes(c.core, c.metrics, *bus, PassSettings{}, held);
  double took = seconds(Clock::now() - t0);
  std::printf("passes=%d start_rss_kib=%ld start_anon_kib=%ld start_file_kib=%ld end_rss_kib=%ld end_anon_kib=%ld "
              "end_file_kib=%ld pass_ms=%.3f\n",
              passes, startRss, startAnon, startFile, procStatus("VmRSS:"), procStatus("RssAnon:"), procStatus("RssFile:"),
              took * 1000 / passes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 3 && a[0] == "snapshot") return snapshot(a[1], std::stoi(a[2]));
  if (a.size() >= 3 && a[0] == "web") return web(a[1], static_cast<unsigned short>(std::stoi(a[2])), a.size() > 3 ? a[3] : "/nonexistent");
  if (a.size() >= 3 && a[0] == "stream") return stream(std::stoi(a[1]), std::stoi(a[2]));
  if (a.size() >= 3 && a[0] == "idle") return idle(a[1], std::stoi(a[2]));
  std::fprintf(stderr, "usage: bench_scale snapshot DIR RUNS | web DIR PORT [ROOT] | stream CLIENTS MOVES | idle DIR PASSES\n");
  return 2;
}
