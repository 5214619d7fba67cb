#pragma once
// The main window's view logic without widgets: the collaborators the shell
// hands in, the view-local state and the persisted flags, the preview's
// arguments, the two notification handlers, the guide confirmation, every
// shortcut and the fill operations (fill, full bleed and their restores) that
// the keys, the control strip and the change reactions share.
//
// Slide moves go through the appearance driver's target. Fill, centre, reset
// and the setup-mode move share one motion: 0.65 s, smootherStep and a tilt
// drive override of 0.0025; the take fades over 0.16 s.
//
// Main thread only. Delayed work (the restore after a single F press while
// filled, the take's commit) runs on the main executor and holds the
// controller weakly; the controller lives within its collaborators' lives, so
// a delayed step never reaches a driver or deck that is gone. Nothing here
// waits for the pump's queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Lanternfly/FramePump/SwapSession.h"
#include "Lanternfly/MainWindow/Model/FillTransitionAnimator.h"
#include "Lanternfly/MainWindow/Model/MainViewPorts.h"
#include "Lanternfly/MainWindow/Model/Model3DLoadFlow.h"
#include "Lanternfly/MainWindow/Model/ShortcutKeys.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/observation/Observable.h"
#include "platform/settings/Settings.h"
#include "shared/Motion/AppearanceDriver.h"
#include "shared/Tunings/DevTuning.h"
#include "shared/Tunings/OpacityTuning.h"

namespace lanternfly::mainwindow {

namespace MainViewKeys {
inline constexpr std::string_view gesturesDisabled = "studio.quillmere.Lanternfly.gesturesDisabled";
inline constexpr std::string_view firstPinchCompleted = "studio.quillmere.Lanternfly.firstPinchCompleted";
inline constexpr std::string_view selfViewMirrorNoticeShown = "studio.quillmere.Lanternfly.selfViewMirrorNoticeShown";
inline constexpr std::string_view setupCompleted = "studio.quillmere.Lanternfly.setupCompleted";
inline constexpr std::string_view mirrorPreview = "studio.quillmere.Lanternfly.mirrorPreview";
inline constexpr std::string_view inkColorHex = "studio.quillmere.Lanternfly.inkColorHex";
inline constexpr std::string_view fingerpaintHintShown = "studio.quillmere.Lanternfly.fingerpaintHintShown";
} // namespace MainViewKeys

// Where the slide's target stands relative to the frame-filling placements.
enum class FillState { none, fill, fullBleed };

class MainViewController final {
public:
  // Everything must outlive the controller. `swapSession` may be null.
  struct Collaborators {
    MainViewPump& pump;
    MainViewDeck& deck;
    MainViewOnDeck& onDeck;
    AppearanceDriver& appearanceDriver;
    DevTuning& devTuning;
    OpacityTuning& opacityTuning;
    SwapSession* swapSession = nullptr;
    platform::Settings& settings;
    platform::MainExecutor& main;
    const platform::Clock& clock; // monotonic: F presses, the animator
    // The 3D model's loads, state and orbit; none: no model ever installs
    // (keys 3 and X pass on).
    Model3DLoadFlow* model3DFlow = nullptr;
  };

  static constexpr double moveDuration = 0.65;
  static constexpr float moveTiltDriveOverride = 0.0025f;
  static constexpr double quickPressInterval = 0.35;
  static constexpr double takeFadeDuration = 0.16;
  static constexpr float fillFraction = 0.94f;
  static constexpr float centreRadius = 0.03f;  // farther out: not a fill placement
  static constexpr float centreEpsilon = 0.005f; // C moves only when farther than this
  static constexpr float defaultSlideAspect = 16.0f / 9.0f;

  explicit MainViewController(Collaborators collaborators);
  ~MainViewController();
  MainViewController(const MainViewController&) = delete;
  MainViewController& operator=(const MainViewController&) = delete;

  // --- View-local state (observable where other views follow it) ---
  platform::Observable<bool> isDropTargeted{false};
  platform::Observable<bool> isSlideVisible{true};
  platform::Observable<bool> isTrackingPrewarming{true};
  // Frames go out over the plain background: the no-camera note shows.
  platform::Observable<bool> isWithoutCamera{false};
  platform::Observable<bool> inputLocked{false};
  platform::Observable<bool> isPickingWindow{false};
  platform::Observable<bool> isConfirmingLoadGuide{false};
  platform::Observable<bool> isShowingFailureDetail{false};
  // The shell's setup-sheet flag, handed in at every construction.
  platform::Observable<bool> isSetupModeActive{false};

  // The 3D model's state (installed, hidden, idle rotation, orbit mode, name)
  // is the load flow's own; the view reads it there and changes it through
  // the flow, so keys, strip, card and preview never disagree.
  Model3DModelState model3D() const;
  // Told after every change of that state; an empty subscription without a flow.
  [[nodiscard]] platform::Subscription observeModel3D(std::function<void(const Model3DModelState&)> callback);

