// The HTTPS proxy the environment names for a host, read as the standard client reads it:
// HTTPS_PROXY (or https_proxy) unless NO_PROXY (or no_proxy) exempts the host and port. Pure
// functions of their arguments; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace evenkeel {

struct ProxyRoute {
  std::string host;           // the proxy's, without brackets
  std::string port;
  std::string authorization;  // "Basic ..." when the proxy URL carries user:password, else empty
};

// Parses a proxy URL: [http://][user[:password]@]host[:port], port 80 when none is given. Only
// plain-HTTP proxies are spoken to; any other scheme is an error.
Result<ProxyRoute> parseProxyUrl(std::string_view url);

// Whether `host` (no brackets) at `port` is exempt by a no_proxy list of comma-separated entries:
// "*" exempts every host; "10.0.0.0/8" addresses in the range; "10.1.2.3" or "[fd00::1]" that
// address; "example.com" that name and every name under it; ".example.com" and "*.example.com"
// only the names under it. An address or a name may carry ":port", and then exempts that port
// alone. Loopback is not exempt by itself.
bool proxyExempts(std::string_view noProxy, std::string_view host, std::string_view port);

// The route for `host` and `port` from the process environment, none when no proxy applies.
Result<std::optional<ProxyRoute>> proxyFromEnvironment(std::string_view host, std::string_view port);

}  // namespace evenkeel
