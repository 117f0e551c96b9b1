#include "balance/move_effect.hpp"

#include <algorithm>
#include <tuple>

namespace evenkeel {

namespace {

bool over(const NodeLoad* n) { return n && n->Class == NodeClass::Over; }

}  // namespace

std::optional<int64_t> cpuPercentOf(const NodeLoad* n) {
  if (!n || !n->HasMetrics || n->Capacity.cpu == 0) return std::nullopt;
  return n->raw() ? n->raw()->CPUPercent : n->CPUPercent;  // a move is judged on readings, not smoothed figures
}

const NodeLoad* findNode(const std::vector<NodeLoad>& nodes, const std::string& name) {
  auto it = std::lower_bound(nodes.begin(), nodes.end(), name,
                             [](const NodeLoad& n, const std::string& k) { return n.Name < k; });
  return it != nodes.end() && it->Name == name ? &*it : nullptr;
}

std::optional<std::vector<uint64_t>> podsBefore(const MoveFollowUp& f, const std::string& ownerUID) {
  if (!f.ownedPods || ownerUID.empty()) return std::nullopt;
  auto owned = f.ownedPods(ownerUID);
  if (!owned) return std::nullopt;
  std::vector<uint64_t> out;
  out.reserve(owned->size());
  for (const auto& p : *owned) out.push_back(p.UIDHash);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<OwnedPod> realReplacement(const std::vector<OwnedPod>& owned, const MoveRecord& m,
                                        const std::optional<std::vector<uint64_t>>& before) {
  const uint64_t deleted = podUIDHash(m.UID);
  // creationTimestamp has whole seconds: a pod made just after the delete may show the second before it.
  const auto deleteSecond = std::chrono::floor<std::chrono::seconds>(m.DeletedWall);
  const OwnedPod* best = nullptr;
  for (const auto& p : owned) {
    if (p.Node.empty() || p.Namespace != m.Event.Namespace || p.UIDHash == deleted) continue;
    if (before && std::binary_search(before->begin(), before->end(), p.UIDHash)) continue;
    if (p.Created && *p.Created < deleteSecond) continue;
    if (!best || std::tie(p.Created, p.Name) < std::tie(best->Created, best->Name)) best = &p;
  }
  if (!best) return std::nullopt;
  return *best;
}

void judgeMove(MoveRecord& m, const std::vector<NodeLoad>& before, const std::vector<NodeLoad>& after,
               std::optional<int64_t> spreadBefore, std::optional<int64_t> spreadAfter) {
  const std::string& source = m.Event.FromNode;
  const NodeLoad* sourceBefore = findNode(before, source);
  const NodeLoad* sourceAfter = findNode(after, source);
  m.Source = {source, cpuPercentOf(sourceBefore), cpuPercentOf(sourceAfter)};
  m.SpreadBefore = spreadBefore;
  m.SpreadAfter = spreadAfter;
  if (m.ReplacementNode.empty()) {
    m.Landing.reset();
    m.Effect = MoveEffect::Unknown;
    return;
  }
  const NodeLoad* landingAfter = findNode(after, m.ReplacementNode);
  m.Landing = CpuBeforeAfter{m.ReplacementNode, cpuPercentOf(findNode(before, m.ReplacementNode)), cpuPercentOf(landingAfter)};

  bool spreadGrew = spreadBefore && spreadAfter && *spreadAfter > *spreadBefore;
  if (over(landingAfter) || spreadGrew) {
    m.Effect = MoveEffect::MadeWorse;
    return;
  }
  bool sourceBetter = sourceAfter && (!over(sourceAfter) || (m.Source.Before && m.Source.After &&
                                                             *m.Source.After < *m.Source.Before));
  bool otherPushedOver = std::any_of(after.begin(), after.end(), [&](const NodeLoad& n) {
    return n.Name != source && n.Class == NodeClass::Over && !over(findNode(before, n.Name));
  });
  m.Effect = sourceBetter && !otherPushedOver ? MoveEffect::Helped : MoveEffect::NoEffect;
}

}  // namespace evenkeel
