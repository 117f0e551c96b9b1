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

void noteApiCall(std::string_view verb, std::string_view resource, const Error* failure) {
  ApiCallNote n{.Answered = answered(failure), .At = localNow(), .Call = std::string(verb), .Error = {}};
  if (!resource.empty()) n.Call += " " + std::string(resource);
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
