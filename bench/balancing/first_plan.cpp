#include "balancing/first_plan.hpp"

#include <algorithm>

#include "cluster/pods_view.hpp"
#include "cluster/quantity.hpp"
#include "plan/plan_json.hpp"
#include "plan/plan_source.hpp"

namespace balancebench {

using namespace evenkeel;

std::optional<FirstPlan> planOfFirstPass(const PassReport& report, const std::vector<simcluster::SimPod>& pods,
                                         const PassSettings& settings) {
  if (report.Nodes.empty()) return std::nullopt;
  auto input = plan::planInput(
      report,
      [&](const auto& each) {
        for (const auto& p : pods) {
          bool daemonSet = std::ranges::any_of(p.owners, [](const auto& o) { return o.kind == "DaemonSet"; });
          each(PodFacts{.Namespace = p.ns, .Name = p.name, .Node = p.nodeName, .Phase = p.phase,
                        .OwnerKind = p.owners.empty() ? "" : p.owners.front().kind,
                        .OwnerHash = p.owners.empty() ? 0 : podUIDHash(p.owners.front().uid), .DaemonSet = daemonSet,
                        .HostPath = p.hostPath, .Terminating = p.deletionTimestamp.has_value(), .Created = p.created,
                        .RequestCPUMilli = p.cpuRequest.empty() ? 0 : quantityMilli(p.cpuRequest).value_or(0),
                        .RequestMemoryBytes = p.memoryRequest.empty() ? 0 : quantityValue(p.memoryRequest).value_or(0)});
        }
        return true;
      },
      settings, std::chrono::seconds(30), pods.size());
  std::vector<PodUsage> use;
  for (const auto& p : pods) use.push_back({p.ns, p.name, p.cpuMilli, p.memoryBytes});
  plan::addPodUse(*input, use);
  plan::Plan made = plan::simulate(std::move(*input));
  FirstPlan out{.moves = static_cast<int>(made.Moves.size()), .passes = made.Passes, .spreadEnd = made.SpreadAfter,
                .end = std::string(plan::endName(made.End))};
  for (const auto& m : made.Moves) out.landings.push_back(m.To);
  return out;
}

}  // namespace balancebench
