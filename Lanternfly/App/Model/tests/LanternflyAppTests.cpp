// The application model: what gets made and when, the start-up wiring, the
// bootstrap gate, the virtual-camera session, the pinch handlers and the
// window-wide behaviour, all over fakes on a manual executor.

#include <gtest/gtest.h>

#include "Lanternfly/App/Model/LanternflyApp.h"
#include "Lanternfly/App/Model/SetupSheetPresenter.h"
#include "Lanternfly/App/Model/tests/AppFakes.h"
#include "Lanternfly/Onboarding/tests/SetupFakes.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/Settings.h"

namespace lanternfly::app {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// Drives the application model through launch, camera sessions, pinches, updates and setup, with
// fakes in place of every service and time moved by hand. A test sets values on the fakes in
// world, makes the main window's content, reports that it appeared, then runs or advances main and
// reads back counters and call lists. Work posted to main waits until the test runs it, so a check
// made before that sees the earlier state. Objects are made when first read, so a fake that shapes
// their creation has to be set before the content is asked for. The last tests put the real
// setup-sheet presenter over the same model.
class LanternflyAppTest : public ::testing::Test {
protected:
  platform::FakeClock clock;
  platform::ManualExecutor main{clock};
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  AppNotifications notifications;
  FakeAnalytics analytics;
  FakeWorld world;
  AppServices services{world.factories(), settings, clock};
  // Members are built in the order declared and destroyed in reverse, so the application goes
  // while everything it was built from still exists. Keep it last.
  LanternflyApp app{services, AppEnvironment{settings, main, clock, analytics, notifications}};

  // The content comes before the appearance actions, as in a real launch, and the run lets the
  // posted start-up gate take its first look. Anything the appearance triggers, such as a replaced
  // rule or a stored setting, must be in place before this call.
  void appear() {
    app.mainWindowContent();
    app.contentAppeared();
    main.runAll();
  }
};

TEST_F(LanternflyAppTest, MainWindowContentMakesTheObjectsInTheirOrder) {
  ASSERT_EQ(app.rootView(), LanternflyApp::Root::mainWindow);
  const auto content = app.mainWindowContent();
  EXPECT_EQ(content.framePump, world.pump.get());
  EXPECT_FALSE(content.isBroadcasting);
  // The list is compared whole, so an object that is added, dropped or made earlier than before
  // fails the test. The pump comes after the GPU device and the deck, which also decides the order
  // of tear-down.
  const std::vector<std::string> expected = {
      "installLocation", "installer", "gpuDevice", "slideDeck", "onDeckSource", "appearanceDriver",
      "compositePreview", "devTuning", "biasTuning", "tiltTuning", "opacityTuning", "trackingTuning",
      "model3DLightingTuning", "spatialCompositingTuning", "pinchActivity", "framePump", "cameraSelection",
      "sessions"};
  EXPECT_EQ(services.creationOrder(), expected);

  // The rest come when the appearance actions and watchers first read them.
  app.contentAppeared();
  for (const char* later : {"updateChecker", "cameraPermission", "screenRecording", "mountedSiblings"}) {
    EXPECT_TRUE(services.has(later)) << later;
  }
}

TEST_F(LanternflyAppTest, RelocationMakesNoPumpDeckOrGpu) {
  // One application answers for both locations in turn, so the root is worked out from the current
  // location on each call and not remembered from the first.
  for (auto location : {InstallKind::diskImage, InstallKind::elsewhere}) {
    world.location->value = location;
    EXPECT_EQ(app.rootView(), LanternflyApp::Root::relocation);
  }
  app.rootAppeared();
  EXPECT_EQ(world.updates->dueChecks, 1) << "the scheduled update check runs in both branches";
  // The location was asked for more than once but is listed once: an object is made on the first
  // read and reused after that.
  EXPECT_EQ(services.creationOrder(), (std::vector<std::string>{"installLocation", "updateChecker"}));
}

TEST_F(LanternflyAppTest, NoGpuFailsTheFirstBuildOfTheContent) {
  // The device comes before the pump in the order of creation, so the throw leaves the pump
  // unmade.
  world.gpuAvailable = false;
  EXPECT_THROW(app.mainWindowContent(), GpuUnavailableError);
  EXPECT_FALSE(services.has("framePump"));
}

TEST_F(LanternflyAppTest, TearDownStopsThePumpFirstThenGoesInReverse) {
  CallLog log;
  // The fakes are swapped before the content is made, because that is when the application takes
  // them. Both write to one log, so their relative order can be checked.
  world.pump = std::make_shared<FakePump>(&log);
  world.deck = std::make_shared<FakeDeck>(&log);
  app.mainWindowContent();
  // The test lets go of its own references so that the application's are the last. Otherwise
  // shutdown could not destroy the two fakes and their destructor entries would be missing from
  // the log.
  world.pump.reset();
  world.deck.reset();
  app.shutdown();
  EXPECT_EQ(log, (CallLog{"pump.stop", "~pump", "~deck"}));
  app.shutdown(); // idempotent
  // Three entries are left from the first shutdown, so the second neither stops nor destroys
  // anything.
  EXPECT_EQ(log.size(), 3u);
}

TEST_F(LanternflyAppTest, WiringSetsEveryCallbackBeforeTheGateCanStartThePump) {
  // Both conditions of the gate hold before the content appears, so the gate would start the pump
  // at its first chance. That makes the zero starts below a real check of the order.
  world.permission->value = CameraAuthorization::authorized;
  world.installer->gateOpen = true;
  app.mainWindowContent();
  app.contentAppeared();
  EXPECT_EQ(world.installer->upgradeChecks, 1);
  // This is a reference to the fake's own list, so the entries added by the forwarders further
  // down show up in it as well.
  const auto& calls = world.pump->calls;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "setOnSinkBound");
  EXPECT_TRUE(world.pump->onSinkLost && world.pump->onSample && world.pump->pinchStarted && world.pump->pinchEnded);
  EXPECT_TRUE(world.deck->onTexture && world.deck->onFirst && world.deck->onPage && world.deck->onCleared);
  EXPECT_TRUE(world.onDeck->onTexture && world.onDeck->onSource && world.sessions->onDemand);
  EXPECT_EQ(world.pump->starts, 0) << "the gate runs on the main executor, after the wiring";
  main.runAll();
  EXPECT_EQ(world.pump->starts, 1);

