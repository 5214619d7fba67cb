#pragma once
// The control strip's eleven state buttons, decided from a snapshot of the
// window's state: which show, their symbols, alert look and colours, help
// texts, accessibility labels, enabled state and opacity, and which
// operation a click runs. The widget draws what this returns and recomputes
// it whenever the state changes.
//
// Pure functions over values; main thread in the application.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternfly::mainwindow {

enum class StripColor { white, yellow, accent, gray, orange, red, green, blue, purple };

enum class StripAction {
  toggleSlideVisibility,
  toggleModel3DHidden,
  toggleModel3DIdleRotation,
  resetModel3DOrientation,
  toggleGestures,
  toggleInputLock,
  none, // the draw-state indicator only reports
  toggleAutoUnwrite,
  toggleTypeMode,
  toggleSwap,
  toggleMirrorPreview,
};

// What the strip reads. A session the window does not have is left empty
// and counts as all false.
struct ControlStripState {
  struct Draw {
    bool isDrawModeActive = false;
    bool hasDrawings = false;
    bool isAutoUnwriteEnabled = false;
  };
  struct Fingerpaint {
    bool isModeActive = false;
    bool isAutoUnwriteEnabled = false;
  };
  struct Type {
    bool isModeActive = false;
    bool hasText = false;
  };

  bool isSlideVisible = true;
  bool isModel3DInstalled = false;
  bool isModel3DHidden = false;
  bool isModel3DIdleRotating = false;
  bool isOrbitModeActive = false;
  bool gesturesDisabled = false;
  bool inputLocked = false;
  bool mirrorPreview = true;
  bool hasLiveSource = false; // the live deck holds a source
  std::optional<Draw> draw;
  std::optional<Fingerpaint> fingerpaint;
  std::optional<Type> type;
  std::optional<bool> isSwapped; // none without a swap session
};

struct StripButton {
  int number = 0; // 1...11, left to right
  std::string icon;
  bool isAlert = false;
  StripColor alertColor = StripColor::white;
  bool indicatorStyle = false;
  StripColor restingTint = StripColor::white;
  StripAction action = StripAction::none;
  std::string help;
  std::string accessibilityLabel;
  bool enabled = true;
  // 0.62 for the disabled swap button. 0 for the auto-undraw button while it
  // has nothing to offer: the widget then takes it out of reach entirely
  // (no clicks, no focus, no accessibility element), keeping its place.
  double opacity = 1;
  // The auto-undraw button's governing session, captured when it was built.
  bool fingerpaintActive = false;
};

// The buttons shown, left to right.
std::vector<StripButton> controlStripButtons(const ControlStripState& state);

// A session whose strokes may undraw by themselves after a moment.
struct AutoUnwriteSession {
  std::function<bool()> isAutoUnwriteEnabled;
  // Stores the flag, hands it to the session's draw controller and, for the
  // draw session, starts undrawing waiting strokes when it turns on.
  std::function<void(bool)> setAutoUnwriteEnabled;
};

// The auto-undraw button's click: flips the Fingerpaint session's flag when
// it governed the button, else the draw session's; nothing without either.
void toggleAutoUnwrite(bool fingerpaintActive, const std::optional<AutoUnwriteSession>& fingerpaint,
                       const std::optional<AutoUnwriteSession>& draw);

// The window's operations behind the buttons; an empty one does nothing.
struct ControlStripActions {
  std::function<void()> toggleSlideVisibility;
  std::function<void()> toggleModel3DHidden;
  std::function<void()> toggleModel3DIdleRotation;
  std::function<void()> resetModel3DOrientation;
  std::function<void()> toggleGestures;
  std::function<void()> toggleInputLock;
  std::function<void(bool fingerpaintActive)> toggleAutoUnwrite;
  std::function<void()> toggleTypeMode;
  std::function<void()> toggleSwap;
  std::function<void()> toggleMirrorPreview;
};

// Runs the button's operation; nothing for a disabled or unreachable button.
void perform(const StripButton& button, const ControlStripActions& actions);

} // namespace lanternfly::mainwindow
