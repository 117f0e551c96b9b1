#include "web/web_ui.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "log.hpp"
#include "web/connection.hpp"
#include "web/connection_list.hpp"
#include "web/event_loop.hpp"

namespace evenkeel {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The cores this process may run on (taskset, cpusets), not all the machine's.
unsigned usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

}  // namespace


// Members are declared in the order they may be torn down in reverse: connections (frames
// held by the loops and by calls queued for workers) refer to the routes and the context.
class WebServer {
 public:
  WebServer(std::shared_ptr<EventBus> bus, Clientset cs, std::string root, std::shared_ptr<ReportHub> hub,
            const WebServerOptions& o)
      : context{std::move(bus), std::move(cs), std::move(root), std::move(hub), o.pods, o.liveness, o.plan},
        lists(makeLists(o)),
        loops(makeLoops(lists.size())),
        routes(webRoutes()),
        workers(std::max(1u, o.workers)),
        acceptor(*loops.front()) {
    initLoopPolling(polling, loops.size());
    for (size_t i = 0; i < loops.size(); ++i) {
      sweeps.push_back(std::make_unique<asio::steady_timer>(*loops[i]));
      lists[i]->Tick = sweeps.back().get();
    }
  }
  WebContext context;
  std::vector<std::unique_ptr<ConnectionList>> lists;  // one per loop; outlives the connections
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<std::unique_ptr<asio::steady_timer>> sweeps;  // each list's, on its loop
  std::vector<Route> routes;
  WorkerPool workers;
  tcp::acceptor acceptor;
  ConnectionPlace place{context, routes, workers};
  std::atomic<bool> stopped{false};
  LoopPolling polling;

 private:
  static std::vector<std::unique_ptr<ConnectionList>> makeLists(const WebServerOptions& o) {
    unsigned n = o.loops == 0 ? std::max(2u, usableCores()) : o.loops;
    std::vector<std::unique_ptr<ConnectionList>> v;
    for (unsigned i = 0; i < n; ++i) v.push_back(std::make_unique<ConnectionList>(ConnectionList{.Limits = {o.idleTimeout, o.headerTimeout}}));
    return v;
  }
  static std::vector<std::unique_ptr<asio::io_context>> makeLoops(size_t n) {
    std::vector<std::unique_ptr<asio::io_context>> v;
    for (size_t i = 0; i < n; ++i) v.push_back(std::make_unique<asio::io_context>());
    return v;
  }
};

