// One request and its answer on one connection: the request written, the answer read through an
// AnswerReader, success bodies handed to the call's sink within the call's limits (its size, the
// inflation bound, the stall rule), error bodies kept, bounded. One exchange, one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/tls_connection.hpp"
#include "cluster/transport.hpp"

namespace evenkeel {

// What one call has heard so far; a new one for each time the call is made again.
struct Exchange {
  const BodySink* sink = nullptr;
  const ApiRequest* req = nullptr;
  const std::string* url = nullptr;
  long status = 0;
  std::string errorBody;          // kept only for non-2xx answers, bounded
  std::optional<Error> sinkError; // why the transfer was aborted by us
  std::optional<long> retryAfter;
  uint64_t bodyBytes = 0;         // of a 2xx answer, inflated
  int sends = 0;                  // times the request went out, the silent resend included
  // The stall rule: bytes other than JSON blanks received since the window began.
  Clock::time_point windowStart;
  uint64_t windowProgress = 0;
  uint64_t stallBytes = 0;
  Clock::duration stallLimit{};
};

// How one exchange on one connection ended.
struct Attempt {
  bool complete = false;     // a whole answer was read
  bool reusable = false;     // and the connection may carry another request
  bool answerBytes = false;  // some byte of an answer arrived
  bool timedOut = false;
  bool stopped = false;      // cut by us: a limit, the sink, the stall rule
  std::string cause;
};

// Sends `request` and reads the answer on `c`, within `deadline` and the stall rule (checked
// once a second, at `nextTick`).
Attempt exchangeOn(TlsConnection& c, Exchange& ex, const std::string& request, Clock::time_point deadline,
                   Clock::time_point& nextTick);

// A failure of the call as the standard client words it: Get "url": cause.
Error callFailure(const ApiRequest& req, const std::string& url, std::string_view cause);

}  // namespace evenkeel
