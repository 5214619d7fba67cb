// The views' animated values under a fake clock: where an eased move and a
// spring stand at the start, midway and the end, and that a retarget while
// moving carries on from where the value is.

#include <gtest/gtest.h>

#include <cmath>

#include "Lanternfly/MainWindow/Model/ViewTransition.h"
#include "platform/Clock.h"

namespace lanternfly::mainwindow {
namespace {

TEST(ViewTransition, EasedMovesStartWhereTheyAreAndEndExactlyOnTime) {
  struct Case {
    const char* name;
    ViewMotion motion;
    double midwayFraction; // of the way covered at half the duration
  };
  const Case cases[] = {
      {"ease-out 0.12 s", ViewMotion::easeOut(0.12), 0.875},  // 1 - 0.5^3
      {"ease-in-out 0.15 s", ViewMotion::easeInOut(0.15), 0.5}, // symmetric
      {"linear 0.2 s", ViewMotion{ViewMotion::Kind::eased, 0.2, nullptr, 0, 1}, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeClock clock;
    ViewTransition border(1.0);
    border.animateTo(2.0, clock.nowSeconds(), c.motion);
    EXPECT_DOUBLE_EQ(border.value(clock.nowSeconds()), 1.0) << "nothing jumps at the start";
    EXPECT_FALSE(border.isSettled(clock.nowSeconds()));
    clock.advanceSeconds(c.motion.seconds / 2);
    EXPECT_NEAR(border.value(clock.nowSeconds()), 1.0 + c.midwayFraction, 1e-6);
    EXPECT_GT(border.velocity(clock.nowSeconds()), 0);
    clock.advanceSeconds(c.motion.seconds / 2);
    EXPECT_TRUE(border.isSettled(clock.nowSeconds()));
    EXPECT_EQ(border.value(clock.nowSeconds()), 2.0);
    EXPECT_EQ(border.velocity(clock.nowSeconds()), 0);
  }
}

TEST(ViewTransition, ARetargetWhileMovingCarriesOnFromWhereTheValueIs) {
  platform::FakeClock clock;
  ViewTransition ring(0.0);
  ring.animateTo(1.0, clock.nowSeconds(), ViewMotion::easeOut(0.12));
  clock.advanceSeconds(0.06);
  const double reached = ring.value(clock.nowSeconds());
  EXPECT_NEAR(reached, 0.875, 1e-6);

  ring.animateTo(0.0, clock.nowSeconds(), ViewMotion::easeOut(0.12)); // the drag left halfway
  EXPECT_NEAR(ring.value(clock.nowSeconds()), reached, 1e-9) << "no jump back to either end";
  clock.advanceSeconds(0.06);
  EXPECT_NEAR(ring.value(clock.nowSeconds()), reached * 0.125, 1e-6) << "a full new run from there";
  clock.advanceSeconds(0.06);
  EXPECT_EQ(ring.value(clock.nowSeconds()), 0.0);

  // The same target again changes nothing: the move in force goes on.
  ring.animateTo(1.0, clock.nowSeconds(), ViewMotion::easeOut(0.12));
  clock.advanceSeconds(0.06);
  ring.animateTo(1.0, clock.nowSeconds(), ViewMotion::easeOut(0.12));
  clock.advanceSeconds(0.06);
  EXPECT_EQ(ring.value(clock.nowSeconds()), 1.0);

  // A zero duration, or jumpTo, stands at the value at once.
  ring.animateTo(0.25, clock.nowSeconds(), ViewMotion::easeOut(0));
  EXPECT_EQ(ring.value(clock.nowSeconds()), 0.25);
  EXPECT_TRUE(ring.isSettled(clock.nowSeconds()));
  ring.animateTo(1.0, clock.nowSeconds(), ViewMotion::easeOut(0.12));
  ring.jumpTo(0.5);
  EXPECT_EQ(ring.value(clock.nowSeconds()), 0.5);
  EXPECT_TRUE(ring.isSettled(clock.nowSeconds()));
}

TEST(ViewTransition, ASpringOvershootsALittleSettlesAndKeepsItsVelocityOnARetarget) {
  platform::FakeClock clock;
  const ViewMotion spring = ViewMotion::spring(0.35, 0.78);
  ViewTransition current(0.0);
  current.animateTo(1.0, clock.nowSeconds(), spring);
  EXPECT_DOUBLE_EQ(current.value(clock.nowSeconds()), 0.0);
  EXPECT_NEAR(current.velocity(clock.nowSeconds()), 0.0, 1e-9) << "a spring starts at rest";

  double peak = 0;
  double settledAt = -1;
  const double begin = clock.nowSeconds();
  for (int step = 0; step < 200; ++step) { // 2 s in 10 ms steps
    clock.advanceSeconds(0.01);
    const double now = clock.nowSeconds();
    peak = std::max(peak, current.value(now));
    if (settledAt < 0 && current.isSettled(now)) {
      settledAt = now - begin;
    }
  }
  // Damping 0.78 overshoots by exp(-pi z / sqrt(1 - z^2)), about 2 %.
  EXPECT_GT(peak, 1.01);
  EXPECT_LT(peak, 1.03);
  EXPECT_GT(settledAt, 0.3) << "not before it has had time to move";
  EXPECT_LT(settledAt, 1.0);
  EXPECT_EQ(current.value(clock.nowSeconds()), 1.0);

  // Stepping on mid-spring: position and velocity carry over, then it heads home.
  current.animateTo(0.0, clock.nowSeconds(), spring);
  clock.advanceSeconds(0.1);
  const double midValue = current.value(clock.nowSeconds());
  const double midVelocity = current.velocity(clock.nowSeconds());
  EXPECT_LT(midVelocity, 0);
  current.animateTo(1.0, clock.nowSeconds(), spring);
  EXPECT_NEAR(current.value(clock.nowSeconds()), midValue, 1e-9);
  EXPECT_NEAR(current.velocity(clock.nowSeconds()), midVelocity, 1e-9);
  clock.advanceSeconds(0.01);
  EXPECT_LT(current.value(clock.nowSeconds()), midValue) << "it was moving down, so it keeps going a moment";
  clock.advanceSeconds(2);
  EXPECT_EQ(current.value(clock.nowSeconds()), 1.0);
}

TEST(ViewTransition, CriticalAndOverdampedSpringsNeverOvershoot) {
  for (const double damping : {1.0, 1.6}) {
    SCOPED_TRACE(damping);
    platform::FakeClock clock;
    ViewTransition value(0.0);
    value.animateTo(1.0, clock.nowSeconds(), ViewMotion::spring(0.3, damping));
    double last = 0;
    for (int step = 0; step < 300; ++step) {
      clock.advanceSeconds(0.01);
      const double v = value.value(clock.nowSeconds());
      EXPECT_LE(v, 1.0);
      EXPECT_GE(v, last);
      last = v;
    }
    EXPECT_EQ(last, 1.0);
  }
}

} // namespace
} // namespace lanternfly::mainwindow
