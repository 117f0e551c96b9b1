// The plain-text report: kubectl-aligned tables of the latest pass, its nodes and the last moves,
// and the query that asks for it.
#include <gtest/gtest.h>

#include "page/report_text.hpp"
#include "text/aligned_table.hpp"
#include "web/text_answers.hpp"

using namespace evenkeel;

TEST(AlignedTable, ColumnsAsWideAsTheirWidestCellThreeBlanksApartNoneAtTheEnd) {
  EXPECT_EQ(renderAligned({.Headers = {"NAME", "CPU", "X"}, .Rows = {{"worker-10", "5%", ""}, {"w\nq", "100%", "yes"}}}),
            "NAME        CPU    X\n"
            "worker-10   5%\n"
            "w?q         100%   yes\n");
  EXPECT_EQ(renderAligned({.Headers = {"NAME"}}), "");
}

TEST(ReportText, AsksForText) {
  struct Case {
    const char* query;
    bool text;
  } cases[] = {{"format=text", true}, {"a=1&format=text", true}, {"format=%74ext", true}, {"format=json", false},
               {"format", false},     {"", false},               {"formats=text", false},  {"format=text&format=json", true}};
  for (const auto& c : cases) EXPECT_EQ(asksForText(c.query), c.text) << c.query;
}

TEST(ReportText, PassNodesAndMoves) {
  PassReport r{.Sequence = 12,
               .Start = {.Instant = std::chrono::system_clock::time_point{} + std::chrono::seconds(1798189200)},
               .Duration = std::chrono::milliseconds(41),
               .Outcome = PassOutcome::Moved};
  r.Nodes = {
      {.Name = "worker-1", .Usage = {3700, 5120}, .Capacity = {4000, 16384}, .HasMetrics = true, .HasCapacity = true,
       .CPUPercent = 92, .MemPercent = 31, .Class = NodeClass::Over},
      {.Name = "worker-2", .Usage = {1200, 2048}, .Capacity = {4000, 16384}, .HasMetrics = true, .HasCapacity = true,
       .CPUPercent = 30, .MemPercent = 12, .Class = NodeClass::Under, .Cordoned = true},
      {.Name = "worker-3", .Capacity = {4000, 16384}, .HasCapacity = true},  // no metrics
  };
  const std::string moves =
      R"([{"event":{"time":"2026-12-25T09:00:00Z","namespace":"shop","pod":"web-1","fromNode":"worker-1","toNode":"worker-2"},)"
      R"("replacement":{"pod":"web-7","node":"worker-3"},"uncordoned":true,"effect":"helped"},)"
      R"({"event":{"time":"2026-12-25T09:01:00Z","namespace":"shop","pod":"web-2","fromNode":"worker-1","toNode":"worker-2"},)"
      R"("replacement":null,"uncordoned":false,"effect":"unknown"},)"
      R"({"event":{"time":"2026-12-25T09:02:00Z","namespace":"a","pod":"b","fromNode":"worker-1","toNode":"worker-2"},)"
      R"("replacement":null,"uncordoned":true,"effect":null}])";
  EXPECT_EQ(reportText(&r, moves),
            "PASS   STARTED                OUTCOME   DURATION   NODES   OVERLOADED   UNDERLOADED   CORDONED\n"
            "12     2026-12-25T09:00:00Z   moved     41ms       3       1            1             1\n"
            "\n"
            "NODE       CPU         MEMORY      CLASS         CORDON/TAINT\n"
            "worker-1   92%         31%         overloaded    <none>\n"
            "worker-2   30%         12%         underloaded   cordoned\n"
            "worker-3   <unknown>   <unknown>   neither       <none>\n"
            "\n"
            "TIME                   MOVE         FROM       TARGET     TO          EFFECT\n"
            "2026-12-25T09:00:00Z   shop/web-1   worker-1   worker-2   worker-3    helped\n"
            "2026-12-25T09:01:00Z   shop/web-2   worker-1   worker-2   <none>      unknown,LeftCordoned\n"
            "2026-12-25T09:02:00Z   a/b          worker-1   worker-2   <pending>   <pending>\n");
  // Only the last moves: the newest stay.
  std::string lastOne = reportText(&r, moves, 1);
  EXPECT_EQ(lastOne.find("shop/web-1"), std::string::npos);
  EXPECT_NE(lastOne.find("a/b"), std::string::npos);
}

TEST(ReportText, BeforeTheFirstPassAndAfterAFailedOne) {
  EXPECT_EQ(reportText(nullptr, "[]"), "No pass has ended yet.\n");
  PassReport failed{.Sequence = 3, .Duration = std::chrono::milliseconds(2500), .Outcome = PassOutcome::APIError,
                    .Error = "failed to list nodes:\nconnection refused"};
  EXPECT_EQ(reportText(&failed, "[]"),
            "PASS   STARTED                OUTCOME    DURATION   NODES   OVERLOADED   UNDERLOADED   CORDONED\n"
            "3      1970-01-01T00:00:00Z   apiError   2.5s       0       0            0             0\n"
            "ERROR\n"
            "failed to list nodes:?connection refused\n");
}
