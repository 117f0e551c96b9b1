// GET /metrics on the real web server, and what the API client, the bus and the web server
// count into it. The metrics are process-wide, so each check compares values before and after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "metrics/service_metrics.hpp"
#include "web_fixture.hpp"

using namespace std::chrono_literals;

namespace {

// The value of the sample line that starts with `series` (name and labels), or -1.
double sample(const std::string& scrape, const std::string& series) {
  size_t at = scrape.starts_with(series + " ") ? 0 : scrape.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  if (at > 0) ++at;
  return std::stod(scrape.substr(at + series.size() + 1));
}

}  // namespace

class Metrics : public Web {
 protected:
  std::string scrape() {
    Reply r = get(port, "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return r.body;
  }
};

TEST_F(Metrics, ApiCallsByVerbResourceAndCodeWithRetries) {
  const std::string ok = R"(evenkeel_api_requests_total{verb="list",resource="nodes",code="200"})";
  const std::string busy = R"(evenkeel_api_requests_total{verb="list",resource="nodes",code="503"})";
  const std::string retries = R"(evenkeel_api_retries_total{verb="list",resource="nodes"})";
  const std::string timed = R"(evenkeel_api_request_duration_seconds_count{verb="list",resource="nodes"})";
  std::string before = scrape();
  server->addFault({.method = "GET", .pathPrefix = "/api/v1/nodes", .exact = true, .status = 503,
                    .reason = "ServiceUnavailable", .retryAfter = 0});
  ASSERT_EQ(get(port, "/api/nodes").status, 200);
  server->addFault({.method = "GET", .pathPrefix = "/api/v1/nodes", .exact = true, .kind = simcluster::Fault::Kind::Drop, .times = -1});
  // Once the listing above is no longer reused (a second), the next request lists, and fails.
  int status = 0;
  for (int i = 0; i < 300 && status != 500; ++i) {
    status = get(port, "/api/nodes").status;
    if (status != 500) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(status, 500);
  server->clearFaults();
  std::string after = scrape();
  EXPECT_EQ(std::max(0.0, sample(after, ok)) - std::max(0.0, sample(before, ok)), 1);
  EXPECT_EQ(std::max(0.0, sample(after, busy)) - std::max(0.0, sample(before, busy)), 1);
  EXPECT_EQ(std::max(0.0, sample(after, retries)) - std::max(0.0, sample(before, retries)), 1);
  EXPECT_GE(sample(after, R"(evenkeel_api_requests_total{verb="list",resource="nodes",code="error"})"), 1);
  EXPECT_GE(std::max(0.0, sample(after, timed)) - std::max(0.0, sample(before, timed)), 3);
}

TEST_F(Metrics, ConnectionsSubscribersAndDroppedEvents) {
  int idle = connectTo(port);
  int stream = connectTo(port);
  std::string req = "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(stream, req.data(), req.size(), MSG_NOSIGNAL);
  for (int i = 0; i < 200 && bus->SubscriberCount() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(bus->SubscriberCount(), 1u);
  std::string s = scrape();
  EXPECT_GE(sample(s, "evenkeel_web_connections_open"), 3);  // the two above and the scrape's own
  EXPECT_GE(sample(s, "evenkeel_stream_subscribers{stream=\"moves\"}"), 1);

  ::close(idle);
  ::close(stream);
  for (int i = 0; i < 200 && bus->SubscriberCount() > 0; ++i) std::this_thread::sleep_for(10ms);

  // A subscriber that reads nothing fills its queue of 10; the next moves are dropped for it.
  auto slow = bus->Subscribe();
  double dropped = sample(scrape(), "evenkeel_stream_events_dropped_total{stream=\"moves\"}");
  for (int i = 0; i < 12; ++i) bus->Emit(evenkeel::PodMoveEvent{.Pod = "p" + std::to_string(i)});
  EXPECT_EQ(sample(scrape(), "evenkeel_stream_events_dropped_total{stream=\"moves\"}") - dropped, 2);
  bus->Unsubscribe(slow);
  double open = 0;
  for (int i = 0; i < 200; ++i) {
    open = sample(scrape(), "evenkeel_web_connections_open");
    if (open == 1) break;  // only the scrape itself
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(open, 1);
  EXPECT_EQ(sample(scrape(), "evenkeel_stream_subscribers{stream=\"moves\"}"), 0);
}

// Prometheus asks for gzip; a scrape without it gets the same text plain.
TEST_F(Metrics, GzippedWhenAsked) {
  Reply plain = get(port, "/metrics");
  Reply packed = httpExchange(port, "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(plain.header("Content-Encoding"), "");
  EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
  EXPECT_EQ(packed.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(packed.header("Content-Type"), plain.header("Content-Type"));
  std::string text = gunzip(packed.body);
  ASSERT_NE(text, "(not gzip)");
  EXPECT_LT(packed.body.size(), text.size());
  // The counters move between the two scrapes; the series are the same.
  auto names = [](const std::string& body) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = body.find("# TYPE ", at)) != std::string::npos; ++at) out.push_back(body.substr(at, body.find('\n', at) - at));
    return out;
  };
  EXPECT_EQ(names(text), names(plain.body));
  EXPECT_FALSE(names(text).empty());
}

TEST_F(Metrics, ExactPathOnly) {
  EXPECT_EQ(get(port, "/metrics/").status, 404);  // a file under the web root, which has none
  EXPECT_EQ(get(port, "/metrics?x=1").status, 200);
  Reply head = get(port, "/metrics", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

// A node name that is not UTF-8 (the API server passes any bytes on) must not spoil the scrape:
// Prometheus refuses a scrape with one invalid label value whole.
TEST_F(Metrics, ScrapeWithInvalidUtf8NamesPassesPromtool) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no promtool (make deps installs it)";
  evenkeel::metrics::publishNodeLoads({{.Name = "worker-\xff", .CPURatio = 0.5, .MemoryRatio = 0.25},
                                       {.Name = "n\xC3\xA9-\xC3", .CPURatio = 0.9, .Class = "overloaded"}});
  std::string body = scrape();
  evenkeel::metrics::publishNodeLoads({});
  EXPECT_NE(body.find("node=\"worker-\xEF\xBF\xBD\""), std::string::npos);
  EXPECT_NE(body.find("node=\"n\xC3\xA9-\xEF\xBF\xBD\""), std::string::npos);
  auto file = dir / "scrape.txt";
  std::ofstream(file) << body;
  auto lint = dir / "lint.txt";
  int rc = std::system(("promtool check metrics < " + file.string() + " > " + lint.string() + " 2>&1").c_str());
  std::ifstream in(lint);
  std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << said;
}
