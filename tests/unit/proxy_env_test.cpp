#include <gtest/gtest.h>

#include "cluster/proxy_env.hpp"

using namespace evenkeel;

// no_proxy as the standard client reads it, for the API server's host and port.
TEST(ProxyEnv, NoProxyEntriesExemptHostsAndPorts) {
  struct Case {
    const char* noProxy;
    const char* host;
    const char* port;
    bool exempt;
  } cases[] = {
      {"*", "10.96.0.1", "443", true},
      {"", "10.96.0.1", "443", false},
      {" , ,", "10.96.0.1", "443", false},
      // Names: the name and those under it; a leading "." or "*." only those under it.
      {"example.com", "example.com", "443", true},
      {"example.com", "api.example.com", "443", true},
      {"example.com", "badexample.com", "443", false},
      {".example.com", "example.com", "443", false},
      {".example.com", "api.example.com", "443", true},
      {"*.example.com", "example.com", "443", false},
      {"*.example.com", "api.example.com", "443", true},
      {"EXAMPLE.com", "Api.Example.COM", "443", true},
      {"api.example.com", "example.com", "443", false},
      // A port exempts that port alone.
      {"example.com:443", "api.example.com", "443", true},
      {"example.com:6443", "api.example.com", "443", false},
      {"10.96.0.1:443", "10.96.0.1", "443", true},
      {"10.96.0.1:6443", "10.96.0.1", "443", false},
      {"[fd00::1]:443", "fd00::1", "443", true},
      {"[fd00::1]:6443", "fd00::1", "443", false},
      // Addresses and ranges; a name entry never matches an address.
      {"10.96.0.1", "10.96.0.1", "443", true},
      {"10.96.0.2", "10.96.0.1", "443", false},
      {"10.0.0.0/8", "10.96.0.1", "443", true},
      {"10.0.0.0/16", "10.96.0.1", "443", false},
      {"10.0.0.0/33", "10.96.0.1", "443", false},
      {"fd00::/8", "fd00::1", "443", true},
      {"fd00::1", "fd00:0::1", "443", true},
      {"[fd00::1]", "fd00::1", "443", true},
      {"10.0.0.0/8", "::ffff:10.96.0.1", "443", true},
      {"0.96.0.1", "10.96.0.1", "443", false},
      {"10.0.0.0/8", "kubernetes.default.svc", "443", false},
      // Loopback is exempt only when named.
      {"example.com", "127.0.0.1", "443", false},
      {"127.0.0.0/8", "127.0.0.1", "443", true},
      {"example.com,10.0.0.0/8", "10.96.0.1", "443", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxyExempts(c.noProxy, c.host, c.port), c.exempt) << '"' << c.noProxy << "\" for " << c.host << ":" << c.port;
  }
}

TEST(ProxyEnv, ProxyUrlsReadAsTheStandardClientReadsThem) {
  struct Case {
    const char* url;
    const char* host;  // empty when the URL is refused
    const char* port;
    const char* authorization;
  } cases[] = {
      {"http://proxy.corp:3128", "proxy.corp", "3128", ""},
      {"proxy.corp:3128", "proxy.corp", "3128", ""},
      {"http://proxy.corp", "proxy.corp", "80", ""},
      {"10.0.0.5", "10.0.0.5", "80", ""},
      {"http://[fd00::5]:3128/", "fd00::5", "3128", ""},
      {"HTTP://Proxy.Corp:8080", "Proxy.Corp", "8080", ""},
      {"user:p%40ss@proxy.corp:3128", "proxy.corp", "3128", "Basic dXNlcjpwQHNz"},
      {"http://user@proxy.corp:3128", "proxy.corp", "3128", "Basic dXNlcjo="},
      {"  http://proxy.corp:3128  ", "proxy.corp", "3128", ""},
      {"https://proxy.corp:3128", "", "", ""},
      {"socks5://proxy.corp:1080", "", "", ""},
      {"http://", "", "", ""},
  };
  for (const auto& c : cases) {
    auto r = parseProxyUrl(c.url);
    if (!*c.host) {
      EXPECT_FALSE(r) << c.url;
      continue;
    }
    ASSERT_TRUE(r) << c.url << ": " << r.error().Message;
    EXPECT_EQ(r->host, c.host) << c.url;
    EXPECT_EQ(r->port, c.port) << c.url;
    EXPECT_EQ(r->authorization, c.authorization) << c.url;
  }
}
