// What the soak saw at its end, printed, and the checks it is judged by. Single-threaded: called
// after every client thread has been joined and the service has exited.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "simcluster/state.hpp"
#include "soak/clients.hpp"
#include "soak/levels.hpp"

namespace soak {

struct Seen {
  std::vector<std::string> deleted;  // every move the cluster saw, in order
  std::vector<std::string> history;  // what the service's history held at the end
  std::map<std::string, simcluster::SimNode> nodes;
  std::map<std::string, int> faultCounts;  // random faults by kind
  int passLines = 0;                       // passes the log shows
  std::set<std::string> uncordonFailed;    // nodes the log says it could not uncordon
  Level early, late;                       // the first and the last third after warm-up
  double warmup = 0, span = 0;
  int reloads = 0;  // streams opened and dropped
  int exitStatus = 0;
};

// Fills in what the service's log says.
void readServiceLog(const std::string& path, Seen& seen);
// Prints the figures of the run; then checks it and prints each check. The number of failed checks.
void report(const Seen& seen, const std::vector<std::unique_ptr<Poller>>& pollers);
int judge(const Seen& seen, const std::vector<std::unique_ptr<Streamer>>& streamers,
          const std::vector<std::unique_ptr<Poller>>& pollers);

}  // namespace soak
