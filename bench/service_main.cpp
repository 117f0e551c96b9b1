// The service's own code as a process of its own, for the benchmarks: the cluster named by
// KUBERNETES_SERVICE_HOST/PORT with the service-account folder, page and port given here, so its
// resident memory is the service's alone (the demo carries its simulated cluster inside).
//   bench_service SERVICE_ACCOUNT_DIR WEB_DIR PORT
#include <cstdio>
#include <string>

#include "service.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_service SERVICE_ACCOUNT_DIR WEB_DIR PORT\n");
    return 2;
  }
  return evenkeel::runService(
      {.serviceAccountDir = argv[1], .webRoot = argv[2], .port = static_cast<unsigned short>(std::stoi(argv[3]))});
}
