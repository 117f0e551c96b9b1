// The outcome of the latest call to the API server, of any kind (a pass's lists, a move's polls
// and writes, the pods view's list and watch, the Lease), so the page can tell whether the API
// answers now rather than at the last pass. A call counts as answered when the server gave an
// answer below 500 other than 429: a 404 or 409 is the API working. Process-wide (as the
// metrics are); noteApiCall and lastApiCall are safe from any thread at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "text/zoned_time.hpp"

namespace evenkeel {

struct ApiCallNote {
  bool Answered = false;
  ZonedTime At;         // when the call ended
  std::string Call;     // "list pods", "get nodes"
  std::string Error;    // the failure's text; empty when answered
  std::optional<ZonedTime> LastAnsweredAt;
};

// After each call, named by its verb and resource ("list", "pods"): nullptr when it succeeded,
// else its error.
void noteApiCall(std::string_view verb, std::string_view resource, const Error* failure);
// Nothing before the first call ends.
std::optional<ApiCallNote> lastApiCall();

}  // namespace evenkeel
