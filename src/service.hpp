// The service's start-up and balancing loop, with the paths it uses as options: the binary
// passes the standard ones, the demo and tests their own. Call it on the process's only thread:
// it reads the settings from the environment first, then starts every other thread.
#pragma once

#include <functional>
#include <string>

#include "balance/pass_settings.hpp"
#include "cluster/incluster.hpp"
#include "cluster/transport.hpp"
#include "leader/timings.hpp"

namespace evenkeel {

struct ServiceOptions {
  std::string serviceAccountDir = defaultServiceAccountDir;
  std::string webRoot = "/web";
  unsigned short port = 8080;
  std::string listen;  // the page's one address (the demo's --listen); empty: every interface
  TransportOptions transport;
  // Shorter replacement polls and cordon pauses; the respawn timeout always comes from the settings.
  std::chrono::nanoseconds pollInterval = std::chrono::seconds(2);
  CordonTimings cordon;
  // With LEADER_ELECTION on (tests shorten these).
  ElectionTimings election;
  // Run on the signal thread after the cordon is lifted, just before the process ends.
  std::function<void()> atExit;
};

// Loads the settings, connects, starts the web server and runs passes for ever (with leader
// election on, only while this replica holds the Lease). Returns only when start-up fails (the
// status to exit with); every signal whose default would end the process (SIGTERM, SIGINT,
// SIGHUP, SIGQUIT, SIGUSR1, ...) ends it after lifting a held cordon and, when leading,
// releasing the Lease.
int runService(const ServiceOptions& options);

}  // namespace evenkeel
