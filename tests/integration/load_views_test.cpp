// The load views over HTTP: empty before the first pass, a published report in each view, one
// node's detail with its pods from the cluster, gzip when asked, and the named-event stream.
#include "web/gzip.hpp"
#include "web_fixture.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

namespace {

ZonedTime at(int64_t secs) { return {std::chrono::system_clock::time_point(std::chrono::seconds(secs)), 0}; }

PassReport movedReport() {
  PassReport r{.Start = at(1710000000), .Duration = 1500ms, .Thresholds = {80, 50, 80, 50}, .Outcome = PassOutcome::Moved};
  r.Nodes = {NodeLoad{.Name = "worker-1", .Usage = {900, 2048}, .Capacity = {1000, 16384}, .HasMetrics = true,
                      .HasCapacity = true, .CPUPercent = 90, .MemPercent = 12, .Class = NodeClass::Over},
             NodeLoad{.Name = "worker-2", .Usage = {100, 0}, .Capacity = {1000, 0}, .HasMetrics = true, .HasCapacity = true,
                      .CPUPercent = 10, .Class = NodeClass::Under, .Cordoned = true}};
  r.Move = MoveRecord{.Event = {at(1710000001), "shop", "web-1", "worker-1", "worker-2", "node-utilization-imbalance"},
                      .WaitPod = "web-2",
                      .WaitNode = "worker-3",
                      .Outcome = WaitOutcome::Replaced,
                      .Uncordoned = true,
                      .CordonedAt = at(1710000000),
                      .CordonedFor = 1200ms};
  return r;
}

}  // namespace

TEST_F(Web, LoadViewsBeforeAndAfterAPass) {
  EXPECT_EQ(get(port, "/api/report").body, "null\n");
  EXPECT_EQ(get(port, "/api/moves").body, "[]\n");
  EXPECT_EQ(get(port, "/api/trend").body, "{\"passes\":[]}\n");
  EXPECT_NE(get(port, "/api/status").body.find("\"passes\":0,\"passRunningSince\":null,\"moving\":null"), std::string::npos);
  EXPECT_EQ(get(port, "/api/nodes/worker-1").body, "404 page not found\n");  // no pass has seen it yet

  hub->Publish(movedReport());
  Reply report = get(port, "/api/report");
  EXPECT_EQ(report.header("Content-Type"), "application/json");
  EXPECT_NE(report.body.find("{\"sequence\":1,\"start\":\"2024-03-09T16:00:00Z\",\"durationMs\":1500,\"outcome\":\"moved\""),
            std::string::npos) << report.body;
  EXPECT_NE(report.body.find("{\"name\":\"worker-2\",\"cpu\":{\"used\":100,\"capacity\":1000,\"percent\":10},"
                             "\"memory\":{\"used\":0,\"capacity\":0,\"percent\":null},\"class\":\"under\",\"cordoned\":true,"
                             "\"hasMetrics\":true,\"inNodeList\":true}"),
            std::string::npos) << report.body;
  std::string move =
      "{\"event\":{\"time\":\"2024-03-09T16:00:01Z\",\"namespace\":\"shop\",\"pod\":\"web-1\",\"fromNode\":\"worker-1\","
      "\"toNode\":\"worker-2\",\"reason\":\"node-utilization-imbalance\"},\"outcome\":\"replaced\","
      "\"replacement\":null,\"replacementNote\":\"replacement not seen yet\",\"uncordoned\":true,"
      "\"cordonedAt\":\"2024-03-09T16:00:00Z\",\"cordonedMs\":1200,\"waitEndedOn\":{\"pod\":\"web-2\",\"node\":\"worker-3\"},"
      "\"source\":{\"node\":\"worker-1\",\"cpuBefore\":90,\"cpuAfter\":null},\"landing\":null,\"spreadBefore\":80,"
      "\"spreadAfter\":null,\"effect\":null}";
  EXPECT_EQ(get(port, "/api/moves").body, "[" + move + "]\n");
  EXPECT_EQ(get(port, "/api/trend").body,
            "{\"passes\":[{\"sequence\":1,\"time\":\"2024-03-09T16:00:00Z\",\"outcome\":\"moved\",\"nodes\":2,"
            "\"overloaded\":1,\"underloaded\":1,\"spread\":80,\"stddev\":40.00,\"moved\":true}]}\n");
  // The status tells when the next pass is due: the end of this one plus the pause.
  EXPECT_NE(get(port, "/api/status").body.find("\"nextPassDue\":\"2024-03-09T16:00:31.5Z\""), std::string::npos);

  Reply node = get(port, "/api/nodes/worker-1");
  EXPECT_EQ(node.status, 200);
  EXPECT_NE(node.body.find("\"cpuHistory\":[{\"time\":\"2024-03-09T16:00:00Z\",\"cpuPercent\":90}]"), std::string::npos)
      << node.body;
  EXPECT_NE(node.body.find("\"pods\":[{\"namespace\":\"a\",\"name\":\"a\",\"phase\":\"Running\"},"
                           "{\"namespace\":\"b\",\"name\":\"b\",\"phase\":\"Running\"}]"),
            std::string::npos) << node.body;
  server->addFault({.pathPrefix = "/api/v1/pods"});
  EXPECT_NE(get(port, "/api/nodes/worker-1").body.find("\"pods\":null,\"podsError\":\"failed to list pods\""), std::string::npos);
  EXPECT_EQ(get(port, "/api/nodes/nowhere").body, "404 page not found\n");
}

