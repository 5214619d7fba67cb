#pragma once
// Hold-to-draw ink: while D or ";" is held the pointer is a pen and mouse
// drags lay strokes; a quick tap of a draw key followed at once by a second
// press of the same key erases all ink with a short fade. Owns the ink model
// and forwards its layers, an ink opacity and a width multiplier to the frame
// pump.
//
// Main thread only (its executor's thread); the ink model may publish layers
// from another thread (fingertip painting), which are forwarded at once and
// reflected in hasDrawings one main-thread turn later. Taps are timed on the
// monotonic clock.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Lanternfly/Sessions/SessionKey.h"
#include "document-format/Content.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "shared/Ink/DrawController.h"

namespace lanternfly::sessions {

class DrawSession final : public std::enable_shared_from_this<DrawSession> {
public:
  struct Bindings {
    std::function<void(const InkLayers&)> onLayer; // any thread
    std::function<void(float)> onOpacity;
    std::function<void(float)> onWidthScale;
    std::function<bool()> isTypeModeActive;
    // The output shows the bare camera (no slide and no 3D model).
    std::function<bool()> isBareCameraBackground;
    // Show and restore the pen cursor.
    std::function<void()> pushPenCursor;
    std::function<void()> popCursor;
  };

  static constexpr double tapHoldThreshold = 0.25;
  static constexpr double doubleTapWindow = 0.35;
  static constexpr float clearFadeEndWidthScale = 0.25f;
  static constexpr double clearFadeDuration = 0.26;
  static constexpr std::chrono::nanoseconds clearFadeTickInterval{16'666'667};
  static constexpr std::chrono::nanoseconds lifecycleTickInterval{16'666'667};

  static std::shared_ptr<DrawSession> create(platform::MainExecutor& mainExecutor, const platform::Clock& clock,
                                             Bindings bindings);
  ~DrawSession();

  // For key presses (pressed) and releases; whether the key was taken.
  bool handleKey(const SessionKey& key, bool pressed);

  void completeClearFadeNow();
  void setAutoUnwriteEnabled(bool enabled);

  bool isDrawModeActive() const { return isDrawModeActive_; }
  bool hasDrawings() const { return hasDrawings_; }
  bool isAutoUnwriteEnabled() const { return isAutoUnwriteEnabled_; }
  bool isClearFading() const { return clearFade_.has_value(); }
  bool isLifecycleRunning() const { return lifecycleToken_.isValid() && !lifecycleToken_.isCancelled(); }
  DrawController& controller() { return *controller_; }

  // Called on the main thread after isDrawModeActive, hasDrawings or
  // isAutoUnwriteEnabled changed.
  std::function<void()> onStateChanged;

private:
  struct TapState {
    double lastDownTime = 0;
    std::optional<double> lastUpTime;
    int strokeCountAtDown = 0;
    bool lastPressWasShortTap = false;
  };
  struct FadeState {
    double startedAt = 0;
    platform::CancelToken token;
  };

  DrawSession(platform::MainExecutor& mainExecutor, const platform::Clock& clock, Bindings bindings);
  void handleKeyDown(SessionKeyCode code, double now);
  void handleKeyUp(SessionKeyCode code, double now);
  void setDrawModeActive(bool active);
  void beginClearFade();
  void fadeTick();
  void afterLayerUpdate();
  void ensureLifecycleTask();
  void lifecycleTick();
  void setOpacityAndWidth(float opacity, float widthScale);
  void notifyChanged();

  platform::MainExecutor& main_;
  const platform::Clock& clock_;
  Bindings bindings_;
  std::unique_ptr<DrawController> controller_;
  bool isDrawModeActive_ = false;
  bool hasDrawings_ = false;
  bool isAutoUnwriteEnabled_ = false;
  bool didPushCursor_ = false;
  std::map<SessionKeyCode, TapState> tapStateByKey_;
  std::optional<FadeState> clearFade_;
  platform::CancelToken lifecycleToken_;
  double lifecycleLastTick_ = 0;
};

} // namespace lanternfly::sessions
