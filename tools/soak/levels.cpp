#include "soak/levels.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

#include "measure/proc_status.hpp"

namespace soak {

Sample sample(pid_t pid, std::chrono::steady_clock::time_point start) {
  std::string id = std::to_string(pid);
  Sample s{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), procStatus("VmRSS:", id),
           static_cast<int>(procStatus("Threads:", id)), 0};
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + id + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    s.fds++;
  return s;
}

Level levelOf(const std::vector<Sample>& samples, double from, double to) {
  Level l;
  std::vector<int> threads, fds;
  for (const auto& s : samples) {
    if (s.seconds < from || s.seconds >= to) continue;
    l.peakRssKiB = std::max(l.peakRssKiB, s.rssKiB);
    threads.push_back(s.threads);
    fds.push_back(s.fds);
  }
  auto median = [](std::vector<int>& v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  l.medianThreads = median(threads);
  l.medianFds = median(fds);
  return l;
}

}  // namespace soak
