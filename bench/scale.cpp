// The service's side of the scale benchmarks; bench/run.sh starts simcluster and the reference
// tools and compares. One scenario per process, so that peak RSS is the scenario's own.
//   bench_scale snapshot SA_DIR RUNS            the snapshot stage of a pass, RUNS times
//   bench_scale web SA_DIR PORT [WEB_ROOT]      the web server with 100 moves in its history, until killed
//   bench_scale stream CLIENTS MOVES            live stream delivery to CLIENTS readers
//   bench_scale crowd KIND N                    N clients holding connections (idle, slowloris, body,
//                                               stream) while others are answered: threads, RSS each
//   bench_scale idle SA_DIR PASSES              RSS after start-up and after PASSES passes
//   bench_scale pass SA_DIR RUNS                whole passes (a crowded cluster: nothing may move)
// The simulated cluster is found through KUBERNETES_SERVICE_HOST/PORT, as in a pod.
#include <malloc.h>
#include <netinet/in.h>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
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

// Both ends of every connection live in this process: asks for `want` descriptors, raising the
// hard limit too where allowed (root); returns the soft limit it got.
rlim_t raiseDescriptors(rlim_t want) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_max < want) {
    rlimit more{want, want};
    if (setrlimit(RLIMIT_NOFILE, &more) == 0) return want;
  }
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
  return r.rlim_cur;
}

// A web server with no cluster behind it (the scenarios call none), serving on threads of its own.
unsigned short serverWithoutCluster(const std::shared_ptr<EventBus>& bus) {
  setenv("KUBERNETES_SERVICE_HOST", "127.0.0.1", 1);
  setenv("KUBERNETES_SERVICE_PORT", "1", 1);
  InClusterConfig cfg{.server = "https://127.0.0.1:1"};
  auto server = openWebServer(bus, *newClientset(cfg), "/nonexistent", 0);
  if (!server) std::exit(1);
  std::thread([s = *server] { serveWeb(s); }).detach();
  return webPort(**server);
}

// A connection from 127.0.0.(2 + i / 20000): one source address has only about 28,000 ports.
int connectFrom(unsigned short port, int i, int receiveBuffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in from{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(i / 20000))}};
  sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

long openDescriptors() {
  long n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Kernel memory of all TCP sockets on the machine (KiB), from /proc/net/sockstat.
long tcpKernelKib() {
  std::ifstream in("/proc/net/sockstat");
  std::string word;
  while (in >> word) {
    if (word == "mem") {
      long pages = 0;
      in >> pages;
      return pages * (sysconf(_SC_PAGESIZE) / 1024);
    }
  }
  return -1;
}

// Milliseconds of `n` requests for /api/events, each on a connection of its own, from 4 threads.
std::vector<double> normalRequests(unsigned short port, int n) {
  std::vector<double> all;
  std::mutex m;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&] {
      std::vector<double> mine;
      const std::string req = "GET /api/events HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      for (int i = 0; i < n / 4; ++i) {
        auto t0 = Clock::now();
        int fd = connectTo(port);
        if (fd < 0) continue;
        ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        char buf[65536];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
        mine.push_back(seconds(Clock::now() - t0) * 1000);
      }
      std::lock_guard lock(m);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : ts) t.join();
  return all;
}

