// The verdict on a move from the nodes before it and at the pass that judges it, and which of an
// owner's pods is the move's real replacement.
#include <gtest/gtest.h>

#include "balance/move_effect.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

namespace {

// Nodes "a" to "d" (1,000m each) at the given CPU percents, classed by 80 % / 50 %.
std::vector<NodeLoad> nodes(std::initializer_list<int64_t> percents) {
  std::vector<NodeLoad> out;
  char name = 'a';
  for (int64_t p : percents) {
    out.push_back(NodeLoad{.Name = std::string(1, name++), .Usage = {p * 10, 0}, .Capacity = {1000, 1000},
                           .HasMetrics = true, .HasCapacity = true, .CPUPercent = p,
                           .Class = p > 80 ? NodeClass::Over : p < 50 ? NodeClass::Under : NodeClass::Neither});
  }
  return out;
}

int64_t spread(const std::vector<NodeLoad>& n) {
  auto [lo, hi] = std::minmax_element(n.begin(), n.end(), [](auto& x, auto& y) { return x.CPUPercent < y.CPUPercent; });
  return hi->CPUPercent - lo->CPUPercent;
}

}  // namespace

TEST(MoveEffect, VerdictByTheFiguresBeforeAndAfter) {
  struct Case {
    const char* name;
    std::vector<NodeLoad> before, after;
    const char* landing;  // "" for no replacement seen
    MoveEffect want;
  } cases[] = {
      {"source under the threshold", nodes({90, 20, 40}), nodes({75, 30, 40}), "b", MoveEffect::Helped},
      {"source still over but lower", nodes({95, 20, 40}), nodes({88, 27, 40}), "b", MoveEffect::Helped},
      {"source unchanged", nodes({90, 20, 40}), nodes({90, 25, 40}), "b", MoveEffect::NoEffect},
      {"another node pushed over, not the landing one", nodes({90, 20, 78}), nodes({85, 25, 82}), "b",
       MoveEffect::NoEffect},
      {"landing node became overloaded", nodes({90, 20, 78}), nodes({85, 20, 84}), "c", MoveEffect::MadeWorse},
      {"landing node was overloaded already", nodes({90, 20, 85}), nodes({85, 20, 86}), "c", MoveEffect::MadeWorse},
      {"landed back on the source, still over", nodes({95, 20, 40}), nodes({90, 20, 40}), "a", MoveEffect::MadeWorse},
      {"spread grew", nodes({90, 20, 40}), nodes({89, 10, 40}), "c", MoveEffect::MadeWorse},
      {"landed back on the source", nodes({90, 20, 40}), nodes({91, 20, 40}), "a", MoveEffect::MadeWorse},
      {"no replacement seen", nodes({90, 20, 40}), nodes({70, 30, 40}), "", MoveEffect::Unknown},
      {"no figures after", nodes({90, 20, 40}), {}, "b", MoveEffect::NoEffect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MoveRecord m{.Event = {.FromNode = "a", .ToNode = "b"}, .ReplacementNode = c.landing};
    if (!m.ReplacementNode.empty()) m.ReplacementPod = "web-2";
    std::optional<int64_t> after = c.after.empty() ? std::nullopt : std::optional<int64_t>(spread(c.after));
    judgeMove(m, c.before, c.after, spread(c.before), after);
    ASSERT_TRUE(m.Effect);
    EXPECT_EQ(effectName(*m.Effect), effectName(c.want));
    EXPECT_EQ(m.Source.Node, "a");
    EXPECT_EQ(m.Source.Before, c.before[0].CPUPercent);
    EXPECT_EQ(m.Landing.has_value(), !m.ReplacementNode.empty());
    if (m.Landing) {
      EXPECT_EQ(m.Landing->Node, c.landing);
      EXPECT_TRUE(m.Landing->Before);
      EXPECT_EQ(m.Landing->After.has_value(), !c.after.empty());
    }
  }
}

TEST(MoveEffect, TheReplacementIsANewBoundPodOfTheOwner) {
  const auto deleted = std::chrono::system_clock::time_point(1710000000s) + 400ms;
  MoveRecord m{.Event = {.Namespace = "shop", .Pod = "web-1"}, .UID = "uid-1", .DeletedWall = deleted};
  auto pod = [&](const char* name, const char* uid, const char* node, std::chrono::seconds created,
                 const char* ns = "shop") {
    return OwnedPod{.Namespace = ns, .Name = name, .Node = node, .Phase = "Running", .UIDHash = podUIDHash(uid),
                    .Created = std::chrono::system_clock::time_point(created)};
  };
  const std::vector<uint64_t> before = [] {
    std::vector<uint64_t> b{podUIDHash("uid-0"), podUIDHash("uid-1")};
    std::sort(b.begin(), b.end());
    return b;
  }();
  struct Case {
    const char* name;
    std::vector<OwnedPod> owned;
    std::optional<std::vector<uint64_t>> before;
    const char* want;  // "" for none
  } cases[] = {
      {"a sibling that ran before is not it", {pod("web-0", "uid-0", "n2", 1709990000s)}, before, ""},
      {"the deleted pod itself is not it", {pod("web-1", "uid-1", "n1", 1709990000s)}, std::nullopt, ""},
      {"a new pod not yet bound is not it", {pod("web-2", "uid-2", "", 1710000001s)}, before, ""},
      {"a new bound pod is it", {pod("web-0", "uid-0", "n2", 1709990000s), pod("web-2", "uid-2", "n3", 1710000001s)},
       before, "web-2"},
      {"made in the second of the delete counts", {pod("web-2", "uid-2", "n3", 1710000000s)}, before, "web-2"},
      {"made before the delete, unknown to the view then", {pod("web-9", "uid-9", "n3", 1709999999s)}, before, ""},
      {"without the pods before, the creation time decides",
       {pod("web-0", "uid-0", "n2", 1709990000s), pod("web-2", "uid-2", "n3", 1710000002s)}, std::nullopt, "web-2"},
      {"of two new pods, the earlier", {pod("web-3", "uid-3", "n4", 1710000005s), pod("web-2", "uid-2", "n3", 1710000002s)},
       before, "web-2"},
      {"another namespace is not it", {pod("web-2", "uid-2", "n3", 1710000001s, "other")}, before, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = realReplacement(c.owned, m, c.before);
    EXPECT_EQ(r ? r->Name : "", c.want);
  }
}
