// The service's own taint on a node (overloadTaintKey=true with one effect), put on or taken off
// by a JSON merge patch of spec.taints bound to the resourceVersion of a fresh read, so that a
// write in between makes it conflict (409) and it is read and tried again. Every other taint is
// written back as read, in its order. The taint mark (taintMarkKey) names the installation that
// placed our taints: a taint of our key that another installation marked, or nobody marked, is
// left alone. Any thread; each call blocks on the API.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "cluster/api.hpp"

namespace evenkeel {

inline constexpr const char* preferNoSchedule = "PreferNoSchedule";
inline constexpr const char* noSchedule = "NoSchedule";

enum class TaintWrite {
  Written,    // the patch went through
  Unchanged,  // the node already was as asked: nothing written
  NotOurs,    // a taint of our key marked by someone else (or by nobody): left alone
};

struct TaintAsk {
  std::string effect;  // PreferNoSchedule or NoSchedule
  bool on = true;      // put on, or take off
  std::string marker;  // the installation's mark; empty: no marks (any taint of our key is ours)
};

// Pure: the merge patch that does `ask` to `node` (an object as read), or why nothing is written.
struct TaintPatch {
  TaintWrite outcome = TaintWrite::Unchanged;
  std::string body;  // when outcome is Written
};
TaintPatch taintPatchFor(const boost::json::value& node, const TaintAsk& ask);

struct TaintRetry {
  int attempts = 5;
  std::chrono::milliseconds pause{500};
  // Each call of an attempt is limited to what is left (for leaving in a hurry); none: no limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Reads, patches, and on a failed patch (409 or another error) reads again after `pause`, up to
// `attempts` times; a failed read returns at once.
Result<TaintWrite> writeOverloadTaint(const Clientset& client, const std::string& node, const TaintAsk& ask,
                                      const TaintRetry& retry = {});

}  // namespace evenkeel
