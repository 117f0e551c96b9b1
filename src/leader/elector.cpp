#include "leader/elector.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "balance/cordon.hpp"
#include "log.hpp"

namespace evenkeel {

namespace {

using namespace std::chrono;

int64_t wholeSeconds(milliseconds d) { return std::max<int64_t>(1, (d.count() + 999) / 1000); }

}  // namespace

Elector::Elector(Clientset cs, ElectionConfig config, std::function<void(const LeaderView&)> seenFn)
    : clientset(std::move(cs)), cfg(std::move(config)), seen(std::move(seenFn)) {
  held = std::make_unique<HeldCordon>(cfg.timings.retryPeriod, [this] { return recordHold(); });
}

milliseconds Elector::callTimeout() const {
  if (!leading) return cfg.timings.renewDeadline;
  auto left = duration_cast<milliseconds>(lastRenew + cfg.timings.renewDeadline - Clock::now());
  return std::clamp(left, milliseconds(50), cfg.timings.renewDeadline);
}

LeaseSpec Elector::ourSpec(const std::optional<Lease>& current, bool acquiring) const {
  const std::string now = formatMicroTime(system_clock::now());
  LeaseSpec spec{.HolderIdentity = cfg.Identity,
                 .LeaseDurationSeconds = wholeSeconds(cfg.timings.leaseDuration),
                 .AcquireTime = now,
                 .RenewTime = now,
                 .CordonedNode = held->current().value_or("")};
  if (current) {
    bool ours = current->Spec.HolderIdentity == cfg.Identity;
    if (ours && !current->Spec.AcquireTime.empty()) spec.AcquireTime = current->Spec.AcquireTime;
    spec.LeaseTransitions = current->Spec.LeaseTransitions + (ours ? 0 : 1);
    // A cordon the last holder noted and did not lift stays noted until it is lifted.
    if (acquiring && !current->Spec.CordonedNode.empty()) spec.CordonedNode = current->Spec.CordonedNode;
  }
  return spec;
}

// One round, as client-go's tryAcquireOrRenew: read; create when missing; leave it to another
// holder whose renewals are still coming; otherwise write ourselves in with the version as read.
void Elector::tryAcquireOrRenew() {
  const auto start = Clock::now();
  const auto where = cfg.Namespace + "/" + cfg.Name;
  bool wasLeading;
  milliseconds timeout;
  {
    std::lock_guard lock(mutex);
    wasLeading = leading;
    timeout = callTimeout();
  }
  auto failed = [&](const Error& e) {
    if (wasLeading) {
      logf("Failed to renew lease {}: {}", where, e.Message);
    } else {
      // A standby retries every period: say it once per cause.
      if (e.Message != lastAcquireError) logf("Failed to acquire lease {}: {}", where, e.Message);
      lastAcquireError = e.Message;
    }
  };

  auto got = getLease(clientset, cfg.Namespace, cfg.Name, timeout);
  if (!got) return failed(got.error());
  std::string leftover;
  if (*got) {
    const Lease& lease = **got;
    const std::string& holder = lease.Spec.HolderIdentity;
    bool othersStillLive;
    {
      std::lock_guard lock(mutex);
      if (!observed || observed->ResourceVersion != lease.ResourceVersion) {
        observed = lease;
        observedAt = Clock::now();
      }
      othersStillLive = !holder.empty() && holder != cfg.Identity &&
                        observedAt + seconds(lease.Spec.LeaseDurationSeconds) > Clock::now();
      if (!leading && holder != leader && othersStillLive) logf("Standby, leader is {}", holder);
      leader = holder;
    }
    if (wasLeading && holder != cfg.Identity) {
      loseLeadership(holder.empty() ? "the lease was released" : "the lease is held by " + holder);
      return;
    }
    if (othersStillLive) return;
    if (!wasLeading) leftover = lease.Spec.CordonedNode;
  }

  Result<Lease> written = *got ? updateLease(clientset, **got, ourSpec(*got, !wasLeading), timeout)
                               : createLease(clientset, cfg.Namespace, cfg.Name, ourSpec(std::nullopt, true), timeout);
  if (!written) return failed(written.error());
  lastAcquireError.clear();
  {
    // Also when stopping meanwhile: the Lease names us now, and release() clears it.
    std::lock_guard lock(mutex);
    observed = *written;
    observedAt = Clock::now();
    leader = cfg.Identity;
    lastRenew = start;
    ++renewals;
    if (!leading) logf("Acquired lease {}, leading", where);
    leading = true;
    held->allowUntil(start + cfg.timings.renewDeadline);
  }
  if (!leftover.empty()) held->adopt(leftover);
  changed.notify_all();
}

void Elector::loseLeadership(const std::string& why) {
  const auto where = cfg.Namespace + "/" + cfg.Name;
  Clock::time_point liftBy;
  {
    std::lock_guard lock(mutex);
    if (!leading) return;
    leading = false;
    // Others may take over once they have seen no renewal for a lease duration: be done by then.
    liftBy = std::min(lastRenew + cfg.timings.leaseDuration,
                      Clock::now() + (cfg.timings.leaseDuration - cfg.timings.renewDeadline));
  }
  auto node = held->revoke();
  if (!node) {
    logf("Lost lease {}: {}", where, why);
  } else {
    logf("Lost lease {}: {}, uncordoning node {}", where, why, *node);
    // A cordon write of the move still in flight must land before the fresh read, or it could
    // cordon the node again behind the uncordon.
    if (!held->waitForWrites(liftBy)) logf("A write to node {} is still unanswered", *node);
    auto r = uncordonNodeBefore(clientset, *node, liftBy);
    if (r) {
      logJoin("Succesfuly uncordoned node", *node);
    } else {
      logJoin("Failed to uncordon node", *node, r.error());
    }
    held->lifted();
  }
  changed.notify_all();
}

bool Elector::recordHold() {
  std::lock_guard call(calls);
  uint64_t before;
  {
    std::lock_guard lock(mutex);
    if (!leading || stopping) return false;
    before = renewals;
  }
  tryAcquireOrRenew();
  std::lock_guard lock(mutex);
  return leading && renewals > before;
}

void Elector::run() {
  for (;;) {
    const auto start = Clock::now();
    {
      std::lock_guard call(calls);
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
      }
      tryAcquireOrRenew();
      bool overdue;
      {
        std::lock_guard lock(mutex);
        overdue = leading && Clock::now() >= lastRenew + cfg.timings.renewDeadline;
      }
      if (overdue) loseLeadership("no renewal within " + formatDuration(cfg.timings.renewDeadline));
    }
    if (seen) seen(view());
    std::unique_lock lock(mutex);
    // Wake early for the renew deadline, so that leadership never outlasts it.
    auto wake = start + cfg.timings.retryPeriod;
    if (leading) wake = std::min(wake, lastRenew + cfg.timings.renewDeadline);
    changed.wait_until(lock, wake, [&] { return stopping; });
    if (stopping) return;
  }
}

