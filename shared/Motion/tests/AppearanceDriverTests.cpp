#include "shared/Motion/AppearanceDriver.h"

#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

using namespace lanternfly;
using platform::FakeClock;

namespace {

constexpr double kFrame = 1.0 / 60.0;
// A place well away from the centre and the fill width, where bias does nothing.
const OverlayTransform kAway{{-0.3f, 0.2f}, 0.5f, 1.0f};

class AppearanceDriverTest : public ::testing::Test {
protected:
  FakeClock clock;
  AppearanceDriver driver{kAway, 0.25, clock};
};

} // namespace

TEST(AppearanceDriverCurves, ValuesAtChosenPoints) {
  struct Case {
    AppearanceDriver::Curve curve;
    float atHalf;
  };
  const Case cases[] = {{AppearanceDriver::easeInOut, 0.5f},
                        {AppearanceDriver::easeOut, 0.875f},
                        {AppearanceDriver::releaseSpring, 0.96875f},
                        {AppearanceDriver::smootherStep, 0.5f}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.curve(0), 0.0f);
    EXPECT_EQ(c.curve(1), 1.0f);
    EXPECT_FLOAT_EQ(c.curve(0.5f), c.atHalf);
    EXPECT_EQ(c.curve(-1), 0.0f);
    EXPECT_EQ(c.curve(2), 1.0f);
    EXPECT_EQ(c.curve(NAN), 1.0f);
  }
}

TEST_F(AppearanceDriverTest, AJumpShowsTheNewPlaceAtOnce) {
  const OverlayTransform near{{0.04f, 0}, 0.5f, 1};
  driver.setTransformTarget(near, 0.0);
  EXPECT_EQ(driver.currentTarget(), near);
  EXPECT_EQ(driver.currentTransform(), near);
  const auto snap = driver.snapshot();
  EXPECT_NEAR(snap.transform.position.x, 0.03575f, 1e-6); // drawn after the pull toward the centre
  EXPECT_NEAR(driver.currentBiasedTransform().position.x, 0.03575f, 1e-6);
  // Moving to the value already shown is a jump as well.
  driver.setTransformTarget(near, 1.0);
  clock.advanceSeconds(0.01);
  EXPECT_EQ(driver.currentTransform(), near);
}

TEST_F(AppearanceDriverTest, AMoveEasesOverTheDefaultDuration) {
  const OverlayTransform to{{0.3f, -0.2f}, 0.7f, 0.0f};
  driver.setTransformTarget(to);
  clock.advanceSeconds(0.125); // halfway: easeInOut(0.5) = 0.5
  const auto mid = driver.currentTransform();
  EXPECT_NEAR(mid.position.x, 0.0f, 1e-6);
  EXPECT_NEAR(mid.position.y, 0.0f, 1e-6);
  EXPECT_NEAR(mid.scale, 0.6f, 1e-6);
  EXPECT_NEAR(mid.visibility, 0.5f, 1e-6);
  clock.advanceSeconds(0.125);
  EXPECT_EQ(driver.currentTransform(), to); // at the end time, even before a snapshot
}

TEST_F(AppearanceDriverTest, ARetargetStartsFromTheValueShown) {
  driver.setTransformTarget({{0.3f, 0.2f}, 0.5f, 1.0f});
  clock.advanceSeconds(0.1); // easeInOut(0.4) = 0.352 of the way: x = -0.3 + 0.6 * 0.352
  const float shown = driver.currentTransform().position.x;
  EXPECT_NEAR(shown, -0.0888f, 1e-5);
  driver.setTransformTarget({{-0.3f, 0.2f}, 0.5f, 1.0f}, 1.0, AppearanceDriver::easeOut);
  EXPECT_FLOAT_EQ(driver.currentTransform().position.x, shown);
  clock.advanceSeconds(0.5); // easeOut(0.5) = 0.875
  EXPECT_NEAR(driver.currentTransform().position.x, shown + (-0.3f - shown) * 0.875f, 1e-6);
}

TEST_F(AppearanceDriverTest, NamedMoves) {
  struct Case {
    float visibility, toggled;
  };
  for (const Case c : {Case{0.5f, 1.0f}, Case{0.51f, 0.0f}, Case{0.0f, 1.0f}}) {
    driver.setTransformTarget({{-0.3f, 0.2f}, 0.5f, c.visibility}, 0.0);
    driver.toggleVisibility();
    EXPECT_EQ(driver.currentTarget().visibility, c.toggled) << c.visibility;
  }

  driver.setTransformTarget({{0.1f, 0.1f}, 0.4f, 0.0f}, 0.0); // hidden
  driver.placeUpperRight(16.0f / 9, 16.0f / 9, 0.36f, 0.0125f, 0.0);
  auto upper = OverlayTransform::upperRight(16.0f / 9, 16.0f / 9, 0.36f, 0.0125f);
  upper.visibility = 0.0f;
  EXPECT_EQ(driver.currentTransform(), upper); // stays hidden

  driver.setTransformTarget({{0.1f, 0.1f}, 0.4f, 1.0f}, 0.0);
  driver.placeCentered(4.0f / 3, 16.0f / 9, 0.65f, 0.6, AppearanceDriver::smootherStep);
  EXPECT_EQ(driver.currentTarget(), (OverlayTransform{{0, 0}, 0.65f, 1.0f}));
  clock.advanceSeconds(0.15); // smootherStep(0.25) = 0.103515625
  EXPECT_NEAR(driver.currentTransform().scale, 0.4f + 0.25f * 0.103515625f, 1e-6);
}

