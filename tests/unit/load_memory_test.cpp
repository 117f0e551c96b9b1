#include "balance/load_memory.hpp"

#include <gtest/gtest.h>

#include "page/report_json.hpp"

#include <string>
#include <vector>

using namespace evenkeel;
using namespace std::chrono_literals;

namespace {

Smoothing smoothing(std::string_view text, int overloadPasses = 1, int normalPasses = 1) {
  Smoothing s = *parseUsageSmoothing(text);
  s.OverloadPasses = overloadPasses;
  s.NormalPasses = normalPasses;
  return s;
}

// One node of 1,000 millicores and 1,000 MiB per reading, named as given.
NodeTable tableOf(const std::vector<std::pair<std::string, int64_t>>& cpuMilli) {
  CpuAndMemoryByNode usage;
  std::vector<NodeAmounts> list;
  for (const auto& [name, cpu] : cpuMilli) {
    usage[name] = {cpu, 500};
    list.push_back(NodeAmounts{.Name = name, .CPUMilli = 1000, .MemoryBytes = 1000ll << 20});
  }
  return NodeTable(usage, list);
}

char letter(NodeClass c) { return c == NodeClass::Over ? 'O' : c == NodeClass::Under ? 'U' : '-'; }

}  // namespace

TEST(SmoothReading, SequencesOfReadingsGiveTheFiguresInForce) {
  struct Case {
    const char* how;
    std::vector<int64_t> readings;
    std::vector<int64_t> want;
  } cases[] = {
      {"none", {100, 900, 100}, {100, 900, 100}},
      {"ewma:0.5", {100, 900, 100, 100}, {100, 500, 300, 200}},  // the first reading starts it
      {"ewma:0.7", {650, 950, 950, 950}, {650, 740, 803, 847}},
      {"max:3", {100, 900, 200, 300, 400}, {100, 900, 900, 900, 400}},
      {"mean:2", {100, 900, 200, 301}, {100, 500, 550, 251}},  // rounded to the nearest
      {"max:1", {5, 3}, {5, 3}},
      {"ewma:0.5", {INT64_MAX, INT64_MAX}, {INT64_MAX, INT64_MAX}},  // no overflow at the ends
  };
  for (const auto& c : cases) {
    SmoothState s;
    const Smoothing how = smoothing(c.how);
    std::vector<int64_t> got;
    for (int64_t r : c.readings) {
      CpuAndMemory out = smoothReading(s, {r, r < INT64_MAX / 2 ? 2 * r : r}, how);
      if (r < INT64_MAX / 2) {
        EXPECT_EQ(out.mem, c.how == std::string("mean:2") && r == 301 ? 501 : 2 * out.cpu) << c.how;  // memory alike
      }
      got.push_back(out.cpu);
    }
    EXPECT_EQ(got, c.want) << c.how;
  }
}

TEST(SettleClass, SequencesOfClassesInGiveTheClassesInForce) {
  struct Case {
    int enter, leave;
    const char* readings;  // O over, U under, - neither
    const char* want;
  } cases[] = {
      {1, 1, "OO-UO-U", "OO-UO-U"},  // 1 and 1: every reading as it is
      {3, 1, "OO-OOO-", "-----O-"},  // a one- or two-pass spike moves nothing; the third in a row does
      {3, 1, "UUUU-UU", "--UU---"},  // underloaded alike: not a target after one cold pass
      {2, 3, "OOO-O--O", "-OOOOOOO"},  // held until three passes in a row are not over
      {2, 3, "OO---OO", "-OOO--O"},
      {1, 2, "OUUU", "OOUU"},  // leaving over, the reading counts toward under at once
      {2, 2, "OOUUUU", "-OO-UU"},
      {3, 1, "OUOUOU", "------"},  // flapping never settles
  };
  for (const auto& c : cases) {
    Hysteresis h;
    std::string got;
    for (const char* r = c.readings; *r; ++r) {
      NodeClass in = *r == 'O' ? NodeClass::Over : *r == 'U' ? NodeClass::Under : NodeClass::Neither;
      got += letter(settleClass(h, in, c.enter, c.leave));
    }
    EXPECT_EQ(got, c.want) << c.enter << "/" << c.leave << " " << c.readings;
  }
}

TEST(LoadMemory, ClassifiesOnSmoothedFiguresAndKeepsTheReadingBeside) {
  LoadMemory memory(smoothing("ewma:0.7"));
  {
    NodeTable t = tableOf({{"a", 600}, {"b", 300}});
    Classification c = memory.classify(t, 80, 50);
    EXPECT_TRUE(c.overloaded.empty());
    EXPECT_EQ(c.underloaded, std::vector<std::string>{"b"});
    ASSERT_TRUE(t.find("a")->raw());
    EXPECT_EQ(t.find("a")->raw()->CPUPercent, 60);
  }
  // One spike to 95 %: smoothed 70 %, on neither side.
  NodeTable t = tableOf({{"a", 950}, {"b", 300}});
  Classification c = memory.classify(t, 80, 50);
  const NodeLoad* a = t.find("a");
  EXPECT_TRUE(c.overloaded.empty());
  EXPECT_EQ(a->Usage.cpu, 705);
  EXPECT_EQ(a->CPUPercent, 70);
  EXPECT_EQ(a->raw()->CPUPercent, 95);
  EXPECT_EQ(a->raw()->Usage.cpu, 950);
  EXPECT_EQ(a->Class, NodeClass::Neither);
  EXPECT_FALSE(a->onItsWay());  // no hysteresis asked for

  // A move off "a": its next reading starts the smoothing again, the 95 % before it forgotten.
  memory.noteMove({.At = std::chrono::steady_clock::now(), .FromNode = "a", .ToNode = "b", .OwnerUID = "rs"});
  NodeTable after = tableOf({{"a", 500}, {"b", 400}});
  memory.classify(after, 80, 50);
  EXPECT_EQ(after.find("a")->CPUPercent, 50);
  EXPECT_EQ(after.find("b")->CPUPercent, 40);
}

