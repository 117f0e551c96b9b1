// The demo: a simulated cluster on loopback and the real service against it, with the page on
// http://localhost:8080. Runs as an ordinary user: the service-account folder is a temporary
// one and the page comes from the source tree. Ctrl-C stops everything.
//   evenkeel-demo [--web DIR] [--port N] [--nodes N [--pods-per-node K]] [--drift SECONDS]
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "balance/node_table.hpp"
#include "balance/snapshot.hpp"
#include "cluster/list_decoders.hpp"
#include "options.hpp"
#include "service.hpp"
#include "settings/settings.hpp"
#include "simcluster/scenarios.hpp"
#include "simcluster/server.hpp"

#ifndef EVENKEEL_WEBUI_DIR
#define EVENKEEL_WEBUI_DIR "webui"
#endif

namespace {

// Why the web server could not listen on `port`, or nothing. The server binds the port on all
// interfaces (IPv6 with IPv4 mapped, else IPv4) with the address reused; a socket bound the
// same way fails exactly when the server's would. The service itself would only log it.
std::optional<std::string> portProblem(unsigned short port) {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int rc = -1;
  int one = 1, zero = 0;
  if (fd >= 0) {
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    sockaddr_in6 a{.sin6_family = AF_INET6, .sin6_port = htons(port), .sin6_addr = in6addr_any};
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fmt::format("cannot open a socket: {}", std::strerror(errno));
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_ANY)}};
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  int err = errno;
  close(fd);
  if (rc == 0) return std::nullopt;
  if (err == EADDRINUSE) return fmt::format("port {} is already in use by another program", port);
  if (err == EACCES) return fmt::format("port {} needs more privileges than this user has", port);
  return fmt::format("cannot listen on port {}: {}", port, std::strerror(err));
}

std::string someNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < 3; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > 3) out += fmt::format(" and {} more", names.size() - 3);
  return out;
}

// A setting as the service will read it, without its warnings: the service gives those itself.
int64_t settingOr(const char* name, int64_t fallback) {
  const char* raw = std::getenv(name);
  auto v = raw ? evenkeel::parseInt64(raw) : std::nullopt;
  return v ? *v : fallback;
}

// What the first pass will see, read with the service's own decoders and classification.
std::string whatWillHappen(const simcluster::Cluster& cluster) {
  auto usage = evenkeel::decodeNodeMetricsList(*cluster.nodeMetricsListBytes());
  auto capacity = evenkeel::decodeNodeList(*cluster.nodeListBytes());
  if (!usage || !capacity) return "the simulated cluster's lists did not decode";
  const evenkeel::Settings defaults;
  auto over = settingOr("CPU_OVERLOAD_THRESHOLD", defaults.CPUOverloadThreshold);
  auto under = settingOr("CPU_UNDERLOAD_THRESHOLD", defaults.CPUUnderloadThreshold);
  auto every = settingOr("POD_EVICTION_INTERVAL",
                         std::chrono::duration_cast<std::chrono::seconds>(defaults.PodEvictionInterval).count());
  evenkeel::NodeTable nodes(evenkeel::tabulateByNode(*usage), *capacity);
  auto c = nodes.classify(over, under);
  std::sort(c.overloaded.begin(), c.overloaded.end());
  std::sort(c.underloaded.begin(), c.underloaded.end());
  if (c.overloaded.empty()) {
    return fmt::format("no node is above {} % CPU yet; once one is, a pass every {} s moves one of its pods", over, every);
  }
  std::string loaded = fmt::format("{} ({} of {} nodes) are above {} % CPU", someNames(c.overloaded), c.overloaded.size(),
                                   capacity->size(), over);
  if (c.underloaded.empty()) return fmt::format("{}, but none is below {} %: nothing moves until one is", loaded, under);
  return fmt::format(
      "{} and {} below {} %: every {} s the service moves one pod off an overloaded node to the least loaded "
      "one (cordon, delete, wait for the replacement, uncordon)",
      loaded, c.underloaded.size(), under, every);
}

