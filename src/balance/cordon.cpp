#include "balance/cordon.hpp"

#include <thread>

#include "cluster/node_update.hpp"
#include "log.hpp"

namespace evenkeel {

namespace {

Result<void> setUnschedulable(const Clientset& clientset, const std::string& nodeName, bool want,
                              const CordonTimings& t) {
  // Retry-After waits of an uncordon stay within the span of its own retries, so that a throttling
  // server cannot keep the node cordoned for minutes.
  const auto waitsEnd = std::chrono::steady_clock::now() + t.attempts * t.retryPause;
  auto limits = [&]() -> NodeCallLimits {
    if (want) return {};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waitsEnd - std::chrono::steady_clock::now());
    return {.retryWaitBudget = std::max(left, std::chrono::milliseconds(0))};
  };
  for (int i = 0; i < t.attempts; ++i) {
    auto node = getNode(clientset, nodeName, limits());
    if (!node) return std::unexpected(node.error());
    // A cordon that was there before is not ours to mark; an uncordoned node keeps no stale mark.
    if (node->Unschedulable == want && (want || node->CordonedBy.empty())) return {};
    auto updated = updateNode(clientset, *node, want, t.marker, limits());
    if (updated) return {};
    logJoin(want ? "Cordoning failed, retrying:" : "Uncordoning failed, retrying:", updated.error());
    std::this_thread::sleep_for(t.retryPause);
  }
  return fail(fmt::format("failed to {} node {} after retries", want ? "cordon" : "uncordon", nodeName));
}

}  // namespace

Result<void> cordonNode(const Clientset& clientset, const std::string& nodeName, const CordonTimings& t) {
  return setUnschedulable(clientset, nodeName, true, t);
}

Result<void> uncordonNode(const Clientset& clientset, const std::string& nodeName, const CordonTimings& t) {
  return setUnschedulable(clientset, nodeName, false, t);
}

Result<void> uncordonNodeBefore(const Clientset& clientset, const std::string& nodeName,
                                std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  Error last{"no time left to uncordon node " + nodeName};
  while (steady_clock::now() < deadline) {
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    auto node = getNode(clientset, nodeName, {.timeout = left, .retryWaitBudget = left});
    if (!node) return std::unexpected(node.error());
    if (!node->Unschedulable && node->CordonedBy.empty()) return {};
    left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) break;
    auto updated = updateNode(clientset, *node, false, "", {.timeout = left, .retryWaitBudget = left});
    if (updated) return {};
    last = updated.error();
    std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(200), deadline - steady_clock::now()));
  }
  return std::unexpected(last);
}

}  // namespace evenkeel
