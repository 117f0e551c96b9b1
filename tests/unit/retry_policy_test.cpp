#include <gtest/gtest.h>

#include "cluster/retry_policy.hpp"

using namespace evenkeel;
using namespace std::chrono_literals;

// What a call does after each try, by what the try heard and what the request allows.
TEST(RetryPolicy, EachOutcomeLeadsToOneNextStep) {
  const ApiRequest plain{.method = "GET"};
  const ApiRequest boundDelete{.method = "DELETE", .goneMeansDone = true};
  const ApiRequest event{.method = "POST", .existsMeansDone = true};
  const ApiRequest budgeted{.method = "GET", .retryWaitBudget = 1500ms};
  const std::string exists = R"({"kind":"Status","reason":"AlreadyExists","code":409})";
  const std::string precondition = R"({"kind":"Status","message":"Precondition failed: UID in precondition: a","code":409})";
  struct Case {
    const char* name;
    const ApiRequest& req;
    TryOutcome seen;
    std::chrono::milliseconds waited;
    Next next;
    std::chrono::milliseconds wait;
  } cases[] = {
      {"ok", plain, {.answered = true, .status = 200, .sends = 1}, 0ms, Next::Succeed, 0ms},
      {"notFound", plain, {.answered = true, .status = 404, .sends = 2}, 0ms, Next::Fail, 0ms},
      {"goneAfterAResend", boundDelete, {.answered = true, .status = 404, .sends = 2}, 0ms, Next::Succeed, 0ms},
      {"goneAtTheFirstSend", boundDelete, {.answered = true, .status = 404, .sends = 1}, 0ms, Next::Fail, 0ms},
      {"replacedAfterAResend", boundDelete, {.answered = true, .status = 409, .errorBody = precondition, .sends = 2}, 0ms,
       Next::Succeed, 0ms},
      {"existsAfterAResend", event, {.answered = true, .status = 409, .errorBody = exists, .sends = 2}, 0ms, Next::Succeed, 0ms},
      {"existsAtTheFirstSend", event, {.answered = true, .status = 409, .errorBody = exists, .sends = 1}, 0ms, Next::Fail, 0ms},
      {"existsForAnotherRequest", boundDelete, {.answered = true, .status = 409, .errorBody = exists, .sends = 2}, 0ms,
       Next::Fail, 0ms},
      {"unavailableWithRetryAfter", plain, {.answered = true, .status = 503, .retryAfter = 2, .sends = 1}, 0ms, Next::Wait, 2000ms},
      {"retryAfterAboveTheMost", plain, {.answered = true, .status = 429, .retryAfter = 300, .sends = 1}, 0ms, Next::Wait, 30000ms},
      {"unavailableWithoutRetryAfter", plain, {.answered = true, .status = 503, .sends = 1}, 0ms, Next::Fail, 0ms},
      {"forbiddenWithRetryAfter", plain, {.answered = true, .status = 403, .retryAfter = 1, .sends = 1}, 0ms, Next::Fail, 0ms},
      {"retriesUsedUp", plain, {.answered = true, .status = 503, .retryAfter = 1, .tries = 10, .sends = 10}, 0ms, Next::Fail, 0ms},
      {"budgetLeft", budgeted, {.answered = true, .status = 503, .retryAfter = 1, .sends = 1}, 1000ms, Next::Wait, 500ms},
      {"budgetSpent", budgeted, {.answered = true, .status = 503, .retryAfter = 1, .sends = 2}, 1500ms, Next::Fail, 0ms},
      {"unansweredSafeDelete", boundDelete, {.unanswered = true, .tries = 1, .sends = 1}, 0ms, Next::SendAgain, 0ms},
      {"unansweredThreeTimes", boundDelete, {.unanswered = true, .tries = 2, .sends = 2}, 0ms, Next::Fail, 0ms},
      {"unansweredEvent", event, {.unanswered = true, .sends = 2}, 0ms, Next::Fail, 0ms},
      {"dialFailed", boundDelete, {.sends = 1}, 0ms, Next::Fail, 0ms},
  };
  for (const auto& c : cases) {
    Decision d = nextStep(c.req, TransportOptions{}, c.seen, c.waited);
    EXPECT_EQ(d.next, c.next) << c.name;
    EXPECT_EQ(d.wait, c.wait) << c.name;
    EXPECT_EQ(d.logWait, c.next == Next::Wait && c.req.retryWaitBudget.has_value()) << c.name;
  }
}

// A closed idle connection: the request goes out again on a fresh one unless it is a create
// whose repeat could make a second object or a false failure.
TEST(RetryPolicy, OnlyACreateThatCanTellItsOwnObjectIsResentOnAFreshConnection) {
  EXPECT_TRUE(resendableOnStaleConnection({.method = "GET"}));
  EXPECT_TRUE(resendableOnStaleConnection({.method = "PUT"}));
  EXPECT_TRUE(resendableOnStaleConnection({.method = "DELETE"}));
  EXPECT_FALSE(resendableOnStaleConnection({.method = "POST"}));
  EXPECT_TRUE(resendableOnStaleConnection({.method = "POST", .existsMeansDone = true}));
  EXPECT_TRUE(resendableOnStaleConnection({.method = "POST", .goneMeansDone = true}));
}
