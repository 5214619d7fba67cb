// F's fill and full-bleed machine, C and R, with the real appearance driver
// and animator on a FakeClock.

#include <gtest/gtest.h>

#include <cmath>

#include "Lanternfly/MainWindow/Model/tests/MainViewFakes.h"

namespace lanternfly::mainwindow {
namespace {

// Every test starts with a 1920 by 1080 slide and a fill scale of 0.8, which puts fill at 0.94 ×
// 0.8 = 0.752 and full bleed at 0.8. SetUp sets the source without telling observers.
class MainViewFillTest : public ::testing::Test, protected testing::MainViewFixture {
protected:
  void SetUp() override {
    makeView();
    deck.source = true;
    deck.setTexture(1920, 1080);
    driver->setFillScale(0.8f);
  }
  // The placement the animation is heading for, not the one on screen, so it can be checked right
  // after a press with no time passed.
  OverlayTransform target() const { return driver->currentTarget(); }
  // A failed ASSERT in a helper leaves the helper, not the test, so later lines of the test still
  // run.
  void pressF() { ASSERT_TRUE(view->perform(ShortcutAction::toggleFill)); }
  // The fixture creates the driver at this same placement, so it is both the target before a press
  // and the one to come back to.
  const OverlayTransform start = OverlayTransform::day4Default;
};

TEST_F(MainViewFillTest, QuickPressesGoFillThenFullBleedThenBack) {
  pressF();
  EXPECT_EQ(target(), OverlayTransform({0, 0}, 0.94f * 0.8f, 1));
  EXPECT_EQ(view->fillState(), FillState::fill);
  EXPECT_EQ(view->preFillTransform, start);
  EXPECT_FALSE(view->ffCornerRadiusOverride);

  main.advanceSeconds(0.2);
  pressF();
  EXPECT_EQ(target(), OverlayTransform({0, 0}, 0.8f, 1));
  EXPECT_EQ(view->fillState(), FillState::fullBleed);
  EXPECT_EQ(view->preFillTransform, start) << "the first press's placement is kept";
  // Lets the animator run on the fake clock before the radius override and the last pushed tuning
  // are checked.
  main.advanceSeconds(0.7);
  ASSERT_TRUE(view->ffCornerRadiusOverride);
  EXPECT_EQ(*view->ffCornerRadiusOverride, 0.0f);
  EXPECT_EQ(pump.tunings.back().cornerRadius, 0.0f);
  EXPECT_EQ(view->preFillCornerRadius, VisionOSTuning::defaults.cornerRadius);

  pressF(); // slow, from full bleed: restore at once
  // No time has passed since the restoring press, so this counts as quick. The target is already
  // back at start, and a quick press from there skips fill.
  pressF(); // quick, from rest (state none): full bleed at once
  EXPECT_EQ(target(), OverlayTransform({0, 0}, 0.8f, 1));
  main.advanceSeconds(0.2);
  pressF(); // quick from full bleed: restore at once
  EXPECT_EQ(target(), start);
  // The saved placement is gone as soon as the press restores it. The saved opacity and radius are
  // checked after a further 0.7 s, and the last tuning pushed must then equal the plain snapshot.
  EXPECT_FALSE(view->preFillTransform);
  main.advanceSeconds(0.7);
  EXPECT_FALSE(view->ffCornerRadiusOverride);
  EXPECT_FALSE(view->preFillOpacityConfig);
  EXPECT_FALSE(view->preFillCornerRadius);
  EXPECT_EQ(pump.tunings.back(), devTuning.snapshot());
}

TEST_F(MainViewFillTest, TheFirstPressIsNeverQuickEvenEarlyInTheClock) {
  // Sets the clock to 0.1 s. If the missing earlier press were taken as time 0, this press would
  // look 0.1 s apart from it, count as quick and give full bleed.
  clock.setNanoseconds(100'000'000);
  pressF();
  EXPECT_EQ(view->fillState(), FillState::fill);
}

TEST_F(MainViewFillTest, ASlowPressWhileFilledRestoresAfterTheWaitUnlessAnotherComes) {
  pressF();
  main.advanceSeconds(1);
  pressF();
  EXPECT_TRUE(view->hasPendingRestore());
  // Brackets the wait: at 0.34 s the slide is still filled, and 0.02 s later, at 0.36 s, it has
  // been restored.
  main.advanceSeconds(0.34);
  EXPECT_EQ(view->fillState(), FillState::fill);
  main.advanceSeconds(0.02);
  EXPECT_EQ(target(), start);
  EXPECT_FALSE(view->preFillTransform);
  EXPECT_FALSE(view->hasPendingRestore());

  // Slow, then quick inside the wait: full bleed, and the restore never runs.
  main.advanceSeconds(1);
  pressF();
  main.advanceSeconds(1);
  pressF();
  main.advanceSeconds(0.2);
  pressF();
  EXPECT_EQ(view->fillState(), FillState::fullBleed);
  // Runs well past the end of the wait begun by the slow press; a restore left pending would fire
  // here and end the full bleed.
  main.advanceSeconds(1);
  EXPECT_EQ(view->fillState(), FillState::fullBleed);
}

TEST_F(MainViewFillTest, FullBleedWithNothingSavedRestoresTheDefaultPlacement) {
  // Places the slide through the driver, with no duration, so the state is full bleed although no
  // press has saved a placement.
  driver->setTransformTarget(OverlayTransform({0, 0}, 0.8f, 1), 0.0);
  pressF();
  const OverlayTransform placed = view->defaultSlidePlacement();
  EXPECT_EQ(target(), placed);
  // The last term is 0.32 / 1.7778 = 0.18, which gives 0.5 - 0.0222222 - 0.18 = 0.2977778. It
  // depends on the slide's aspect, so another texture size in SetUp would change y.
  EXPECT_FLOAT_EQ(placed.position.y, 0.5f - 0.0222222f - 0.32f / (1920.0f / 1080.0f));
  EXPECT_EQ(placed.position.x, -0.3075f);
  EXPECT_EQ(placed.scale, 0.36f);
}

TEST_F(MainViewFillTest, ResetKeepsTheFullBleedAppearanceCentreMovesOnlyWhenOffCentre) {
  pressF();
  main.advanceSeconds(0.1);
  pressF();
  main.advanceSeconds(1);
  ASSERT_TRUE(view->perform(ShortcutAction::resetSlide));
  // R replaces the target alone. The radius override and the values saved by F stay in place,
  // unlike a restore by F.
  EXPECT_EQ(target(), view->defaultSlidePlacement());
  EXPECT_EQ(view->ffCornerRadiusOverride, 0.0f);
  EXPECT_EQ(view->preFillTransform, start);
  EXPECT_TRUE(view->preFillOpacityConfig);

  ASSERT_TRUE(view->perform(ShortcutAction::centerSlide));
  EXPECT_EQ(target().position, (Float2{0, 0}));
  EXPECT_EQ(target().scale, 0.36f);

  driver->setTransformTarget(OverlayTransform({0.004f, 0}, 0.5f, 1), 0.0);
  view->perform(ShortcutAction::centerSlide);
  EXPECT_EQ(target().position, (Float2{0.004f, 0})) << "within 0.005 of the centre: no move";
}

TEST_F(MainViewFillTest, GlassEditsDuringFullBleedKeepTheOverrideRadius) {
  pressF();
  main.advanceSeconds(0.1);
  pressF();
  main.advanceSeconds(1);
  // The snapshot carries the tuning's own radius, not the override. The pushed tuning must take
  // rimMax from the edit and the radius from the override.
  VisionOSTuning edited = devTuning.snapshot();
  edited.rimMax = 0.4f;
  view->pushGlassTuning(edited);
  EXPECT_EQ(pump.tunings.back().cornerRadius, 0.0f);
  EXPECT_EQ(pump.tunings.back().rimMax, 0.4f);
}

// The state is worked out from the driver's target and fill scale, so no key is pressed here.
TEST_F(MainViewFillTest, ClassificationOfTheTarget) {
  // 0.776 (0.97 × 0.8) in float: 0.024 from 0.94 × 0.8 and from 0.8 alike,
  // within the tolerance of 0.032.
  const float tieScale = 0x1.8d4fep-1f;
  struct Case {
    float fillScale;
    Float2 position;
    float scale;
    FillState expected;
  };
  // An offset of 0.02 on both axes still counts as centred, 0.03 on one does not. At fill scale 1,
  // 0.961 is 0.021 from fill and 0.039 from full bleed, so the nearer one wins, while 0.89 is 0.05
  // from fill and matches neither.
  const Case cases[] = {
      {0.8f, {0.02f, 0.02f}, 0.94f * 0.8f, FillState::fill},
      {0.8f, {0.03f, 0}, 0.94f * 0.8f, FillState::none},
      {1, {0, 0}, 0.89f, FillState::none},
      {1, {0, 0}, 0.961f, FillState::fill},
      {1, {0, 0}, 0.985f, FillState::fullBleed},
      {1, {0, 0}, 1.03f, FillState::fullBleed},
      {1, {0, 0}, 1.05f, FillState::none},
      {1, {0, 0}, 0.36f, FillState::none},
      // Exactly as far from fill as from full bleed (checked below): fill.
      {0.8f, {0, 0}, tieScale, FillState::fill},
  };
  // tieScale belongs to this fill fraction and a fill scale of 0.8. If either changes, this stops
  // the test before the table runs, and the constant has to be worked out again.
  ASSERT_EQ(std::fabs(tieScale - MainViewController::fillFraction * 0.8f), std::fabs(tieScale - 0.8f))
      << "the tie case must be an exact tie in float arithmetic";
  for (const auto& c : cases) {
    driver->setFillScale(c.fillScale);
    driver->setTransformTarget(OverlayTransform(c.position, c.scale, 1), 0.0);
    EXPECT_EQ(view->fillState(), c.expected) << c.position.x << "," << c.position.y << " scale " << c.scale;
  }
}

TEST_F(MainViewFillTest, WithoutASourceFCAndRChangeNothing) {
  // The texture from SetUp stays, so the missing source alone must hold the actions back. perform
  // still returns true: the keys count as handled.
  deck.source = false;
  for (auto action : {ShortcutAction::toggleFill, ShortcutAction::centerSlide, ShortcutAction::resetSlide}) {
    EXPECT_TRUE(view->perform(action));
  }
  EXPECT_EQ(target(), start);
  EXPECT_FALSE(view->preFillTransform);
}

} // namespace
} // namespace lanternfly::mainwindow