TEST_F(AppearanceDriverTest, SettlesToTheCentreOnlyFromInsideTheRadius) {
  struct Case {
    Float2 position;
    bool settles;
  };
  const Case cases[] = {{{0.05f, 0}, true}, {{0.08f, 0}, false}, {{0, 0}, false}, {{0.3f, 0.3f}, false}};
  for (const auto& c : cases) {
    driver.setTransformTarget({c.position, 0.45f, 0.7f}, 0.0);
    EXPECT_EQ(driver.settleToCenterIfNearby(0.28, AppearanceDriver::releaseSpring), c.settles);
    const OverlayTransform expected{c.settles ? Float2{0, 0} : c.position, 0.45f, 0.7f};
    EXPECT_EQ(driver.currentTarget(), expected);
  }
}

TEST_F(AppearanceDriverTest, OpacityAndBlurFollowTheDrawnWidth) {
  struct Case {
    float scale, visibility, opacity, blur;
  };
  const Case cases[] = {
      {0.5f, 1, 1.0f, 0},
      {0.3f, 1, 0.925f, 0},          // 0.85 + 0.15 * S(0.5)
      {0.2f, 1, 0.85f, 0},
      {0.1f, 1, 0.85f, 0},
      {0.8f, 1, 0.9611111f, 6.0f},   // 1 - 0.15 * S(1/3); 12 * S(0.5)
      {1.0f, 1, 0.85f, 12.0f},
      {1.2f, 1, 0.85f, 12.0f},
      {0.8f, 0.5f, 0.48055556f, 1.5f}, // visibility halves opacity, quarters blur
  };
  driver.setFillScale(2.0f); // keep the width pull out of the way
  for (const auto& c : cases) {
    driver.setTransformTarget({{-0.3f, 0.2f}, c.scale, c.visibility}, 0.0);
    const auto snap = driver.snapshot();
    EXPECT_FLOAT_EQ(snap.appearance.opacity, c.opacity) << c.scale;
    EXPECT_NEAR(snap.appearance.blur, c.blur, 1e-5) << c.scale;
    EXPECT_EQ(snap.transform.visibility, c.visibility);
  }
  driver.setOpacityConfig({0.6f, 0.2f});
  driver.setTransformTarget({{-0.3f, 0.2f}, 0.5f, 1.0f}, 0.0);
  EXPECT_FLOAT_EQ(driver.snapshot().appearance.opacity, 0.6f);
}

TEST_F(AppearanceDriverTest, ConfirmationPulseEnlargesAndDecays) {
  driver.triggerConfirmationPulse(0.1f, 15);
  EXPECT_FLOAT_EQ(driver.snapshot().transform.scale, 0.5f * 1.1f);
  clock.advanceSeconds(0.1);
  EXPECT_NEAR(driver.snapshot().transform.scale, 0.5f * (1 + 0.1f * std::exp(-1.5f)), 1e-6); // about 1.022
  clock.advanceSeconds(0.4); // 0.1 e^-7.5 is below 0.0001: over
  EXPECT_EQ(driver.snapshot().transform.scale, 0.5f);

  driver.triggerConfirmationPulse(0, 15);
  driver.triggerConfirmationPulse(NAN, 15);
  EXPECT_EQ(driver.snapshot().transform.scale, 0.5f);

  driver.triggerConfirmationPulse(0.1f, 0); // decays at 0.001 per second
  clock.advanceSeconds(10);
  EXPECT_NEAR(driver.snapshot().transform.scale, 0.5f * (1 + 0.1f * std::exp(-0.01f)), 1e-6);
}

TEST_F(AppearanceDriverTest, StillPaneHasNoVelocityAndNoTilt) {
  for (int i = 0; i < 30; ++i) {
    const auto snap = driver.snapshot();
    EXPECT_EQ(snap.targetVelocity, (Float2{0, 0}));
    EXPECT_EQ(snap.appearance.tiltX, 0.0f);
    EXPECT_EQ(snap.appearance.tiltY, 0.0f);
    clock.advanceSeconds(kFrame);
  }
}

