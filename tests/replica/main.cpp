// One replica of the service for the leader-election tests and the takeover measurement: the
// real service, configured by the environment as the binary is (LEADER_ELECTION, POD_NAME,
// KUBERNETES_SERVICE_HOST/PORT and the seven settings), with quick polls, no page and a free
// port. Election timings are 3 s / 2 s / 0.3 s unless given in milliseconds.
//   evenkeel-replica SERVICE_ACCOUNT_DIR [LEASE_MS RENEW_DEADLINE_MS RETRY_MS]
#include <chrono>
#include <cstdio>
#include <string>

#include "service.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: evenkeel-replica SERVICE_ACCOUNT_DIR [LEASE_MS RENEW_DEADLINE_MS RETRY_MS]\n");
    return 2;
  }
  evenkeel::ElectionTimings election{.leaseDuration = 3000ms, .renewDeadline = 2000ms, .retryPeriod = 300ms};
  if (argc == 5) {
    election = {.leaseDuration = std::chrono::milliseconds(std::stoll(argv[2])),
                .renewDeadline = std::chrono::milliseconds(std::stoll(argv[3])),
                .retryPeriod = std::chrono::milliseconds(std::stoll(argv[4]))};
  }
  return evenkeel::runService({.serviceAccountDir = argv[1],
                               .webRoot = "/nonexistent",
                               .port = 0,
                               .pollInterval = 100ms,
                               .cordon = {.retryPause = 20ms},
                               .election = election});
}
