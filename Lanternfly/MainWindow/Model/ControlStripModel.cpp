/*
 * Turns a snapshot of window state into the strip's buttons, and a click on one of them back into
 * a window operation. The list is built afresh on each call and nothing is remembered between
 * calls. A button carries what perform needs later: its action, its enabled flag, its opacity and,
 * for auto-undraw, the session it showed. A click is therefore judged by the button as it was
 * built, not by the state at the moment of the click.
 */
#include "Lanternfly/MainWindow/Model/ControlStripModel.h"

namespace lanternfly::mainwindow {

namespace {

// Fills the fields the buttons have in common. Indicator style, resting tint, enabled, opacity and
// fingerpaintActive keep their StripButton defaults, so a builder that needs other values must set
// them on the returned button.
StripButton make(int number, std::string icon, bool isAlert, StripColor alertColor, StripAction action,
                 std::string help, std::string label) {
  StripButton button;
  button.number = number;
  button.icon = std::move(icon);
  button.isAlert = isAlert;
  button.alertColor = alertColor;
  button.action = action;
  button.help = std::move(help);
  button.accessibilityLabel = std::move(label);
  return button;
}

// Orbit mode wins over idle rotation for the texts, while the symbol and the alert look follow
// idle rotation alone. With both on, the button shows "rotate.3d.fill" in its alert look but the
// help for manual rotation, and a click still toggles idle rotation.
StripButton modelRotationButton(const ControlStripState& s) {
  StripButton button = make(3, s.isModel3DIdleRotating ? "rotate.3d.fill" : "rotate.3d", s.isModel3DIdleRotating,
                            StripColor::accent, StripAction::toggleModel3DIdleRotation, {}, {});
  button.indicatorStyle = s.isOrbitModeActive;
  if (s.isOrbitModeActive) {
    button.help = "Manual rotation mode active (X)";
    button.accessibilityLabel = "Manual rotation mode active. Press X to exit.";
  } else if (s.isModel3DIdleRotating) {
    button.help = "Stop idle rotation (X for manual)";
    button.accessibilityLabel = "Stop idle rotation. Press X for manual rotation.";
  } else {
    button.help = "Start idle rotation (X for manual)";
    button.accessibilityLabel = "Start idle rotation. Press X for manual rotation.";
  }
  return button;
}

// Lights up when either mode is on, and Fingerpaint wins for the help text when both are. The
// brush symbol and the label depend only on the draw session's strokes, so they can report strokes
// while no mode is active.
StripButton drawStateButton(const ControlStripState& s) {
  const bool drawMode = s.draw && s.draw->isDrawModeActive;
  const bool fingerpaintMode = s.fingerpaint && s.fingerpaint->isModeActive;
  const bool hasStrokes = s.draw && s.draw->hasDrawings;
  std::string help = fingerpaintMode ? "Fingerpaint (hold Control-D to paint with your finger)"
                     : drawMode      ? "Drawing (hold D or ; to draw with the mouse)"
                                     : "Hold D or ; to draw with the mouse; Control-D to Fingerpaint";
  StripButton button =
      make(7, hasStrokes ? "paintbrush.pointed.fill" : "paintbrush.pointed", drawMode || fingerpaintMode,
           StripColor::green, StripAction::none, std::move(help),
           hasStrokes ? "Draw layer has strokes" : "Draw layer empty");
  button.indicatorStyle = true;
  button.restingTint = StripColor::green;
  return button;
}

// Shows the flag of the session that governs strokes right now: Fingerpaint's while its mode is
// active, otherwise the draw session's. With neither, the flag stays false and the button has its
// pinned look.
StripButton autoUnwriteButton(const ControlStripState& s) {
  const bool fpActive = s.fingerpaint && s.fingerpaint->isModeActive;
  bool autoUnwrite = false;
  if (fpActive) {
    autoUnwrite = s.fingerpaint->isAutoUnwriteEnabled;
  } else if (s.draw) {
    autoUnwrite = s.draw->isAutoUnwriteEnabled;
  }
  StripButton button =
      autoUnwrite ? make(8, "pin.slash", false, StripColor::white, StripAction::toggleAutoUnwrite,
                         "Auto-undraw on. Tap to keep strokes until you clear with double-D.", "Auto-undraw enabled")
                  : make(8, "pin.fill", false, StripColor::white, StripAction::toggleAutoUnwrite,
                         "Strokes pinned. Tap to let them auto-undraw after a moment.", "Strokes pinned");
  // Stored so that the click flips the flag this button displayed, even if Fingerpaint mode has
  // ended in between.
  button.fingerpaintActive = fpActive;
  const bool drawMode = s.draw && s.draw->isDrawModeActive;
  // Hidden only when auto-undraw is on and both modes are off. A pinned state keeps the button at
  // 1.0 even outside the modes, since otherwise there would be no button left to unpin with.
  button.opacity = (fpActive || drawMode || !autoUnwrite) ? 1.0 : 0.0;
  return button;
}

// A missing swap session counts as not swapped. The live source decides the help first, then the
// swap state; the symbol's alert look and the label follow the swap state alone, even while the
// button is disabled.
StripButton swapButton(const ControlStripState& s) {
  const bool swapped = s.isSwapped.value_or(false);
  std::string help = !s.hasLiveSource ? "Load a slide to enable swap"
                     : swapped        ? "Swap on. Tap to restore camera. Shift-F to switch fit / fill."
                                      : "Swap to send the slide full-frame to the call";
  StripButton button = make(10, "rectangle.2.swap", swapped, StripColor::purple, StripAction::toggleSwap,
                            std::move(help),
                            swapped ? "Swapped: content to call, camera to preview" : "Swap camera and content");
  button.enabled = s.hasLiveSource;
  button.opacity = s.hasLiveSource ? 1.0 : 0.62;
  return button;
}

} // namespace

// The order of the pushes is the order on screen. Numbers belong to buttons, not positions:
// without a 3D model there are eight buttons and 1 is followed by 5; a hidden model adds button 2,
// and a visible one adds 2, 3 and 4, which makes eleven.
std::vector<StripButton> controlStripButtons(const ControlStripState& s) {
  std::vector<StripButton> buttons;
  buttons.push_back(s.isSlideVisible ? make(1, "eye", false, StripColor::yellow, StripAction::toggleSlideVisibility,
                                            "Hide slide in camera (V)", "Hide slide in camera")
                                     : make(1, "eye.slash", true, StripColor::yellow,
                                            StripAction::toggleSlideVisibility, "Show slide in camera (V)",
                                            "Show slide in camera"));
  if (s.isModel3DInstalled) {
    const std::string text = s.isModel3DHidden ? "Show 3D model in camera (3)" : "Hide 3D model in camera (3)";
    buttons.push_back(make(2, s.isModel3DHidden ? "cube.transparent" : "cube.fill", s.isModel3DHidden,
                           StripColor::yellow, StripAction::toggleModel3DHidden, text, text));
    // Rotating or resetting a model that is not shown would have no visible effect, so both
    // buttons go away with it.
    if (!s.isModel3DHidden) {
      buttons.push_back(modelRotationButton(s));
      buttons.push_back(make(4, "arrow.counterclockwise", false, StripColor::gray,
                             StripAction::resetModel3DOrientation, "Reset 3D model orientation",
                             "Reset 3D model orientation"));
    }
  }
  buttons.push_back(s.gesturesDisabled
                        ? make(5, "hand.raised.slash", true, StripColor::orange, StripAction::toggleGestures,
                               "Enable hand gestures (H)", "Enable hand gestures")
                        : make(5, "hand.raised", false, StripColor::orange, StripAction::toggleGestures,
                               "Disable hand gestures (H)", "Disable hand gestures"));
  buttons.push_back(s.inputLocked ? make(6, "lock.fill", true, StripColor::red, StripAction::toggleInputLock,
                                         "Unlock input (L)", "Unlock input")
                                  : make(6, "lock.open", false, StripColor::red, StripAction::toggleInputLock,
                                         "Lock input (L)", "Lock input"));
  buttons.push_back(drawStateButton(s));
  buttons.push_back(autoUnwriteButton(s));
  const bool typing = s.type && s.type->isModeActive;
  const bool captionHasText = s.type && s.type->hasText;
  buttons.push_back(make(9, captionHasText ? "captions.bubble.fill" : "captions.bubble", typing, StripColor::blue,
                         StripAction::toggleTypeMode, typing ? "Typing (press T to exit, Esc cancels)" : "Press T to type",
                         captionHasText ? "Type chyron has text" : "Type chyron empty"));
  buttons.push_back(swapButton(s));
  StripButton mirror =
      s.mirrorPreview
          ? make(11, "arrow.left.and.right.righttriangle.left.righttriangle.right", false, StripColor::accent,
                 StripAction::toggleMirrorPreview,
                 "Mirror my preview is on. Tap or press M to match the audience perspective. Your broadcast is "
                 "unaffected.",
                 "Mirror my preview, on. Press M to turn off. Your broadcast is unaffected.")
          : make(11, "arrow.left.and.right.righttriangle.left.righttriangle.right", false, StripColor::accent,
                 StripAction::toggleMirrorPreview,
                 "Mirror my preview is off. Tap or press M to re-enable the selfie view. Your broadcast is "
                 "unaffected.",
                 "Mirror my preview, off. Press M to turn on. Your broadcast is unaffected.");
  // Mirroring is the default, so the button is marked when it is off; isAlert stays false in both
  // states.
  mirror.indicatorStyle = !s.mirrorPreview;
  buttons.push_back(std::move(mirror));
  return buttons;
}

// Reads the flag at the time of the click and writes its opposite. A button built under
// Fingerpaint falls back to the draw session if no Fingerpaint session is passed. A session that
// is passed must have both functions set, because calling an empty std::function throws.
void toggleAutoUnwrite(bool fingerpaintActive, const std::optional<AutoUnwriteSession>& fingerpaint,
                       const std::optional<AutoUnwriteSession>& draw) {
  if (fingerpaintActive && fingerpaint) {
    fingerpaint->setAutoUnwriteEnabled(!fingerpaint->isAutoUnwriteEnabled());
  } else if (draw) {
    draw->setAutoUnwriteEnabled(!draw->isAutoUnwriteEnabled());
  }
}

void perform(const StripButton& button, const ControlStripActions& actions) {
  // Both tests are needed: the hidden auto-undraw button is still enabled and is stopped by its
  // opacity of 0, while the disabled swap button has opacity 0.62 and is stopped by its flag.
  if (!button.enabled || button.opacity <= 0) {
    return;
  }
  auto run = [](const std::function<void()>& action) {
    if (action) {
      action();
    }
  };
  // There is no default case, so a compiler that checks enum switches can point out an action
  // added without a branch here.
  switch (button.action) {
  case StripAction::toggleSlideVisibility: run(actions.toggleSlideVisibility); break;
  case StripAction::toggleModel3DHidden: run(actions.toggleModel3DHidden); break;
  case StripAction::toggleModel3DIdleRotation: run(actions.toggleModel3DIdleRotation); break;
  case StripAction::resetModel3DOrientation: run(actions.resetModel3DOrientation); break;
  case StripAction::toggleGestures: run(actions.toggleGestures); break;
  case StripAction::toggleInputLock: run(actions.toggleInputLock); break;
  case StripAction::none: break;
  // This operation takes an argument, so it cannot go through run and repeats the empty check
  // itself.
  case StripAction::toggleAutoUnwrite:
    if (actions.toggleAutoUnwrite) {
      actions.toggleAutoUnwrite(button.fingerpaintActive);
    }
    break;
  case StripAction::toggleTypeMode: run(actions.toggleTypeMode); break;
  case StripAction::toggleSwap: run(actions.toggleSwap); break;
  case StripAction::toggleMirrorPreview: run(actions.toggleMirrorPreview); break;
  }
}

} // namespace lanternfly::mainwindow
