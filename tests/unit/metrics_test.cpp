#include <gtest/gtest.h>

#include <thread>

#include "page/report_hub.hpp"
#include "metrics/process.hpp"
#include "metrics/registry.hpp"
#include "metrics/service_metrics.hpp"

using namespace evenkeel::metrics;

namespace {
std::string rendered(const auto& family) {
  std::string out;
  render(out, family);
  return out;
}
}  // namespace

TEST(Metrics, NumbersAndLabelValuesInTheTextFormat) {
  struct Case {
    double value;
    const char* text;
  } numbers[] = {{0, "0"}, {3, "3"}, {0.25, "0.25"}, {1e-05, "1e-05"}, {1.0 / 0.0, "+Inf"}, {-1.0 / 0.0, "-Inf"},
                 {0.0 / 0.0, "NaN"}, {12345678901.0, "12345678901"}};
  for (const auto& c : numbers) {
    std::string out;
    appendNumber(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  struct Label {
    const char* value;
    const char* text;
  } labels[] = {{"worker-1", R"("worker-1")"}, {R"(a"b)", R"("a\"b")"}, {R"(a\b)", R"("a\\b")"}, {"a\nb", R"("a\nb")"}, {"", R"("")"},
                 // Invalid UTF-8 byte by byte as U+FFFD; valid sequences as they are.
                 {"w\xff-1", "\"w\xEF\xBF\xBD-1\""}, {"n\xC3", "\"n\xEF\xBF\xBD\""}, {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                 {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, {"n\xC3\xA9\xE2\x82\xAC", "\"n\xC3\xA9\xE2\x82\xAC\""}};
  for (const auto& c : labels) {
    std::string out;
    appendLabelValue(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

TEST(Metrics, CountersAndGaugesRenderSortedByLabels) {
  CounterFamily moves{"x_moves_total", "Moves.\nSecond line \\ here.", {"outcome"}};
  EXPECT_EQ(rendered(moves), "# HELP x_moves_total Moves.\\nSecond line \\\\ here.\n# TYPE x_moves_total counter\n");
  add(series(moves, {"timed_out"}));
  add(series(moves, {"replaced"}), 2);
  add(series(moves, {"timed_out"}));
  EXPECT_EQ(rendered(moves),
            "# HELP x_moves_total Moves.\\nSecond line \\\\ here.\n# TYPE x_moves_total counter\n"
            "x_moves_total{outcome=\"replaced\"} 2\nx_moves_total{outcome=\"timed_out\"} 2\n");

  GaugeFamily open{"x_open", "Open."};
  EXPECT_EQ(rendered(open), "# HELP x_open Open.\n# TYPE x_open gauge\nx_open 0\n");
  add(series(open), 1);
  add(series(open), 1);
  add(series(open), -1);
  EXPECT_EQ(rendered(open), "# HELP x_open Open.\n# TYPE x_open gauge\nx_open 1\n");
}

TEST(Metrics, HistogramBucketsAreCumulativeAndCountMatchesInf) {
  HistogramFamily h{"x_seconds", "T.", {"verb"}, {0.1, 1}};
  for (double v : {0.05, 0.1, 0.5, 2.0}) observe(h, series(h, {"get"}), v);
  EXPECT_EQ(rendered(h),
            "# HELP x_seconds T.\n# TYPE x_seconds histogram\n"
            "x_seconds_bucket{verb=\"get\",le=\"0.1\"} 2\n"
            "x_seconds_bucket{verb=\"get\",le=\"1\"} 3\n"
            "x_seconds_bucket{verb=\"get\",le=\"+Inf\"} 4\n"
            "x_seconds_sum{verb=\"get\"} 2.65\n"
            "x_seconds_count{verb=\"get\"} 4\n");
  HistogramFamily unlabelled{"y_seconds", "T.", {}, {1}};
  EXPECT_EQ(rendered(unlabelled),
            "# HELP y_seconds T.\n# TYPE y_seconds histogram\n"
            "y_seconds_bucket{le=\"1\"} 0\ny_seconds_bucket{le=\"+Inf\"} 0\ny_seconds_sum 0\ny_seconds_count 0\n");
}

// Writers that race to create the same series end up with one; a scrape meanwhile sees whole values.
TEST(Metrics, ConcurrentWritersAndScrapes) {
  CounterFamily calls{"x_calls_total", "Calls.", {"verb", "code"}};
  constexpr int threads = 8, perThread = 2000;
  std::atomic<bool> done{false};
  std::thread scraper([&] {
    while (!done) (void)rendered(calls);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) add(series(calls, {"list", (i + t) % 2 ? "200" : "500"}));
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  scraper.join();
  EXPECT_EQ(rendered(calls),
            "# HELP x_calls_total Calls.\n# TYPE x_calls_total counter\n"
            "x_calls_total{verb=\"list\",code=\"200\"} 8000\nx_calls_total{verb=\"list\",code=\"500\"} 8000\n");
}

TEST(Metrics, ProcStatLines) {
  // pid (comm) state ppid ... utime=14 stime=15 ... starttime=22 vsize=23 rss=24
  std::string tail = " 1 2 3 4 5 6 7 8 9 10 250 150 0 0 20 0 1 0 5000 1048576 300 18446744073709551615 1 2";
  struct Case {
    std::string line;
    bool ok;
  } cases[] = {
      {"42 (evenkeel) S" + tail, true},
      {"42 (a) (b c) S" + tail, true},  // a command with blanks and a ')' of its own
      // A real-time task: negative priority and nice.
      {"42 (evenkeel) S 1 2 3 4 5 6 7 8 9 10 250 150 0 0 -100 -20 1 0 5000 1048576 300 1 2", true},
      {"42 (evenkeel) S 1 2 3 4 5 6 7 8 9 10 250.5 150 0 0 20 0 1 0 5000 1048576 300 1 2", false},
      {"42 (evenkeel) S 1 2 3", false},
      {"42 evenkeel S" + tail, false},
  };
  for (const auto& c : cases) {
    auto s = parseProcStat(c.line, 1000, 100, 4096);
    ASSERT_EQ(s.has_value(), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_DOUBLE_EQ(s->cpuSeconds, 4.0);
    EXPECT_DOUBLE_EQ(s->startTimeSeconds, 1050);
    EXPECT_DOUBLE_EQ(s->virtualBytes, 1048576);
    EXPECT_DOUBLE_EQ(s->residentBytes, 300.0 * 4096);
  }
}

TEST(Metrics, ServiceScrapeHasProcessMetricsAndTheNodesOfTheLastPass) {
  ServiceMetrics m;
  m.nodes.store(std::make_shared<const std::vector<NodeLoad>>(std::vector<NodeLoad>{
      {.Name = "worker-1", .CPURatio = 0.92, .MemoryRatio = 0.5, .Class = "overloaded"},
      {.Name = "worker-2", .CPURatio = -1, .MemoryRatio = 0.25, .Class = "neither", .Cordoned = true}}));
  std::string out = renderServiceMetrics(m);
  for (const char* want : {
           "evenkeel_build_info{version=\"1.1\"} 1\n",
           "evenkeel_moves_total{outcome=\"replaced\",effect=\"helped\"} 0\n",
           "evenkeel_moves_total{outcome=\"timed_out\",effect=\"unknown\"} 0\n",
           "evenkeel_node_cpu_utilization_ratio{node=\"worker-1\"} 0.92\n",
           "evenkeel_node_memory_utilization_ratio{node=\"worker-2\"} 0.25\n",
           "evenkeel_node_class{node=\"worker-1\",class=\"overloaded\"} 1\n",
           "evenkeel_node_class{node=\"worker-1\",class=\"underloaded\"} 0\n",
           "evenkeel_node_class{node=\"worker-1\",class=\"neither\"} 0\n",
           "evenkeel_node_class{node=\"worker-2\",class=\"overloaded\"} 0\n",
           "evenkeel_node_class{node=\"worker-2\",class=\"neither\"} 1\n",
           "evenkeel_nodes_cordoned 1\n",
           "evenkeel_last_pass_end_timestamp_seconds 0\n",
           "# TYPE process_cpu_seconds_total counter\n",
           "# TYPE process_resident_memory_bytes gauge\n",
           "# TYPE process_start_time_seconds gauge\n",
           "# TYPE process_open_fds gauge\n",
       }) {
    EXPECT_NE(out.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(out.find("evenkeel_node_cpu_utilization_ratio{node=\"worker-2\"}"), std::string::npos);  // not known
}

// The page's live stream counts its subscribers under its own label.
TEST(Metrics, LiveStreamSubscribers) {
  auto& live = series(serviceMetrics().streamSubscribers, {"live"});
  double before = live.value.load();
  evenkeel::ReportHub hub(std::chrono::seconds(1));
  auto a = hub.Subscribe(), b = hub.Subscribe();
  EXPECT_EQ(live.value.load() - before, 2);
  hub.Unsubscribe(a);
  hub.Unsubscribe(a);  // a second time changes nothing
  EXPECT_EQ(live.value.load() - before, 1);
  hub.Unsubscribe(b);
  EXPECT_EQ(live.value.load(), before);
}

// A live queue holds its first status and 15 more frames: a reader that takes nothing misses the
// rest, counted under the live label by the end of the pass, not when the reader looks again.
TEST(Metrics, AFullLiveQueueCountsTheFramesItMisses) {
  auto& dropped = series(serviceMetrics().eventsDropped, {"live"});
  const double before = dropped.value.load();
  evenkeel::ReportHub hub(std::chrono::seconds(1));
  auto q = hub.Subscribe();
  for (int i = 0; i < 20; ++i) hub.PassBegan(evenkeel::ZonedTime{});
  hub.Publish(evenkeel::PassReport{});  // a "pass" and a "status" frame more
  EXPECT_EQ(dropped.value.load() - before, 22 - (evenkeel::liveFrameRoom - 1));
  EXPECT_EQ(q->size(), evenkeel::liveFrameRoom);
  evenkeel::Frame f;
  ASSERT_EQ(q->take(f), evenkeel::StreamQueue::Taken::Item);
  EXPECT_TRUE(f->starts_with("event: status\ndata: {\"intervalMs\":1000,\"passes\":0,\"passRunningSince\":null,")) << *f;
  hub.Unsubscribe(q);
}
