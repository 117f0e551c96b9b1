// The held cordon: who may start a move, and who lifts a cordon that is taken from its move.
#include "balance/held_cordon.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;
using namespace std::chrono_literals;

TEST(HeldCordon, WithoutElectionMovesHoldUntilStopAndStopTakesTheCordon) {
  HeldCordon held;
  ASSERT_TRUE(held.hold("worker-1"));
  EXPECT_FALSE(held.hold("worker-2"));  // one move at a time
  EXPECT_TRUE(held.stillHeld() && held.mayWrite());
  EXPECT_EQ(held.stop(), "worker-1");
  EXPECT_FALSE(held.stillHeld());  // the stopper lifts it, not the move
  held.release();
  EXPECT_EQ(held.current(), "worker-1");
  held.lifted();
  EXPECT_EQ(held.current(), std::nullopt);
  EXPECT_FALSE(held.hold("worker-1"));
  EXPECT_FALSE(held.mayWrite());
}

TEST(HeldCordon, WithElectionWritesFollowTheLease) {
  int recorded = 0;
  bool recordOk = true;
  HeldCordon held(1s, [&] {
    ++recorded;
    return recordOk;
  });
  EXPECT_FALSE(held.hold("worker-1"));  // no lease yet
  held.allowUntil(HeldCordon::Clock::now() + 500ms);
  EXPECT_FALSE(held.hold("worker-1"));  // less left than a write needs
  EXPECT_TRUE(held.mayWrite());
  held.allowUntil(HeldCordon::Clock::now() + 10s);
  recordOk = false;
  EXPECT_FALSE(held.hold("worker-1"));  // not noted on the Lease: no cordon
  EXPECT_EQ(held.current(), std::nullopt);
  recordOk = true;
  ASSERT_TRUE(held.hold("worker-1"));
  EXPECT_EQ(recorded, 2);

  // Lost: writes stop, the cordon is the elector's to lift; the next lease allows moves again.
  EXPECT_EQ(held.revoke(), "worker-1");
  EXPECT_FALSE(held.stillHeld());
  EXPECT_FALSE(held.mayWrite());
  held.lifted();
  held.allowUntil(HeldCordon::Clock::now() + 10s);
  held.adopt("worker-3");  // left by an earlier leader
  EXPECT_FALSE(held.hold("worker-1"));
  EXPECT_EQ(held.current(), "worker-3");
  held.release();
  EXPECT_TRUE(held.hold("worker-1"));
}
