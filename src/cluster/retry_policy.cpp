#include "cluster/retry_policy.hpp"

#include <algorithm>

namespace evenkeel {

namespace {

// A 404, or the 409 of a uid precondition that no longer holds: the object is gone, or another
// object took its name.
bool goneOrReplaced(long status, std::string_view body) {
  return status == 404 || (status == 409 && body.find("Precondition failed") != std::string_view::npos);
}

bool alreadyExists(long status, std::string_view body) {
  return status == 409 && body.find("\"AlreadyExists\"") != std::string_view::npos;
}

}  // namespace

bool resendableOnStaleConnection(const ApiRequest& req) {
  return std::string_view(req.method) != "POST" || req.goneMeansDone || req.existsMeansDone;
}

Decision nextStep(const ApiRequest& req, const TransportOptions& options, const TryOutcome& t,
                  std::chrono::milliseconds waited) {
  if (!t.answered) {
    // The request may or may not have taken effect: only one safe to repeat goes out again.
    if (req.goneMeansDone && t.unanswered && t.tries < 2) return {Next::SendAgain};
    return {Next::Fail};
  }
  if (t.status >= 200 && t.status < 300) return {Next::Succeed};
  if (t.sends > 1 && ((req.goneMeansDone && goneOrReplaced(t.status, t.errorBody)) ||
                      (req.existsMeansDone && alreadyExists(t.status, t.errorBody))))
    return {Next::Succeed};  // an earlier send took effect
  const bool retryable = t.status == 429 || t.status >= 500;
  if (!retryable || !t.retryAfter || t.tries >= options.maxRetries) return {Next::Fail};
  auto wait = std::min<std::chrono::milliseconds>(std::chrono::seconds(*t.retryAfter), options.maxRetryAfter);
  if (!req.retryWaitBudget) return {Next::Wait, wait};
  auto left = *req.retryWaitBudget - waited;
  if (left.count() <= 0) return {Next::Fail};
  wait = std::min(wait, left);
  return {Next::Wait, wait, wait.count() > 0};
}

}  // namespace evenkeel
