// The HTTPS proxy the environment names for a host, read as curl and the standard client read
// it: https_proxy (or HTTPS_PROXY) unless no_proxy (or NO_PROXY) exempts the host. Pure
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

// Parses a proxy URL: [http://][user[:password]@]host[:port], port 1080 when none is given (as
// curl). Only plain-HTTP proxies are spoken to; any other scheme is an error.
Result<ProxyRoute> parseProxyUrl(std::string_view url);

// Whether `host` (no brackets) is exempt by a no_proxy list: "*", names matched as themselves
// or as a domain suffix (a leading dot optional), addresses matched exactly or by CIDR range.
bool proxyExempts(std::string_view noProxy, std::string_view host);

// The route for `host` from the process environment, none when no proxy applies.
Result<std::optional<ProxyRoute>> proxyFromEnvironment(std::string_view host);

}  // namespace evenkeel
