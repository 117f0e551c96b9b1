#include "cluster/proxy_env.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "text/percent_coding.hpp"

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

// A malformed escape leaves the text as written.
std::string percentDecoded(std::string_view s) { return percentDecode(s).value_or(std::string(s)); }

std::string base64(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// An address in binary form, 4 or 16 bytes; none for a name.
std::optional<std::string> addressBytes(std::string_view text) {
  std::string t(text);
  unsigned char buf[16];
  if (inet_pton(AF_INET, t.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
  if (inet_pton(AF_INET6, t.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 16);
  return std::nullopt;
}

bool inRange(const std::string& addr, const std::string& net, int bits) {
  if (addr.size() != net.size() || bits < 0 || bits > static_cast<int>(8 * net.size())) return false;
  for (int i = 0; i < bits; ++i) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((addr[byte] >> bit) & 1) != ((net[byte] >> bit) & 1)) return false;
  }
  return true;
}

const char* firstSet(const char* a, const char* b) {
  const char* v = std::getenv(a);
  if (v == nullptr || *v == '\0') v = std::getenv(b);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

Result<ProxyRoute> parseProxyUrl(std::string_view url) {
  std::string_view rest = trim(url);
  if (auto sep = rest.find("://"); sep != std::string_view::npos) {
    std::string scheme = lower(rest.substr(0, sep));
    if (scheme != "http") return fail("proxy scheme \"" + scheme + "\" is not supported, only http");
    rest.remove_prefix(sep + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  ProxyRoute route;
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    auto colon = cred.find(':');
    std::string user = percentDecoded(cred.substr(0, colon));
    std::string password = colon == std::string_view::npos ? "" : percentDecoded(cred.substr(colon + 1));
    route.authorization = "Basic " + base64(user + ":" + password);
  }
  std::string_view hostPart = rest, port;
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return fail("invalid proxy URL: unclosed [ in the host");
    hostPart = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (after.starts_with(':')) port = after.substr(1);
    else if (!after.empty()) return fail("invalid proxy URL: junk after the host");
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    hostPart = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (hostPart.empty()) return fail("invalid proxy URL: no host");
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return fail("invalid proxy URL: bad port");
  route.host = std::string(hostPart);
  route.port = port.empty() ? "1080" : std::string(port);
  return route;
}

bool proxyExempts(std::string_view noProxy, std::string_view host) {
  std::string h = lower(host);
  if (h.ends_with('.')) h.pop_back();
  auto addr = addressBytes(h);
  while (!noProxy.empty()) {
    auto comma = noProxy.find(',');
    std::string entry = lower(trim(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.starts_with('[') && entry.find(']') != std::string::npos) entry = entry.substr(1, entry.find(']') - 1);
    if (addr) {
      auto slash = entry.find('/');
      auto net = addressBytes(entry.substr(0, slash));
      if (!net) continue;
      if (slash == std::string::npos) {
        if (*net == *addr) return true;
      } else {
        const std::string bits = entry.substr(slash + 1);
        if (!bits.empty() && bits.size() <= 3 && std::all_of(bits.begin(), bits.end(), ::isdigit) &&
            inRange(*addr, *net, std::stoi(bits)))
          return true;
      }
      continue;
    }
    if (entry.starts_with('.')) entry.erase(0, 1);
    if (entry.ends_with('.')) entry.pop_back();
    if (h == entry || (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.')) return true;
  }
  return false;
}

Result<std::optional<ProxyRoute>> proxyFromEnvironment(std::string_view host) {
  const char* proxy = firstSet("https_proxy", "HTTPS_PROXY");
  if (proxy == nullptr) return std::optional<ProxyRoute>{};
  if (const char* no = firstSet("no_proxy", "NO_PROXY"); no != nullptr && proxyExempts(no, host))
    return std::optional<ProxyRoute>{};
  auto route = parseProxyUrl(proxy);
  if (!route) return std::unexpected(route.error());
  return std::optional<ProxyRoute>{std::move(*route)};
}

}  // namespace evenkeel