  // Forwarders reach the pump and the sessions.
  world.sessions->onDemand(true);
  world.onDeck->onSource(zeph::WindowSource::pdf, std::string("talk.pdf"));
  world.onDeck->onSource(std::nullopt, std::nullopt);
  world.pump->onSample(std::nullopt);
  EXPECT_EQ(world.sessions->samples.size(), 1u);
  // The sample went to the sessions and left no entry here, so the last three are the pose demand,
  // the source that was set and the empty source, which turns into a clear.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"poseDemand:on", "setOnDeck:talk.pdf", "clearOnDeck"}));
}

TEST_F(LanternflyAppTest, LastDeckOrElseTheWelcomeDeckIsConsidered) {
  world.deck->restores = true;
  appear();
  EXPECT_EQ(world.deck->calls, std::vector<std::string>{"restoreLastDeck"});
  // The calls pile up over both runs of the wiring. The first restore succeeds and ends there; the
  // second fails and only then is the welcome deck considered.
  world.deck->restores = false;
  app.runStartupWiring();
  EXPECT_EQ(world.deck->calls,
            (std::vector<std::string>{"restoreLastDeck", "restoreLastDeck", "showWelcomeDeckIfNeeded"}));
}

TEST_F(LanternflyAppTest, GatePollsWhileUndecidedStartsOnceAndHandsTheTextureAgain) {
  world.deck->texture = image(1920, 1080);
  world.deck->sourceInfo = DeckSourceInfo{1, true, false};
  appear();
  ASSERT_EQ(world.pump->slideTextures.size(), 1u) << "the wiring hands the texture once";

  // Undecided camera access: polls every 100 ms for as long as it takes.
  main.advance(milliseconds(1000));
  EXPECT_EQ(world.pump->starts, 0);
  world.permission->value = CameraAuthorization::authorized;
  main.advance(milliseconds(1000));
  EXPECT_EQ(world.pump->starts, 0) << "the installer's gate is still closed";

  // The source changed to a top-left window capture while the gate waited:
  // the flag handed over is the current source's.
  world.deck->sourceInfo = DeckSourceInfo{1, true, true};
  world.installer->gateOpen = true;
  main.advance(milliseconds(100));
  EXPECT_EQ(world.pump->starts, 1);
  ASSERT_EQ(world.pump->slideTextures.size(), 2u);
  EXPECT_EQ(world.pump->slideTextures[1].first, world.deck->texture);
  EXPECT_TRUE(world.pump->slideTextures[1].second);
  EXPECT_TRUE(app.isGateOpen());

  main.advance(milliseconds(1000));
  EXPECT_EQ(world.pump->starts, 1);
  // The gate's own timer must be gone once it has opened, or polling would go on for the rest of
  // the run.
  EXPECT_EQ(main.pendingTimers(), 1u) << "only the setup-sheet watcher is left";
}