TEST_F(Web, LoadViewsAreGzippedWhenAsked) {
  hub->Publish(movedReport());
  for (const char* path : {"/api/report", "/api/moves", "/api/trend"}) {
    SCOPED_TRACE(path);
    Reply plain = get(port, path);
    Reply packed = httpExchange(port, std::string("GET ") + path +
                                          " HTTP/1.1\r\nHost: x\r\nAccept-Encoding: br, gzip;q=0.8\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(plain.header("Content-Encoding"), "");
    EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
    EXPECT_EQ(packed.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(gunzip(packed.body), plain.body);
  }
  // The original routes stay as they were.
  Reply events = httpExchange(port, "GET /api/events HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(events.body, "[]\n");
}

TEST_F(Web, LiveStreamAnswersAtOnceThenNamesEachFrame) {
  int fd = connectTo(port);
  std::string req = "GET /api/live HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string first = readFor(fd, 300ms);
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n")) << first;
  EXPECT_NE(first.find("retry: 2000\n\n"), std::string::npos);
  EXPECT_NE(first.find("event: status\ndata: {\"intervalMs\":30000,\"passes\":0,"), std::string::npos) << first;
  ASSERT_EQ(hub->SubscriberCount(), 1u);

  hub->MoveBegan({at(1710000000), "shop", "web-1", "worker-1", "worker-2"});
  std::string moving = readFor(fd, 300ms);
  EXPECT_NE(moving.find("\"moving\":{\"since\":\"2024-03-09T16:00:00Z\",\"namespace\":\"shop\",\"pod\":\"web-1\""),
            std::string::npos) << moving;
  hub->Publish(movedReport());
  std::string after = readFor(fd, 300ms);
  size_t m = after.find("event: move\ndata: {\"event\":"), p = after.find("event: pass\ndata: {\"report\":{\"sequence\":1,"),
         s = after.find("event: status\ndata: ");
  ASSERT_NE(m, std::string::npos) << after;
  ASSERT_NE(p, std::string::npos) << after;
  ASSERT_NE(s, std::string::npos) << after;
  EXPECT_LT(m, p);
  EXPECT_LT(p, s);
  EXPECT_EQ(after.find("\"nodes\":["), std::string::npos);  // the stream carries no node list

  // The next pass judges the move (nothing follows it here: no replacement is ever seen), and
  // the judged record goes out as a frame of its own, before that pass's.
  hub->PassBegan(at(1710000030));
  PassReport next = movedReport();
  next.Move.reset();
  next.Outcome = PassOutcome::NoMovablePod;
  hub->Publish(next);
  std::string judged = readFor(fd, 300ms);
  size_t e = judged.find("event: moveEffect\ndata: {\"event\":{\"time\":\"2024-03-09T16:00:01Z\""),
         p2 = judged.find("event: pass\ndata: ");
  ASSERT_NE(e, std::string::npos) << judged;
  EXPECT_LT(e, p2);
  EXPECT_NE(judged.find("\"replacementNote\":\"replacement not seen yet\""), std::string::npos) << judged;
  EXPECT_NE(judged.find("\"source\":{\"node\":\"worker-1\",\"cpuBefore\":90,\"cpuAfter\":90},\"landing\":null,"
                        "\"spreadBefore\":80,\"spreadAfter\":80,\"effect\":\"unknown\"}"),
            std::string::npos) << judged;
  EXPECT_NE(get(port, "/api/moves").body.find("\"effect\":\"unknown\""), std::string::npos);

  ::close(fd);
  for (int i = 0; i < 200 && hub->SubscriberCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(hub->SubscriberCount(), 0u);
}

TEST_F(Web, PodCountsAndNamesComeFromTheSharedViewWithoutCallingTheCluster) {
  using T = PodWatchEvent::Type;
  pods->Apply({.type = T::Added, .pod = {.Namespace = "a", .Name = "x", .NodeName = "worker-1", .Phase = "Running"}});
  pods->Apply({.type = T::Added, .pod = {.Namespace = "b", .Name = "y", .NodeName = "worker-2", .Phase = "Pending"}});
  pods->Apply({.type = T::Modified, .pod = {.Namespace = "b", .Name = "y", .NodeName = "worker-1", .Phase = "Running"}});
  pods->Apply({.type = T::Added, .pod = {.Namespace = "c", .Name = "z", .Phase = "Pending"}});  // not bound
  server->clearRequests();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(get(port, "/api/pod-counts").body, "{\"state\":\"synced\",\"counts\":{\"worker-1\":2}}\n");
    EXPECT_EQ(get(port, "/api/pod-names").body, "{\"state\":\"synced\",\"nodes\":{\"worker-1\":[\"x\",\"y\"]}}\n");
  }
  EXPECT_TRUE(calls().empty());
  pods->Apply({.type = T::Deleted, .pod = {.Namespace = "a", .Name = "x", .NodeName = "worker-1"}});
  EXPECT_EQ(get(port, "/api/pod-counts").body, "{\"state\":\"synced\",\"counts\":{\"worker-1\":1}}\n");
}
