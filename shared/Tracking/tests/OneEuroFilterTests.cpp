#include "shared/Tracking/OneEuroFilter.h"
#include "shared/Tracking/OneEuroFilter2D.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace lanternfly;

// Values worked by hand from the filter's definition: with dt = 0.1 s and a
// 1 Hz cutoff, alpha = 1 / (1 + 1 / (2 pi * 0.1)) = 0.3858695.
TEST(OneEuroFilter, MatchesHandComputedSteps) {
  OneEuroFilter plain(1.0f, 0.0f, 1.0f);
  EXPECT_EQ(plain.filter(0.0f, 0.0), 0.0f);
  EXPECT_NEAR(plain.filter(1.0f, 0.1), 0.3858695, 1e-6); // beta 0: a plain first-order low-pass
  EXPECT_NEAR(plain.previousDerivativeFiltered, 3.8586954, 1e-5);

  OneEuroFilter adaptive(1.0f, 0.5f, 1.0f);
  adaptive.filter(0.0f, 0.0);
  // The smoothed speed 3.8587 raises the cutoff to 2.9293 Hz.
  EXPECT_NEAR(adaptive.filter(1.0f, 0.1), 0.6479572, 1e-6);
  EXPECT_NEAR(adaptive.filter(1.0f, 0.2), 0.8516337, 1e-6);
  EXPECT_NEAR(adaptive.previousDerivativeFiltered, 2.3697424, 1e-5);
}

TEST(OneEuroFilter, FirstSampleAfterResetPassesThroughAndParametersStay) {
  OneEuroFilter f(2.0f, 0.1f, 3.0f);
  f.filter(5.0f, 1.0);
  f.filter(9.0f, 1.1);
  f.reset();
  EXPECT_FALSE(f.hasPrevious);
  EXPECT_EQ(f.filter(-4.0f, 7.0), -4.0f);
  EXPECT_EQ(f.previousDerivativeFiltered, 0.0f);
  EXPECT_EQ(f.minCutoff, 2.0f);
  EXPECT_EQ(f.beta, 0.1f);
  EXPECT_EQ(f.derivCutoff, 3.0f);
}

TEST(OneEuroFilter, RepeatedOrEarlierTimestampCountsAsOneMicrosecond) {
  for (double second : {1.0, 0.5}) {
    OneEuroFilter f(1.0f, 0.05f, 1.0f);
    f.filter(0.0f, 1.0);
    float y = f.filter(1.0f, second);
    EXPECT_NEAR(y, 0.0f, 1e-4) << "timestamp " << second;
    EXPECT_TRUE(std::isfinite(f.previousDerivativeFiltered));
  }
}

TEST(OneEuroFilter2D, AxesAreIndependentAndVelocityIsSmoothed) {
  OneEuroFilter2D both(1.0f, 0.5f, 1.0f);
  OneEuroFilter yOnly(1.0f, 0.5f, 1.0f);
  EXPECT_EQ(both.filter({0, 0}, 0.0), (Float2{0, 0}));
  EXPECT_EQ(both.smoothedVelocity(), (Float2{0, 0}));
  yOnly.filter(0, 0.0);
  // A fast move in x leaves the smoothing of y exactly as without it.
  Float2 out = both.filter({50.0f, 1.0f}, 0.1);
  EXPECT_EQ(out.y, yOnly.filter(1.0f, 0.1));
  EXPECT_NEAR(both.smoothedVelocity().y, 3.8586954, 1e-5);
  EXPECT_NEAR(both.smoothedVelocity().x, 50 * 3.8586954, 1e-3);
}
