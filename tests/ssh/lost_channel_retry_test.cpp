// When a channel that did not come up is asked for again: each case is a
// run of what the server did, one opening or start after another, and what
// the retry decided at each step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/lost_channel_retry.h"

namespace velnorix::ssh {
namespace {

enum class Step {
  Lost,                    // confirmed and closed at once, or closed before its start
  RefusedAfterOurClose,    // refused while one of our closes was just out
  RefusedWithoutAClose,    // refused with no close of ours before it
};

TEST(LostChannelRetry, EachStepIsTriedAgainOnlyWithinItsBudget) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<bool> tried_again;
  };
  using enum Step;
  const std::vector<Case> cases = {
      {"three losses are replaced, the fourth is not", {Lost, Lost, Lost, Lost}, {true, true, true, false}},
      {"a refusal behind our close is tried once", {RefusedAfterOurClose, RefusedAfterOurClose}, {true, false}},
      {"a refusal with no close before it is final", {RefusedWithoutAClose}, {false}},
      {"a refusal tried again does not use up the losses",
       {RefusedAfterOurClose, Lost, Lost, Lost, Lost},
       {true, true, true, true, false}},
      {"losses do not use up the refusal's try", {Lost, Lost, Lost, RefusedAfterOurClose}, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LostChannelRetry retry;
    std::vector<bool> decided;
    for (Step step : c.steps) {
      switch (step) {
        case Lost: decided.push_back(retry.retry_loss()); break;
        case RefusedAfterOurClose: decided.push_back(retry.retry_refusal(true)); break;
        case RefusedWithoutAClose: decided.push_back(retry.retry_refusal(false)); break;
      }
    }
    EXPECT_EQ(decided, c.tried_again);
  }
}

}  // namespace
}  // namespace velnorix::ssh
