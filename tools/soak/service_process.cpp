#include "soak/service_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio.hpp>

#include <csignal>
#include <cstdlib>

#include "service.hpp"

extern char** environ;

namespace soak {

using namespace std::chrono_literals;

pid_t spawnService(const ServiceLaunch& launch) {
  setenv("KUBERNETES_SERVICE_HOST", "127.0.0.1", 1);
  setenv("KUBERNETES_SERVICE_PORT", std::to_string(launch.apiPort).c_str(), 1);
  setenv("POD_EVICTION_INTERVAL", "1", 1);
  setenv("POD_RESPAWN_TIMEOUT", "5", 1);
  setenv("CPU_OVERLOAD_THRESHOLD", "70", 1);
  setenv("CPU_UNDERLOAD_THRESHOLD", "40", 1);
  setenv("CLUSTER_NAME", "soak", 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, launch.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string self = launch.self, flag = "--service-child", dir = launch.accountDir, port = std::to_string(launch.port),
              web = launch.webRoot;
  char* args[] = {self.data(), flag.data(), dir.data(), port.data(), web.data(), nullptr};
  pid_t child = 0;
  int rc = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? child : -1;
}

int stopService(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

bool isServiceChild(int argc, char** argv) { return argc == 5 && std::string(argv[1]) == "--service-child"; }

int runServiceChild(char** argv) {
  return evenkeel::runService({.serviceAccountDir = argv[2], .webRoot = argv[4],
                               .port = static_cast<unsigned short>(std::stoi(argv[3])), .pollInterval = 250ms,
                               .cordon = {.retryPause = 100ms}});
}

unsigned short freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

}  // namespace soak
