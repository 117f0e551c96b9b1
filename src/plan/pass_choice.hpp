// What one simulated pass decides, by the pass's own rules (the classification, the cooldown's
// rested nodes, POD_CHOICE's candidate order, the guard rails, TARGET_FIT's room) without a log
// line or an API call. Today a pass chooses at most one move; a planner of several moves per pass
// replaces the single choice at the end of choosePass. Internal to src/plan; one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plan/sim_state.hpp"

namespace evenkeel::plan {

struct ChosenMove {
  uint32_t Pod = 0;
  uint32_t From = 0;
  std::string Target;
};

struct PassChoice {
  std::vector<std::string> Overloaded;  // as classified
  bool AnyUnderloaded = false;
  std::vector<ChosenMove> Moves;  // in the order they are made
};

PassChoice choosePass(const SimState& state);

// Whether any pod of `node` passes the rules every pod choice applies first.
bool hasEligiblePod(const SimState& state, uint32_t node);

}  // namespace evenkeel::plan
