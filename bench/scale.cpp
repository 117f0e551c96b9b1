// The service's side of the scale benchmarks; bench/run.sh starts simcluster and the reference
// tools and compares. One scenario per process, so that peak RSS is the scenario's own.
//   bench_scale snapshot SA_DIR RUNS            the snapshot stage of a pass, RUNS times
//   bench_scale web SA_DIR PORT [WEB_ROOT]      the web server with 100 moves in its history, until killed
//   bench_scale stream CLIENTS MOVES            live stream delivery to CLIENTS readers
//   bench_scale live CLIENTS MOVES              the same on the page's stream (/api/live)
//   bench_scale crowd KIND N                    N clients holding connections (idle, slowloris, body,
//                                               stream) while others are answered: threads, RSS each
//   bench_scale idle SA_DIR PASSES              RSS after start-up and after PASSES passes
//   bench_scale pass SA_DIR RUNS                whole passes (a crowded cluster: nothing may move), with
//                                               the scope rules the environment sets (none unless set)
// The simulated cluster is found through KUBERNETES_SERVICE_HOST/PORT, as in a pod.
#include <malloc.h>
#include <poll.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "balance/pass.hpp"
#include "balance/node_table.hpp"
#include "balance/snapshot.hpp"
#include "cluster/api.hpp"
#include "cluster/pods_view.hpp"
#include "log.hpp"
#include "settings/scope.hpp"
#include "loopback/connect.hpp"
#include "measure/percentile.hpp"
#include "measure/proc_status.hpp"
#include "web/web_ui.hpp"

using namespace evenkeel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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
    NodeTable table(tabulateByNode(*usage), *capacity);
    auto cls = table.classify(settings.cpuOverloadThreshold, settings.cpuUnderloadThreshold);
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
unsigned short serverWithoutCluster(const std::shared_ptr<EventBus>& bus, std::shared_ptr<ReportHub> hub = nullptr) {
  setenv("KUBERNETES_SERVICE_HOST", "127.0.0.1", 1);
  setenv("KUBERNETES_SERVICE_PORT", "1", 1);
  InClusterConfig cfg{.server = "https://127.0.0.1:1"};
  auto server = openWebServer(bus, *newClientset(cfg), "/nonexistent", 0, std::move(hub));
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

// The clients of a crowd scenario run in a child process made before any thread, so that
// their descriptors count against a limit of their own: the server gets the whole of its own.
struct ClientProcess {
  pid_t pid = -1;
  int toChild = -1;    // the port, then closed when the child should leave
  int fromChild = -1;  // lines: "connected N", then the child's result
};

// The child runs `body(port, report)` and exits; `report` writes a line to the parent.
ClientProcess forkClients(const std::function<void(unsigned short, const std::function<void(const std::string&)>&)>& body) {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) std::exit(1);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(down[1]);
    ::close(up[0]);
    raiseDescriptors(1 << 20);
    unsigned short port = 0;
    if (::read(down[0], &port, sizeof port) != sizeof port) ::_exit(1);
    body(port, [&](const std::string& line) { (void)!::write(up[1], line.data(), line.size()); });
    char c;
    (void)!::read(down[0], &c, 1);  // until the parent is done measuring
    ::_exit(0);
  }
  ::close(down[0]);
  ::close(up[1]);
  return {pid, down[1], up[0]};
}

void startClients(const ClientProcess& c, unsigned short port) { (void)!::write(c.toChild, &port, sizeof port); }

// The child's next line, or "" after `limit`.
std::string lineFrom(const ClientProcess& c, std::chrono::seconds limit) {
  std::string line;
  auto end = Clock::now() + limit;
  char ch;
  while (Clock::now() < end) {
    pollfd p{c.fromChild, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (::read(c.fromChild, &ch, 1) != 1) break;
    if (ch == '\n') return line;
    line.push_back(ch);
  }
  return line;
}

void endClients(ClientProcess& c) {
  ::close(c.toChild);
  ::waitpid(c.pid, nullptr, 0);
}

// Connections from the child, as many as asked for or as it can make; each sends `first`.
std::vector<int> connectMany(unsigned short port, int n, const std::string& first, int receiveBuffer = 0) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = connectFrom(port, i, receiveBuffer);
    if (fd < 0) break;
    if (!first.empty()) ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  return fds;
}

// How many connections the server can hold with `perConnection` descriptors each, leaving room
// for its own and for measuring.
int servable(int n, int perConnection) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  return std::min<int>(n, static_cast<int>((static_cast<long>(r.rlim_max) - 300) / perConnection));
}