TEST(LoadMemory, ANodeOnItsWayIsNamedAndANodeThatWasGoneStartsAgain) {
  LoadMemory memory(smoothing("none", 3, 1));
  auto pass = [&](std::vector<std::pair<std::string, int64_t>> nodes, const std::string& name) {
    NodeTable t = tableOf(nodes);
    Classification c = memory.classify(t, 80, 50);
    const NodeLoad* n = t.find(name);
    return std::make_pair(c, n->onItsWay() ? std::optional<Settling>(*n->onItsWay()) : std::nullopt);
  };
  auto [c1, way1] = pass({{"a", 900}, {"b", 300}}, "a");
  EXPECT_TRUE(c1.overloaded.empty());
  EXPECT_TRUE(c1.underloaded.empty());
  ASSERT_TRUE(way1);
  EXPECT_EQ(way1->Toward, NodeClass::Over);
  EXPECT_EQ(way1->Streak, 1);
  EXPECT_EQ(way1->Needed, 3);
  EXPECT_FALSE(way1->Leaving);
  auto [c2, way2] = pass({{"a", 900}, {"b", 300}}, "a");
  EXPECT_EQ(way2->Streak, 2);
  // "a" is missing from one pass: forgotten, so it starts again at 1 of 3.
  pass({{"b", 300}}, "b");
  EXPECT_EQ(memory.nodesKept(), 1u);
  auto [c4, way4] = pass({{"a", 900}, {"b", 300}}, "a");
  EXPECT_EQ(way4->Streak, 1);
  pass({{"a", 900}, {"b", 300}}, "a");
  auto [c6, way6] = pass({{"a", 900}, {"b", 300}}, "a");
  EXPECT_EQ(c6.overloaded, std::vector<std::string>{"a"});
  EXPECT_EQ(c6.underloaded, std::vector<std::string>{"b"});  // b has been cold for three passes here
  EXPECT_FALSE(way6);
  memory.forgetLoad();  // back from standby: every node starts again
  auto [c7, way7] = pass({{"a", 900}, {"b", 300}}, "a");
  EXPECT_TRUE(c7.overloaded.empty());
  EXPECT_EQ(way7->Streak, 1);
}

TEST(LoadMemory, CountsAMoveThatSendsAnOwnerBackToANodeItLeftWithinTheHour) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 10h;
  struct Case {
    const char* name;
    std::vector<RecentMove> moves;
    int64_t undone;
  } cases[] = {
      {"back within the hour", {{t0, "n1", "n2", "", "rs-a"}, {t0 + 59min, "n2", "n1", "", "rs-a"}}, 1},
      {"back after the hour", {{t0, "n1", "n2", "", "rs-a"}, {t0 + 1h, "n2", "n1", "", "rs-a"}}, 0},
      {"another owner", {{t0, "n1", "n2", "", "rs-a"}, {t0 + 1min, "n2", "n1", "", "rs-b"}}, 0},
      {"on to a third node", {{t0, "n1", "n2", "", "rs-a"}, {t0 + 1min, "n2", "n3", "", "rs-a"}}, 0},
      {"no owner", {{t0, "n1", "n2", "", ""}, {t0 + 1min, "n2", "n1", "", ""}}, 0},
      {"round a triangle", {{t0, "n1", "n2", "", "rs-a"}, {t0 + 1min, "n2", "n3", "", "rs-a"}, {t0 + 2min, "n3", "n1", "", "rs-a"}}, 1},
  };
  for (const auto& c : cases) {
    LoadMemory memory(smoothing("none"));
    for (const auto& m : c.moves) memory.noteMove(m);
    EXPECT_EQ(memory.movesUndone(), c.undone) << c.name;
  }
}

TEST(LoadMemory, ReportKeysOnlyWhileTheOptionsAreOn) {
  NodeLoad n{.Name = "a", .Usage = {705, 500}, .Capacity = {1000, 1000}, .HasMetrics = true, .HasCapacity = true,
             .CPUPercent = 70, .MemPercent = 50};
  const std::string plain = R"({"name":"a","cpu":{"used":705,"capacity":1000,"percent":70},)"
                            R"("memory":{"used":500,"capacity":1000,"percent":50},"class":"neither","cordoned":false,)"
                            R"("hasMetrics":true,"inNodeList":true)";
  std::string out;
  appendJson(out, n);
  EXPECT_EQ(out, plain + "}");
  n.Note = std::make_shared<const LoadNote>(
      LoadNote{RawReading{{950, 500}, 95, 50}, Settling{.Toward = NodeClass::Over, .Streak = 2, .Needed = 3}});
  out.clear();
  appendJson(out, n);
  EXPECT_EQ(out, plain + R"(,"rawCpu":{"used":950,"capacity":1000,"percent":95},)"
                         R"("rawMemory":{"used":500,"capacity":1000,"percent":50},)"
                         R"("onItsWay":{"class":"over","leaving":false,"passes":2,"needed":3,)"
                         R"("text":"overloaded for 2 of 3 passes"}})");
  n.Note = std::make_shared<const LoadNote>(
      LoadNote{std::nullopt, Settling{.Toward = NodeClass::Under, .Streak = 1, .Needed = 2, .Leaving = true}});
  out.clear();
  appendJson(out, n);
  EXPECT_NE(out.find(R"("text":"not underloaded for 1 of 2 passes")"), std::string::npos) << out;
}