  // Fill bookkeeping.
  std::optional<OverlayTransform> preFillTransform;
  std::optional<OpacityConfig> preFillOpacityConfig;
  std::optional<float> preFillCornerRadius;
  std::optional<float> ffCornerRadiusOverride;
  FillTransitionAnimator& fillAppearanceAnimator() { return animator_; }
  bool hasPendingRestore() const { return pendingRestoreTask_.isValid(); }

  // --- Persisted flags ---
  bool gesturesDisabled() const;
  bool mirrorPreview() const;
  bool flag(std::string_view key, bool fallback = false) const;
  void setFlag(std::string_view key, bool value);

  // --- Preview arguments ---
  // Width over height of the live texture (a height below 1 counts as 1);
  // 16/9 without a texture.
  float slideAspect() const;
  bool cornerResizeEnabled() const;
  bool isOrbitEffective() const;

  // --- Keys ---
  // Whether the view took the key; an ignored key passes on.
  bool handleKey(const ShortcutKeyPress& press);
  bool perform(ShortcutAction action);

  // --- Named operations (keys and strip buttons) ---
  void toggleSlideVisibility();
  void toggleInputLock();
  void toggleGestures();
  void toggleFill();
  void centerSlide();
  void resetSlide();
  void goLive();
  // The 3D model's show and hide (key 3), idle rotation and orientation
  // reset (strip); nothing without an installed model.
  void toggleModel3DHidden();
  void toggleModel3DIdleRotation();
  void resetModel3DOrientation();
  void toggleMirrorPreview();

  // --- Fill operations ---
  FillState fillState() const;
  OverlayTransform defaultSlidePlacement() const;
  void applyFullBleedAppearance(double duration, AppearanceDriver::Curve curve);
  void restoreFillAppearance(double duration, AppearanceDriver::Curve curve);
  void restoreFromFill(double duration, AppearanceDriver::Curve curve, float tiltDriveOverride);
  void cancelPendingRestore();
  // The slide-glass record as the pump must see it: the full-bleed corner
  // radius in force while one is set.
  VisionOSTuning glassTuningForPump(VisionOSTuning record) const;
  void pushGlassTuning(const VisionOSTuning& record);

  // --- Notifications and the guide ---
  // The restored-visibility notification: only a Bool under "isVisible" counts.
  void handleRestoredVisibility(const std::optional<platform::SettingsValue::Dictionary>& userInfo);
  void handleShowWelcomeDeck();
  std::string loadGuideMessage() const;
  void loadGuide();

  // Whether the ink row shows (drawing or typing); set by the sessions' wiring.
  platform::Observable<bool> isInkRowShown{false};

  // --- Reactions to changes (see ChangeReactor) ---
  static constexpr double pinchRestoreDuration = 0.45;
  // Stores the record in the pump and relights an installed model at once.
  void applyModel3DLighting(const Model3DLightingConfig& config);
  void applyInputLock(bool locked);
  // The setup sheet opening locks input and sends a slide home; closing
  // unlocks, whatever the lock was before.
  void handleSetupModeChange(bool active);
  void handlePinchEnded();
  void handleDeckSourceCleared();
  void resetFillStateForNewDeck();

  AppearanceDriver& appearanceDriver() { return driver_; }
  MainViewPump& pump() { return pump_; }
  std::weak_ptr<MainViewController*> weakSelf() const { return self_; }

private:
  void moveTo(const OverlayTransform& target);
  void animateAppearance(double duration, AppearanceDriver::Curve curve, OpacityConfig fromOpacity,
                         OpacityConfig toOpacity, float fromRadius, float toRadius, std::function<void()> done);
  void applyAppearance(const OpacityConfig& opacity, float radius);

  MainViewPump& pump_;
  MainViewDeck& deck_;
  MainViewOnDeck& onDeck_;
  AppearanceDriver& driver_;
  DevTuning& devTuning_;
  OpacityTuning& opacityTuning_;
  SwapSession* const swapSession_;
  platform::Settings& settings_;
  platform::MainExecutor& main_;
  const platform::Clock& clock_;
  Model3DLoadFlow* const model3DFlow_;

  FillTransitionAnimator animator_;
  platform::CancelToken pendingRestoreTask_;
  std::optional<double> lastFPressAt_; // none: the next press is never quick
  // A swap brings the entered arrangement's pane back shown or hidden as it
  // was left; isSlideVisible follows it, so the next V flips what is seen.
  platform::Subscription swapSubscription_;
  const std::shared_ptr<MainViewController*> self_;
};

} // namespace lanternfly::mainwindow
