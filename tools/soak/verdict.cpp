#include "soak/verdict.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

namespace soak {

void readServiceLog(const std::string& path, Seen& seen) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("Overloaded nodes:") != std::string::npos) seen.passLines++;
    auto at = line.find("Failed to uncordon node ");
    if (at != std::string::npos) seen.uncordonFailed.insert(line.substr(at + 24, line.find(' ', at + 24) - at - 24));
  }
}

void report(const Seen& seen, const std::vector<std::unique_ptr<Poller>>& pollers) {
  std::printf("\nmoves the cluster saw: %zu, passes: %d, history holds %zu\n", seen.deleted.size(), seen.passLines,
              seen.history.size());
  std::printf("random faults injected:");
  int faultTotal = 0;
  for (const auto& [kind, n] : seen.faultCounts) {
    std::printf(" %s=%d", kind.c_str(), n);
    faultTotal += n;
  }
  std::printf(" (total %d)\n", faultTotal);
  for (size_t i = 0; i < pollers.size(); ++i) {
    for (const auto& [target, byStatus] : pollers[i]->statuses) {
      std::printf("poller %zu %-12s", i, target.c_str());
      for (const auto& [code, n] : byStatus) std::printf(" %d:%d", code, n);
      std::printf("\n");
    }
  }
  std::printf("stream reloads: %d\n", seen.reloads);
  std::printf("service, first third after warm-up (%.0f-%.0f s): peak RSS %ld KiB, median %d threads, %d fds; "
              "last third: peak RSS %ld KiB, median %d threads, %d fds\n\n",
              seen.warmup, seen.warmup + seen.span, seen.early.peakRssKiB, seen.early.medianThreads, seen.early.medianFds,
              seen.late.peakRssKiB, seen.late.medianThreads, seen.late.medianFds);
}

int judge(const Seen& seen, const std::vector<std::unique_ptr<Streamer>>& streamers,
          const std::vector<std::unique_ptr<Poller>>& pollers) {
  int passes = 0, failures = 0;
  auto check = [&](bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    (ok ? passes : failures)++;
  };
  const auto& deleted = seen.deleted;
  check(!deleted.empty(), "the service moved pods (" + std::to_string(deleted.size()) + ")");
  size_t keep = std::min<size_t>(deleted.size(), 100);
  check(seen.history == std::vector<std::string>(deleted.end() - static_cast<long>(keep), deleted.end()),
        "the history holds the last " + std::to_string(keep) + " moves the cluster saw, in order");
  for (size_t i = 0; i < streamers.size(); ++i) {
    check(!streamers[i]->broken && streamers[i]->moves == deleted,
          "stream client " + std::to_string(i) + " got every move (" + std::to_string(streamers[i]->moves.size()) + ")");
  }
  for (const auto& p : pollers) {
    for (const auto& [target, byStatus] : p->statuses) {
      bool ok = true;
      for (const auto& [code, n] : byStatus) ok = ok && (code == 200 || (code == 500 && target.starts_with("/api/")));
      check(ok && byStatus.contains(200), "polling " + target + " got answers (500 only when the cluster failed)");
    }
  }
  std::vector<std::string> cordoned;
  for (const auto& [name, node] : seen.nodes)
    if (node.unschedulable && !seen.uncordonFailed.contains(name)) cordoned.push_back(name);
  check(cordoned.empty(), "no node left cordoned without a logged uncordon failure");
  check(seen.late.peakRssKiB <= seen.early.peakRssKiB + 1024, "RSS flat after warm-up");
  check(seen.late.medianThreads <= seen.early.medianThreads + 1, "threads flat after warm-up");
  // A failed API call discards its pooled handle (a TCP connection and curl's socketpair, three
  // descriptors) and the next call makes a new one, so the level moves by up to two handles: one
  // per concurrent caller (the pass and a poller). A leak per pass, move or fault adds more.
  check(seen.late.medianFds <= seen.early.medianFds + 6, "descriptors flat after warm-up");
  check(WIFEXITED(seen.exitStatus) && WEXITSTATUS(seen.exitStatus) == 0, "the service exited 0 on SIGTERM");
  std::printf("\nsoak: %d passed, %d failed\n", passes, failures);
  if (failures) {
    auto show = [](const char* name, const std::vector<std::string>& v) {
      std::printf("%s:", name);
      for (const auto& m : v) std::printf(" %s", m.c_str());
      std::printf("\n");
    };
    show("cluster deleted", deleted);
    show("history", seen.history);
    show("stream 0", streamers[0]->moves);
  }
  return failures;
}

}  // namespace soak
