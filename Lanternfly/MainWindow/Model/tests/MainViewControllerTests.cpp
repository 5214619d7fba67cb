// The main view's keys, go-live, mirror, the preview's arguments, the
// notification handlers and the guide message.

#include <gtest/gtest.h>

#include "Lanternfly/MainWindow/Model/tests/MainViewFakes.h"

namespace lanternfly::mainwindow {
namespace {

// Takes its fakes and helpers from the shared fixture; protected inheritance leaves them open to
// the test bodies.
class MainViewControllerTest : public ::testing::Test, protected testing::MainViewFixture {};

// The return value tells whether a key was used up or passes on to others. Most actions are taken
// even with nothing loaded. Swap without a source passes on if a swap session exists, orbit needs
// a model that is shown, and draw is not handled here at all, even with a source and a model.
TEST_F(MainViewControllerTest, HandledOrIgnoredForEveryKey) {
  struct Case {
    ShortcutAction action;
    bool source, model, modelHidden, swapSession;
    bool handled;
  };
  using A = ShortcutAction;
  const Case cases[] = {
      {A::previousSlide, false, false, false, false, true}, {A::nextSlide, false, false, false, false, true},
      {A::toggleSlideVisibility, false, false, false, false, true},
      {A::toggleInputLock, false, false, false, false, true}, {A::toggleGestures, false, false, false, false, true},
      {A::toggleSwap, false, false, false, true, false},     {A::toggleSwap, true, false, false, true, true},
      {A::toggleSwap, true, false, false, false, true},      {A::toggleSwapFillMode, false, false, false, false, true},
      {A::toggleFill, false, false, false, false, true},     {A::centerSlide, false, false, false, false, true},
      {A::goLive, false, false, false, false, true},         {A::resetSlide, false, false, false, false, true},
      {A::toggleModel3DHidden, true, false, false, true, false}, {A::toggleModel3DHidden, false, true, true, false, true},
      {A::toggleOrbitMode, true, false, false, true, false}, {A::toggleOrbitMode, false, true, true, false, false},
      {A::toggleOrbitMode, false, true, false, false, true}, {A::toggleMirrorPreview, false, false, false, false, true},
      {A::draw, true, true, false, true, false},
  };
  for (const auto& c : cases) {
    // The view goes first because it is handed a plain pointer to the swap session, which must
    // outlive it. Rebuilding both keeps one row's toggles out of the next.
    view.reset();
    swap.reset();
    makeView(c.swapSession);
    deck.source = c.source;
    if (c.model) {
      installModel();
    }
    // Set whether or not a model was installed, as the flow accepts it either way.
    modelFlow->setModel3DHidden(c.modelHidden);
    EXPECT_EQ(view->perform(c.action), c.handled) << shortcutEntry(c.action).keyLabel << " source " << c.source
                                                  << " model " << c.model << " swap " << c.swapSession;
  }
}

// Goes through handleKey, so it covers the mapping from key to action as well as the effect of the
// action. State carries over from one press to the next.
TEST_F(MainViewControllerTest, KeysDriveTheirOperations) {
  makeView();
  deck.source = true;
  // Builds a press from its text alone, with no auto-repeat; the arrow below needs a key code
  // instead.
  auto press = [&](std::string text, bool shift = false) {
    ShortcutKeyPress key;
    key.text = std::move(text);
    key.shift = shift;
    return view->handleKey(key);
  };
  ShortcutKeyPress right;
  right.key = ShortcutKeyPress::Key::right;
  right.autoRepeat = true;
  EXPECT_TRUE(view->handleKey(right));
  EXPECT_TRUE(view->handleKey(right));
  EXPECT_EQ(deck.next, 2) << "arrow repeats step";

  EXPECT_TRUE(press("v"));
  EXPECT_FALSE(view->isSlideVisible.get());
  // The value passed on is "hidden", the reverse of isSlideVisible.
  EXPECT_EQ(pump.hiddenCalls, std::vector<bool>{true});
  EXPECT_TRUE(press("l"));
  EXPECT_TRUE(view->inputLocked.get());
  EXPECT_TRUE(press("h"));
  EXPECT_EQ(settings.boolValue(MainViewKeys::gesturesDisabled), true);
  EXPECT_TRUE(press("s"));
  EXPECT_TRUE(swap->isSwapped());
  // Shift tells the two F actions apart: with it the swap's fill mode changes, without it the
  // slide would be filled.
  EXPECT_TRUE(press("F", /*shift*/ true));
  EXPECT_EQ(swap->fillMode(), SwapFillMode::fill);
  // Filling would have saved the earlier transform here, so an empty value shows that it did not
  // run.
  EXPECT_FALSE(view->preFillTransform) << "Shift-F does not fill";

  EXPECT_TRUE(press("m"));
  EXPECT_EQ(settings.boolValue(MainViewKeys::mirrorPreview), false) << "mirror starts on";
  EXPECT_EQ(pump.mirrorCalls, std::vector<bool>{false});
  // Upper-case text without the shift flag counts as the same key, so this press undoes the one
  // before.
  EXPECT_TRUE(press("M"));
  EXPECT_EQ(settings.boolValue(MainViewKeys::mirrorPreview), true);
  EXPECT_EQ(pump.mirrorCalls, (std::vector<bool>{false, true}));

  ShortcutKeyPress held;
  held.text = "v";
  held.autoRepeat = true;
  EXPECT_FALSE(view->handleKey(held)) << "a held letter fires once";
  // Still false from the first "v"; had the held key been taken, the slide would be visible again.
  EXPECT_FALSE(view->isSlideVisible.get());
}

// Keys 3 and X and the strip's 3D buttons change the load flow's one model
// state, and the view reads back whatever else changed it (a load, the card).
TEST_F(MainViewControllerTest, ModelKeysAndButtonsGoThroughTheLoadFlow) {
  makeView();
  installModel();
  // An unchecked cast: it relies on installModel() having installed a FakeModel, whose fields show
  // what reached the model.
  auto& model = static_cast<lanternfly::testing::FakeModel&>(*modelPump.installed);
  EXPECT_TRUE(view->perform(ShortcutAction::toggleOrbitMode));
  EXPECT_TRUE(modelFlow->modelState().get().isOrbitModeActive);
  EXPECT_TRUE(view->isOrbitEffective());

  EXPECT_TRUE(view->perform(ShortcutAction::toggleModel3DHidden));
  EXPECT_TRUE(view->model3D().isHidden);
  // Orbit mode was switched on above and hiding suspends its effect, so this is not the same as
  // isOrbitModeActive.
  EXPECT_FALSE(view->isOrbitEffective()) << "a hidden model does not turn";
  EXPECT_FALSE(view->perform(ShortcutAction::toggleOrbitMode)) << "X passes on while hidden";
  EXPECT_TRUE(view->perform(ShortcutAction::toggleModel3DHidden));
  EXPECT_EQ(modelPump.alphas, (std::vector<float>{0.0f, 1.0f})) << "hide fades out, show fades back in";

  view->toggleModel3DIdleRotation();
  EXPECT_TRUE(model.idleRotate);
  EXPECT_TRUE(view->model3D().isIdleRotating);
  // Turned away from its rest position before the reset, which also has to stop the idle rotation.
  model.yaw = 1.0;
  view->resetModel3DOrientation();
  EXPECT_EQ(model.resets, 1);
  EXPECT_FALSE(view->model3D().isIdleRotating);

  // The card's removal, not a key: the view and its observers follow.
  std::vector<bool> installed;
  auto watching = view->observeModel3D([&](const Model3DModelState& s) { installed.push_back(s.isInstalled); });
  modelFlow->finishModel3DRemoval();
  // Exactly one notice, for the removal: observing does not report the current state by itself.
  EXPECT_EQ(installed, std::vector<bool>{false});
  EXPECT_FALSE(view->model3D().isOrbitModeActive);
  EXPECT_FALSE(view->perform(ShortcutAction::toggleModel3DHidden)) << "3 passes on without a model";
}

// Orbit takes effect only with a shown, installed model.
TEST_F(MainViewControllerTest, OrbitTakesEffectOnlyOnAShownInstalledModel) {
  struct Case {
    bool orbit, installed, hidden, effective;
  };
  for (const Case& c : {Case{true, true, false, true}, Case{true, false, false, false}, Case{true, true, true, false},
                        Case{false, true, false, false}}) {
    makeView();
    if (c.installed) {
      installModel();
    }
    // Sets the flow directly, since the keys refuse some of these combinations: orbit cannot be
    // toggled while the model is hidden or missing.
    modelFlow->setModel3DHidden(c.hidden);
    modelFlow->setOrbitModeActive(c.orbit);
    EXPECT_EQ(view->isOrbitEffective(), c.effective) << c.orbit << c.installed << c.hidden;
  }
}

TEST_F(MainViewControllerTest, WithoutALoadFlowNoModelKeyIsTaken) {
  // Built by hand instead of through makeView(), with callbacks that do nothing.
  swap = std::make_unique<SwapSession>([](bool) {}, [](SwapFillMode) {});
  // The list of collaborators ends before the load flow, which is therefore left unset. The model
  // keys must then pass on, and the model state reads as a default one.
  view = std::make_unique<MainViewController>(MainViewController::Collaborators{
      pump, deck, onDeck, *driver, devTuning, opacityTuning, swap.get(), settings, main, clock});
  EXPECT_FALSE(view->perform(ShortcutAction::toggleModel3DHidden));
  EXPECT_FALSE(view->perform(ShortcutAction::toggleOrbitMode));
  view->toggleModel3DIdleRotation(); // nothing to reach: nothing happens
  EXPECT_EQ(view->model3D(), Model3DModelState{});
}

// The commit comes 0.16 s after the key: the checks at 0.15 s and 0.17 s bracket it. Until then
// the deck keeps its old source while the overlay fades to 0.
TEST_F(MainViewControllerTest, GoLiveFadesThenCommitsAfterTheFade) {
  makeView();
  EXPECT_TRUE(view->perform(ShortcutAction::goLive)) << "nothing queued: handled, nothing happens";
  main.advanceSeconds(1);
  EXPECT_TRUE(deck.commits.empty());

  auto texture = std::make_shared<platform::Image>();
  onDeck.queued = TakenSource{nullptr, texture, std::filesystem::path("/decks/talk.pdf")};
  view->perform(ShortcutAction::goLive);
  EXPECT_EQ(driver->currentTarget().visibility, 0.0f);
  main.advanceSeconds(0.15);
  EXPECT_TRUE(deck.commits.empty());
  main.advanceSeconds(0.02);
  ASSERT_EQ(deck.commits.size(), 1u);
  EXPECT_EQ(deck.commits[0].texture, texture);
  EXPECT_EQ(deck.commits[0].file, std::filesystem::path("/decks/talk.pdf"));
  // Going live empties the queue, so the same source cannot be committed twice.
  EXPECT_FALSE(onDeck.queued);

  // While the slide is hidden: no fade, still committed 0.16 s later.
  driver->setTransformTarget(OverlayTransform::day4Default, 0.0);
  pump.hidden = true;
  onDeck.queued = TakenSource{nullptr, texture, std::nullopt};
  view->perform(ShortcutAction::goLive);
  // The target stays at 1, where the visible case above dropped it to 0.
  EXPECT_EQ(driver->currentTarget().visibility, 1.0f);
  main.advanceSeconds(0.17);
  EXPECT_EQ(deck.commits.size(), 2u);

  // A controller gone before the commit commits nothing.
  onDeck.queued = TakenSource{nullptr, texture, std::nullopt};
  view->perform(ShortcutAction::goLive);
  // Destroyed with the commit still pending, so the delayed step must not touch the controller;
  // the count stays at 2.
  view.reset();
  main.advanceSeconds(1);
  EXPECT_EQ(deck.commits.size(), 2u);
}

// With no texture the aspect falls back to 16:9.
TEST_F(MainViewControllerTest, PreviewArguments) {
  makeView();
  EXPECT_FLOAT_EQ(view->slideAspect(), 16.0f / 9.0f);
  EXPECT_FALSE(view->cornerResizeEnabled());
  deck.setTexture(1920, 1);
  EXPECT_FLOAT_EQ(view->slideAspect(), 1920.0f);
  // A height of 0 counts as 1, which gives 1920 / 1 and avoids a division by zero.
  deck.setTexture(1920, 0);
  EXPECT_FLOAT_EQ(view->slideAspect(), 1920.0f);

  // Corner resizing needs a texture, setup mode off and a visible slide. The first row has all
  // three, and each other row lacks one.
  struct Case {
    bool texture, setup, visible, enabled;
  };
  for (const Case& c : {Case{true, false, true, true}, Case{false, false, true, false}, Case{true, true, true, false},
                        Case{true, false, false, false}}) {
    if (c.texture) {
      deck.setTexture(1280, 720);
    } else {
      // Takes away the texture left by the row before.
      deck.texture.reset();
    }
    view->isSetupModeActive.set(c.setup);
    view->isSlideVisible.set(c.visible);
    EXPECT_EQ(view->cornerResizeEnabled(), c.enabled) << c.texture << c.setup << c.visible;
  }
}

TEST_F(MainViewControllerTest, RestoredVisibilityTakesOnlyABool) {
  makeView();
  using Dictionary = platform::SettingsValue::Dictionary;
  // The text "false" is not converted to a bool. Like a missing key or no dictionary at all, it
  // leaves the slide visible.
  view->handleRestoredVisibility(Dictionary{{"isVisible", platform::SettingsValue(std::string("false"))}});
  view->handleRestoredVisibility(Dictionary{{"other", platform::SettingsValue(false)}});
  view->handleRestoredVisibility(std::nullopt);
  EXPECT_TRUE(view->isSlideVisible.get());
  view->handleRestoredVisibility(Dictionary{{"isVisible", platform::SettingsValue(false)}});
  EXPECT_FALSE(view->isSlideVisible.get());
  // Restoring changes the view's own state alone, unlike the V key, which also tells the pump.
  EXPECT_TRUE(pump.hiddenCalls.empty()) << "nothing else is called";
}

// A loaded source changes the message but does not block loading: the guide button and the welcome
// notification each load the deck once.
TEST_F(MainViewControllerTest, GuideMessageAndLoads) {
  makeView();
  EXPECT_EQ(view->loadGuideMessage(), "Opens the bundled walkthrough deck.");
  deck.source = true;
  EXPECT_EQ(view->loadGuideMessage(), "This will replace what you currently have loaded.");
  view->loadGuide();
  view->handleShowWelcomeDeck();
  EXPECT_EQ(deck.welcomeLoads, 2);
}

} // namespace
} // namespace lanternfly::mainwindow
