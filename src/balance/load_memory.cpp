#include "balance/load_memory.hpp"

#include <algorithm>
#include <limits>

#include "balance/snapshot.hpp"

namespace evenkeel {

namespace {

// To the nearest, halves away from zero, without libm (the service loads glibc alone); readings
// near the ends of int64 (a metrics API can send anything) stay at the ends.
int64_t nearest(double x) {
  constexpr double limit = 9.2e18;
  if (x >= limit) return std::numeric_limits<int64_t>::max();
  if (x <= -limit) return std::numeric_limits<int64_t>::min();
  return x < 0 ? -static_cast<int64_t>(-x + 0.5) : static_cast<int64_t>(x + 0.5);
}

}  // namespace

CpuAndMemory smoothReading(SmoothState& s, CpuAndMemory reading, const Smoothing& how) {
  switch (how.Kind) {
    case SmoothingKind::None: return reading;
    case SmoothingKind::Ewma:
      if (!s.Started) {
        s.CPU = static_cast<double>(reading.cpu);
        s.Mem = static_cast<double>(reading.mem);
        s.Started = true;
      } else {
        s.CPU = how.Beta * s.CPU + (1 - how.Beta) * static_cast<double>(reading.cpu);
        s.Mem = how.Beta * s.Mem + (1 - how.Beta) * static_cast<double>(reading.mem);
      }
      return {nearest(s.CPU), nearest(s.Mem)};
    case SmoothingKind::Max:
    case SmoothingKind::Mean: break;
  }
  const auto window = static_cast<size_t>(std::max(1, how.Window));
  if (s.Ring.size() < window) {
    s.Ring.push_back(reading);
  } else {
    s.Ring[s.Next] = reading;
    s.Next = static_cast<uint32_t>((s.Next + 1) % window);
  }
  if (how.Kind == SmoothingKind::Max) {
    CpuAndMemory top = s.Ring.front();
    for (const auto& r : s.Ring) top = {std::max(top.cpu, r.cpu), std::max(top.mem, r.mem)};
    return top;
  }
  double cpu = 0, mem = 0;
  for (const auto& r : s.Ring) cpu += static_cast<double>(r.cpu), mem += static_cast<double>(r.mem);
  const auto n = static_cast<double>(s.Ring.size());
  return {nearest(cpu / n), nearest(mem / n)};
}

NodeClass settleClass(Hysteresis& h, NodeClass reading, int enterPasses, int leavePasses) {
  if (reading == h.Held) {
    h.Streak = 0;
    return h.Held;
  }
  if (h.Held != NodeClass::Neither) {
    h.Toward = reading;
    if (++h.Streak < leavePasses) return h.Held;
    h.Held = NodeClass::Neither;
    h.Streak = 0;
    if (reading == NodeClass::Neither) return h.Held;
  }
  if (reading == NodeClass::Neither) {
    h.Streak = 0;
    return h.Held;
  }
  h.Streak = h.Toward == reading ? h.Streak + 1 : 1;
  h.Toward = reading;
  if (h.Streak >= enterPasses) {
    h.Held = reading;
    h.Streak = 0;
  }
  return h.Held;
}

Classification LoadMemory::classify(NodeTable& nodes, int64_t overloadThreshold, int64_t underloadThreshold) {
  ++pass_;
  std::span<NodeLoad> rows = nodes.measured();
  rowStates_.clear();
  rowStates_.reserve(rows.size());
  std::vector<LoadNote> notes(rows.size());  // by measured row, until they are handed to the rows
  for (size_t i = 0; i < rows.size(); ++i) {
    NodeLoad& n = rows[i];
    NodeState& state = nodes_[n.Name];
    if (state.SeenAt + 1 != pass_) state = NodeState{};  // new, or back after a pass without it
    state.SeenAt = pass_;
    rowStates_.push_back(&state);
    if (how_.Kind == SmoothingKind::None) continue;
    notes[i].Raw = RawReading{n.Usage, n.CPUPercent, n.MemPercent};
    n.Usage = smoothReading(state.Smooth, n.Usage, how_);
    n.CPUPercent = percentOf(n.Usage.cpu, n.Capacity.cpu);
    n.MemPercent = percentOf(n.Usage.mem, n.Capacity.mem);
  }
  if (nodes_.size() > rows.size()) std::erase_if(nodes_, [this](const auto& kv) { return kv.second.SeenAt != pass_; });
  Classification read = nodes.classify(overloadThreshold, underloadThreshold);
  const bool held = how_.OverloadPasses != 1 || how_.NormalPasses != 1;
  for (size_t i = 0; held && i < rows.size(); ++i) {
    NodeLoad& n = rows[i];
    Hysteresis& h = rowStates_[i]->Held;
    n.Class = settleClass(h, n.Class, how_.OverloadPasses, how_.NormalPasses);
    if (h.Streak > 0) {
      const bool leaving = h.Held != NodeClass::Neither;
      notes[i].OnItsWay = Settling{.Toward = leaving ? h.Held : h.Toward,
                            .Streak = h.Streak,
                            .Needed = leaving ? how_.NormalPasses : how_.OverloadPasses,
                            .Leaving = leaving};
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (notes[i].Raw || notes[i].OnItsWay) rows[i].Note = std::make_shared<const LoadNote>(std::move(notes[i]));
  }
  return held ? nodes.classes() : read;
}

bool LoadMemory::noteMove(const RecentMove& move) {
  while (!moves_.empty() && move.At - moves_.front().At >= undoWindow) moves_.pop_front();
  const bool undid = !move.OwnerUID.empty() && std::ranges::any_of(moves_, [&](const RecentMove& m) {
    return m.OwnerUID == move.OwnerUID && m.FromNode == move.ToNode;
  });
  for (const std::string* node : {&move.FromNode, &move.ToNode, &move.LandedNode}) {
    if (auto it = nodes_.find(*node); it != nodes_.end()) it->second.Smooth = SmoothState{};
  }
  moves_.push_back(move);
  undone_ += undid;
  return undid;
}

void LoadMemory::age(std::chrono::nanoseconds by) {
  for (auto& m : moves_) m.At -= by;
}

}  // namespace evenkeel
