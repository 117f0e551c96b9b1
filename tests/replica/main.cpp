// One replica of the service for the leader-election tests: the real service, configured by the
// environment as the binary is (LEADER_ELECTION, POD_NAME, KUBERNETES_SERVICE_HOST/PORT and the
// seven settings), with short election timings, quick polls, no page and a free port.
//   evenkeel-replica SERVICE_ACCOUNT_DIR
#include <chrono>
#include <cstdio>

#include "service.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 2) {
    std::fprintf(stderr, "usage: evenkeel-replica SERVICE_ACCOUNT_DIR\n");
    return 2;
  }
  return evenkeel::runService({.serviceAccountDir = argv[1],
                               .webRoot = "/nonexistent",
                               .port = 0,
                               .pollInterval = 100ms,
                               .cordon = {.retryPause = 20ms},
                               .election = {.leaseDuration = 2000ms, .renewDeadline = 1400ms, .retryPeriod = 300ms}});
}
