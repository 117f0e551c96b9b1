// A pass with several moves on the page: the status lists the moves under way beside how many
// were planned, the pass's moves each reach the record of moves and a live frame; a pass with one
// move shows neither key.
#include <gtest/gtest.h>

#include "page/report_hub.hpp"

using namespace evenkeel;

namespace {

MoveStart start(const std::string& pod, const std::string& from) {
  return MoveStart{.At = localNow(), .Namespace = "shop", .Pod = pod, .FromNode = from, .ToNode = "cold", .OwnerUID = "rs-" + pod};
}

MoveRecord record(const MoveStart& m) {
  MoveRecord r;
  r.Event = PodMoveEvent{.Time = m.At, .Namespace = m.Namespace, .Pod = m.Pod, .FromNode = m.FromNode, .ToNode = m.ToNode,
                         .Reason = "node-utilization-imbalance"};
  r.CordonedAt = m.At;
  return r;
}

}  // namespace

TEST(MovesUnderWay, TheStatusListsThemAndThePassRecordsEach) {
  ReportHub hub(std::chrono::seconds(30));
  hub.PassBegan(localNow());
  hub.MoveBegan(start("solo", "hot-0"));  // a single move: no list
  EXPECT_EQ(hub.StatusJson().find("movesPlanned"), std::string::npos);
  hub.Publish(PassReport{.Outcome = PassOutcome::Moved, .Move = record(start("solo", "hot-0"))});

  hub.PassBegan(localNow());
  hub.MovesPlanned(3);
  auto a = start("a", "hot-1"), b = start("b", "hot-2");
  hub.MoveBegan(a);
  hub.MoveBegan(b);
  std::string status = hub.StatusJson();
  EXPECT_NE(status.find(R"("movesPlanned":3,"movesUnderWay":[{)"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("pod":"a")"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("pod":"b")"), std::string::npos) << status;
  hub.MoveEnded("shop", "a");
  status = hub.StatusJson();
  EXPECT_EQ(status.find(R"("pod":"a")"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("pod":"b")"), std::string::npos) << status;

  auto page = hub.Subscribe();
  Frame frame;
  ASSERT_EQ(page->take(frame), StreamQueue::Taken::Item);  // the status it starts with
  hub.Publish(PassReport{.Outcome = PassOutcome::Moved, .Moves = {record(a), record(b)}, .MovesPlanned = 3});
  int moveFrames = 0;
  while (page->take(frame) == StreamQueue::Taken::Item) moveFrames += frame->starts_with("event: move\n");
  EXPECT_EQ(moveFrames, 2);
  hub.Unsubscribe(page);
  const std::string moves = hub.MovesJson()->Json;
  for (const char* pod : {"\"solo\"", "\"a\"", "\"b\""}) EXPECT_NE(moves.find(pod), std::string::npos) << pod << " " << moves;
  EXPECT_EQ(hub.StatusJson().find("movesUnderWay"), std::string::npos);  // the pass is over
  const std::string report = hub.ReportJson()->Json;
  EXPECT_NE(report.find(R"("move":null,"movesPlanned":3,"moves":[{)"), std::string::npos) << report;
}
