#include "cluster/last_call.hpp"

#include <mutex>

namespace evenkeel {

namespace {

std::mutex noteMutex;
std::optional<ApiCallNote> latest;
std::optional<ZonedTime> lastAnswered;

bool answered(const Error* failure) {
  if (!failure) return true;
  int s = failure->HTTPStatus;
  return s > 0 && s < 500 && s != 429;
}

}  // namespace

void noteApiCall(const ApiRequest& req, const Error* failure) {
  ApiCallNote n{.Answered = answered(failure), .At = localNow(),
                .Call = req.verb.empty() ? std::string(req.method) : req.verb, .Error = {}};
  if (!req.resource.empty()) n.Call += " " + req.resource;
  if (!n.Answered) n.Error = failure->Message;
  std::lock_guard lock(noteMutex);
  if (n.Answered) lastAnswered = n.At;
  n.LastAnsweredAt = lastAnswered;
  latest = std::move(n);
}

std::optional<ApiCallNote> lastApiCall() {
  std::lock_guard lock(noteMutex);
  return latest;
}

}  // namespace evenkeel