// A kubeconfig for the simulated cluster beside its CA and token, so kubectl can look at what
// the service does; gone with the folder.
bool writeKubeconfig(const std::filesystem::path& dir, unsigned short apiPort) {
  std::ofstream out(dir / "kubeconfig");
  out << fmt::format(
      "apiVersion: v1\nkind: Config\n"
      "clusters: [{{name: evenkeel-demo, cluster: {{server: \"https://127.0.0.1:{}\", certificate-authority: \"{}\"}}}}]\n"
      "users: [{{name: evenkeel-demo, user: {{tokenFile: \"{}\"}}}}]\n"
      "contexts: [{{name: evenkeel-demo, context: {{cluster: evenkeel-demo, user: evenkeel-demo}}}}]\n"
      "current-context: evenkeel-demo\n",
      apiPort, (dir / "ca.crt").string(), (dir / "token").string());
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  demo::DemoOptions defaults{.webRoot = EVENKEEL_WEBUI_DIR};
  auto command = demo::parseDemoArgs(std::span<const char* const>(argv + 1, argc - 1), defaults);
  if (!command) {
    std::fprintf(stderr, "evenkeel-demo: %s\n\n%s", command.error().c_str(), demo::demoUsage(defaults).c_str());
    return 2;
  }
  if (command->help) {
    std::fputs(demo::demoUsage(defaults).c_str(), stdout);
    return 0;
  }
  const auto& opt = command->options;
  if (auto problem = portProblem(opt.port)) {
    std::fprintf(stderr, "evenkeel-demo: %s; choose another with --port, e.g. --port %u\n", problem->c_str(),
                 opt.port == 65535 ? 18080u : opt.port + 1u);
    return 1;
  }

  // Every thread made from here on (the simulated cluster's first) leaves the ending signals to
  // the service's signal thread, which lifts a held cordon and removes the folder below: a
  // signal that met another thread would end the process before either.
  sigset_t ending;
  sigfillset(&ending);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&ending, fault);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  auto dir = std::filesystem::temp_directory_path() / ("evenkeel-demo-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The folder holds the simulated cluster's key and token: gone on every way out that runs code.
  const std::string dirText = dir.string();
  auto removeDir = [dirText] {
    std::error_code ignored;
    std::filesystem::remove_all(dirText, ignored);
  };
  struct RemoveOnReturn {
    std::function<void()> remove;
    ~RemoveOnReturn() { remove(); }
  } removeOnReturn{removeDir};
  // It will hold the simulated cluster's key and token: keep it to this user.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);

  auto cluster = std::make_shared<simcluster::Cluster>();
  if (opt.nodes > 0) {
    std::printf("evenkeel demo: generating %d nodes with %d pods each\n", opt.nodes, opt.podsPerNode);
    std::fflush(stdout);
    simcluster::buildUniformCluster(*cluster, opt.nodes, opt.podsPerNode);
  } else {
    simcluster::buildDemoCluster(*cluster);
  }
  cluster->setDefaultPolicy({.recreateAfter = std::chrono::milliseconds(1500), .startAfter = std::chrono::milliseconds(1500)});
  auto drift = opt.drift.value_or(std::chrono::seconds(opt.nodes > 0 ? 0 : 4));
  std::atomic<bool> stop{false};
  // The hand-made cluster tells its story; a generated one only wanders.
  if (drift.count() > 0) (opt.nodes > 0 ? simcluster::startDrift : simcluster::startDemoLoad)(*cluster, stop, drift).detach();
  simcluster::Server server(cluster, dir.string());

  // Short pauses so that moves show within a minute; any of these can be set from outside.
  for (const auto& s : demo::settingDefaults()) setenv(s.name, s.value, 0);
  setenv("KUBERNETES_SERVICE_HOST", "127.0.0.1", 1);
  setenv("KUBERNETES_SERVICE_PORT", std::to_string(server.port()).c_str(), 1);

  if (opt.listen.empty()) {
    std::printf("evenkeel demo: open http://localhost:%u  (Ctrl-C stops); the page listens on every interface "
                "(--listen 127.0.0.1 keeps it to this machine)\n", opt.port);
  } else {
    bool v6 = opt.listen.find(':') != std::string::npos;
    std::printf("evenkeel demo: open http://%s%s%s:%u  (Ctrl-C stops)\n", v6 ? "[" : "", opt.listen.c_str(), v6 ? "]" : "",
                opt.port);
  }
  std::printf("evenkeel demo: simulated cluster on https://127.0.0.1:%u; %s\n", server.port(),
              whatWillHappen(*cluster).c_str());
  if (writeKubeconfig(dir, server.port())) {
    std::printf("evenkeel demo: kubectl reaches the simulated cluster with KUBECONFIG=%s/kubeconfig\n", dirText.c_str());
  }
  std::fflush(stdout);
  return evenkeel::runService({.serviceAccountDir = dir.string(),
                               .webRoot = opt.webRoot,
                               .port = opt.port,
                               .listen = opt.listen,
                               .atExit = removeDir});
}
