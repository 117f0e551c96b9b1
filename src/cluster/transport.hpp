// HTTPS (HTTP/1.1) to the API server, through the environment's proxy when one applies. Safe for
// concurrent calls: each call takes a kept-alive connection from a small pool (or opens one) and
// gives it back; no call starts a thread. TLS is always verified. The bearer token is re-read
// whenever its file changes. Success bodies (gzip inflated) are handed to a sink as they arrive,
// up to a size limit and an inflation bound; a stalled answer is cut. The one exchange on a
// connection is in exchange.hpp, when to send again in retry_policy.hpp.
#pragma once

#include <chrono>
#include <cstdint>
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
  // A call that receives fewer than `stallBytes` bytes other than JSON blanks (space, tab, CR,
  // LF) in any `stallLimit` is dead: a trickle of blanks keeps no call alive.
  std::chrono::seconds stallLimit{45};
  uint64_t stallBytes = 1024;
  int maxRetries = 10;                         // for 429 and 5xx answers that carry Retry-After
  std::chrono::seconds maxRetryAfter{30};      // a longer Retry-After is waited this long
};

// The largest answer body taken. An object is at most 1.5 MiB in the API's store, so ten times
// that bounds a single object's answer; a list of 150,000 large pods is about 2 GB. Node and
// node metrics lists have their own caps, for 20,000 items of 50 KiB (a node with labels,
// annotations and its 50 images is 10 to 30 KiB) and of 6.5 KiB (a name, its labels, two
// quantities).
inline constexpr uint64_t maxObjectAnswerBytes = 16ull << 20;
inline constexpr uint64_t maxListAnswerBytes = 8ull << 30;
inline constexpr uint64_t maxNodeListAnswerBytes = 1ull << 30;
inline constexpr uint64_t maxNodeMetricsListAnswerBytes = 128ull << 20;

// A body that inflates to more than `maxInflation` times its bytes on the wire, beyond the first
// `inflationAllowance`, is cut: the API server's gzip (level 1) cannot pass about 230 whatever
// it packs, and JSON lists of near-identical objects measured 150 at level 9, while a crafted
// stream reaches 1,030 and makes every pass inflate the whole size cap.
inline constexpr uint64_t maxInflation = 300;
inline constexpr uint64_t inflationAllowance = 16ull << 20;

struct ApiRequest {
  const char* method = "GET";
  std::string path;         // with its query, already encoded
  std::string body;         // sent with Content-Type `contentType` when not empty
  const char* contentType = "application/json";  // a merge patch names its own
  std::string verb;         // for error texts: "get", "list", "update", "delete"
  std::string resource;     // for error texts: "nodes", "pods", "nodes.metrics.k8s.io"
  std::string name;         // for error texts; empty for lists
  std::optional<std::chrono::milliseconds> timeout;  // overall limit, only where one is wanted
  uint64_t maxBodyBytes = maxObjectAnswerBytes;       // a longer answer is cut
  // For a delete bound to the object's uid, which is safe to repeat: it is sent again when no
  // answer came, and once it had to be sent again a 404 (or a failed uid precondition) means an
  // earlier try took effect, and the call succeeded.
  bool goneMeansDone = false;
  // For a create of an object named for this call alone: it may go out again when a reused
  // connection closed unanswered, and a 409 AlreadyExists then means the first send took effect.
  bool existsMeansDone = false;
  // All Retry-After waits of this call together stay within this, and each is logged.
  std::optional<std::chrono::milliseconds> retryWaitBudget;
};

// Gets each piece of a 2xx body in order; returns an error to abort the transfer.
using BodySink = std::function<Result<void>(std::string_view chunk)>;

class Transport;  // opaque: the TLS settings, the idle connections, the token cache

std::shared_ptr<Transport> newTransport(const InClusterConfig& cfg, TransportOptions options = {});

// Performs the request. On a 2xx answer the body has gone to `sink`; otherwise the error reads
// as the standard client's (the Status message when the server sent one).
Result<void> perform(Transport& t, const ApiRequest& req, const BodySink& sink);

// The one log line of a call whose answer was cut short because it broke a limit.
void logCut(const ApiRequest& req, std::string_view why);

}  // namespace evenkeel
