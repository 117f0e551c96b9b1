#include "cluster/proxy_env.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace evenkeel {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string base64(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// An address in binary form, 4 bytes for IPv4 (an IPv4-mapped IPv6 address too), 16 for IPv6;
// none for a name.
std::optional<std::string> addressBytes(std::string_view text) {
  std::string t(text);
  unsigned char buf[16];
  if (inet_pton(AF_INET, t.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
  if (inet_pton(AF_INET6, t.c_str(), buf) != 1) return std::nullopt;
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(buf, mapped, sizeof mapped) == 0) return std::string(reinterpret_cast<char*>(buf) + 12, 4);
  return std::string(reinterpret_cast<char*>(buf), 16);
}

bool inRange(const std::string& addr, const std::string& net, int bits) {
  if (addr.size() != net.size() || bits < 0 || bits > static_cast<int>(8 * net.size())) return false;
  for (int i = 0; i < bits; ++i) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((addr[byte] >> bit) & 1) != ((net[byte] >> bit) & 1)) return false;
  }
  return true;
}

// "10.0.0.0/8" covering `addr`; false for an entry that is not a range.
bool rangeCovers(std::string_view entry, const std::optional<std::string>& addr) {
  auto slash = entry.find('/');
  if (slash == std::string_view::npos) return false;
  auto net = addressBytes(entry.substr(0, slash));
  std::string_view bits = entry.substr(slash + 1);
  if (!net || bits.empty() || bits.size() > 3 || !std::all_of(bits.begin(), bits.end(), ::isdigit)) return false;
  int n = std::stoi(std::string(bits));
  if (n > static_cast<int>(8 * net->size())) return false;
  return addr && inRange(*addr, *net, n);
}

// An entry's host and port: "[fd00::1]:6443", "fd00::1", "example.com:443", "example.com".
std::pair<std::string_view, std::string_view> splitEntry(std::string_view entry) {
  if (entry.starts_with('[')) {
    auto close = entry.find(']');
    if (close == std::string_view::npos) return {entry, {}};
    std::string_view after = entry.substr(close + 1);
    return {entry.substr(1, close - 1), after.starts_with(':') ? after.substr(1) : std::string_view{}};
  }
  auto colon = entry.find(':');
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) return {entry, {}};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

// The first of two variables that is set and not empty, else null.
const char* firstSet(const char* a, const char* b) {
  const char* v = std::getenv(a);
  if (v == nullptr || *v == '\0') v = std::getenv(b);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

Result<ProxyRoute> parseProxyUrl(std::string_view url) {
  const std::string text(trim(url));
  // A value without a scheme ("proxy:3128", "user:pw@proxy") reads as an http:// one.
  const std::string withScheme = "http://" + text;  // the parsed view points into it
  auto u = boost::urls::parse_uri(text);
  if (text.find("://") == std::string::npos && (!u || !u->has_authority() || u->encoded_host().empty()))
    u = boost::urls::parse_uri(withScheme);
  if (!u || u->encoded_host().empty()) return fail("invalid proxy address \"" + text + "\"");
  std::string scheme = lower(u->scheme());
  if (scheme != "http") return fail("proxy scheme \"" + scheme + "\" is not supported, only http");
  ProxyRoute route;
  if (u->has_userinfo()) route.authorization = "Basic " + base64(u->user() + ":" + u->password());
  route.host = u->host_address();
  route.port = u->has_port() && !u->port().empty() ? std::string(u->port()) : "80";
  return route;
}

bool proxyExempts(std::string_view noProxy, std::string_view host, std::string_view port) {
  const std::string h = lower(host);
  const auto addr = addressBytes(h);
  while (!noProxy.empty()) {
    auto comma = noProxy.find(',');
    const std::string entry = lower(trim(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (rangeCovers(entry, addr)) return true;
    auto [name, only] = splitEntry(entry);
    if (name.empty() || (!only.empty() && only != port)) continue;
    if (auto net = addressBytes(name)) {
      if (addr && *net == *addr) return true;
      continue;
    }
    // "*.example.com" and ".example.com": the names under it; "example.com": itself as well.
    if (name.starts_with("*.")) name.remove_prefix(1);
    const bool itself = !name.starts_with('.');
    if (!itself) name.remove_prefix(1);
    if (itself && h == name) return true;
    if (h.size() > name.size() && h.ends_with(name) && h[h.size() - name.size() - 1] == '.') return true;
  }
  return false;
}

Result<std::optional<ProxyRoute>> proxyFromEnvironment(std::string_view host, std::string_view port) {
  const char* proxy = firstSet("HTTPS_PROXY", "https_proxy");
  if (proxy == nullptr) return std::optional<ProxyRoute>{};
  if (const char* no = firstSet("NO_PROXY", "no_proxy"); no != nullptr && proxyExempts(no, host, port))
    return std::optional<ProxyRoute>{};
  auto route = parseProxyUrl(proxy);
  if (!route) return std::unexpected(route.error());
  return std::optional<ProxyRoute>{std::move(*route)};
}

}  // namespace evenkeel
