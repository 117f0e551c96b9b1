#include "leader/elector.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "log.hpp"

namespace evenkeel {

namespace {

using namespace std::chrono;

int64_t wholeSeconds(milliseconds d) { return std::max<int64_t>(1, (d.count() + 999) / 1000); }

}  // namespace

Elector::Elector(Clientset cs, ElectionConfig config, LeadershipHooks h)
    : clientset(std::move(cs)), cfg(std::move(config)), hooks(std::move(h)) {}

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
                 .CordonedNode = hooks.noted ? hooks.noted().value_or("") : ""};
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
      // Never sooner than our own lease duration after the last change seen, whatever the Lease
      // says: an empty holder is free at once only when released by the holder we saw last, and
      // our own name written by someone else (or by an earlier run) is waited out like any other.
      const auto wait = std::max<milliseconds>(cfg.timings.leaseDuration, seconds(lease.Spec.LeaseDurationSeconds));
      const bool released = holder.empty() && !lease.Spec.ReleasedBy.empty() &&
                            (lastHolder.empty() || lease.Spec.ReleasedBy == lastHolder);
      const bool renewing = wasLeading && holder == cfg.Identity;
      othersStillLive = !renewing && !released && observedAt + wait > Clock::now();
      if (!leading && holder != leader && !holder.empty() && holder != cfg.Identity && othersStillLive) {
        logf("Standby, leader is {}", holder);
      }
      leader = holder;
      if (!holder.empty()) lastHolder = holder;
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
    leader = lastHolder = cfg.Identity;
    lastRenew = start;
    ++renewals;
    if (!leading) logf("Acquired lease {}, leading", where);
    if (!leading && hooks.startedLeading) hooks.startedLeading(start + cfg.timings.renewDeadline, leftover);
    if (leading && hooks.renewed) hooks.renewed(start + cfg.timings.renewDeadline);
    leading = true;
  }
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
  const std::string lost = "Lost lease " + where + ": " + why;
  if (hooks.stoppedLeading) {
    hooks.stoppedLeading(lost, liftBy);
  } else {
    logLine(lost);
  }
  changed.notify_all();
}

bool Elector::renewNow() {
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
    if (hooks.seen) hooks.seen(view());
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
                 .CordonedNode = cordonedNode.value_or(""),
                 .ReleasedBy = cfg.Identity};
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

Result<std::string> replicaIdentity() {
  if (const char* pod = std::getenv("POD_NAME"); pod && *pod) return std::string(pod);
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return fail("leader election: no POD_NAME and no host name");
  return std::string(host);
}

Result<ElectionConfig> electionConfig(const std::string& podNamespace, const std::string& namespaceFile,
                                      ElectionTimings timings) {
  if (podNamespace.empty()) return fail("leader election: cannot read the namespace from " + namespaceFile);
  if (!isObjectName(podNamespace)) return fail("leader election: invalid namespace " + podNamespace);
  auto identity = replicaIdentity();
  if (!identity) return std::unexpected(identity.error());
  return ElectionConfig{.Namespace = podNamespace, .Identity = std::move(*identity), .timings = timings};
}

}  // namespace evenkeel