void Elector::waitToLead() {
  std::unique_lock lock(mutex);
  for (;;) {
    if (leading && Clock::now() + cfg.timings.retryPeriod <= lastRenew + cfg.timings.renewDeadline) return;
    changed.wait_for(lock, cfg.timings.retryPeriod);
  }
}

void Elector::release(const std::optional<std::string>& cordonedNode, Clock::time_point deadline) {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  changed.notify_all();
  std::unique_lock call(calls, std::defer_lock);
  while (!call.try_lock()) {
    if (Clock::now() >= deadline) return;
    std::this_thread::sleep_for(milliseconds(20));
  }
  std::optional<Lease> lease;
  {
    std::lock_guard lock(mutex);
    if (!leading || !observed) return;
    leading = false;
    lease = observed;
  }
  held->revoke();
  auto left = duration_cast<milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return;
  // As client-go's ReleaseOnCancel: no holder, a one-second lease, so that a standby takes over
  // at its next retry.
  const std::string now = formatMicroTime(system_clock::now());
  LeaseSpec spec{.HolderIdentity = "",
                 .LeaseDurationSeconds = 1,
                 .AcquireTime = now,
                 .RenewTime = now,
                 .LeaseTransitions = lease->Spec.LeaseTransitions,
                 .CordonedNode = cordonedNode.value_or("")};
  auto r = updateLease(clientset, *lease, spec, left);
  if (r) {
    logf("Released lease {}/{}", cfg.Namespace, cfg.Name);
  } else {
    logf("Failed to release lease {}/{}: {}", cfg.Namespace, cfg.Name, r.error().Message);
  }
}

LeaderView Elector::view() const {
  std::lock_guard lock(mutex);
  return LeaderView{.leading = leading, .identity = cfg.Identity, .leader = leader};
}

Result<ElectionConfig> electionConfig(const std::string& serviceAccountDir, ElectionTimings timings) {
  ElectionConfig cfg;
  cfg.timings = timings;
  std::ifstream in(serviceAccountDir + "/namespace");
  std::stringstream text;
  text << in.rdbuf();
  std::string ns = text.str();
  while (!ns.empty() && std::isspace(static_cast<unsigned char>(ns.back()))) ns.pop_back();
  while (!ns.empty() && std::isspace(static_cast<unsigned char>(ns.front()))) ns.erase(ns.begin());
  if (!in || ns.empty()) return fail("leader election: cannot read the namespace from " + serviceAccountDir + "/namespace");
  if (!isObjectName(ns)) return fail("leader election: invalid namespace " + ns);
  cfg.Namespace = ns;
  if (const char* pod = std::getenv("POD_NAME"); pod && *pod) {
    cfg.Identity = pod;
  } else {
    char host[256] = {0};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return fail("leader election: no POD_NAME and no host name");
    cfg.Identity = host;
  }
  return cfg;
}

}  // namespace evenkeel
