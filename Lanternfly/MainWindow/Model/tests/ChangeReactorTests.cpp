// The change reactions and the appear-time set-up over real tuning holders,
// the real appearance driver and the fill machine, on a ManualExecutor.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Lanternfly/MainWindow/Model/ChangeReactor.h"
#include "Lanternfly/MainWindow/Model/tests/MainViewFakes.h"

namespace lanternfly::mainwindow {
namespace {

// Joins the shared main view fixture to a reactor fed by real tuning objects. Tests change an
// observable or a tuning, let the manual executor run the deferred pass, then read what reached
// the pump, the driver or the view.
class ChangeReactorTest : public ::testing::Test, protected testing::MainViewFixture {
protected:
  void SetUp() override {
    // The view has to exist first, because the sources take a reference to it.
    makeView();
    reactor = std::make_unique<ChangeReactor>(ChangeReactor::Sources{
        *view, hints, pump, deck, sessions, devTuning, biasTuning, tiltTuning, opacityTuning, trackingTuning,
        lightingTuning, spatialTuning, pinch, settings, main});
    reactor->install();
    // Drops whatever the set-up itself sent, so that a test counts only the calls it causes.
    pump.calls.clear();
  }
  // The reactor goes first, while the view, tunings and executor it refers to are still alive.
  void TearDown() override { reactor.reset(); }

  BiasTuning biasTuning{BiasConfig::defaults, settings};
  TiltTuning tiltTuning{TiltConfig::defaults, settings};
  TrackingTuning trackingTuning{TrackingConfig::defaults, settings};
  Model3DLightingTuning lightingTuning{Model3DLightingConfig::defaults, settings};
  SpatialCompositingTuning spatialTuning{SpatialCompositingConfig::defaults, settings};
  PinchActivity pinch;
  testing::FakeSessions sessions;
  PreviewHints hints{{deck, settings, main, nullptr, "https://example.test/lanternfly/compatibility"}};
  std::unique_ptr<ChangeReactor> reactor;

