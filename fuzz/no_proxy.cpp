// no_proxy lists and proxy URLs from the environment, as arbitrary text. Besides not crashing:
// an entry added to a list never takes an exemption away, "*" exempts every host, and a proxy
// URL that parses names a host and a port of digits.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cluster/proxy_env.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Fields split by newlines: the list, a host, a port, another entry.
  std::string_view field[4];
  for (int i = 0; i < 4; ++i) {
    auto nl = in.find('\n');
    field[i] = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  }
  const std::string list(field[0]), host(field[1]), port(field[2]), more(field[3]);
  bool exempt = evenkeel::proxyExempts(list, host, port);
  if (exempt && !evenkeel::proxyExempts(list + "," + more, host, port)) std::abort();
  if (!evenkeel::proxyExempts(more + ",*", host, port)) std::abort();
  auto route = evenkeel::parseProxyUrl(list);
  if (route) {
    if (route->host.empty() || route->port.empty()) std::abort();
    for (char c : route->port)
      if (!std::isdigit(static_cast<unsigned char>(c))) std::abort();
  }
  return 0;
}
