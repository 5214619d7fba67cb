// Edge cases of the fill operations seen from the live preview's side: the
// home placement follows the slide's aspect, and a way back with nothing
// saved neither starts a tween nor stops the one running.

#include <gtest/gtest.h>

#include "Lanternfly/MainWindow/Model/tests/MainViewFakes.h"

namespace lanternfly::mainwindow {
namespace {

class SlideFillEdgeTest : public ::testing::Test, protected testing::MainViewFixture {
protected:
  void SetUp() override {
    makeView();
    deck.source = true;
  }
};

TEST_F(SlideFillEdgeTest, HomePlacementFollowsTheSlideAspect) {
  struct Case {
    int width, height;
    float y;
  } cases[] = {
      {1440, 1080, 0.5f - 0.64f / (2 * 4.0f / 3) - 1.0f / 45}, // about 0.2378
      {1920, 1080, 0.5f - 0.64f / (2 * 16.0f / 9) - 1.0f / 45},
  };
  for (const auto& c : cases) {
    deck.setTexture(c.width, c.height);
    const OverlayTransform home = view->defaultSlidePlacement();
    EXPECT_NEAR(home.position.y, c.y, 1e-5) << c.width << "x" << c.height;
    EXPECT_EQ(home.position.x, -0.3075f);
    EXPECT_EQ(home.scale, 0.36f);
  }
  EXPECT_NEAR(view->defaultSlidePlacement().position.y, 0.2978f, 1e-4);
}

TEST_F(SlideFillEdgeTest, AWayBackWithNothingSavedLeavesARunningTweenAlone) {
  deck.setTexture(1920, 1080);
  view->applyFullBleedAppearance(0.65, AppearanceDriver::smootherStep);
  main.advanceSeconds(0.2);
  ASSERT_TRUE(view->ffCornerRadiusOverride);
  const float midway = *view->ffCornerRadiusOverride;
  // Forget the saved look as a finished restore would, then ask for the way back.
  view->preFillOpacityConfig.reset();
  view->preFillCornerRadius.reset();
  view->restoreFillAppearance(0.45, AppearanceDriver::smootherStep);
  main.advanceSeconds(1);
  ASSERT_TRUE(view->ffCornerRadiusOverride);
  EXPECT_EQ(*view->ffCornerRadiusOverride, 0.0f) << "the full-bleed tween ran to its end";
  EXPECT_LT(*view->ffCornerRadiusOverride, midway);
}

} // namespace
} // namespace lanternfly::mainwindow
