#include "web_fixture.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;
using simcluster::SimNode;
using simcluster::SimPod;

TEST_F(Web, Routes) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;      // exact when not empty
    std::string location;  // for redirects
    std::string type;
  } cases[] = {
      {"GET", "/api/events", 200, "[]\n", "", "application/json"},
      {"POST", "/api/config", 200, "{\"animationDurationMs\":2000,\"clusterName\":\"\",\"version\":\"1.1\"}\n", "", "application/json"},
      {"GET", "/api/nodes", 200, "[\"worker-1\",\"worker-2\"]\n", "", "application/json"},
      {"DELETE", "/api/pods?x=1", 200, "{\"worker-1\":[\"a\",\"b\"]}\n", "", "application/json"},
      {"GET", "/", 200, "<!doctype html><title>page</title>", "", "text/html; charset=utf-8"},
      {"GET", "/assets/app.js", 200, "console.log(1)", "", "text/javascript; charset=utf-8"},
      {"GET", "/notes", 200, "plain words\n", "", "text/plain; charset=utf-8"},
      {"GET", "/notes/?v=1", 301, "", "/notes?v=1", ""},  // a file asked for as a directory
      {"GET", "/notes/x", 404, "404 page not found\n", "", ""},
      {"GET", "/api/events/", 404, "404 page not found\n", "", "text/plain; charset=utf-8"},
      {"GET", "/api/nodes/x", 404, "404 page not found\n", "", ""},
      {"GET", "/missing", 404, "404 page not found\n", "", ""},
      {"GET", "/assets", 301, "", "/assets/", ""},
      {"GET", "/assets/", 404, "404 page not found\n", "", ""},  // a folder without an index
      {"GET", "/docs/", 200, "docs", "", "text/html; charset=utf-8"},
      {"GET", "/docs", 301, "", "/docs/", ""},
      {"GET", "/odd/", 404, "404 page not found\n", "", ""},  // its index.html is a folder
      {"GET", "/assets?v=2", 301, "", "/assets/?v=2", ""},
      {"GET", "/index.html?a=b", 301, "", "./?a=b", ""},
      {"GET", "//api//events", 301, "", "/api/events", ""},
      {"GET", "/a/./b/../assets/app.js?q", 301, "", "/a/assets/app.js?q", ""},
      {"GET", "/../secret.txt", 301, "", "/secret.txt", ""},
      {"GET", "/%2e%2e/secret.txt", 301, "", "/secret.txt", ""},
      {"GET", "/assets/%2E%2E/%2e%2e/secret.txt", 301, "", "/secret.txt", ""},
      {"GET", "/..%2fsecret.txt", 301, "", "/secret.txt", ""},
      {"GET", "/secret.txt", 404, "404 page not found\n", "", ""},
      {"GET", "/%00", 400, "", "", ""},
      {"GET", "/%zz", 400, "", "", ""},
  };
  for (const auto& c : cases) {
    auto r = get(port, c.target, c.method);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
    if (!c.location.empty()) {
      EXPECT_EQ(r.header("Location"), c.location) << c.target;
    }
    if (!c.type.empty()) {
      EXPECT_EQ(r.header("Content-Type"), c.type) << c.target;
    }
    if (c.status == 404) {
      EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.target;
    }
  }
}

