// What a replica says about leadership: /api/leader, the status's "leadership" text, the gauge.
#include "page/leader_json.hpp"

#include <gtest/gtest.h>

#include "page/report_hub.hpp"
#include "metrics/service_metrics.hpp"
#include "web/router.hpp"

using namespace evenkeel;

TEST(LeaderView, DocumentAndText) {
  struct Case {
    std::optional<LeaderView> view;
    const char* json;
  } cases[] = {
      {std::nullopt, R"({"leaderElection":false,"leading":true,"identity":"","leader":"","status":"leader election off"})"},
      {LeaderView{.leading = true, .identity = "a", .leader = "a"},
       R"({"leaderElection":true,"leading":true,"identity":"a","leader":"a","status":"leading"})"},
      {LeaderView{.identity = "b", .leader = "a"},
       R"({"leaderElection":true,"leading":false,"identity":"b","leader":"a","status":"standby, leader is a"})"},
      {LeaderView{.identity = "b"}, R"({"leaderElection":true,"leading":false,"identity":"b","leader":"","status":"standby, no leader"})"},
      {LeaderView{.identity = "<b>", .leader = "a&b"},
       R"({"leaderElection":true,"leading":false,"identity":"\u003cb\u003e","leader":"a\u0026b","status":"standby, leader is a\u0026b"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(leaderJson(c.view), c.json);
}

TEST(LeaderView, ServedAtApiLeaderAndShownInTheStatusOnlyWithElection) {
  ReportHub hub(std::chrono::seconds(30));
  hub.SetLeadership(leaderJson(std::nullopt), "");
  EXPECT_EQ(hub.StatusJson().find("leadership"), std::string::npos);
  auto page = hub.Subscribe();
  Frame frame;
  ASSERT_EQ(page->take(frame), StreamQueue::Taken::Item);  // the status it starts with
  LeaderView standby{.identity = "b", .leader = "a"};
  hub.SetLeadership(leaderJson(standby), leadershipText(standby));
  EXPECT_NE(hub.StatusJson().find(R"("leadership":"standby, leader is a")"), std::string::npos) << hub.StatusJson();
  // A standby publishes no passes: the open page hears of the change from a frame of its own, once.
  ASSERT_EQ(page->take(frame), StreamQueue::Taken::Item);
  EXPECT_TRUE(frame->starts_with("event: status\n")) << *frame;
  EXPECT_NE(frame->find("standby, leader is a"), std::string::npos) << *frame;
  hub.SetLeadership(leaderJson(standby), leadershipText(standby));
  EXPECT_EQ(page->take(frame), StreamQueue::Taken::Empty);
  hub.Unsubscribe(page);
  auto routes = webRoutes();
  auto choice = chooseRoute(routes, "/api/leader");
  ASSERT_TRUE(choice.Chosen && choice.Chosen->Answer);
  WebContext ctx{.hub = std::shared_ptr<ReportHub>(&hub, [](ReportHub*) {})};
  boost::beast::http::fields fields;
  auto r = choice.Chosen->Answer(ctx, WebRequest{.Path = choice.Path, .Fields = fields});
  EXPECT_EQ(r.Body, leaderJson(standby) + "\n");
}

TEST(LeaderView, TheLeaderGaugeAppearsOnlyWithElection) {
  EXPECT_EQ(metrics::renderServiceMetrics().find("evenkeel_leader"), std::string::npos);
  metrics::recordLeading(false);
  EXPECT_NE(metrics::renderServiceMetrics().find("\nevenkeel_leader 0\n"), std::string::npos);
  metrics::recordLeading(true);
  EXPECT_NE(metrics::renderServiceMetrics().find("\nevenkeel_leader 1\n"), std::string::npos);
}
