// The timings of leader election; the defaults are client-go's. Plain values.
#pragma once

#include <chrono>

namespace evenkeel {

struct ElectionTimings {
  std::chrono::milliseconds leaseDuration{15'000};  // others take over after this long without a renewal
  std::chrono::milliseconds renewDeadline{10'000};  // the holder stops writing after this long without one
  std::chrono::milliseconds retryPeriod{2'000};     // between attempts to acquire or renew
};

}  // namespace evenkeel