// Requests answered at once, without a body, whatever else the request asks for.
TEST_F(Web, HeadAndExpectAreAnsweredAtOnce) {
  struct Case {
    const char* name;
    std::string raw;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  } cases[] = {
      {"HEAD of a JSON view", "HEAD /api/config HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200,
       {{"Content-Length", "62"}, {"Content-Type", "application/json"}}, ""},
      // The stream's headers, never a frame, even when a move comes meanwhile.
      {"HEAD of the stream", "HEAD /api/stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200,
       {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}, ""},
      {"HEAD of the stream, HTTP/1.0", "HEAD /api/stream HTTP/1.0\r\n\r\n", 200, {{"Connection", "close"}}, ""},
      // The client waits for a 100 Continue that never comes: it gets the answer, and the end.
      {"Expect without its body", "POST /api/config HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n",
       200, {{"Connection", "close"}}, "{\"animationDurationMs\":2000,\"clusterName\":\"\",\"version\":\"1.1\"}\n"},
      {"Expect on the stream", "GET /api/stream HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n", 0, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread mover([&] {
      std::this_thread::sleep_for(100ms);
      bus->Emit(PodMoveEvent{.Namespace = "shop", .Pod = "web-1", .FromNode = "worker-1", .ToNode = "worker-2"});
    });
    int fd = connectTo(port);
    ::send(fd, c.raw.data(), c.raw.size(), MSG_NOSIGNAL);
    auto started = std::chrono::steady_clock::now();
    std::string all = readFor(fd, c.status == 0 ? 500ms : 2s);
    mover.join();
    ::close(fd);
    if (c.status == 0) {  // a stream: the move's frame, no waiting for the body
      EXPECT_NE(all.find("\"pod\":\"web-1\""), std::string::npos) << all;
      continue;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << "the connection was not closed";
    ASSERT_GT(all.size(), 12u);
    EXPECT_EQ(std::stoi(all.substr(9, 3)), c.status);
    size_t split = all.find("\r\n\r\n");
    std::string head = all.substr(0, split + 2);
    for (const auto& [k, v] : c.headers) EXPECT_NE(head.find("\r\n" + k + ": " + v + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(all.substr(split + 4), c.body);
  }
}

TEST_F(Web, HeadOfTheStreamKeepsTheConnection) {
  int fd = connectTo(port);
  std::string two = "HEAD /api/stream HTTP/1.1\r\nHost: x\r\n\r\nGET /api/events HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, two.data(), two.size(), MSG_NOSIGNAL);
  std::string got = readFor(fd, 500ms);
  ::close(fd);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n")) << got;
  EXPECT_NE(got.find("\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\n[]\n")) << got;
}

TEST_F(Web, ClusterNameIsReadAtEachRequestAndEscaped) {
  setenv("CLUSTER_NAME", "prod & <eu>", 1);
  EXPECT_EQ(get(port, "/api/config").body,
            "{\"animationDurationMs\":2000,\"clusterName\":\"prod \\u0026 \\u003ceu\\u003e\",\"version\":\"1.1\"}\n");
  setenv("CLUSTER_NAME", "other", 1);
  EXPECT_NE(get(port, "/api/config").body.find("\"other\""), std::string::npos);
}

TEST_F(Web, ListingFailuresAnswer500WithoutJsonType) {
  server->addFault({.pathPrefix = "/api/v1/nodes", .status = 403, .message = "forbidden"});
  server->addFault({.pathPrefix = "/api/v1/pods", .status = 500, .message = "boom"});
  auto nodes = get(port, "/api/nodes");
  EXPECT_EQ(nodes.status, 500);
  EXPECT_EQ(nodes.body, "failed to list nodes\n");
  EXPECT_EQ(nodes.header("Content-Type"), "text/plain; charset=utf-8");
  auto pods = get(port, "/api/pods");
  EXPECT_EQ(pods.status, 500);
  EXPECT_EQ(pods.body, "failed to list pods\n");
}

TEST_F(Web, KeepAliveServesRequestsInTurnAndBadRequestsCloseTheConnection) {
  int fd = connectTo(port);
  std::string two = "GET /api/events HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhelloGET /api/nodes HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, two.data(), two.size(), MSG_NOSIGNAL);
  std::string got = readFor(fd, 1s);
  EXPECT_NE(got.find("[]\n"), std::string::npos);
  EXPECT_NE(got.find("[\"worker-1\",\"worker-2\"]\n"), std::string::npos);
  ::close(fd);

  EXPECT_EQ(httpExchange(port, "NONSENSE\r\n\r\n").status, 400);
  EXPECT_EQ(httpExchange(port, "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n").status, 431);
  EXPECT_EQ(httpExchange(port, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n").status, 413);
  EXPECT_EQ(get(port, "/api/events").status, 200);  // still serving
}

TEST_F(Web, StreamSendsNothingUntilAMoveThenHeadersAndFrameTogether) {
  int a = connectTo(port), b = connectTo(port);
  std::string req = "GET /api/stream HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(a, req.data(), req.size(), MSG_NOSIGNAL);
  ::send(b, req.data(), req.size(), MSG_NOSIGNAL);
  EXPECT_EQ(readFor(a, 200ms), "");  // not even the status line
  for (int i = 0; i < 100 && bus->SubscriberCount() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(bus->SubscriberCount(), 2u);

  PodMoveEvent e{.Time = {std::chrono::system_clock::time_point(std::chrono::seconds(1710000000)), 0},
                 .Namespace = "shop", .Pod = "web-1", .FromNode = "worker-1", .ToNode = "worker-2",
                 .Reason = "node-utilization-imbalance"};
  bus->Emit(e);
  std::string first = readFor(a, 300ms);
  std::string frame = "data: {\"time\":\"2024-03-09T16:00:00Z\",\"namespace\":\"shop\",\"pod\":\"web-1\",\"fromNode\":\"worker-1\","
                      "\"toNode\":\"worker-2\",\"reason\":\"node-utilization-imbalance\"}\n\n";
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  EXPECT_NE(first.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_NE(first.find("Cache-Control: no-cache\r\n"), std::string::npos);
  EXPECT_NE(first.find(frame), std::string::npos) << first;
  EXPECT_NE(readFor(b, 300ms).find(frame), std::string::npos);

  // A third client that comes later sees only later moves.
  int c = connectTo(port);
  ::send(c, req.data(), req.size(), MSG_NOSIGNAL);
  for (int i = 0; i < 100 && bus->SubscriberCount() < 3; ++i) std::this_thread::sleep_for(10ms);
  e.Pod = "web-2";
  bus->Emit(e);
  std::string third = readFor(c, 300ms);
  EXPECT_EQ(third.find("web-1"), std::string::npos);
  EXPECT_NE(third.find("web-2"), std::string::npos);

  // Disconnects are seen while idle: the queues leave the bus.
  ::close(a);
  ::close(b);
  ::close(c);
  for (int i = 0; i < 200 && bus->SubscriberCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(bus->SubscriberCount(), 0u);
}

// A crowd asking for the nodes costs one listing: requests that come while it runs join it,
// and those that come right after it get its answer.
TEST_F(Web, RequestsThatComeDuringAListingOrJustAfterShareIt) {
  server->addFault({.pathPrefix = "/api/v1/nodes", .kind = simcluster::Fault::Kind::Delay, .delay = 1s});
  std::thread first([&] { EXPECT_EQ(get(port, "/api/nodes").body, "[\"worker-1\",\"worker-2\"]\n"); });
  std::this_thread::sleep_for(100ms);  // the first listing is under way
  std::vector<std::thread> later;
  std::atomic<int> same{0};
  for (int i = 0; i < 20; ++i) {
    later.emplace_back([&] { same += get(port, "/api/nodes").body == "[\"worker-1\",\"worker-2\"]\n"; });
  }
  first.join();
  for (auto& t : later) t.join();
  EXPECT_EQ(same, 20);
  size_t listings = 0;
  for (const auto& c : calls()) listings += c.starts_with("GET /api/v1/nodes");
  EXPECT_EQ(listings, 1u);  // each of the 20 came while it ran or within a second of its end
}

TEST_F(Web, AFileIsServedAsItIsNowNotAsItWasFirstRead) {
  EXPECT_EQ(get(port, "/notes").body, "plain words\n");
  EXPECT_EQ(get(port, "/notes").body, "plain words\n");  // from memory now
  std::ofstream(root / "notes") << "other words\n";    // the same size
  EXPECT_EQ(get(port, "/notes").body, "other words\n");
  std::ofstream(root / "notes") << "longer words than before\n";
  EXPECT_EQ(get(port, "/notes").body, "longer words than before\n");
  std::filesystem::remove(root / "notes");
  EXPECT_EQ(get(port, "/notes").status, 404);
}

// The probes through the server: /healthz follows the balancing loop's signs, /readyz the web side.
class WebProbes : public Web {
 protected:
  // A loop with a 1 s pause and a 1 s respawn timeout (a limit of 4 s) whose last sign was 10 s ago.
  WebServerOptions webOptions() const override { return {.liveness = liveness}; }
  std::shared_ptr<LoopLiveness> liveness =
      std::make_shared<LoopLiveness>(1s, 1s, LoopLiveness::Clock::now() - 10s);
};

TEST_F(WebProbes, HealthFollowsTheLoopAndReadinessTheWebSide) {
  auto stale = get(port, "/healthz");
  EXPECT_EQ(stale.status, 503);
  EXPECT_EQ(stale.body, "no balancing pass has ended for 10s since start-up, over the limit of 4s\n");
  EXPECT_EQ(stale.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(stale.header("Cache-Control"), "no-store");
  notePassEnded(*liveness);
  auto live = get(port, "/healthz");
  EXPECT_EQ(live.status, 200);
  EXPECT_TRUE(live.body.starts_with("ok: the last balancing pass ended ")) << live.body;
  EXPECT_EQ(get(port, "/healthz", "HEAD").status, 200);
  auto ready = get(port, "/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "ok\n");
  EXPECT_EQ(get(port, "/healthz/").status, 404);  // exact paths only, as every route
}

// Without a loop to follow, /healthz stands for the web server.
TEST_F(Web, HealthWithoutALoopIsTheWebServers) {
  auto r = get(port, "/healthz");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok: the web server answers\n");
}

// ?format=text gives the tables; any other query, or none, the JSON as it always was.
TEST_F(Web, ReportAsTextOnlyWhenAskedFor) {
  auto text = get(port, "/api/report?format=text");
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text.body, "No pass has ended yet.\n");
  PassReport r{.Outcome = PassOutcome::NoOverloaded};
  r.Nodes = {{.Name = "worker-1", .Usage = {100, 100}, .Capacity = {1000, 1000}, .HasMetrics = true, .HasCapacity = true,
              .CPUPercent = 10, .MemPercent = 10, .Class = NodeClass::Under}};
  hub->Publish(r);
  text = get(port, "/api/report?format=text");
  EXPECT_NE(text.body.find("\nNODE       CPU   MEMORY   CLASS         CORDON/TAINT\n"
                           "worker-1   10%   10%      underloaded   <none>\n"),
            std::string::npos)
      << text.body;
  const std::string json = get(port, "/api/report").body;
  EXPECT_EQ(json, hub->ReportJson()->Json + "\n");
  for (const char* other : {"/api/report?format=json", "/api/report?format=TEXT", "/api/report?x=1"}) {
    auto r2 = get(port, other);
    EXPECT_EQ(r2.body, json) << other;
    EXPECT_EQ(r2.header("Content-Type"), "application/json") << other;
  }
}
