// Whether a move helped: its real replacement (a new pod of the owner, once bound) and the
// verdict from the nodes as the move's pass saw them and as a later pass sees them. The wait of
// a move may end on a pod that ran before the delete; these functions are what the record says
// instead. Pure functions over plain records; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "balance/pass_report.hpp"
#include "cluster/pods_view.hpp"

namespace evenkeel {

// How the report hub follows a move after its pass (see report_hub.hpp). Without `ownedPods`
// no replacement is ever seen and each move is judged "unknown" once `respawnTimeout` is over.
struct MoveFollowUp {
  // The pods of an owner (PodsView::PodsOwnedBy: about 20 ms at 150,000 pods), nothing while
  // that is not known. Asked once per move before its delete and once per pass until it is seen.
  std::function<std::optional<std::vector<OwnedPod>>(const std::string& ownerUID)> ownedPods;
  std::chrono::nanoseconds respawnTimeout{0};
  // Hears of each move once judged, on the balancing thread (the Kubernetes Event).
  std::function<void(const MoveRecord&)> judged;
};

// The UIDs (hashed) of the owner's pods before the delete, or nothing when they are not known.
std::optional<std::vector<uint64_t>> podsBefore(const MoveFollowUp& f, const std::string& ownerUID);

// The move's replacement among the owner's pods: in the deleted pod's namespace, bound to a node,
// neither the deleted pod nor one of `before`, and created no earlier than the second of the
// delete (which also keeps out pods the view had not heard of yet). The earliest, then by name.
std::optional<OwnedPod> realReplacement(const std::vector<OwnedPod>& owned, const MoveRecord& m,
                                        const std::optional<std::vector<uint64_t>>& before);

// The verdict, from the nodes (by name, as PassReport::Nodes) before the move and at the pass
// that judges it, and the CPU spreads then:
//   unknown    no replacement seen (`m.ReplacementNode` empty);
//   madeWorse  the landing node is overloaded at the judging pass (it became so, or already
//              was: a pod landing on a hot node cannot have helped), or the spread grew;
//   helped     the source is no longer overloaded or its CPU percent fell, and no other node
//              became overloaded;
//   noEffect   anything else.
// Fills `m.Source`, `m.Landing` (with a replacement), the spreads and `m.Effect`.
void judgeMove(MoveRecord& m, const std::vector<NodeLoad>& before, const std::vector<NodeLoad>& after,
               std::optional<int64_t> spreadBefore, std::optional<int64_t> spreadAfter);

// The node of that name, or null; `nodes` sorted by name.
const NodeLoad* findNode(const std::vector<NodeLoad>& nodes, const std::string& name);
// Its CPU percent, or nothing for no node or one without a usage or a CPU capacity.
std::optional<int64_t> cpuPercentOf(const NodeLoad* n);

}  // namespace evenkeel
