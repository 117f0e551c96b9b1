// The service's start-up and balancing loop, with the paths it uses as options: the binary
// passes the standard ones, the demo and tests their own. Settings must be loaded first.
#pragma once

#include <string>

#include "balance/move.hpp"
#include "cluster/incluster.hpp"
#include "cluster/transport.hpp"

namespace evenkeel {

struct ServiceOptions {
  std::string serviceAccountDir = defaultServiceAccountDir;
  std::string webRoot = "/web";
  unsigned short port = 8080;
  TransportOptions transport;
  // Shorter replacement checks and cordon pauses; the respawn timeout always comes from settings.
  std::chrono::nanoseconds tick = std::chrono::seconds(2);
  CordonTimings cordon;
};

// Connects, starts the web server and runs passes for ever. Returns only when start-up fails
// (the status to exit with); SIGTERM and SIGINT end the process after lifting a held cordon.
int runService(const ServiceOptions& options);

}  // namespace evenkeel
