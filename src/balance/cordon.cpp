#include "balance/cordon.hpp"

#include <thread>

#include "cluster/node_update.hpp"
#include "log.hpp"

namespace evenkeel {

namespace {

// What the loops below decide on a fresh read: done (with the outcome) or write.
struct Read {
  Result<Node> node;
  std::optional<Uncordon> done;
};

Read readForUncordon(const Clientset& clientset, const std::string& nodeName, const NodeCallLimits& limits,
                     const MayLift& mayLift) {
  Read r{getNode(clientset, nodeName, limits), std::nullopt};
  if (!r.node) return r;
  if (!r.node->Unschedulable && r.node->CordonedBy.empty()) {
    r.done = Uncordon::WasSchedulable;  // an uncordoned node keeps no stale mark
  } else if (mayLift && !mayLift(r.node->CordonedBy)) {
    r.done = Uncordon::NotOurs;
  }
  return r;
}

}  // namespace

Result<CordonFound> cordonNodeFound(const Clientset& clientset, const std::string& nodeName, const CordonTimings& t) {
  for (int i = 0; i < t.attempts; ++i) {
    auto node = getNode(clientset, nodeName);
    if (!node) return std::unexpected(node.error());
    // A cordon that was there before is not ours to mark.
    if (node->Unschedulable) return CordonFound{.already = true, .mark = node->CordonedBy};
    if (auto updated = updateNode(clientset, *node, true, t.marker); updated) return CordonFound{};
    else logJoin("Cordoning failed, retrying:", updated.error());
    std::this_thread::sleep_for(t.retryPause);
  }
  return fail(fmt::format("failed to cordon node {} after retries", nodeName));
}

Result<Uncordon> uncordonIfOurs(const Clientset& clientset, const std::string& nodeName, const CordonTimings& t,
                                const MayLift& mayLift) {
  // Retry-After waits of an uncordon stay within the span of its own retries, so that a throttling
  // server cannot keep the node cordoned for minutes.
  const auto waitsEnd = std::chrono::steady_clock::now() + t.attempts * t.retryPause;
  auto limits = [&]() -> NodeCallLimits {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waitsEnd - std::chrono::steady_clock::now());
    return {.retryWaitBudget = std::max(left, std::chrono::milliseconds(0))};
  };
  for (int i = 0; i < t.attempts; ++i) {
    auto read = readForUncordon(clientset, nodeName, limits(), mayLift);
    if (read.done) return *read.done;
    if (!read.node) return std::unexpected(read.node.error());
    auto updated = updateNode(clientset, *read.node, false, "", limits());
    if (updated) return Uncordon::Lifted;
    logJoin("Uncordoning failed, retrying:", updated.error());
    std::this_thread::sleep_for(t.retryPause);
  }
  return fail(fmt::format("failed to uncordon node {} after retries", nodeName));
}

Result<Uncordon> uncordonIfOursBefore(const Clientset& clientset, const std::string& nodeName,
                                      std::chrono::steady_clock::time_point deadline, const MayLift& mayLift) {
  using namespace std::chrono;
  Error last{"no time left to uncordon node " + nodeName};
  while (steady_clock::now() < deadline) {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    auto read = readForUncordon(clientset, nodeName, {.timeout = left, .retryWaitBudget = left}, mayLift);
    if (read.done) return *read.done;
    if (!read.node) return std::unexpected(read.node.error());
    left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) break;
    auto updated = updateNode(clientset, *read.node, false, "", {.timeout = left, .retryWaitBudget = left});
    if (updated) return Uncordon::Lifted;
    last = updated.error();
    std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(200), deadline - steady_clock::now()));
  }
  return std::unexpected(last);
}

Result<void> cordonNode(const Clientset& clientset, const std::string& nodeName, const CordonTimings& t) {
  if (auto r = cordonNodeFound(clientset, nodeName, t); !r) return std::unexpected(r.error());
  return {};
}

Result<void> uncordonNode(const Clientset& clientset, const std::string& nodeName, const CordonTimings& t) {
  if (auto r = uncordonIfOurs(clientset, nodeName, t, {}); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace evenkeel
