#include "cluster/incluster.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "log.hpp"

namespace evenkeel {
namespace {

std::string trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::string cause = errno == ENOENT ? "no such file or directory" : std::strerror(errno);
    for (auto& c : cause) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return fail("open " + path + ": " + cause);
  }
  std::ostringstream body;
  body << in.rdbuf();
  return body.str();
}

}  // namespace

Result<std::string> readTokenFile(const std::string& path) {
  auto raw = readFile(path);
  if (!raw) return std::unexpected(raw.error());
  std::string token = trim(std::move(*raw));
  if (token.empty()) return fail("read " + path + ": empty token file");
  return token;
}

Result<InClusterConfig> inClusterConfig(const std::string& serviceAccountDir) {
  const char* host = std::getenv("KUBERNETES_SERVICE_HOST");
  const char* port = std::getenv("KUBERNETES_SERVICE_PORT");
  if (host == nullptr || *host == '\0' || port == nullptr || *port == '\0') {
    return fail(
        "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and KUBERNETES_SERVICE_PORT "
        "must be defined");
  }
  InClusterConfig cfg;
  std::string h = host;
  cfg.server = "https://" + (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + port;
  cfg.tokenFile = serviceAccountDir + "/token";
  auto token = readTokenFile(cfg.tokenFile);
  if (!token) return std::unexpected(token.error());
  cfg.token = std::move(*token);
  if (auto ns = readFile(serviceAccountDir + "/namespace")) cfg.Namespace = trim(std::move(*ns));
  std::string ca = serviceAccountDir + "/ca.crt";
  if (auto caBody = readFile(ca); caBody && !caBody->empty()) {
    cfg.caFile = ca;
  } else {
    logf("Expected to load root CA config from {}, but got err: {}", ca,
         caBody ? std::string("empty file") : caBody.error().Message);
  }
  return cfg;
}

}  // namespace evenkeel