// A jump of 0.01 to the right between two frames: v = 0.6/s, a = 36/s^2, the
// goal angle -0.108 rad about the vertical axis is clamped to -2.5 degrees, and
// one spring step moves the angle by -k * M * dt^2 = -180 * 2.5 deg / 3600
// = -0.125 degrees.
TEST_F(AppearanceDriverTest, TiltSpringFirstStepByHand) {
  driver.snapshot();
  clock.advanceSeconds(kFrame);
  driver.setTransformTarget({{-0.29f, 0.2f}, 0.5f, 1.0f}, 0.0);
  const auto snap = driver.snapshot();
  EXPECT_NEAR(snap.targetVelocity.x, 0.6f, 1e-4);
  EXPECT_NEAR(snap.targetVelocity.y, 0.0f, 1e-6);
  EXPECT_NEAR(snap.appearance.tiltY, -0.125f, 1e-4);
  EXPECT_EQ(snap.appearance.tiltX, 0.0f);

  // Moving up instead tilts about the horizontal axis, positive.
  FakeClock c2;
  AppearanceDriver up(kAway, 0.25, c2);
  up.snapshot();
  c2.advanceSeconds(kFrame);
  up.setTransformTarget({{-0.3f, 0.21f}, 0.5f, 1.0f}, 0.0);
  EXPECT_NEAR(up.snapshot().appearance.tiltX, 0.125f, 1e-4);
}

TEST_F(AppearanceDriverTest, ConstantVelocitySettlesUprightAndAStopTiltsAtMostTheLimit) {
  auto step = [&](float x) {
    driver.setTransformTarget({{x, 0.2f}, 0.5f, 1.0f}, 0.0);
    const auto snap = driver.snapshot();
    clock.advanceSeconds(kFrame);
    return snap;
  };
  float x = -0.4f;
  OverlaySnapshot last;
  for (int i = 0; i < 40; ++i) last = step(x += 0.05f); // 3 frame widths per second, steady
  EXPECT_NEAR(last.targetVelocity.x, 3.0f, 1e-3);
  EXPECT_NEAR(last.appearance.tiltY, 0.0f, 1e-3);
  float maxTilt = 0;
  for (int i = 0; i < 60; ++i) { // sudden stop
    last = step(x);
    maxTilt = std::max({maxTilt, std::fabs(last.appearance.tiltX), std::fabs(last.appearance.tiltY)});
  }
  EXPECT_GT(maxTilt, 1.0f); // it does lean into the stop
  EXPECT_LE(maxTilt, 2.5f + 1e-4f);
  EXPECT_NEAR(last.appearance.tiltY, 0.0f, 1e-3); // and settles again
}

TEST_F(AppearanceDriverTest, TiltDriveOverrideLastsUntilTheNextRetarget) {
  driver.snapshot();
  clock.advanceSeconds(kFrame);
  driver.setTransformTarget({{-0.29f, 0.2f}, 0.5f, 1.0f}, 0.0, nullptr, 0.0f); // no drive: no tilt
  EXPECT_EQ(driver.snapshot().appearance.tiltY, 0.0f);
  clock.advanceSeconds(kFrame);
  driver.setTransformTarget({{-0.26f, 0.2f}, 0.5f, 1.0f}, 0.0); // faster, and the override is cleared
  EXPECT_LT(driver.snapshot().appearance.tiltY, 0.0f);
}

TEST_F(AppearanceDriverTest, AFinishedMoveEndsAtTheNextSnapshot) {
  driver.setTransformTarget({{0.3f, 0.2f}, 0.5f, 1.0f}, 0.1);
  clock.advanceSeconds(0.2);
  driver.snapshot();
  // Idle again: a jump to the present value does not animate, and a later
  // retarget starts from the target, not from the old start.
  driver.setTransformTarget({{0.3f, -0.2f}, 0.5f, 1.0f}, 1.0);
  EXPECT_EQ(driver.currentTransform().position, (Float2{0.3f, 0.2f}));
}

TEST(AppearanceDriverThreads, RetargetsFromAnotherThreadWhileSnapshotting) {
  platform::FakeClock clock;
  AppearanceDriver driver(OverlayTransform::day4Default, 0.25, clock);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      driver.setTransformTarget({{float(i % 7) * 0.05f - 0.15f, 0.1f}, 0.4f, 1.0f});
      driver.setBiasConfig(BiasConfig::defaults);
      clock.advanceSeconds(0.001);
    }
    done = true;
  });
  int snapshots = 0;
  // At least one snapshot even when a loaded machine lets the writer finish first.
  do {
    const auto snap = driver.snapshot();
    ASSERT_TRUE(std::isfinite(snap.transform.position.x));
    ASSERT_LE(std::fabs(snap.appearance.tiltX), 2.5f + 1e-4f);
    ++snapshots;
  } while (!done);
  writer.join();
  EXPECT_GT(snapshots, 0);
}
