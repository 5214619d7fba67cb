// The fill animator on a ManualExecutor over a FakeClock: what each run
// reports, when it completes, and runs started or cancelled from inside
// their own callbacks.

#include <gtest/gtest.h>

#include <vector>

#include "Lanternfly/MainWindow/Model/FillTransitionAnimator.h"

namespace lanternfly::mainwindow {
namespace {

// Runs the animator on simulated time: the executor and the animator share one fake clock, so
// nothing happens until a test advances it, and the results do not depend on the machine's speed.
class FillTransitionAnimatorTest : public ::testing::Test {
protected:
  // Declared first because the executor and the animator are built from it, and members are
  // destroyed in reverse order.
  platform::FakeClock clock;
  platform::ManualExecutor main{clock};
  FillTransitionAnimator animator{main, clock};
  std::vector<float> ticks;
  int completions = 0;

  FillTransitionAnimator::TickHandler record() {
    return [this](float value) { ticks.push_back(value); };
  }
  FillTransitionAnimator::CompletionHandler count() {
    return [this] { ++completions; };
  }
};

// start() reports the first value itself, before any time passes; the later ones come from timer
// steps.
TEST_F(FillTransitionAnimatorTest, ARunReportsZeroRisesToExactlyOneAndCompletesOnce) {
  animator.start(0.65, AppearanceDriver::smootherStep, record(), [this] {
    ++completions;
    EXPECT_EQ(ticks.back(), 1.0f) << "the last value comes before the completion";
  });
  ASSERT_EQ(ticks, std::vector<float>{0.0f});
  // 0.6 s is short of the 0.65 s duration; the further 0.1 s takes it to 0.7 s and past the end.
  main.advanceSeconds(0.6);
  EXPECT_EQ(completions, 0);
  main.advanceSeconds(0.1);
  EXPECT_EQ(completions, 1);
  // Rising (smootherStep flattens to 1.0f in float just before the end).
  for (size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_TRUE(ticks[i] > ticks[i - 1] || ticks[i] == 1.0f) << i;
  }
  // More than 70 reports in 0.65 s means steps of less than about 9.3 ms.
  EXPECT_GT(ticks.size(), 70u);
  EXPECT_EQ(ticks.back(), 1.0f);
  EXPECT_FALSE(animator.isRunning());
  const size_t reported = ticks.size();
  main.advanceSeconds(1);
  EXPECT_EQ(ticks.size(), reported);
  // A finished run must not leave its timer armed, or it would go on waking the executor.
  EXPECT_EQ(main.pendingTimers(), 0u);
}

TEST_F(FillTransitionAnimatorTest, LateStepsStillEndOnTime) {
  animator.start(0.65, nullptr, record(), count());
  // Moves the clock alone, without running the executor, so the direct tick() sees 2 s gone of a
  // 0.65 s run. The value is held at 1.0 instead of overshooting.
  clock.advanceSeconds(2); // the timer has not fired: one late step ends the run
  animator.tick();
  EXPECT_EQ(ticks, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_EQ(completions, 1);
}

TEST_F(FillTransitionAnimatorTest, ZeroDurationReportsBothEndsAtTheFirstStep) {
  // The easing receives progress 0 and then 1: 0.25 + 0 = 0.25 and 0.25 + 1/2 = 0.75. The last
  // report is the eased value, not a fixed 1.0, and the completion waits for the first step even
  // with no duration to wait for.
  animator.start(0, [](float t) { return 0.25f + t / 2; }, record(), count());
  EXPECT_EQ(ticks, std::vector<float>{0.25f});
  EXPECT_EQ(completions, 0);
  main.advance(FillTransitionAnimator::stepInterval);
  EXPECT_EQ(ticks, (std::vector<float>{0.25f, 0.75f}));
  EXPECT_EQ(completions, 1);
}

TEST_F(FillTransitionAnimatorTest, RestartAndCancelEndTheOldRunWithoutItsCompletion) {
  int oldTicks = 0;
  int oldCompletions = 0;
  animator.start(0.5, nullptr, [&](float) { ++oldTicks; }, [&] { ++oldCompletions; });
  main.advanceSeconds(0.1);
  const int before = oldTicks;
  // Replaces a run still in progress at 0.1 s of 0.5 s. The second run's handlers count
  // separately, so any late call from the first one shows up.
  animator.start(0.3, nullptr, record(), count());
  main.advanceSeconds(1);
  EXPECT_EQ(oldTicks, before);
  EXPECT_EQ(oldCompletions, 0);
  EXPECT_EQ(completions, 1);

  ticks.clear();
  animator.start(0.3, nullptr, record(), count());
  // Cancelling twice checks that a cancel with nothing running does no harm.
  animator.cancel();
  animator.cancel();
  main.advanceSeconds(1);
  // The single 0 was reported by start() itself; the completion count stays at 1 from the run
  // before.
  EXPECT_EQ(ticks, std::vector<float>{0.0f});
  EXPECT_EQ(completions, 1);
}

TEST_F(FillTransitionAnimatorTest, ACompletionThatStartsAnotherRun) {
  int secondCompletions = 0;
  animator.start(0.1, nullptr, record(), [&] {
    ++completions;
    // Starts a run while the animator is still calling the first one's completion, so the finished
    // run has to be cleared before that call or the new one would be lost.
    animator.start(0.1, nullptr, record(), [&] { ++secondCompletions; });
  });
  main.advanceSeconds(0.5);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(secondCompletions, 1);
  EXPECT_FALSE(animator.isRunning());
}

TEST_F(FillTransitionAnimatorTest, ATickHandlerThatRestartsOrCancels) {
  // Restart from inside a step: the old run stops there and never completes;
  // the new one runs to its own end.
  int oldCompletions = 0;
  int newCompletions = 0;
  bool restarted = false;
  animator.start(
      0.5, nullptr,
      [&](float value) {
        // The test for value > 0 skips the report made inside start(), so the restart happens in a
        // timer step; the flag keeps it to one restart.
        if (value > 0 && !restarted) {
          restarted = true;
          animator.start(0.2, nullptr, record(), [&] { ++newCompletions; });
        }
      },
      [&] { ++oldCompletions; });
  main.advanceSeconds(1);
  EXPECT_EQ(oldCompletions, 0);
  EXPECT_EQ(newCompletions, 1);
  EXPECT_EQ(ticks.back(), 1.0f);

  // Cancel from inside the last step: no completion.
  animator.start(0.1, nullptr, [&](float value) {
    // The last value is reported before the completion, so the handler can still cancel between
    // the two. The animator has to look again after the call.
    if (value == 1.0f) {
      animator.cancel();
    }
  }, count());
  main.advanceSeconds(1);
  EXPECT_EQ(completions, 0);
  EXPECT_FALSE(animator.isRunning());
}

TEST_F(FillTransitionAnimatorTest, DestroyingARunningAnimatorStopsItsSteps) {
  auto owned = std::make_unique<FillTransitionAnimator>(main, clock);
  owned->start(0.5, nullptr, record(), count());
  owned.reset();
  main.advanceSeconds(1);
  // The one tick is the report from start(). A step left on the executor would run against a
  // destroyed object.
  EXPECT_EQ(ticks.size(), 1u);
  EXPECT_EQ(completions, 0);
}

} // namespace
} // namespace lanternfly::mainwindow
