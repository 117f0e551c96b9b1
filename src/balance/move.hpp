// Moving one pod off an overloaded node: cordon the source, delete the pod with no grace, wait
// for a running pod of the same owner on another node (or the deadline), uncordon, record it.
#pragma once

#include <chrono>
#include <string>

#include "balance/cordon.hpp"
#include "cluster/api.hpp"
#include "events/event_bus.hpp"

namespace evenkeel {

struct MoveTimings {
  std::chrono::nanoseconds tick = std::chrono::seconds(2);  // between replacement checks
  std::chrono::nanoseconds respawnTimeout = std::chrono::seconds(60);
  CordonTimings cordon;
};

enum class MoveResult { NotMoved, Moved };

MoveResult movePod(const Clientset& clientset, EventBus& bus, const Pod& pod, const std::string& sourceNode,
                   const std::string& targetNode, const MoveTimings& t);

// The replacement rule: Running, an owner reference with `ownerUID`, on a node other than the source.
bool isReplacement(const Pod& candidate, const std::string& ownerUID, const std::string& sourceNode);

}  // namespace evenkeel