int crowd(const std::string& kind, int n) {
  const int asked = n;
  n = servable(n, kind == "stream" ? 2 : 1);
  const std::string body = "POST /api/config HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + std::string(16384, 'b');
  const std::string streamReq = "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string first = kind == "slowloris" ? "GET /api/ev" : kind == "body" ? body : kind == "stream" ? streamReq : "";
  auto clients = forkClients([&](unsigned short port, const auto& report) {
    auto fds = connectMany(port, n, first, kind == "stream" ? 4096 : 0);
    report("connected " + std::to_string(fds.size()) + "\n");
    if (kind == "slowloris") {  // a byte every 100 ms, never the end of the header
      for (char c : std::string("ents HTTP/1.1\r\nHost: x\r\nX-Slow: ")) {
        for (int fd : fds) ::send(fd, &c, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });
  rlim_t limit = raiseDescriptors(1 << 20);
  auto bus = NewEventBus();
  emitMoves(*bus, 100);
  unsigned short port = serverWithoutCluster(bus);
  (void)normalRequests(port, 200);  // warm: the loops' threads have their arenas
  malloc_trim(0);
  long threads0 = procStatus("Threads:"), rss0 = procStatus("VmRSS:"), tcp0 = tcpKernelKib();
  long fds0 = openDescriptors();
  startClients(clients, port);
  std::string connected = lineFrom(clients, std::chrono::seconds(120));
  long held = connected.starts_with("connected ") ? std::stol(connected.substr(10)) : 0;
  // Accepted (streams: subscribed, with their eventfds) before measuring, as far as the limit allows.
  long perConnection = kind == "stream" ? 2 : 1;
  for (int i = 0; i < 200 && openDescriptors() - fds0 < held * perConnection; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  long served = (openDescriptors() - fds0) / perConnection;
  if (kind == "stream") {
    // They never read: 40 moves of about 2 KB fill their queues and send buffers.
    for (int i = 0; i < 40; ++i) emitMoves(*bus, 1, "stalled-" + std::to_string(i) + "-" + std::string(2000, 'p'));
  }
  std::this_thread::sleep_for(std::chrono::seconds(kind == "slowloris" ? 3 : 1));
  auto lat = normalRequests(port, 2000);
  malloc_trim(0);  // what the connections hold, not what the allocator keeps for later
  long rss1 = procStatus("VmRSS:"), threads1 = procStatus("Threads:"), tcp1 = tcpKernelKib();
  std::printf("kind=%s asked=%d clients=%ld served=%ld fd_limit=%ld threads_before=%ld threads_after=%ld rss_before_kib=%ld "
              "rss_after_kib=%ld bytes_per_connection=%ld tcp_kernel_kib_per_connection=%.1f normal=%zu p50_ms=%.3f p99_ms=%.3f\n",
              kind.c_str(), asked, held, served, static_cast<long>(limit), threads0, threads1, rss0, rss1,
              served ? (rss1 - rss0) * 1024 / served : 0, served ? static_cast<double>(tcp1 - tcp0) / served : 0.0, lat.size(),
              percentile(lat, 0.5), percentile(lat, 0.99));
  std::fflush(stdout);
  endClients(clients);
  std::_Exit(0);
}

// Moves carry their emit time (steady clock, the same in both processes) in the pod name. With
// `live`, the page's stream (/api/live) instead: each move is the report hub's status frame of a
// move under way, published through the same fan-out.
int stream(int clients, int moves, bool live) {
  const int asked = clients;
  clients = servable(clients, 2);  // a socket and an eventfd each
  auto readers = forkClients([&](unsigned short port, const auto& report) {
    auto fds = connectMany(port, clients, live ? "GET /api/live HTTP/1.1\r\nHost: x\r\n\r\n" : "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n");
    report("connected " + std::to_string(fds.size()) + "\n");
    // Four readers, each with a quarter of the streams: one would lag behind ten thousand.
    std::vector<double> latencies;
    std::mutex m;
    std::vector<std::thread> readers;
    for (size_t part = 0; part < 4; ++part) {
      readers.emplace_back([&, part] {
        int ep = epoll_create1(0);
        size_t mine = 0;
        for (size_t i = part; i < fds.size(); i += 4, ++mine) {
          epoll_event ev{.events = EPOLLIN, .data = {.u32 = static_cast<uint32_t>(i)}};
          epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
        }
        std::vector<std::string> pending(fds.size());
        std::vector<double> got;
        size_t expected = mine * static_cast<size_t>(moves);
        auto end = Clock::now() + std::chrono::seconds(60);
        epoll_event evs[512];
        while (got.size() < expected && Clock::now() < end) {
          int k = epoll_wait(ep, evs, 512, 200);
          auto now = Clock::now();
          for (int j = 0; j < k; ++j) {
            uint32_t i = evs[j].data.u32;
            char buf[16384];
            ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
            if (n <= 0) continue;
            std::string& p = pending[i];
            p.append(buf, static_cast<size_t>(n));
            for (size_t at; (at = p.find("\"pod\":\"move-")) != std::string::npos;) {
              size_t dash = p.find('-', at + 12), quote = p.find('"', at + 12);
              if (dash == std::string::npos || quote == std::string::npos) break;
              auto sent = Clock::time_point(Clock::duration(std::stoll(p.substr(dash + 1, quote - dash - 1))));
              got.push_back(seconds(now - sent) * 1000);
              p.erase(0, quote);
            }
          }
        }
        std::lock_guard lock(m);
        latencies.insert(latencies.end(), got.begin(), got.end());
      });
    }
    for (auto& t : readers) t.join();
    char line[256];
    std::snprintf(line, sizeof line, "delivered=%zu p50_ms=%.3f p99_ms=%.3f max_ms=%.3f\n", latencies.size(),
                  percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1));
    report(line);
  });
  rlim_t limit = raiseDescriptors(1 << 20);
  auto bus = NewEventBus();
  auto hub = std::make_shared<ReportHub>(std::chrono::seconds(30));
  unsigned short port = serverWithoutCluster(bus, hub);
  auto subscribers = [&] { return live ? hub->SubscriberCount() : bus->SubscriberCount(); };
  startClients(readers, port);
  std::string connected = lineFrom(readers, std::chrono::seconds(120));
  // As many as the server's descriptors allow: a socket and an eventfd each.
  size_t most = std::min<size_t>(std::stoul(connected.substr(10)), (limit - 100) / 2);
  for (int i = 0; i < 1200 && subscribers() < most; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  size_t subscribed = subscribers();

  // Moves come seconds apart in life; a crowd's delivery is given time to finish.
  const auto pause = std::chrono::milliseconds(clients > 2000 ? 100 : 20);
  auto timedEmits = [&](EventBus& to, ReportHub& toHub) {
    std::vector<double> took;
    for (int i = 0; i < moves; ++i) {
      auto t0 = Clock::now();
      PodMoveEvent e{.Time = localNow(), .Namespace = "default",
                     .Pod = "move-" + std::to_string(i) + "-" + std::to_string(t0.time_since_epoch().count()),
                     .FromNode = "node-00001", .ToNode = "node-00002", .Reason = "node-utilization-imbalance"};
      const MoveStart m{.At = e.Time, .Namespace = e.Namespace, .Pod = e.Pod, .FromNode = e.FromNode, .ToNode = e.ToNode};
      auto before = Clock::now();
      if (live) {
        toHub.MoveBegan(m);
      } else {
        to.Emit(e);
      }
      took.push_back(seconds(Clock::now() - before) * 1e6);
      std::this_thread::sleep_for(pause);
    }
    return took;
  };
  std::vector<double> emitTimes = timedEmits(*bus, *hub);
  std::string result = lineFrom(readers, std::chrono::seconds(90));
  // The reference: the same calls with the same pauses to a bus nobody reads, which wakes no
  // thread. What it takes is what a call costs on this machine after a pause (caches gone cold,
  // the core woken from idle), which no number of subscribers can go below.
  ReportHub quietHub(std::chrono::seconds(30));
  std::vector<double> quietTimes = timedEmits(*NewEventBus(), quietHub);
  std::printf("asked=%d clients=%d subscribed=%zu fd_limit=%ld moves=%d %s emit_p50_us=%.1f emit_p99_us=%.1f emit_max_us=%.1f "
              "quiet_p50_us=%.1f quiet_p99_us=%.1f\n",
              asked, clients, subscribed, static_cast<long>(limit), moves, result.c_str(), percentile(emitTimes, 0.5),
              percentile(emitTimes, 0.99), percentile(emitTimes, 1), percentile(quietTimes, 0.5), percentile(quietTimes, 0.99));
  std::fflush(stdout);
  endClients(readers);
  std::_Exit(0);  // connections are still open
}

int idle(const std::string& dir, int passes) {
  setLogSink([](std::string_view) {});  // the pass lines are not what is measured
  Clients c = clientsFor(dir);
  auto bus = NewEventBus();
  auto server = openWebServer(bus, c.core, "/nonexistent", 0);
  if (!server) return 1;
  std::thread([s = *server] { serveWeb(s); }).detach();
  CordonCustody held;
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
// With `softTaint`, SOFT_TAINT is on: the untimed first pass taints, the timed ones find nothing
// changed.
int pass(const std::string& dir, int runs, bool softTaint) {
  setLogSink([](std::string_view) {});  // a line per hostPath pod passed over; not what is measured
  Clients c = clientsFor(dir);
  auto bus = NewEventBus();
  CordonCustody held;
  RecentMoves recent;
  std::vector<double> times;
  PassSettings settings{.scope = readScope()};
  settings.placement.SoftTaint = softTaint;
  // Not timed: the first pass connects to the API server, as the service does once at start.
  auto first = Clock::now();
  PassReport report = balanceNodes(c.core, c.metrics, *bus, settings, held, recent);
  const double firstTook = seconds(Clock::now() - first);
  const uint64_t firstWrites = held.taints().writes();
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    report = balanceNodes(c.core, c.metrics, *bus, settings, held, recent);
    times.push_back(seconds(Clock::now() - t0));
  }
  const auto& k = report.Skipped;
  std::printf("overloaded=%zu unlisted=%lld pods_passed_over=%lld moved=%d median_s=%.4f min_s=%.4f peak_rss_kib=%ld\n",
              countClass(report.Nodes, NodeClass::Over), static_cast<long long>(k.NodesUnlisted),
              static_cast<long long>(k.SystemNamespace + k.DaemonSet + k.NotRunning + k.HostPath),
              report.Outcome == PassOutcome::Moved, percentile(times, 0.5), percentile(times, 0), procStatus("VmHWM:"));
  if (softTaint) {
    std::printf("first_pass_s=%.4f first_pass_taint_writes=%llu later_taint_writes=%llu\n", firstTook,
                static_cast<unsigned long long>(firstWrites), static_cast<unsigned long long>(held.taints().writes() - firstWrites));
  }
  return 0;
}

// One pass of up to `moves` moves at once (MAX_MOVES_PER_PASS), after a pass that only connects:
// the process's CPU time (user + system) for the pass, its wall time and the peak RSS.
int movesPass(const std::string& dir, int moves, bool bound) {
  std::mutex failuresMutex;
  std::vector<std::string> failures;  // the first lines of failures, to say why a move was not made
  setLogSink([&](std::string_view line) {
    std::lock_guard lock(failuresMutex);
    if (failures.size() < 3 && line.find("Failed") != std::string_view::npos) failures.emplace_back(line);
  });
  Clients c = clientsFor(dir);
  std::shared_ptr<PodsView> view;
  std::thread viewThread;
  if (bound) {
    view = std::make_shared<PodsView>(c.core, PodsViewOptions{.keepBinds = true});
    viewThread = std::thread([view] { view->run(); });
    while (view->State().first != "synced") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto bus = NewEventBus();
  CordonCustody held;
  RecentMoves recent;
  PassSettings settings;
  settings.move.respawnTimeout = std::chrono::seconds(60);
  settings.moves = {.MaxMovesPerPass = moves, .MaxCordonedPercent = 100, .MoveRate = 1000,
                    .Wait = bound ? MoveWait::Bound : MoveWait::Running};
  settings.move.wait = settings.moves.Wait;
  settings.move.podsView = view.get();
  PassSettings connectOnly = settings;
  connectOnly.cpuOverloadThreshold = 1000;  // nothing overloaded: no move
  (void)balanceNodes(c.core, c.metrics, *bus, connectOnly, held, recent);
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  double cpu0 = cpu();
  auto t0 = Clock::now();
  PassReport report = balanceNodes(c.core, c.metrics, *bus, settings, held, recent);
  std::printf("planned=%zu moved=%zu failed=%lld cpu_s=%.3f wall_s=%.3f peak_rss_kib=%ld\n", report.MovesPlanned,
              report.Moves.size() + (report.Move ? 1 : 0), static_cast<long long>(report.Skipped.MoveFailed), cpu() - cpu0,
              seconds(Clock::now() - t0), procStatus("VmHWM:"));
  for (const auto& f : failures) std::fprintf(stderr, "%s", f.c_str());
  if (view) {
    view->stop();
    viewThread.join();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 3 && a[0] == "snapshot") return snapshot(a[1], std::stoi(a[2]));
  if (a.size() >= 3 && a[0] == "web") return web(a[1], static_cast<unsigned short>(std::stoi(a[2])), a.size() > 3 ? a[3] : "/nonexistent");
  if (a.size() >= 3 && (a[0] == "stream" || a[0] == "live")) return stream(std::stoi(a[1]), std::stoi(a[2]), a[0] == "live");
  if (a.size() >= 3 && a[0] == "idle") return idle(a[1], std::stoi(a[2]));
  if (a.size() >= 3 && a[0] == "crowd") return crowd(a[1], std::stoi(a[2]));
  if (a.size() >= 3 && a[0] == "pass") return pass(a[1], std::stoi(a[2]), a.size() > 3 && a[3] == "soft-taint");
  if (a.size() >= 3 && a[0] == "moves") return movesPass(a[1], std::stoi(a[2]), a.size() > 3 && a[3] == "bound");
  std::fprintf(stderr, "usage: bench_scale snapshot DIR RUNS | web DIR PORT [ROOT] | stream|live CLIENTS MOVES | idle DIR PASSES | crowd KIND N | pass DIR RUNS [soft-taint] | moves DIR N [bound]\n");
  return 2;
}
