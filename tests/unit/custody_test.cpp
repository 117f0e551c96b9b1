// The custody's gate: who may start a move, and what the Lease is to note. Lifting is tested
// against the simulated cluster (balance and hostile-API tests).
#include "balance/custody.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;
using namespace std::chrono_literals;

TEST(CordonCustody, WithoutElectionMovesHoldUntilStop) {
  CordonCustody custody("replica-a");
  const CordonTimings t;
  ASSERT_TRUE(custody.hold("worker-1", t));
  EXPECT_FALSE(custody.hold("worker-2", t));  // one move at a time
  EXPECT_TRUE(custody.keeps());
  EXPECT_EQ(custody.noted(), "worker-1");

  CordonCustody idle;
  EXPECT_EQ(idle.stop({}, "Received SIGTERM"), std::nullopt);  // nothing held: no call
  EXPECT_FALSE(idle.keeps());
  EXPECT_FALSE(idle.hold("worker-1", t));
}

TEST(CordonCustody, WithElectionWritesFollowTheLease) {
  int recorded = 0;
  bool recordOk = true;
  CordonCustody custody("replica-a", 1s, [&] {
    ++recorded;
    return recordOk;
  });
  const CordonTimings t;
  EXPECT_FALSE(custody.hold("worker-1", t));  // no lease yet
  custody.startLeading(CordonCustody::Clock::now() + 500ms, "");
  EXPECT_FALSE(custody.hold("worker-1", t));  // less left than a write needs
  custody.allowUntil(CordonCustody::Clock::now() + 10s);
  recordOk = false;
  EXPECT_FALSE(custody.hold("worker-1", t));  // not noted on the Lease: no cordon
  EXPECT_EQ(custody.noted(), std::nullopt);
  recordOk = true;
  ASSERT_TRUE(custody.hold("worker-1", t));
  EXPECT_EQ(recorded, 2);
  EXPECT_TRUE(custody.keeps());
  custody.allowUntil(CordonCustody::Clock::now() - 1s);  // the renew deadline passed
  EXPECT_FALSE(custody.keeps());
}

TEST(CordonCustody, ALeftoverTheLeaseNotesStaysNotedUntilLifted) {
  CordonCustody custody("replica-b", 1s, [] { return true; });
  custody.startLeading(CordonCustody::Clock::now() + 10s, "worker-3");
  EXPECT_EQ(custody.noted(), "worker-3");
  ASSERT_TRUE(custody.hold("worker-1", {}));
  EXPECT_EQ(custody.noted(), "worker-1");  // what a move holds comes first
}

TEST(CordonCustody, SeveralHoldsOneANodeUpToTheLimit) {
  CordonCustody custody("replica-a");
  const CordonTimings t;
  custody.allowHolds(2);
  ASSERT_TRUE(custody.hold("worker-1", t));
  EXPECT_FALSE(custody.hold("worker-1", t));  // a node is held once
  ASSERT_TRUE(custody.hold("worker-2", t));
  EXPECT_FALSE(custody.hold("worker-3", t));  // the limit
  EXPECT_TRUE(custody.keeps("worker-1"));
  EXPECT_TRUE(custody.keeps("worker-2"));
  EXPECT_FALSE(custody.keeps("worker-3"));
  EXPECT_EQ(custody.cordonsKept(), 2u);
  EXPECT_EQ(custody.noted(), "worker-1");
}
