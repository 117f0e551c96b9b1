// When a call sends its request again, and what an answer to a request sent again means. Pure
// functions of their arguments; safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "cluster/transport.hpp"

namespace evenkeel {

// Whether a request may go out again, unlogged, on a fresh connection when the reused one it
// was written to closed before any byte of an answer. The server may have applied it before it
// closed, so a create goes out again only when finding its object there already means success.
bool resendableOnStaleConnection(const ApiRequest& req);

// One try of a call as the policy sees it.
struct TryOutcome {
  bool answered = false;    // a whole answer was read
  bool unanswered = false;  // the request went out and no byte of an answer came back
  long status = 0;
  std::optional<long> retryAfter;  // seconds
  std::string_view errorBody;
  int tries = 0;  // tries of this call before this one
  int sends = 0;  // times the request went out in this call, this try included
};

enum class Next {
  Succeed,
  Fail,       // with the cause (unanswered) or the answer's error
  SendAgain,  // at once, logged: the answer was lost and the request is safe to repeat
  Wait,       // for `wait`, then try again (a 429 or 5xx with Retry-After)
};
struct Decision {
  Next next = Next::Fail;
  std::chrono::milliseconds wait{0};
  bool logWait = false;  // the call has a wait budget, and each wait is logged
};

// `waited`: what this call has waited for Retry-After so far.
Decision nextStep(const ApiRequest& req, const TransportOptions& options, const TryOutcome& t,
                  std::chrono::milliseconds waited);

}  // namespace evenkeel
