// The service under test as a child process of the soak, so that its memory, threads and
// descriptors are its own: the soak's executable started again with `--service-child`.
#pragma once

#include <sys/types.h>

#include <string>

namespace soak {

struct ServiceLaunch {
  std::string self;        // argv[0] of the soak
  std::string accountDir;  // the service account's folder (token, ca.crt)
  unsigned short apiPort;  // the fake API server
  unsigned short port;     // where the service serves its page
  std::string webRoot;
  std::string logPath;     // the child's standard error
};

// Sets the service's environment (short intervals, the soak's thresholds) and starts it; -1 on failure.
pid_t spawnService(const ServiceLaunch& launch);
// Ends the service with SIGTERM; its wait status.
int stopService(pid_t pid);

// The child's side, for main: the real service with the given folder, port and web root.
bool isServiceChild(int argc, char** argv);
int runServiceChild(char** argv);

// A port on 127.0.0.1 that was free a moment ago.
unsigned short freePort();

}  // namespace soak
