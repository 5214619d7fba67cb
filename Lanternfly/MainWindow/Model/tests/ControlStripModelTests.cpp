/*
 * Checks the control strip as data: a ControlStripState goes in, a list of numbered buttons comes
 * out, and perform runs a button's action through the callbacks in ControlStripActions. A button
 * is a snapshot, so the tests build it again after changing the state. Counters in the callbacks
 * show whether a click got through, and toggleAutoUnwrite is also tested by itself against
 * sessions made of a getter and a setter.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Lanternfly/MainWindow/Model/ControlStripModel.h"

namespace lanternfly::mainwindow {
namespace {

// Reduces the strip to its button numbers, so that a test can compare presence and order in one
// step.
std::vector<int> numbers(const std::vector<StripButton>& buttons) {
  std::vector<int> result;
  for (const auto& b : buttons) {
    result.push_back(b.number);
  }
  return result;
}

// Finds a button by its number, because its position shifts when the model buttons come and go. A
// missing one is reported with EXPECT, as ASSERT cannot be used in a function that returns a
// value, and the caller goes on with a default button.
StripButton button(const ControlStripState& state, int number) {
  const auto buttons = controlStripButtons(state);
  const auto it = std::find_if(buttons.begin(), buttons.end(), [&](const auto& b) { return b.number == number; });
  EXPECT_NE(it, buttons.end()) << "button " << number;
  return it == buttons.end() ? StripButton{} : *it;
}

TEST(ControlStrip, ModelButtonsFollowInstalledAndHidden) {
  ControlStripState state;
  EXPECT_EQ(numbers(controlStripButtons(state)), (std::vector<int>{1, 5, 6, 7, 8, 9, 10, 11}));
  state.isModel3DInstalled = true;
  EXPECT_EQ(numbers(controlStripButtons(state)), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  // Hiding the model removes buttons 3 and 4 but keeps 2, which is the way to show it again.
  state.isModel3DHidden = true;
  EXPECT_EQ(numbers(controlStripButtons(state)), (std::vector<int>{1, 2, 5, 6, 7, 8, 9, 10, 11}));
  const StripButton hidden = button(state, 2);
  EXPECT_EQ(hidden.icon, "cube.transparent");
  EXPECT_TRUE(hidden.isAlert);
  EXPECT_EQ(hidden.help, "Show 3D model in camera (3)");
  EXPECT_EQ(hidden.accessibilityLabel, hidden.help);
}

TEST(ControlStrip, RotationTextsFollowOrbitModeFirst) {
  ControlStripState state;
  state.isModel3DInstalled = true;
  struct Case {
    bool orbit, idle;
    const char* help;
    const char* label;
    const char* icon;
  };
  // The first row has both flags on and expects the manual texts, so orbit mode wins over idle
  // rotation. The last two rows differ only in the idle flag and share no text, and their icons
  // differ by the fill.
  const Case cases[] = {
      {true, true, "Manual rotation mode active (X)", "Manual rotation mode active. Press X to exit.", "rotate.3d.fill"},
      {false, true, "Stop idle rotation (X for manual)", "Stop idle rotation. Press X for manual rotation.",
       "rotate.3d.fill"},
      {false, false, "Start idle rotation (X for manual)", "Start idle rotation. Press X for manual rotation.",
       "rotate.3d"},
  };
  for (const Case& c : cases) {
    state.isOrbitModeActive = c.orbit;
    state.isModel3DIdleRotating = c.idle;
    const StripButton b = button(state, 3);
    EXPECT_EQ(b.help, c.help);
    EXPECT_EQ(b.accessibilityLabel, c.label);
    EXPECT_EQ(b.icon, c.icon);
    EXPECT_EQ(b.indicatorStyle, c.orbit);
  }
}

TEST(ControlStrip, AutoUndrawWithoutSessionsIsPinnedAndDoesNothing) {
  ControlStripState state; // no draw session, Fingerpaint inactive
  const StripButton pin = button(state, 8);
  EXPECT_EQ(pin.icon, "pin.fill");
  EXPECT_EQ(pin.help, "Strokes pinned. Tap to let them auto-undraw after a moment.");
  EXPECT_EQ(pin.accessibilityLabel, "Strokes pinned");
  EXPECT_EQ(pin.opacity, 1.0);

  int toggles = 0;
  ControlStripActions actions;
  // The callback passes on the flag it receives together with two absent sessions, so the real
  // function runs with nothing to flip.
  actions.toggleAutoUnwrite = [&](bool fp) {
    ++toggles;
    toggleAutoUnwrite(fp, std::nullopt, std::nullopt);
  };
  perform(pin, actions); // runs, and changes nothing without sessions
  EXPECT_EQ(toggles, 1);
}

TEST(ControlStrip, AutoUndrawButtonIsUnreachableWhileOnWithoutAMode) {
  struct Case {
    bool drawMode, fingerpaintMode, drawAuto, fingerpaintAuto;
    double opacity;
    const char* icon;
  };
  // Only the first row hides the button: auto-undraw is on and neither mode is active. In the
  // fourth row the draw flag is on, yet the icon shows pinned strokes, because Fingerpaint is
  // active and its own flag is off.
  const Case cases[] = {
      {false, false, true, false, 0.0, "pin.slash"}, // auto-undraw on, no mode: out of reach
      {false, false, false, false, 1.0, "pin.fill"}, // pinned strokes stay visible
      {true, false, true, false, 1.0, "pin.slash"},  // draw mode shows it
      {false, true, true, false, 1.0, "pin.fill"},   // Fingerpaint governs: its own flag is off
      {false, true, false, true, 1.0, "pin.slash"},
  };
  for (const Case& c : cases) {
    ControlStripState state;
    state.draw = ControlStripState::Draw{c.drawMode, false, c.drawAuto};
    state.fingerpaint = ControlStripState::Fingerpaint{c.fingerpaintMode, c.fingerpaintAuto};
    const StripButton b = button(state, 8);
    EXPECT_EQ(b.opacity, c.opacity) << c.drawMode << c.fingerpaintMode << c.drawAuto << c.fingerpaintAuto;
    EXPECT_EQ(b.icon, c.icon);
    EXPECT_EQ(b.fingerpaintActive, c.fingerpaintMode);
    int clicks = 0;
    ControlStripActions actions;
    actions.toggleAutoUnwrite = [&](bool) { ++clicks; };
    perform(b, actions);
    // The same opacity decides the click: the row at 0.0 expects no call, and the rows at 1.0
    // expect exactly one.
    EXPECT_EQ(clicks, c.opacity > 0 ? 1 : 0) << "an invisible button takes no click";
  }
}

TEST(ControlStrip, ToggleAutoUnwriteFlipsTheGoverningSession) {
  // The flags start out opposite, so flipping the wrong one would show. Fingerpaint goes from true
  // to false, then draw from false to true, and the last call takes draw back to false.
  bool drawFlag = false;
  bool fingerpaintFlag = true;
  const AutoUnwriteSession draw{[&] { return drawFlag; }, [&](bool v) { drawFlag = v; }};
  const AutoUnwriteSession fingerpaint{[&] { return fingerpaintFlag; }, [&](bool v) { fingerpaintFlag = v; }};

  toggleAutoUnwrite(true, fingerpaint, draw);
  EXPECT_FALSE(fingerpaintFlag);
  EXPECT_FALSE(drawFlag);
  toggleAutoUnwrite(false, fingerpaint, draw);
  EXPECT_TRUE(drawFlag);
  // Captured as Fingerpaint-active, but that session is gone: the draw session's flag flips.
  toggleAutoUnwrite(true, std::nullopt, draw);
  EXPECT_FALSE(drawFlag);
}

TEST(ControlStrip, DrawIndicatorOnlyReports) {
  ControlStripState state;
  state.draw = ControlStripState::Draw{true, true, false};
  const StripButton b = button(state, 7);
  EXPECT_EQ(b.icon, "paintbrush.pointed.fill");
  EXPECT_TRUE(b.isAlert);
  EXPECT_TRUE(b.indicatorStyle);
  EXPECT_EQ(b.restingTint, StripColor::green);
  EXPECT_EQ(b.help, "Drawing (hold D or ; to draw with the mouse)");
  EXPECT_EQ(b.accessibilityLabel, "Draw layer has strokes");
  EXPECT_EQ(b.action, StripAction::none);

  // The draw state stays as it was, so the new help text shows that an active Fingerpaint mode
  // takes precedence over draw mode.
  state.fingerpaint = ControlStripState::Fingerpaint{true, false};
  EXPECT_EQ(button(state, 7).help, "Fingerpaint (hold Control-D to paint with your finger)");
}

TEST(ControlStrip, SwapNeedsALiveSourceAndItsLabelFollowsTheSwap) {
  ControlStripState state;
  // Swapped but without a source: the accessibility label still reports the swap, while the help
  // text asks for a slide and the button is dimmed and disabled.
  state.isSwapped = true;
  StripButton b = button(state, 10);
  EXPECT_FALSE(b.enabled);
  EXPECT_EQ(b.opacity, 0.62);
  EXPECT_EQ(b.help, "Load a slide to enable swap");
  EXPECT_EQ(b.accessibilityLabel, "Swapped: content to call, camera to preview");
  int swaps = 0;
  ControlStripActions actions;
  actions.toggleSwap = [&] { ++swaps; };
  perform(b, actions);
  EXPECT_EQ(swaps, 0);

  state.hasLiveSource = true;
  // The earlier copy still says disabled, so the button has to be built again from the new state
  // before it is clicked. The counter carries over from the refused click, so 1 means that only
  // this one ran.
  b = button(state, 10);
  EXPECT_TRUE(b.enabled);
  EXPECT_EQ(b.help, "Swap on. Tap to restore camera. Shift-F to switch fit / fill.");
  perform(b, actions);
  EXPECT_EQ(swaps, 1);
  state.isSwapped = std::nullopt; // no swap session: counts as not swapped
  b = button(state, 10);
  EXPECT_FALSE(b.isAlert);
  EXPECT_EQ(b.help, "Swap to send the slide full-frame to the call");
  EXPECT_EQ(b.accessibilityLabel, "Swap camera and content");
}

TEST(ControlStrip, StateButtonsSwitchSymbolAndTexts) {
  ControlStripState state;
  // These settings act on different buttons, so a single state can serve all the checks below.
  state.isSlideVisible = false;
  state.gesturesDisabled = true;
  state.inputLocked = true;
  state.mirrorPreview = false;
  state.type = ControlStripState::Type{true, true};
  EXPECT_EQ(button(state, 1).icon, "eye.slash");
  EXPECT_EQ(button(state, 1).accessibilityLabel, "Show slide in camera");
  EXPECT_EQ(button(state, 5).help, "Enable hand gestures (H)");
  EXPECT_EQ(button(state, 6).icon, "lock.fill");
  EXPECT_EQ(button(state, 6).alertColor, StripColor::red);
  EXPECT_EQ(button(state, 9).icon, "captions.bubble.fill");
  EXPECT_EQ(button(state, 9).help, "Typing (press T to exit, Esc cancels)");
  EXPECT_EQ(button(state, 9).accessibilityLabel, "Type chyron has text");
  const StripButton mirror = button(state, 11);
  EXPECT_TRUE(mirror.indicatorStyle) << "the mirror button is an indicator while the mirror is off";
  EXPECT_EQ(mirror.accessibilityLabel, "Mirror my preview, off. Press M to turn on. Your broadcast is unaffected.");
}

} // namespace
} // namespace lanternfly::mainwindow
