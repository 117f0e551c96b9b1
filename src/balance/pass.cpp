#include "balance/pass.hpp"

#include <algorithm>

#include <unordered_map>

#include "balance/eligibility.hpp"
#include "balance/guard_rules.hpp"
#include "balance/move.hpp"
#include "balance/pass_metrics.hpp"
#include "balance/placement_guard.hpp"
#include "balance/scope_rules.hpp"
#include "balance/soft_taint.hpp"
#include "balance/snapshot.hpp"
#include "cluster/pod_metrics.hpp"
#include "log.hpp"
#include "metrics/service_metrics.hpp"

namespace evenkeel {

BalancePass::BalancePass(PassContext context)
    : ctx_(std::move(context)),
      fit_{.clientset = &ctx_.clientset, .metricsClient = &ctx_.metricsClient} {}

PassReport BalancePass::run() && {
  const auto began = std::chrono::steady_clock::now();
  const PassSettings& settings = ctx_.settings;
  report_ = PassReport{.Start = localNow(),
                       .Thresholds = {.CPUOver = settings.cpuOverloadThreshold,
                                      .CPUUnder = settings.cpuUnderloadThreshold,
                                      .MemoryOver = settings.memoryOverloadThreshold,
                                      .MemoryUnder = settings.memoryUnderloadThreshold}};
  openScopeCounts(settings.scope, report_.Skipped.Scope);
  if (ctx_.watch.passBegan) ctx_.watch.passBegan(report_.Start);
  ctx_.custody.liftLeftovers(ctx_.clientset, settings.move.cordon);
  if (readNodes() && chooseTargets()) {
    if (auto order = candidateOrder()) {
      if (settings.moves.several()) {
        runPlan(plan(*order));
      } else {
        walk(*order);
      }
    }
  }
  if (nodes_) report_.Nodes = std::move(*nodes_).takeByName();
  if (ctx_.memory) report_.MovesUndone = ctx_.memory->movesUndone();
  if (settings.placement.SoftTaint) markSoftTainted(report_.Nodes, ctx_.custody.taints());
  report_.Duration = std::chrono::steady_clock::now() - began;
  recordPassMetrics(report_);
  return std::move(report_);
}

bool BalancePass::readNodes() {
  const GuardRails& guards = ctx_.settings.guards;
  if (moveMemory(guards).count() > 0) forgetOlderThan(ctx_.recent, moveMemory(guards), std::chrono::steady_clock::now());
  auto metrics = listNodeMetrics(ctx_.metricsClient);
  if (!metrics) {
    logJoin("Failed to get node metrics:", metrics.error());
    // Not found or unavailable: the metrics API is not served (no metrics-server, or it is down).
    int status = metrics.error().HTTPStatus;
    report_.Outcome = status == 404 || status == 503 ? PassOutcome::NoMetrics : PassOutcome::APIError;
    report_.Error = metrics.error().Message;
    return false;
  }
  CpuAndMemoryByNode nodeUsage = tabulateByNode(*metrics);
  metrics->clear();
  // Allocatable is read always: the report keeps it for the plan's model of the scheduler.
  const Scope& scope = ctx_.settings.scope;
  std::vector<ObjectLabels> nodeLabels;
  auto nodes = viewedOrListedNodes(ctx_.nodesView, ctx_.clientset, scope.NodeSelector ? &nodeLabels : nullptr);
  if (!nodes) {
    logJoin("Failed to list nodes:", nodes.error());
    report_.Outcome = PassOutcome::APIError;
    report_.Error = nodes.error().Message;
    return false;
  }
  if (guards.TargetFit) {
    for (const auto& n : *nodes) fit_.Allocatable[n.Name] = {n.AllocatableCPUMilli, n.AllocatableMemoryBytes};
  }
  nodes_.emplace(nodeUsage, *nodes);
  leaveOutsidePool(scope, *nodes, nodeLabels, *nodes_, report_.Skipped.Scope);  // NODE_SELECTOR: before the classification
  nodes->clear();
  const int64_t over = ctx_.settings.cpuOverloadThreshold, under = ctx_.settings.cpuUnderloadThreshold;
  classes_ = ctx_.memory ? ctx_.memory->classify(*nodes_, over, under) : nodes_->classify(over, under);
  logJoin("Overloaded nodes:", classes_.overloaded);
  logJoin("Underloaded nodes:", classes_.underloaded);
  if (!nodes_->anyMetrics()) {
    report_.Outcome = PassOutcome::NoMetrics;
    return false;
  }
  applySoftTaint(ctx_.clientset, ctx_.custody.taints(), *nodes_, classes_, ctx_.settings);
  if (classes_.overloaded.empty() || classes_.underloaded.empty()) {
    report_.Outcome = classes_.overloaded.empty() ? PassOutcome::NoOverloaded : PassOutcome::NoUnderloaded;
    return false;
  }
  return true;
}

bool BalancePass::chooseTargets() {
  report_.Outcome = PassOutcome::NoMovablePod;
  targets_ = restedTargets(ctx_.settings.guards, ctx_.recent, classes_.underloaded);
  report_.Skipped.NodeCooldown += static_cast<int64_t>(classes_.underloaded.size() - targets_.size());
  return !targets_.empty();
}

std::unique_ptr<CandidateOrder> BalancePass::candidateOrder() {
  PodRules rules{
      .guards = ctx_.settings.guards, .recent = ctx_.recent, .skipped = report_.Skipped, .scope = ctx_.settings.scope};
  if (ctx_.settings.podChoice != PodChoice::Effective) return firstListed(rules);
  report_.PodChoice = "effective";
  auto podMetrics = listPodMetrics(ctx_.metricsClient, "");
  if (!podMetrics) {
    logJoin("Failed to get pod metrics:", podMetrics.error());
    report_.Outcome = PassOutcome::APIError;
    report_.Error = podMetrics.error().Message;
    return nullptr;
  }
  std::unordered_map<std::string, int64_t> podCPU;  // "namespace/name" -> millicores
  for (const auto& m : *podMetrics) podCPU[m.Namespace + "/" + m.Name] = m.CPUMilli;
  podMetrics->clear();
  if (ctx_.settings.moves.several()) podCPU_ = podCPU;
  const NodeLoad* target = nodes_->find(pickTargetNode(targets_, *nodes_));
  return byEffect(rules, std::move(podCPU), target, ctx_.settings.cpuOverloadThreshold);
}

// The one candidate loop of every pod choice with one move a pass: the first move ends the pass.
void BalancePass::walk(CandidateOrder& order) {
  for (const NodeLoad* source : order.sources(*nodes_, classes_)) {
    auto pods = podsOfSource(source->Name);
    if (!pods) continue;
    order.begin(*source, *pods);
    while (auto candidate = order.next()) {
      const Pod& pod = *candidate->pod;
      std::string targetNode = candidate->target ? *candidate->target : targetFor(pod, targets_);
      if (targetNode.empty()) continue;
      // The placement guard goes here: the pod, its source and its target, checked before the move.
      if (endsThePass(pod, source->Name, targetNode)) return;
    }
  }
}

// The pods of an overloaded node, or nothing (counted) when it rests after a move or its pods
// cannot be listed.
std::optional<std::vector<Pod>> BalancePass::podsOfSource(const std::string& node) {
  const GuardRails& guards = ctx_.settings.guards;
  if (!restedSource(guards, ctx_.recent, node)) {
    ++report_.Skipped.NodeCooldown;
    return std::nullopt;
  }
  const Scope& scope = ctx_.settings.scope;
  auto pods = listPods(ctx_.clientset, PodQuery{.NodeName = node,
                                                .Requests = guards.TargetFit,
                                                // only the rules that read them: decoding costs every listing
                                                .Scope = scope.PriorityThreshold.has_value() || scope.RespectMoveAnnotation,
                                                .Labels = scope.PodSelector.has_value(),
                                                .Tolerations = ctx_.settings.placement.Mode != PlacementMode::None});
  if (!pods) {
    logJoin("Failed to list pods for node", node, pods.error());
    ++report_.Skipped.NodesUnlisted;
    report_.Error = pods.error().Message;
    return std::nullopt;
  }
  return std::move(*pods);
}

// The target for `pod` among `among`, or "" (counted) when there is none.
std::string BalancePass::targetFor(const Pod& pod, const std::vector<std::string>& among) {
  const GuardRails& guards = ctx_.settings.guards;
  std::string targetNode = guards.TargetFit
                               ? pickFittingTarget(fit_, pod, among, *nodes_, ctx_.settings.cpuOverloadThreshold)
                               : pickTargetNode(among, *nodes_);
  if (targetNode.empty()) {
    if (guards.TargetFit) {
      logf("Skipping pod {}/{} (no target fits)", pod.Namespace, pod.Name);
      countSkip(report_.Skipped, SkipRule::NoFit);
    } else {
      ++report_.Skipped.NoTarget;
    }
  }
  return targetNode;
}

// Moves the pod (or, in a dry run, says it would). True when the pass ends here: a move or a dry
// run is in the report, or no move may start any more; false when the walk goes on.
bool BalancePass::endsThePass(const Pod& pod, const std::string& node, const std::string& targetNode) {
  const GuardRails& guards = ctx_.settings.guards;
  if (guards.DryRun) {
    logf("Dry run: would move {}/{} from {} to {}", pod.Namespace, pod.Name, node, targetNode);
    report_.Outcome = PassOutcome::DryRun;
    report_.Error.clear();
    report_.WouldMove = MoveStart{localNow(), pod.Namespace, pod.Name, node, targetNode};
    return true;
  }
  MoveRecord record;
  auto guard = planGuard(ctx_.metricsClient, *nodes_, pod, node, targetNode, ctx_.settings);  // PLACEMENT
  auto moved = movePod(ctx_.clientset, ctx_.bus, ctx_.custody, pod, node, targetNode, ctx_.settings.move, record,
                       ctx_.watch, guards, guard ? &*guard : nullptr);
  if (moved == MoveResult::Moved) {
    noteMoved(pod, node, targetNode, record.WaitNode);
    report_.Outcome = PassOutcome::Moved;
    report_.Error.clear();
    report_.Move = std::move(record);
    return true;
  }
  if (moved == MoveResult::NotAllowed) return true;  // stopping, or the lease ran out: start nothing more
  if (moved == MoveResult::BudgetRefused) {
    countSkip(report_.Skipped, SkipRule::Budget);
  } else {
    ++report_.Skipped.MoveFailed;
  }
  return false;
}

// What the cooldowns and the load memory remember of a move: its nodes (the one the wait saw the
// replacement run on too) and its owner.
void BalancePass::noteMoved(const Pod& pod, const std::string& node, const std::string& targetNode,
                            const std::string& landedNode) {
  RecentMove done{.At = std::chrono::steady_clock::now(),
                  .FromNode = node,
                  .ToNode = targetNode,
                  .LandedNode = landedNode != targetNode ? landedNode : "",
                  .OwnerUID = pod.Owners.empty() ? "" : pod.Owners.front().UID};
  if (ctx_.memory && ctx_.memory->noteMove(done)) metrics::recordMoveUndone();
  if (moveMemory(ctx_.settings.guards).count() > 0) noteMove(ctx_.recent, std::move(done));
}

// The moves of the pass, planned by the rules of the walk above, within the limits of a pass and
// the room the cordon cap leaves.
std::vector<PlannedMove> BalancePass::plan(CandidateOrder& order) {
  const MoveLimits& limits = ctx_.settings.moves;
  const size_t room = cordonRoom(*nodes_, limits.MaxCordonedPercent, ctx_.custody.cordonsKept());
  PlanLookups lookups{.podsOf = [&](const NodeLoad& source) -> const std::vector<Pod>* {
                        auto pods = podsOfSource(source.Name);
                        return pods ? &sourcePods_.emplace_back(std::move(*pods)) : nullptr;
                      },
                      .targetAmong = [&](const Pod& pod, const std::vector<std::string>& among) { return targetFor(pod, among); },
                      .podCPU = podCPU_.empty() ? nullptr : &podCPU_};
  auto moves = planMoves(order, *nodes_, classes_, targets_, limits, room, lookups);
  logf("Planned {} of at most {} moves (room for {} cordons)", moves.size(), limits.MaxMovesPerPass, room);
  report_.MovesPlanned = moves.size();
  return moves;
}

// PLACEMENT with several moves: each move's guard, none of them on a node another move of the
// pass aims at (that move's replacement must be free to land there).
std::vector<std::optional<GuardPlan>> BalancePass::guardsOf(const std::vector<PlannedMove>& moves) {
  std::vector<std::optional<GuardPlan>> out;
  if (ctx_.settings.placement.Mode == PlacementMode::None) return out;
  for (const auto& m : moves) {
    auto g = planGuard(ctx_.metricsClient, *nodes_, *m.pod, m.source, m.target, ctx_.settings);
    if (g) {
      std::erase_if(g->Set.Nodes, [&](const std::string& n) {
        return std::any_of(moves.begin(), moves.end(), [&](const PlannedMove& o) { return o.target == n; });
      });
    }
    out.push_back(std::move(g));
  }
  return out;
}

// Runs the plan (or, in a dry run, says what it would move) and reports every move made.
void BalancePass::runPlan(const std::vector<PlannedMove>& moves) {
  if (moves.empty()) return;
  if (ctx_.settings.guards.DryRun) {
    for (const auto& m : moves) {
      logf("Dry run: would move {}/{} from {} to {}", m.pod->Namespace, m.pod->Name, m.source, m.target);
    }
    const PlannedMove& first = moves.front();
    report_.Outcome = PassOutcome::DryRun;
    report_.Error.clear();
    report_.WouldMove = MoveStart{localNow(), first.pod->Namespace, first.pod->Name, first.source, first.target};
    return;
  }
  if (ctx_.watch.movesPlanned) ctx_.watch.movesPlanned(moves.size());
  const auto guards = guardsOf(moves);  // PLACEMENT
  auto runs = runMoves({.clientset = ctx_.clientset,
                        .bus = ctx_.bus,
                        .custody = ctx_.custody,
                        .settings = ctx_.settings,
                        .watch = ctx_.watch,
                        .crew = ctx_.crew,
                        .guards = &guards},
                       moves);
  for (size_t i = 0; i < runs.size(); ++i) {
    switch (runs[i].Result) {
      case MoveResult::Moved:
        noteMoved(*moves[i].pod, moves[i].source, moves[i].target, runs[i].Record.WaitNode);
        report_.Moves.push_back(std::move(runs[i].Record));
        break;
      case MoveResult::BudgetRefused:
        countSkip(report_.Skipped, SkipRule::Budget);
        break;
      case MoveResult::NotMoved:
        ++report_.Skipped.MoveFailed;
        break;
      case MoveResult::NotAllowed:
        break;
    }
  }
  if (!report_.Moves.empty()) {
    report_.Outcome = PassOutcome::Moved;
    report_.Error.clear();
  }
}

PassReport balanceNodes(const Clientset& clientset, const MetricsClient& metricsClient, EventBus& bus,
                        const PassSettings& settings, CordonCustody& held, RecentMoves& recent, const PassWatch& watch,
                        LoadMemory* memory, MoveCrew* crew, const NodesView* nodesView) {
  return BalancePass({.clientset = clientset,
                      .metricsClient = metricsClient,
                      .bus = bus,
                      .settings = settings,
                      .custody = held,
                      .recent = recent,
                      .watch = watch,
                      .memory = memory,
                      .crew = crew,
                      .nodesView = nodesView})
      .run();
}

}  // namespace evenkeel
