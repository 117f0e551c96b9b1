// HTTPS to the API server over libcurl. Safe for concurrent calls: each call takes a handle from
// a pool (so connections are reused) and gives it back. TLS is always verified. The bearer token
// is re-read whenever its file changes. Success bodies are handed to a sink as they arrive.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/incluster.hpp"
#include "error.hpp"

namespace evenkeel {

struct TransportOptions {
  std::chrono::seconds connectTimeout{30};
  std::chrono::seconds keepalive{30};
  // A connection that delivers less than one byte a second for this long is dead.
  std::chrono::seconds stallLimit{45};
  int maxRetries = 10;                         // for 429 and 5xx answers that carry Retry-After
  std::chrono::seconds maxRetryAfter{30};      // a longer Retry-After is waited this long
};

struct ApiRequest {
  const char* method = "GET";
  std::string path;         // with its query, already encoded
  std::string body;         // sent with Content-Type application/json when not empty
  std::string verb;         // for error texts: "get", "list", "update", "delete"
  std::string resource;     // for error texts: "nodes", "pods", "nodes.metrics.k8s.io"
  std::string name;         // for error texts; empty for lists
  std::optional<std::chrono::milliseconds> timeout;  // overall limit, only where one is wanted
};

// Gets each piece of a 2xx body in order; returns an error to abort the transfer.
using BodySink = std::function<Result<void>(std::string_view chunk)>;

class Transport;  // opaque: the curl handles, the token cache

std::shared_ptr<Transport> newTransport(const InClusterConfig& cfg, TransportOptions options = {});

// Performs the request. On a 2xx answer the body has gone to `sink`; otherwise the error reads
// as the standard client's (the Status message when the server sent one).
Result<void> perform(Transport& t, const ApiRequest& req, const BodySink& sink);

}  // namespace evenkeel
