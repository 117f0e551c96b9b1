// Switching a node's schedulability by read-modify-write of the whole node, five attempts,
// each after a fresh read; a failed read returns at once. The plain pair is the move's contract;
// the variants below also say what the cordon found, and let an uncordon leave alone a cordon
// that is not the caller's, judged on each fresh read. Any thread; each call blocks.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "balance/pass_settings.hpp"
#include "cluster/api.hpp"

namespace evenkeel {

Result<void> cordonNode(const Clientset& clientset, const std::string& nodeName, const CordonTimings& t = {});
Result<void> uncordonNode(const Clientset& clientset, const std::string& nodeName, const CordonTimings& t = {});

// A cordon that found the node cordoned already writes nothing: `already`, with the mark it carried.
struct CordonFound {
  bool already = false;
  std::string mark;
};
Result<CordonFound> cordonNodeFound(const Clientset& clientset, const std::string& nodeName, const CordonTimings& t);

// Whether the caller may lift a cordon carrying `mark` (empty: no mark).
using MayLift = std::function<bool(const std::string& mark)>;
// WasSchedulable: nothing to write, the node was schedulable and unmarked already.
enum class Uncordon { Lifted, WasSchedulable, NotOurs };

Result<Uncordon> uncordonIfOurs(const Clientset& clientset, const std::string& nodeName, const CordonTimings& t,
                                const MayLift& mayLift);
// The same bounded by a deadline, for leaving in a hurry: each call is limited to what is left.
Result<Uncordon> uncordonIfOursBefore(const Clientset& clientset, const std::string& nodeName,
                                      std::chrono::steady_clock::time_point deadline, const MayLift& mayLift);

}  // namespace evenkeel