  // Into full bleed through F, so an appearance is saved.
  void fullBleed() {
    deck.load("deck-a");
    main.runAll();
    // Two presses 0.1 s apart reach full bleed. A single press gives a plain fill, which saves no
    // appearance. The full second afterwards lets the work they scheduled finish.
    view->perform(ShortcutAction::toggleFill);
    main.advanceSeconds(0.1);
    view->perform(ShortcutAction::toggleFill);
    main.advanceSeconds(1);
    pump.calls.clear();
  }
};

TEST_F(ChangeReactorTest, NothingAtInstallOneReactionWithTheLatestValueInOrder) {
  main.runAll();
  EXPECT_TRUE(pump.calls.empty());

  // The edits are made in the order tracking, spatial, glass, lock, but the calls are expected
  // with glass first: the reactor's own order counts, not the order of the edits. The two
  // prediction edits, 20 and then 25, must arrive as one call carrying 25.
  trackingTuning.setPredictionMs(20);
  trackingTuning.setPredictionMs(25);
  spatialTuning.setLevelMatchStrength(0.5f);
  devTuning.setRimWidth(0.02f);
  view->inputLocked.set(true);
  EXPECT_TRUE(pump.calls.empty()) << "reactions wait for the deferred pass";
  main.runAll();
  EXPECT_EQ(pump.calls, (std::vector<std::string>{"glass", "tracking", "spatial", "lock"}));
  ASSERT_EQ(pump.trackingConfigs.size(), 1u);
  EXPECT_EQ(pump.trackingConfigs[0].predictionMs, 25);
  EXPECT_EQ(pump.tunings.back().rimWidth, 0.02f);
}

TEST_F(ChangeReactorTest, SetupModeLocksThenTheLockFollowsInTheSameCycle) {
  view->isSetupModeActive.set(true);
  main.runAll();
  EXPECT_TRUE(view->inputLocked.get());
  EXPECT_EQ(pump.calls, std::vector<std::string>{"lock"});
  EXPECT_EQ(driver->currentTarget(), OverlayTransform::day4Default) << "no source: nothing moves";

  view->isSetupModeActive.set(false);
  main.runAll();
  EXPECT_FALSE(view->inputLocked.get());

  deck.load("deck-a");
  // Moves the slide off its default placement first, so that the return to it on entering setup
  // mode can be seen.
  driver->setTransformTarget(OverlayTransform({0.1f, 0.1f}, 0.5f, 1), 0.0);
  view->isSetupModeActive.set(true);
  main.runAll();
  EXPECT_EQ(driver->currentTarget(), view->defaultSlidePlacement());
  view->inputLocked.set(true);
  view->isSetupModeActive.set(false);
  main.runAll();
  EXPECT_FALSE(view->inputLocked.get()) << "closing the sheet unlocks even a lock set by L";
}

// The lock written by the setup flag's reaction is reacted to within the same
// pass, not by a pass posted for later: checked by running one pass by hand
// before the executor gets to anything.
TEST_F(ChangeReactorTest, AChangeMadeByAReactionIsHandledInTheSamePass) {
  view->isSetupModeActive.set(true);
  reactor->runPass();
  EXPECT_TRUE(view->inputLocked.get());
  EXPECT_EQ(pump.calls, std::vector<std::string>{"lock"}) << "the lock's reaction waited for a later pass";
  // Runs the passes the two changes may have posted, which must find nothing left to react to.
  main.runAll();
  EXPECT_EQ(pump.calls, std::vector<std::string>{"lock"}) << "the lock reacted to once";
}

TEST_F(ChangeReactorTest, ARecordWithANaNIsNotForwardedAndSettles) {
  trackingTuning.setPredictionMs(std::numeric_limits<float>::quiet_NaN());
  main.runAll();
  EXPECT_TRUE(pump.trackingConfigs.empty());
  // NaN is unequal to itself, so a plain comparison of old and new records would find a change on
  // every pass and keep posting another. An empty queue shows that this does not happen.
  EXPECT_EQ(main.pending(), 0u) << "the passes end";
  trackingTuning.setPredictionMs(std::numeric_limits<float>::quiet_NaN()); // NaN again: the same record
  main.runAll();
  EXPECT_TRUE(pump.trackingConfigs.empty());
  trackingTuning.setPredictionMs(std::numeric_limits<float>::infinity());
  main.runAll();
  EXPECT_TRUE(pump.trackingConfigs.empty());
  // A finite value after the rejected ones must still get through, so a bad record does not block
  // later edits.
  trackingTuning.setPredictionMs(18);
  main.runAll();
  ASSERT_EQ(pump.trackingConfigs.size(), 1u);
  EXPECT_EQ(pump.trackingConfigs[0].predictionMs, 18);
}

TEST_F(ChangeReactorTest, AppearSetupPushesEverythingInOrder) {
  settings.set(MainViewKeys::mirrorPreview, false);
  view->inputLocked.set(true);
  // Uses up the reactions to the two changes above, so that the calls checked next come from the
  // appear set-up alone. That set-up is expected to push at once, without a pass of the executor.
  main.runAll();
  pump.calls.clear();
  reactor->performAppearSetup();
  EXPECT_EQ(pump.calls,
            (std::vector<std::string>{"glass", "tracking", "lighting", "spatial", "lock", "mirror"}));
  EXPECT_EQ(pump.mirrorCalls.back(), false);
  EXPECT_EQ(sessions.inks, std::vector<std::string>{"#FFFFFFE6"});

  ASSERT_TRUE(pump.onHandGesture);
  pump.onHandGesture();
  EXPECT_FALSE(view->isSlideVisible.get()) << "the peace sign toggles the slide as V does";
  EXPECT_EQ(pump.hiddenCalls, std::vector<bool>{true});
  ASSERT_TRUE(sessions.onPointingHint);
  sessions.onPointingHint();
  EXPECT_TRUE(hints.isFingerpaintHintVisible.get());
}

TEST_F(ChangeReactorTest, InkFallsBackToWhiteAndMatchesIgnoringCase) {
  struct Case {
    const char* stored;
    const char* applied;
  };
  // The three rows are nothing stored, a known ink in lower case, and a colour that is well formed
  // but not among the inks. The second is applied in upper case, and the last falls back to white
  // just like the empty one.
  for (const Case& c : {Case{"", "#FFFFFFE6"}, Case{"#e55b5be6", "#E55B5BE6"}, Case{"#123456", "#FFFFFFE6"}}) {
    settings.set(MainViewKeys::inkColorHex, std::string(c.stored));
    sessions.inks.clear();
    reactor->performAppearSetup();
    EXPECT_EQ(sessions.inks, std::vector<std::string>{c.applied}) << c.stored;
    EXPECT_EQ(settings.string(MainViewKeys::inkColorHex), std::string(c.stored)) << "the stored text stays";
  }
}

TEST_F(ChangeReactorTest, PinchEndKeepsAFillRestoresWhenMovedOut) {
  fullBleed();
  pinch.isPinching.set(true);
  // Running a pass between the start and the end lets the reactor see both changes of the flag,
  // unlike in the next test.
  main.runAll();
  pinch.isPinching.set(false);
  main.runAll();
  EXPECT_TRUE(view->preFillOpacityConfig) << "still at full bleed: everything kept";
  EXPECT_TRUE(view->preFillTransform);

  pinch.isPinching.set(true);
  main.runAll();
  driver->setTransformTarget(OverlayTransform({0.2f, 0.1f}, 0.5f, 1), 0.0);
  pinch.isPinching.set(false);
  main.runAll();
  EXPECT_FALSE(view->preFillTransform);
  // The two steps bracket the 0.45 s restore: at 0.44 s the corner override is still there, and at
  // 0.46 s it must be gone. The saved transform is dropped at once, before any of this time has
  // passed.
  main.advanceSeconds(0.44);
  EXPECT_TRUE(view->ffCornerRadiusOverride) << "restoring over 0.45 s";
  main.advanceSeconds(0.02);
  EXPECT_FALSE(view->ffCornerRadiusOverride);
  EXPECT_FALSE(view->preFillOpacityConfig);
  EXPECT_EQ(driver->currentTarget(), OverlayTransform({0.2f, 0.1f}, 0.5f, 1)) << "the slide stays";

  // A plain fill saved no appearance: a pinch end changes nothing.
  view->perform(ShortcutAction::toggleFill);
  main.advanceSeconds(1);
  // Moved out just as before, but with no saved appearance there is nothing to restore, so the
  // saved transform is kept as well.
  driver->setTransformTarget(OverlayTransform({0.3f, 0}, 0.5f, 1), 0.0);
  pinch.isPinching.set(true);
  main.runAll();
  pinch.isPinching.set(false);
  main.runAll();
  EXPECT_TRUE(view->preFillTransform);
}

// The flag reads false both before and after this pinch, so comparing its value from pass to pass
// cannot reveal it. The restore has to come from noticing that a pinch ended.
TEST_F(ChangeReactorTest, APinchBegunAndEndedBetweenTwoPassesStillRestores) {
  fullBleed();
  const OverlayTransform out({0.2f, 0.1f}, 0.5f, 1);
  // The main thread was busy: the pinch's start, its move and its end all
  // come before the deferred pass, which then sees the flag where it was.
  pinch.isPinching.set(true);
  driver->setTransformTarget(out, 0.0);
  pinch.isPinching.set(false);
  main.runAll();
  EXPECT_FALSE(view->preFillTransform);
  main.advanceSeconds(0.46);
  EXPECT_FALSE(view->preFillOpacityConfig);
  EXPECT_FALSE(view->ffCornerRadiusOverride);
  ASSERT_FALSE(pump.tunings.empty());
  EXPECT_EQ(pump.tunings.back().cornerRadius, devTuning.snapshot().cornerRadius) << "rounded corners again";
  EXPECT_EQ(driver->currentTarget(), out);

  // The same quick pinch over a slide it leaves at full bleed keeps the look.
  fullBleed();
  pinch.isPinching.set(true);
  pinch.isPinching.set(false);
  main.advanceSeconds(1);
  EXPECT_TRUE(view->preFillOpacityConfig);
  // A radius of zero is the full-bleed look, so the last tuning sent must still carry it after a
  // full second.
  EXPECT_EQ(pump.tunings.back().cornerRadius, 0.0f);
}

TEST_F(ChangeReactorTest, APinchEndingOutsideDropsTheRestoreTheFillKeyScheduled) {
  fullBleed();
  // A pinch brings the full-bleed slide down to the fill placement and ends
  // there: the full-bleed look stays.
  pinch.isPinching.set(true);
  main.runAll();
  // The scale is the controller's own fill size and the offset is zero, so fillState reads this
  // placement as a fill and not as full bleed.
  const float fill = MainViewController::fillFraction * driver->fillScale();
  driver->setTransformTarget(OverlayTransform({0, 0}, fill, 1), 0.0);
  pinch.isPinching.set(false);
  main.runAll();
  // Both conditions are needed for the rest to mean anything: the slide is at fill while an
  // appearance is still saved, which gives the next press of F something to restore.
  ASSERT_EQ(view->fillState(), FillState::fill);
  ASSERT_TRUE(view->preFillOpacityConfig);

  // F on the filled slide schedules the way back in 0.35 s; a pinch moves the
  // slide out and ends before that.
  view->perform(ShortcutAction::toggleFill);
  const OverlayTransform out({-0.25f, 0.2f}, 0.4f, 1);
  pinch.isPinching.set(true);
  main.runAll();
  driver->setTransformTarget(out, 0.0);
  pinch.isPinching.set(false);
  main.runAll();
  // One second is longer than both the 0.35 s delay and the 0.45 s restore, so a restore still
  // scheduled would have run by now and moved the target away from out.
  main.advanceSeconds(1);
  EXPECT_EQ(driver->currentTarget(), out) << "the scheduled restore never ran";
  EXPECT_FALSE(view->preFillOpacityConfig);
  EXPECT_FALSE(view->preFillCornerRadius);
  EXPECT_FALSE(view->ffCornerRadiusOverride);
}

TEST_F(ChangeReactorTest, ANewDeckDropsFillStateEvenUnderTheSameFileName) {
  fullBleed();
  // Another file of the same name: another identity.
  deck.load("deck-b");
  main.runAll();
  EXPECT_FALSE(view->preFillTransform);
  EXPECT_FALSE(view->preFillOpacityConfig);
  EXPECT_FALSE(view->ffCornerRadiusOverride);
  // Compares the whole record, so any override left over from the full-bleed look would show, not
  // only the corner radius.
  EXPECT_EQ(pump.tunings.back(), devTuning.snapshot()) << "the tuning's own corner radius again";
}

TEST_F(ChangeReactorTest, LosingTheSourceWhileSwappedUnswaps) {
  deck.load("deck-a");
  main.runAll();
  swap->toggleSwap();
  deck.clear();
  main.runAll();
  EXPECT_FALSE(swap->isSwapped());
  // The second round loses the source while not swapped. A reaction that merely toggled the swap
  // would pass the first round and turn it on here.
  deck.load("deck-b");
  main.runAll();
  deck.clear();
  main.runAll();
  EXPECT_FALSE(swap->isSwapped());
}

TEST_F(ChangeReactorTest, LightingEditStoresWithoutAModelAndRelightsWithOne) {
  // The configuration is forwarded whether or not a model is present, so a model that comes later
  // can use it. Only the relight depends on the model, which is why the count goes from 0 to 1
  // after the second edit.
  lightingTuning.setKeyIntensity(2);
  main.runAll();
  EXPECT_EQ(pump.lightingConfigs.size(), 1u);
  EXPECT_EQ(pump.relights, 0);
  pump.model = true;
  lightingTuning.setKeyIntensity(3);
  main.runAll();
  EXPECT_EQ(pump.lightingConfigs.back().keyIntensity, 3);
  EXPECT_EQ(pump.relights, 1);
}

} // namespace
} // namespace lanternfly::mainwindow