int crowd(const std::string& kind, int n) {
  rlim_t limit = raiseDescriptors(static_cast<rlim_t>(3 * n + 1000));
  int perConnection = kind == "stream" ? 3 : 2;  // both ends, and a stream's eventfd
  int most = static_cast<int>((static_cast<long>(limit) - 200) / perConnection);
  if (n > most) n = most;
  auto bus = NewEventBus();
  emitMoves(*bus, 100);
  unsigned short port = serverWithoutCluster(bus);
  (void)normalRequests(port, 200);  // warm: the loops' threads have their arenas
  malloc_trim(0);
  long threads0 = procStatus("Threads:"), rss0 = procStatus("VmRSS:"), tcp0 = tcpKernelKib();
  long fds0 = openDescriptors();

  std::vector<int> fds;
  const std::string body = "POST /api/config HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + std::string(16384, 'b');
  const std::string streamReq = "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < n; ++i) {
    int fd = connectFrom(port, i, kind == "stream" ? 4096 : 0);
    if (fd < 0) break;
    if (kind == "slowloris") ::send(fd, "GET /api/ev", 11, MSG_NOSIGNAL);
    if (kind == "body") ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
    if (kind == "stream") ::send(fd, streamReq.data(), streamReq.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  int held = static_cast<int>(fds.size());
  // Every connection accepted (and each stream subscribed) before measuring.
  for (int i = 0; i < 600 && openDescriptors() - fds0 < static_cast<long>(held) * perConnection; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (kind == "stream") {
    // Never read: a move a second, each about 2 KB, until queues and send buffers are full.
    for (int i = 0; i < 40; ++i) emitMoves(*bus, 1, "stalled-" + std::to_string(i) + "-" + std::string(2000, 'p'));
  }
  if (kind == "slowloris") {
    for (char c : std::string("ents HTTP/1.1\r\nHost")) {
      for (int fd : fds) ::send(fd, &c, 1, MSG_NOSIGNAL);
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto lat = normalRequests(port, 2000);
  long rss1 = procStatus("VmRSS:"), threads1 = procStatus("Threads:"), tcp1 = tcpKernelKib();
  std::printf("kind=%s held=%d fd_limit=%ld threads_before=%ld threads_after=%ld rss_before_kib=%ld rss_after_kib=%ld "
              "bytes_per_connection=%ld tcp_kernel_kib_per_connection=%.1f normal=%zu p50_ms=%.3f p99_ms=%.3f\n",
              kind.c_str(), held, static_cast<long>(limit), threads0, threads1, rss0, rss1,
              held ? (rss1 - rss0) * 1024 / held : 0, held ? static_cast<double>(tcp1 - tcp0) / held : 0.0, lat.size(),
              percentile(lat, 0.5), percentile(lat, 0.99));
  std::fflush(stdout);
  std::_Exit(0);
}

int stream(int clients, int moves) {
  raiseDescriptors(static_cast<rlim_t>(3 * clients + 1000));
  auto bus = NewEventBus();
  unsigned short port = serverWithoutCluster(bus);

  int ep = epoll_create1(0);
  std::vector<int> fds;
  const std::string req = "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < clients; ++i) {
    int fd = connectFrom(port, i);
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
    // Moves come seconds apart in life; a crowd's delivery is given time to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(clients > 2000 ? 100 : 20));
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
  RecentMoves recent;
  balanceNodes(c.core, c.metrics, *bus, PassSettings{}, held, recent);
  long startRss = procStatus("VmRSS:"), startAnon = procStatus("RssAnon:"), startFile = procStatus("RssFile:");
  auto t0 = Clock::now();
  for (int i = 0; i < passes; ++i) balanceNodes(c.core, c.metrics, *bus, PassSettings{}, held, recent);
  double took = seconds(Clock::now() - t0);
  std::printf("passes=%d start_rss_kib=%ld start_anon_kib=%ld start_file_kib=%ld end_rss_kib=%ld end_anon_kib=%ld "
              "end_file_kib=%ld pass_ms=%.3f\n",
              passes, startRss, startAnon, startFile, procStatus("VmRSS:"), procStatus("RssAnon:"), procStatus("RssFile:"),
              took * 1000 / passes);
  return 0;
}

// Whole passes over a cluster where nothing may move: every overloaded node's pods are listed.
int pass(const std::string& dir, int runs) {
  setLogSink([](std::string_view) {});  // a line per hostPath pod passed over; not what is measured
  Clients c = clientsFor(dir);
  auto bus = NewEventBus();
  HeldCordon held;
  RecentMoves recent;
  std::vector<double> times;
  PassReport report;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    report = balanceNodes(c.core, c.metrics, *bus, PassSettings{}, held, recent);
    times.push_back(seconds(Clock::now() - t0));
  }
  const auto& k = report.Skipped;
  std::printf("overloaded=%zu unlisted=%lld pods_passed_over=%lld moved=%d median_s=%.4f min_s=%.4f peak_rss_kib=%ld\n",
              countClass(report.Nodes, NodeClass::Over), static_cast<long long>(k.NodesUnlisted),
              static_cast<long long>(k.SystemNamespace + k.DaemonSet + k.NotRunning + k.HostPath),
              report.Outcome == PassOutcome::Moved, percentile(times, 0.5), percentile(times, 0), procStatus("VmHWM:"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 3 && a[0] == "snapshot") return snapshot(a[1], std::stoi(a[2]));
  if (a.size() >= 3 && a[0] == "web") return web(a[1], static_cast<unsigned short>(std::stoi(a[2])), a.size() > 3 ? a[3] : "/nonexistent");
  if (a.size() >= 3 && a[0] == "stream") return stream(std::stoi(a[1]), std::stoi(a[2]));
  if (a.size() >= 3 && a[0] == "idle") return idle(a[1], std::stoi(a[2]));
  if (a.size() >= 3 && a[0] == "crowd") return crowd(a[1], std::stoi(a[2]));
  if (a.size() >= 3 && a[0] == "pass") return pass(a[1], std::stoi(a[2]));
  std::fprintf(stderr, "usage: bench_scale snapshot DIR RUNS | web DIR PORT [ROOT] | stream CLIENTS MOVES | idle DIR PASSES | crowd KIND N | pass DIR RUNS\n");
  return 2;
}
