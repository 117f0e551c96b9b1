// One balancing pass: snapshot, classification, the walk of the overloaded nodes' pods and at
// most one move (with MAX_MOVES_PER_PASS > 1: the plan of several moves, run at once). Every
// failure is logged where it arises; nothing reaches the caller but the report of what the pass
// saw and decided. Runs on one thread at a time; the custody may be
// stopped from another. `recent` carries the moves the MOVE_COOLDOWN guard rail remembers from
// pass to pass; `memory`, when given, the load of earlier passes (smoothing, hysteresis, undone moves).
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "balance/candidate_order.hpp"
#include "balance/cooldown.hpp"
#include "balance/custody.hpp"
#include "balance/executor.hpp"
#include "balance/load_memory.hpp"
#include "balance/node_table.hpp"
#include "balance/pass_report.hpp"
#include "balance/pass_settings.hpp"
#include "balance/target_fit.hpp"
#include "cluster/nodes_view.hpp"
#include "cluster/api.hpp"
#include "events/event_bus.hpp"

namespace evenkeel {

// What a pass works with, handed in once; all of it outlives the pass.
struct PassContext {
  const Clientset& clientset;
  const MetricsClient& metricsClient;
  EventBus& bus;
  const PassSettings& settings;
  CordonCustody& custody;
  RecentMoves& recent;
  const PassWatch& watch;
  LoadMemory* memory = nullptr;  // none: every reading is taken as it is
  MoveCrew* crew = nullptr;  // MAX_MOVES_PER_PASS > 1: the threads its moves run on (null: made per pass)
  const NodesView* nodesView = nullptr;  // NODE_VIEW=watch: the nodes, once it has listed; none: a list
};

// One pass, run once: the collaborators it was given and what it has learnt so far (the node
// table, the classification, the targets, what target fit has fetched).
class BalancePass {
 public:
  explicit BalancePass(PassContext context);
  PassReport run() &&;

 private:
  bool readNodes();      // the snapshot, the node table and the classification; false: the pass ends
  bool chooseTargets();  // the underloaded nodes that may take a pod; false: none
  std::unique_ptr<CandidateOrder> candidateOrder();  // null: the pod choice cannot be made
  void walk(CandidateOrder& order);
  // MAX_MOVES_PER_PASS > 1: the planned moves, then all of them run at once.
  std::vector<PlannedMove> plan(CandidateOrder& order);
  void runPlan(const std::vector<PlannedMove>& moves);
  std::optional<std::vector<Pod>> podsOfSource(const std::string& node);
  std::string targetFor(const Pod& pod, const std::vector<std::string>& among);
  std::vector<std::optional<GuardPlan>> guardsOf(const std::vector<PlannedMove>& moves);
  void noteMoved(const Pod& pod, const std::string& node, const std::string& targetNode, const std::string& landedNode);
  bool endsThePass(const Pod& pod, const std::string& node, const std::string& targetNode);

  PassContext ctx_;
  PassReport report_;
  std::optional<NodeTable> nodes_;
  Classification classes_;
  std::vector<std::string> targets_;
  FitLookups fit_;
  std::deque<std::vector<Pod>> sourcePods_;  // what a plan's moves point into
  std::unordered_map<std::string, int64_t> podCPU_;  // POD_CHOICE=effective with several moves
};

// The pass with these collaborators, run.
PassReport balanceNodes(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus,
                        const PassSettings& settings, CordonCustody& held, RecentMoves& recent,
                        const PassWatch& watch = {}, LoadMemory* memory = nullptr, MoveCrew* crew = nullptr,
                        const NodesView* nodesView = nullptr);

}  // namespace evenkeel