namespace {

bool isOutOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

// Connections taken at once when the acceptor wakes. The acceptor shares its loop with the
// connections that loop serves, so one accept per turn of that loop would leave a crowd that
// connects at once waiting in the kernel's queue for seconds, their requests already sent.
constexpr size_t acceptBurst = 64;

// Gives an accepted connection to loop `i` to serve.
void handOver(WebServer& s, size_t i, tcp::socket sock) {
  boost::system::error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  sock.set_option(asio::socket_base::send_buffer_size(answerSendBufferBytes), ignored);
  asio::co_spawn(*s.loops[i], serveConnection(s.place, *s.lists[i], std::move(sock)), asio::detached);
}

// Out of descriptors, each loop closes its longest idle connections, as many in all as one
// burst of accepts takes; each loop's oldest stand for the oldest of all, as connections are
// handed out in turn. Runs on the loops' own threads soon after.
void shedIdleConnections(WebServer& s) {
  size_t each = (acceptBurst + s.loops.size() - 1) / s.loops.size();
  for (size_t i = 0; i < s.loops.size(); ++i) asio::post(*s.loops[i], [&list = *s.lists[i], each] { shedIdle(list, each); });
}

// Accepts for ever, handing connections to the loops in turn. Out of descriptors (or kernel
// memory), it has the loops shed idle connections, waits 5 ms, doubling to 1 s while it lasts,
// and goes on serving the connections it has. One log line per episode: the episode ends only
// once accepts have gone through for a second without a failure (descriptors freed one at a
// time let single accepts through, which belong to it).
asio::awaitable<void> acceptLoop(WebServer& s) {
  auto token = asio::as_tuple(asio::use_awaitable);
  asio::steady_timer pause(s.acceptor.get_executor());
  std::chrono::milliseconds backoff{0};
  std::optional<std::chrono::steady_clock::time_point> lastFailure;
  std::optional<std::chrono::steady_clock::time_point> okSince;  // the first accept after the last failure
  size_t next = 0;
  for (;;) {
    auto [ec, sock] = co_await s.acceptor.async_accept(*s.loops[next], token);
    // Then whatever else is waiting, without waiting (the acceptor is non-blocking).
    for (size_t taken = 0; !ec; ++taken) {
      handOver(s, next, std::move(sock));
      backoff = {};
      if (lastFailure && !okSince) okSince = std::chrono::steady_clock::now();
      next = (next + 1) % s.loops.size();
      if (taken + 1 == acceptBurst) break;
      sock = s.acceptor.accept(*s.loops[next], ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
      if (!ec && !sock.is_open()) break;  // nothing more waiting
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (!ec) continue;
    if (!isOutOfResources(ec)) continue;  // a connection that died in the backlog
    shedIdleConnections(s);
    backoff = backoff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backoff * 2, std::chrono::milliseconds(1000));
    auto now = std::chrono::steady_clock::now();
    if (!lastFailure || (okSince && now - *okSince > std::chrono::seconds(1)))
      logf("http: Accept error: {}; retrying in {}", ec.message(), formatDuration(backoff));
    lastFailure = now;
    okSince.reset();
    pause.expires_after(backoff);
    co_await pause.async_wait(token);
  }
}

}  // namespace

Result<std::shared_ptr<WebServer>> openWebServer(std::shared_ptr<EventBus> bus, Clientset clientset, std::string root,
                                                 unsigned short port, std::shared_ptr<ReportHub> hub,
                                                 WebServerOptions options) {
  if (!hub) hub = std::make_shared<ReportHub>(std::chrono::seconds(30));
  auto server = std::make_shared<WebServer>(std::move(bus), std::move(clientset), std::move(root), std::move(hub), options);
  boost::system::error_code ec;
  tcp::endpoint ep{asio::ip::address_v6::any(), port};
  if (!options.listen.empty()) {
    // One address only: the demo's --listen.
    auto address = asio::ip::make_address(options.listen, ec);
    if (ec) return fail("listen tcp " + options.listen + ": not an IP address");
    ep = tcp::endpoint{address, port};
    server->acceptor.open(ep.protocol(), ec);
  } else {
    // Dual-stack on all interfaces; plain IPv4 where the host has no IPv6.
    server->acceptor.open(ep.protocol(), ec);
    if (!ec) server->acceptor.set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      ec = {};
      server->acceptor = tcp::acceptor(*server->loops.front());
      ep = tcp::endpoint{asio::ip::address_v4::any(), port};
      server->acceptor.open(ep.protocol(), ec);
    }
  }
  if (!ec) server->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) server->acceptor.bind(ep, ec);
  if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) server->acceptor.non_blocking(true, ec);
  if (ec) return fail("listen tcp " + options.listen + ":" + std::to_string(port) + ": " + ec.message());
  return server;
}

unsigned short webPort(const WebServer& server) {
  boost::system::error_code ec;
  return server.acceptor.local_endpoint(ec).port();
}

void serveWeb(const std::shared_ptr<WebServer>& server) {
  asio::co_spawn(*server->loops.front(), acceptLoop(*server), asio::detached);
  std::vector<std::thread> threads;
  for (size_t i = 1; i < server->loops.size(); ++i) {
    threads.emplace_back([&s = *server, loop = server->loops[i].get()] { runEventLoop(*loop, s.polling); });
  }
  if (!server->stopped) runEventLoop(*server->loops.front(), server->polling);
  for (auto& t : threads) t.join();
  server->workers.join();
}

void stopWeb(WebServer& server) {
  server.stopped = true;
  for (auto& loop : server.loops) loop->stop();
  server.workers.stop();
}

void raiseOpenFileLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

Result<void> startWebUI(std::shared_ptr<EventBus> bus, Clientset clientset, std::string root, unsigned short port,
                        std::shared_ptr<ReportHub> hub, WebServerOptions options) {
  raiseOpenFileLimit();
  logf("WebUI listening on :{}", port);
  auto server = openWebServer(std::move(bus), std::move(clientset), std::move(root), port, std::move(hub), std::move(options));
  if (!server) return std::unexpected(server.error());
  serveWeb(*server);
  return {};
}

}  // namespace evenkeel
