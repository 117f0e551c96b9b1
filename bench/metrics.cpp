// What the metrics cost, at 5,000 nodes:
//   bench_metrics scrape NODES   /metrics rendered in process and fetched over HTTP from the web
//                                server, with NODES nodes from the last pass; median and p99, bytes
//   bench_metrics pass NODES     what a pass spends on metrics: the pass's report of NODES nodes
//                                turned into gauges, and one API request counted (per call)
// One key=value line each; bench/run.sh sets them beside the pass they are added to.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "balance/pass_metrics.hpp"
#include "loopback/connect.hpp"
#include "measure/percentile.hpp"
#include "metrics/service_metrics.hpp"
#include "web/web_ui.hpp"

using namespace evenkeel;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

PassReport reportOf(int nodes) {
  PassReport r{.Outcome = PassOutcome::NoMovablePod};
  for (int i = 1; i <= nodes; ++i) {
    r.Nodes.push_back(NodeLoad{.Name = fmt::format("node-{:05}", i),
                               .Usage = {.cpu = 1000 + i % 3000, .mem = 4096 + i % 8192},
                               .Capacity = {.cpu = 4000, .mem = 16384},
                               .HasMetrics = true,
                               .HasCapacity = true,
                               .Class = i % 10 == 0 ? NodeClass::Over : i % 3 == 0 ? NodeClass::Under : NodeClass::Neither});
  }
  return r;
}

// A scrape as Prometheus makes it: one request on a fresh connection, the whole answer read.
size_t fetch(unsigned short port) {
  int fd = connectTo(port);
  if (fd < 0) return 0;
  std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  size_t total = 0;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) total += static_cast<size_t>(n);
  ::close(fd);
  return total;
}

int scrape(int nodes) {
  recordPassMetrics(reportOf(nodes));
  // The API families as a busy service has them: every call the client makes, with some errors.
  for (auto verb : {"list", "get", "update", "delete", "create"})
    for (auto code : {0, 200, 404, 409, 429, 500, 503}) metrics::recordApiRequest(verb, "nodes", code, std::chrono::milliseconds(3));
  std::vector<double> render;
  size_t bytes = 0;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    bytes = metrics::renderServiceMetrics().size();
    render.push_back(ms(Clock::now() - t0));
  }
  auto server = openWebServer(NewEventBus(), Clientset{}, "/nonexistent", 0);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().Message.c_str());
    return 1;
  }
  std::thread serving([s = *server] { serveWeb(s); });
  unsigned short port = webPort(**server);
  std::vector<double> http;
  size_t answer = 0;
  for (int i = 0; i < 100; ++i) {
    auto t0 = Clock::now();
    answer = fetch(port);
    http.push_back(ms(Clock::now() - t0));
  }
  stopWeb(**server);
  serving.join();
  std::printf("nodes=%d bytes=%zu answer_bytes=%zu render_p50_ms=%.2f render_p99_ms=%.2f http_p50_ms=%.2f http_p99_ms=%.2f\n",
              nodes, bytes, answer, percentile(render, 0.5), percentile(render, 0.99), percentile(http, 0.5),
              percentile(http, 0.99));
  return 0;
}

int pass(int nodes) {
  PassReport report = reportOf(nodes);
  std::vector<double> perPass;
  for (int i = 0; i < 50; ++i) {
    auto t0 = Clock::now();
    recordPassMetrics(report);
    perPass.push_back(ms(Clock::now() - t0));
  }
  constexpr int calls = 200000;
  auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) metrics::recordApiRequest("list", "pods", 200, std::chrono::microseconds(i % 5000));
  double perCallNs = ms(Clock::now() - t0) * 1e6 / calls;
  std::printf("nodes=%d pass_metrics_p50_ms=%.3f pass_metrics_p99_ms=%.3f api_request_ns=%.0f\n", nodes,
              percentile(perPass, 0.5), percentile(perPass, 0.99), perCallNs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  int nodes = argc > 2 ? std::stoi(argv[2]) : 5000;
  if (mode == "scrape") return scrape(nodes);
  if (mode == "pass") return pass(nodes);
  std::fprintf(stderr, "usage: bench_metrics scrape|pass [NODES]\n");
  return 2;
}