TEST_F(LanternflyAppTest, GateWithoutATextureStartsThePumpOnly) {
  world.permission->value = CameraAuthorization::authorized;
  world.installer->gateOpen = true;
  appear();
  EXPECT_EQ(world.pump->starts, 1);
  // With no texture in the deck the gate skips its second hand-over, so the count stays at one
  // where the test above reaches two.
  EXPECT_EQ(world.pump->slideTextures.size(), 1u) << "only the wiring's (empty) hand-over";
}

TEST_F(LanternflyAppTest, SinkSessionsShareOneIdAndCutTheDurationToWholeMilliseconds) {
  appear();
  world.pump->onSinkBound();
  EXPECT_TRUE(app.isBroadcasting.get());
  ASSERT_TRUE(app.broadcastSessionID);
  // The text is copied now because losing the sink clears the session's id.
  const std::string id = app.broadcastSessionID->text();
  EXPECT_EQ(id.size(), 36u);
  // 2,999,600,000 ns is 2999.6 ms. The event must carry 2999, where rounding would give 3000.
  clock.advanceNanoseconds(2'999'600'000); // 2.9996 s
  world.pump->onSinkLost();
  EXPECT_FALSE(app.isBroadcasting.get());
  EXPECT_FALSE(app.broadcastSessionID);
  EXPECT_FALSE(app.broadcastSessionStartNs);
  EXPECT_EQ(analytics.events, (std::vector<std::string>{"selected:" + id, "released:" + id + ":2999"}));
  EXPECT_EQ(world.installer->bound, 1);
  EXPECT_EQ(world.installer->lost, 1);

  // A loss with no session open sends nothing.
  world.pump->onSinkLost();
  EXPECT_EQ(analytics.events.size(), 2u);
  // The installer hears of each loss, even one without an open session; only the analytics event
  // depends on the session.
  EXPECT_EQ(world.installer->lost, 2);
}

TEST_F(LanternflyAppTest, ASecondBindingReplacesTheSession) {
  appear();
  world.pump->onSinkBound();
  const auto first = app.broadcastSessionID;
  clock.advanceSeconds(5);
  // The second binding comes 5 s in and restarts the duration, so the loss 1 s later reports 1000
  // and not 6000. The three events are two selections and one release: the replaced session gets
  // no release of its own.
  world.pump->onSinkBound();
  EXPECT_NE(app.broadcastSessionID, first);
  clock.advanceSeconds(1);
  world.pump->onSinkLost();
  ASSERT_EQ(analytics.events.size(), 3u);
  EXPECT_TRUE(analytics.events[2].ends_with(":1000"));
}

TEST_F(LanternflyAppTest, PinchStartOvertakenByItsEndEndsNotPinching) {
  appear();
  auto& pinching = services.pinchActivity().isPinching;
  int ends = 0;
  app.pinchSessionEndedBody = [&] { ++ends; };
  // Both callbacks arrive before main runs, so the end is already known when the start's work gets
  // its turn. The start must not then leave the state stuck at pinching.
  world.pump->pinchStarted();
  world.pump->pinchEnded();
  EXPECT_FALSE(pinching.get()) << "nothing happens off the main executor";
  main.runAll();
  EXPECT_FALSE(pinching.get());
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(analytics.events, std::vector<std::string>{"gesture_fired"});
  // A later start works as usual, so the overtaken one leaves nothing behind that would block it.
  world.pump->pinchStarted();
  main.runAll();
  EXPECT_TRUE(pinching.get());
}

TEST_F(LanternflyAppTest, GesturesSettingReachesThePumpOnChangesOnly) {
  settings.set(AppKeys::gesturesDisabled, true);
  appear();
  EXPECT_TRUE(world.pump->gestures.empty()) << "the value at launch calls nothing";
  // The setting says disabled while the pump is told enabled, so false arrives as true and true as
  // false. Both changes are made before main runs and both still arrive, in order.
  settings.set(AppKeys::gesturesDisabled, false);
  settings.set(AppKeys::gesturesDisabled, true);
  main.runAll();
  EXPECT_EQ(world.pump->gestures, (std::vector<bool>{true, false}));
}

TEST_F(LanternflyAppTest, AppearanceActionsAndSetupWatchers) {
  int rules = 0;
  int relaunches = 0;
  // The hooks are replaced before appearing, since appearing already runs the rule once.
  app.updateSetupSheetPresentation = [&] { ++rules; };
  app.relaunchSelf = [&] { ++relaunches; };
  appear();
  EXPECT_EQ(world.permission->monitoring, 1);
  EXPECT_EQ(world.screenRecording->monitoring, 1);
  EXPECT_EQ(world.siblings->rescans, 1);
  EXPECT_EQ(world.updates->dueChecks, 1);
  EXPECT_EQ(rules, 1) << "setup not completed: the rule runs on appearing";
  world.permission->onGranted();
  EXPECT_EQ(relaunches, 1);

  main.advance(milliseconds(1000));
  EXPECT_EQ(rules, 1) << "unchanged values run nothing";
  // Two watched values change within one interval, and each runs the rule: 1 + 2 = 3.
  world.installer->status = "installed";
  world.siblings->count = 1;
  main.advance(LanternflyApp::watchInterval);
  EXPECT_EQ(rules, 3) << "one run per changed value";
}

TEST_F(LanternflyAppTest, CompletedSetupDoesNotRunTheRuleOnAppearing) {
  int rules = 0;
  app.updateSetupSheetPresentation = [&] { ++rules; };
  settings.set(AppKeys::setupCompleted, true);
  appear();
  EXPECT_EQ(rules, 0);
}

TEST_F(LanternflyAppTest, SetupFinishStoresCompletionClosesTheSheetAndLoadsTheWelcomeDeck) {
  appear();
  app.isShowingSetupSheet.set(true);
  app.finishSetup();
  EXPECT_EQ(settings.boolValue(AppKeys::setupCompleted), true);
  EXPECT_FALSE(app.isShowingSetupSheet.get());
  EXPECT_EQ(world.deck->calls.back(), "loadWelcomeDeck");
}

TEST_F(LanternflyAppTest, UpdateOfferBinding) {
  appear();
  const AvailableUpdate offer{"2.3.0", "https://example.invalid/2.3.0"};
  world.updates->offer = offer;
  // The binding takes only an empty write, which clears the offer. Clearing it this way stores no
  // dismissed version; postponing, below, does.
  app.writeUpdateOffer(AvailableUpdate{"9.9.9", ""});
  EXPECT_EQ(app.updateOffer(), offer) << "a written value is ignored";
  app.writeUpdateOffer(std::nullopt);
  EXPECT_FALSE(app.updateOffer());
  EXPECT_FALSE(settings.contains(AppKeys::dismissedVersion));

  world.updates->offer = offer;
  app.postponeUpdate();
  EXPECT_EQ(settings.string(AppKeys::dismissedVersion), "2.3.0");
  EXPECT_FALSE(app.updateOffer());

  world.updates->offer = offer;
  std::string opened;
  app.downloadUpdate([&](const std::string& url) { opened = url; });
  EXPECT_EQ(opened, offer.downloadURL);
  EXPECT_FALSE(app.updateOffer());

  notifications.post(Notifications::checkForUpdateNow);
  // Two requests before main runs give two checks; they are not merged into one.
  notifications.post(Notifications::checkForUpdateNow);
  main.runAll();
  EXPECT_EQ(world.updates->interactiveChecks, 2);
}

// The rule over the real sheet model: a first-run sheet stays until its
// finish action; a later one closes by itself; the override closes any and
// keeps it closed.
TEST_F(LanternflyAppTest, SetupSheetPresenterRunsTheRuleOverTheOnboardingObjects) {
  using Kind = ExtensionStatus::Kind;
  lanternfly::testing::SheetFixture f(CameraAuthorization::notDetermined);
  SetupSheetPresenter presenter(app, settings, {f.installer, *f.camera, f.screen, *f.probe});
  int relaunches = 0;
  app.relaunchSelf = [&] { ++relaunches; };
  // The application's rule is routed to the presenter before appearing, because the first run of
  // the rule is what opens the first-launch sheet.
  app.updateSetupSheetPresentation = [&] { presenter.updatePresentation(); };
  appear();
  EXPECT_TRUE(app.isShowingSetupSheet.get()) << "first launch";
  EXPECT_TRUE(app.setupSheetIsFirstRun);

  // Brings the steps to done, or with false takes only the installed camera away again. The camera
  // model has to be refreshed to notice the new backend status, and the rule is run by hand
  // because main is not advanced here.
  auto allSet = [&](bool installed) {
    f.backend.status = CameraAuthorization::authorized;
    f.camera->refresh("poll");
    f.installer.set(ExtensionStatus::of(installed ? Kind::installed : Kind::idle));
    f.screen.set([&] { f.screen.authorized = true; });
    presenter.updatePresentation();
  };
  allSet(true);
  EXPECT_TRUE(app.isShowingSetupSheet.get()) << "a first-run sheet waits for its finish";
  presenter.model().takeMeThere();
  EXPECT_FALSE(app.isShowingSetupSheet.get());
  EXPECT_EQ(settings.boolValue(AppKeys::setupCompleted), true);
  EXPECT_EQ(world.deck->calls.back(), "loadWelcomeDeck");

  // Setup is stored as completed by now, so the sheet that returns is not a first run and may
  // close by itself.
  allSet(false);
  EXPECT_TRUE(app.isShowingSetupSheet.get()) << "the camera left: the sheet is back";
  EXPECT_FALSE(app.setupSheetIsFirstRun);
  allSet(true);
  EXPECT_FALSE(app.isShowingSetupSheet.get()) << "and goes by itself";

  allSet(false);
  ASSERT_TRUE(app.isShowingSetupSheet.get());
  app.setupOverridden = true;
  presenter.updatePresentation();
  EXPECT_FALSE(app.isShowingSetupSheet.get());
  allSet(false);
  EXPECT_FALSE(app.isShowingSetupSheet.get()) << "overridden for the rest of the run";

  // The sheet's restart button relaunches through the application.
  f.backend.status = CameraAuthorization::denied;
  f.camera->refresh("poll");
  // After a denial and a visit to the privacy settings, the camera step offers a single action,
  // the restart.
  f.camera->openPrivacySettings();
  const auto step = presenter.model().cameraStep();
  ASSERT_EQ(step.actions.size(), 1u);
  step.actions[0].action();
  EXPECT_EQ(relaunches, 1);
}

// Closing the sheet's window closes the sheet, never the application: once
// every step is done it finishes the setup as "Take me there" does; before,
// the sheet stays away for the rest of the run.
TEST_F(LanternflyAppTest, ClosingTheSetupSheetFinishesOrPutsItAwayForTheRun) {
  using Kind = ExtensionStatus::Kind;
  appear();
  for (const bool complete : {true, false}) {
    lanternfly::testing::SheetFixture f(CameraAuthorization::notDetermined);
    SetupSheetPresenter presenter(app, settings, {f.installer, *f.camera, f.screen, *f.probe});
    // The sheet fixture and presenter are new in each pass, but the application and settings are
    // shared. What the previous pass stored is undone here, before the rule runs, so that the
    // sheet opens as on a first launch.
    settings.remove(AppKeys::setupCompleted);
    app.setupOverridden = false;
    app.isShowingSetupSheet.set(false);
    presenter.updatePresentation();
    ASSERT_TRUE(app.isShowingSetupSheet.get());
    if (complete) {
      f.backend.status = CameraAuthorization::authorized;
      f.camera->refresh("poll");
      f.installer.set(ExtensionStatus::of(Kind::installed));
      f.screen.set([&] { f.screen.authorized = true; });
      // Closing takes a different path when a step is still open, so the completed state is
      // confirmed first.
      ASSERT_TRUE(presenter.model().isSetupComplete());
    }
    presenter.closedByUser();
    EXPECT_FALSE(app.isShowingSetupSheet.get()) << complete;
    EXPECT_EQ(settings.boolValue(AppKeys::setupCompleted).value_or(false), complete);
    EXPECT_EQ(app.setupOverridden, !complete);
    presenter.updatePresentation();
    EXPECT_FALSE(app.isShowingSetupSheet.get()) << "stays closed: " << complete;
  }
}

} // namespace
} // namespace lanternfly::app
