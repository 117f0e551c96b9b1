// Every (verb, API group, resource) the client in cluster/ can call; the RBAC role in deploy/
// must grant exactly those made with the defaults, and each option's component (deploy/evict/,
// deploy/target-fit/, deploy/pod-choice-effective/) exactly those its option brings. The table lives in
// api_calls.json beside this header, which the deployment test reads as well; the build
// compiles it in. Read-only; safe from any thread.
#pragma once

#include <string>
#include <vector>

namespace evenkeel {

struct ApiCall {
  std::string Verb;
  std::string Group;  // "" for the core group
  std::string Resource;
  std::string Option;  // "" for a call made with the defaults, else the setting that brings it ("MOVE_METHOD=evict")
  bool operator==(const ApiCall&) const = default;
};

const std::vector<ApiCall>& apiCalls();

}  // namespace evenkeel
