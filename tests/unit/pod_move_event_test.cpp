/*
 * Compares the JSON of one pod move event as a whole string, so the order of members and the form
 * of the time are both fixed.
 */
#include "events/pod_move_event.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

TEST(PodMoveEventJson, MembersInOrder) {
  using namespace std::chrono;
  // 1710000000 s is 16:00:00 UTC on 2024-03-09; the added 120 ms must print as .12, without
  // trailing zeros.
  auto at = system_clock::time_point(seconds(1710000000)) + nanoseconds(120000000);
  PodMoveEvent e{{at, 0}, "shop", "web-1", "worker-1", "worker-2", "node-utilization-imbalance"};
  EXPECT_EQ(toJson(e),
            R"({"time":"2024-03-09T16:00:00.12Z","namespace":"shop","pod":"web-1","fromNode":"worker-1",)"
            R"("toNode":"worker-2","reason":"node-utilization-imbalance"})");
}
