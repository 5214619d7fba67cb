/*
 * Sends pinch events to a PinchTransformController and checks the pane transform it sets on an
 * AppearanceDriver. `began` opens a session, `changed` moves and scales the pane relative to that
 * grab, and `ended` closes it, settling or throwing the pane. The events' own timestamps are
 * placeholders, so each helper sets the fake clock before it sends its event, and spring steps and
 * animations follow that clock. Many tests switch the spring off so that the pane lands on its
 * target at once and can be compared with simple arithmetic.
 */
#include "shared/Tracking/PinchTransformController.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "shared/Motion/AppearanceDriver.h"
#include "shared/Tracking/PinchEvent.h"
#include "shared/Tunings/TrackingConfig.h"

using namespace lanternfly;
using platform::MediaTime;

namespace {

constexpr int64_t controllerStart = 50'000'000'000;

class ControllerTest : public testing::Test {
protected:
  ControllerTest() {
    controller.onSessionStarted = [this] { ++started; };
    controller.onSessionEnded = [this] { ++ended; };
    controller.onTargetChanged = [this](const OverlayTransform& t) { lastTarget = t; };
  }
  // Rounds to the nearest nanosecond, since the cast alone would truncate.
  void at(double t) { clock.setNanoseconds(controllerStart + static_cast<int64_t>(t * 1e9 + 0.5)); }
  void useSpring(float stiffness) {
    TrackingConfig config;
    // A stiffness of 0 turns the spring off: the pane is placed directly and has no velocity to
    // throw it on release.
    config.springStiffness = stiffness;
    controller.setTrackingConfig(config);
  }
  void grab(Float2 hand, double t = 0) {
    at(t);
    controller.handle(PinchEvent::began(hand, MediaTime::zero(), 0));
  }
  // An `arrived` of 0 means no arrival time, so moves leave the latency readout alone unless a
  // test passes one.
  void move(Float2 hand, float scale, double t, uint64_t arrived = 0) {
    at(t);
    controller.handle(PinchEvent::changed(hand, scale, MediaTime::zero(), arrived));
  }
  void release(double t) {
    at(t);
    controller.handle(PinchEvent::ended(MediaTime::invalid(), 0));
  }
  // The position at the clock's present time, which can differ from currentTarget() while the
  // driver is animating.
  Float2 pane() const { return driver->currentTransform().position; }

