#include "balance/target_fit.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

TEST(TargetFit, RoomForTheRequestsAndNoOverloadWithTheUsage) {
  // A node of 1000m / 4 GiB allocatable, 2000m capacity, using 1000m (50 %); threshold 80.
  const TargetRoom room{.Allocatable = {1000, 4LL << 30}, .Requested = {600, 1LL << 30}, .UsageCPUMilli = 1000,
                        .CapacityCPUMilli = 2000};
  struct Case {
    Resources requests;
    int64_t podCPU;
    bool fits;
  } cases[] = {
      {{400, 3LL << 30}, 600, true},        // exactly all that is left; 1600m is 80 %, not above
      {{401, 0}, 0, false},                 // a millicore too many
      {{0, (3LL << 30) + 1}, 0, false},     // a byte too many
      {{0, 0}, 620, false},                 // 1620m is 81 %
      {{0, 0}, 0, true},                    // no requests, no usage
      {{INT64_MAX, 0}, 0, false},           // no wrap-around
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitsOn(room, c.requests, c.podCPU, 80), c.fits) << c.requests.CPUMilli << " " << c.requests.MemoryBytes << " " << c.podCPU;
  }
  EXPECT_FALSE(fitsOn(TargetRoom{.Allocatable = {1000, 1000}}, {}, 0, 80));  // no CPU capacity: no percentage
}