  platform::FakeClock clock{controllerStart};
  // The expected numbers below start from this transform: position (0.2, 0.1), scale 0.5,
  // visibility 0.8. The fixture holds the driver in a shared pointer so that a test can let go of
  // it.
  std::shared_ptr<AppearanceDriver> driver =
      std::make_shared<AppearanceDriver>(OverlayTransform{{0.2f, 0.1f}, 0.5f, 0.8f}, 0.25, clock);
  PinchTransformController controller{driver, PinchTransformController::Configuration::defaults(), clock};
  int started = 0;
  int ended = 0;
  std::optional<OverlayTransform> lastTarget;
};

TEST_F(ControllerTest, DragFollowsTheHandAndKeepsVisibility) {
  useSpring(0);
  grab({0.5f, 0.5f});
  EXPECT_TRUE(controller.isSessionActive());
  EXPECT_EQ(started, 1);
  // The hand moves by (0.1, -0.05) and the pane by the same amount, from (0.2, 0.1) to (0.3,
  // 0.05).
  move({0.6f, 0.45f}, 1.0f, 0.033);
  EXPECT_NEAR(pane().x, 0.3f, 1e-6);
  EXPECT_NEAR(pane().y, 0.05f, 1e-6);
  ASSERT_TRUE(lastTarget);
  EXPECT_EQ(lastTarget->visibility, 0.8f);
  EXPECT_EQ(*lastTarget, driver->currentTarget());
  release(0.066);
  EXPECT_FALSE(controller.isSessionActive());
  EXPECT_EQ(ended, 1);
}

TEST_F(ControllerTest, DraggingBeyondTheFrameStopsAtItsEdgeInFrameUnits) {
  useSpring(0);
  grab({0.5f, 0.5f});
  // Unclamped, the pane would go to (4.7, -5.4).
  move({5.0f, -5.0f}, 1.0f, 0.033);
  EXPECT_EQ(pane().x, 0.5f); // canvas +1 is the frame's right edge, +0.5 frame units
  EXPECT_EQ(pane().y, -0.5f);

  auto narrow = PinchTransformController::Configuration::defaults();
  // The clamp is given in canvas units, which are half a frame unit each, so ±0.4 becomes ±0.2 in
  // positionLimits(). It takes effect on the next move of the session already open.
  narrow.positionClamp = {-0.4f, 0.4f};
  controller.setConfiguration(narrow);
  EXPECT_EQ(controller.positionLimits(), (ClosedRange{-0.2f, 0.2f}));
  move({5.0f, -5.0f}, 1.0f, 0.066);
  EXPECT_NEAR(pane().x, 0.2f, 1e-7);
  EXPECT_NEAR(pane().y, -0.2f, 1e-7);
}

TEST_F(ControllerTest, CentreAnchorEasesInAndLetsGoForGood) {
  useSpring(0);
  // A duration of 0 puts the pane near the centre at once, where the anchor holds it back.
  driver->setTransformTarget({{0.05f, 0.0f}, 0.5f, 1.0f}, 0.0);
  grab({0.5f, 0.5f});
  // handDx counts from the grab point, not from the previous step. For 0.03 the formula gives
  // 0.0009 * 1.5 / 0.06 = 0.0225, less than the hand moved; at 0.06 it gives exactly 0.06, so the
  // pane does not jump when it breaks away.
  struct Step {
    float handDx;
    float expectedX;
  } steps[] = {
      {0.03f, 0.05f + 0.0225f}, // d^2 (2 - d/0.06) / 0.06
      {0.0f, 0.05f},
      {0.06f, 0.05f + 0.06f},   // breaks away: one to one from here
      {0.03f, 0.05f + 0.03f},   // and stays free near the start
  };
  double t = 0;
  for (const Step& s : steps) {
    move({0.5f + s.handDx, 0.5f}, 1.0f, t += 0.033);
    EXPECT_NEAR(pane().x, s.expectedX, 1e-6) << s.handDx;
  }
  // Released near the centre, the pane settles onto it.
  move({0.5f, 0.5f}, 1.0f, t += 0.033);
  release(t);
  // The last move left the pane at x = 0.05, so the release is what brings it to the centre.
  EXPECT_EQ(driver->currentTarget().position, (Float2{0, 0}));
}

TEST_F(ControllerTest, ScaleCurveAndRubberBandThenSnapBackOnRelease) {
  useSpring(0);
  // With d = scaleDelta - 1, the enlarging rows fit 1 + 1.5 d (1 + d): 1.36 for d = 0.2 and 19 for
  // d = 3. Shrinking fits 1 + 1.5 d, so d = -0.2 gives 0.7. The last row's raw scale of 9.5 passes
  // the limit of 1.4 and is squeezed to about 1.545.
  struct Case {
    float scaleDelta;
    float expected;
  } cases[] = {
      {1.2f, 0.5f * 1.36f}, // enlarging steepens
      {0.8f, 0.5f * 0.7f},  // shrinking is linear
      {4.0f, 1.4f + 0.15f * (1.0f - 1.0f / (1.0f + 0.55f * (0.5f * 19.0f - 1.4f) / 0.15f))},
  };
  grab({0.5f, 0.5f});
  double t = 0;
  for (const Case& c : cases) {
    // scaleDelta is relative to the grab, so the cases do not build on one another.
    move({0.5f, 0.5f}, c.scaleDelta, t += 0.033);
    EXPECT_NEAR(driver->currentTransform().scale, c.expected, 1e-5) << c.scaleDelta;
  }
  EXPECT_GT(driver->currentTransform().scale, 1.4f);
  release(t);
  EXPECT_EQ(driver->currentTarget().scale, 1.4f);
  // By 0.28 s after the release the animation has finished, so the scale equals the limit exactly.
  at(t + 0.28);
  EXPECT_EQ(driver->currentTransform().scale, 1.4f);
}

TEST(PinchTransformRubberBand, StretchesSoftlyPastTheLimits) {
  const ClosedRange limits{0.25f, 1.4f};
  // 0.2 past the limit: 0.55 * 0.2 / 0.15 = 0.733, and 0.15 * (1 - 1 / 1.733) = 0.0635 is added to
  // 1.4.
  EXPECT_NEAR(PinchTransformController::rubberBand(1.6f, limits, 0.15f), 1.4634f, 1e-4);
  EXPECT_NEAR(PinchTransformController::rubberBand(0.1f, limits, 0.15f), 0.25f - 0.15f * (1 - 1 / 1.55f), 1e-6);
  // The stretch approaches 0.15 but does not reach it, so 1.4 + 0.15 bounds the result however
  // large the input.
  EXPECT_LT(PinchTransformController::rubberBand(1000.0f, limits, 0.15f), 1.55f);
  EXPECT_EQ(PinchTransformController::rubberBand(0.7f, limits, 0.15f), 0.7f);
  // With no stretch allowed the band becomes a plain clamp.
  EXPECT_EQ(PinchTransformController::rubberBand(1.6f, limits, 0.0f), 1.4f);
}

TEST_F(ControllerTest, SpringStepsInFiveMillisecondSubstepsOverAtMostATenthOfASecond) {
  // One 5 ms step from rest towards a target 0.1 away: a = 800 * 0.1,
  // v = a * 0.005 = 0.4, x moves by v * 0.005 = 0.002.
  grab({0.5f, 0.5f});
  move({0.6f, 0.5f}, 1.0f, 0.005);
  EXPECT_NEAR(pane().x, 0.2f + 0.002f, 1e-6);
  // The same timestamp again advances nothing.
  move({0.6f, 0.5f}, 1.0f, 0.005);
  EXPECT_NEAR(pane().x, 0.2f + 0.002f, 1e-6);

  // A 0.3 s gap integrates like a 0.1 s one.
  PinchTransformController other{driver, PinchTransformController::Configuration::defaults(), clock};
  auto runGap = [&](PinchTransformController& c, double gap) {
    // Both controllers share one driver, so the pane goes back to the same start before each run.
    driver->setTransformTarget({{0.2f, 0.1f}, 0.5f, 0.8f}, 0.0);
    at(10);
    c.handle(PinchEvent::began({0.5f, 0.5f}, MediaTime::zero(), 0));
    at(10 + gap);
    c.handle(PinchEvent::changed({0.6f, 0.5f}, 1.0f, MediaTime::zero(), 0));
    return pane().x;
  };
  float afterTenth = runGap(controller, 0.1);
  // Both gaps come to 0.1 / 0.005 = 20 substeps from the same state, which is why exact equality
  // holds.
  EXPECT_EQ(runGap(other, 0.3), afterTenth);
  // Critically damped: close to 0.3 - 0.1 (1 + w t) exp(-w t), w = sqrt(800), t = 0.1
  // (the 5 ms steps land within 0.002 of it).
  EXPECT_NEAR(afterTenth, 0.3f - 0.1f * (1 + 2.8284f) * std::exp(-2.8284f), 2e-3);
}

TEST_F(ControllerTest, FastReleaseThrowsAtMostATenthInTheDirectionOfMotion) {
  // The hand sweeps 0.7 to the left: the spring's speed peaks near 7 units/s,
  // whose throw of 0.02 s worth is capped at 0.1.
  grab({0.8f, 0.5f});
  double t = 0;
  // The spring is fastest at 1 / sqrt(800) = 0.035 s, so letting go after 0.03 s is close to the
  // peak: about 7 * 0.02 = 0.14 of throw before the cap.
  for (int i = 1; i <= 3; ++i) move({0.1f, 0.5f}, 1.0f, t += 0.01);
  // Read before the release, so that the difference below is the throw alone.
  Float2 before = pane();
  release(t);
  Float2 thrown = driver->currentTarget().position - before;
  EXPECT_NEAR(length(thrown), 0.1f, 1e-5);
  EXPECT_LT(thrown.x, -0.099f);
  at(t + 0.1);
  EXPECT_EQ(pane(), driver->currentTarget().position);

  // Without the spring there is no velocity, so no throw.
  useSpring(0);
  grab({0.5f, 0.5f}, 1);
  move({0.8f, 0.5f}, 1.0f, 1.01);
  Float2 placed = pane();
  release(1.01);
  EXPECT_EQ(driver->currentTarget().position, placed);
}

TEST_F(ControllerTest, EndedWithoutSessionAndLockedGrabsDoNothing) {
  OverlayTransform before = driver->currentTarget();
  release(0);
  EXPECT_EQ(ended, 0);
  // While locked, `began` opens no session, so the move and the release that follow have nothing
  // to act on.
  controller.setLocked(true);
  grab({0.5f, 0.5f});
  move({0.9f, 0.5f}, 2.0f, 0.033);
  release(0.066);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(ended, 0);
  EXPECT_FALSE(controller.isSessionActive());
  EXPECT_EQ(driver->currentTarget(), before);

  // reset() drops a session silently.
  controller.setLocked(false);
  grab({0.5f, 0.5f});
  controller.reset();
  EXPECT_FALSE(controller.isSessionActive());
  release(0.1);
  EXPECT_EQ(ended, 0);
}

TEST_F(ControllerTest, LatencyFromFrameArrivalToNewTarget) {
  grab({0.5f, 0.5f});
  EXPECT_FALSE(controller.latencyReadout());
  move({0.5f, 0.5f}, 1.0f, 0.033, 0); // no arrival time: no sample
  EXPECT_FALSE(controller.latencyReadout());
  at(0.066);
  // Read after the clock is set to the time the next moves use, so the ages come out at exactly 5
  // and 10 ms.
  uint64_t now = static_cast<uint64_t>(clock.nowNanoseconds());
  move({0.5f, 0.5f}, 1.0f, 0.066, now + 1); // from the future: no sample
  EXPECT_FALSE(controller.latencyReadout());
  move({0.5f, 0.5f}, 1.0f, 0.066, now - 5'000'000);
  EXPECT_EQ(controller.latencyReadout(), (PinchTransformController::LatencyReadout{5.0, 5.0}));
  move({0.5f, 0.5f}, 1.0f, 0.066, now - 10'000'000);
  auto readout = controller.latencyReadout();
  ASSERT_TRUE(readout);
  EXPECT_DOUBLE_EQ(readout->instantMs, 10.0);
  // The first sample set the average to 5; the second blends in as 0.8 * 5 + 0.2 * 10 = 6.
  EXPECT_DOUBLE_EQ(readout->smoothedMs, 6.0);
}

TEST_F(ControllerTest, ConfirmationPulseOnGrabWhenConfigured) {
  TrackingConfig config;
  config.pulseMagnitude = 0.1f;
  controller.setTrackingConfig(config);
  driver->snapshot();
  grab({0.5f, 0.5f});
  // The grab alone, with no move, lifts the scale by the configured tenth, from 0.5 to 0.55.
  EXPECT_NEAR(driver->snapshot().transform.scale, 0.5f * 1.1f, 1e-5);
}

TEST_F(ControllerTest, ReleaseEndsTheSessionEvenWhenTheDriverIsGone) {
  grab({0.5f, 0.5f});
  // Gives up the fixture's pointer; the test relies on the controller not keeping the driver alive
  // itself.
  driver.reset();
  move({0.9f, 0.5f}, 1.0f, 0.033);
  EXPECT_TRUE(controller.isSessionActive());
  release(0.066);
  EXPECT_FALSE(controller.isSessionActive());
  EXPECT_EQ(ended, 0); // nothing was moved, so no session-ended callback
}

} // namespace
