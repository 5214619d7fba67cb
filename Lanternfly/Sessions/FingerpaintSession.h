#pragma once
// Fingertip painting: holding Ctrl alone arms Fingerpaint, and while it is
// armed, holding D puts the brush down and the smoothed index fingertip that
// the camera sees draws a camera-locked stroke into the draw session's ink
// model; releasing D commits the stroke, releasing Ctrl disarms. So that a
// Ctrl shortcut does not arm it, arming waits until Ctrl has been held alone
// for armDelay, or D is pressed under it. While armed the session asks the
// frame pump for hand poses; the first pointing fingertip seen while armed
// fires a one-time hint.
//
// Keys, arming and the observable state: main thread (its executor's
// thread). Samples arrive on the hand-pose feed's thread; the pointer state
// they touch is guarded by a lock held for plain arithmetic only, never
// across a call into the ink model or a callback.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Lanternfly/Sessions/SessionKey.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "shared/Ink/DrawController.h"
#include "shared/Tracking/FingerpaintSample.h"

namespace lanternfly::sessions {

class FingerpaintSession final : public std::enable_shared_from_this<FingerpaintSession> {
public:
  static constexpr std::chrono::milliseconds armDelay{150};
  static constexpr double filterMinCutoff = 1.0;
  static constexpr double filterBeta = 0.7;
  static constexpr double filterDCutoff = 1.0;
  static constexpr double defaultInterval = 1.0 / 60.0;

  // The one-euro low-pass filter over doubles, stepped with the interval
  // since the previous value.
  struct OneEuroFilter {
    double minCutoff = filterMinCutoff;
    double beta = filterBeta;
    double dCutoff = filterDCutoff;
    bool initialized = false;
    double xPrev = 0;
    double dxPrev = 0;
    double step(double x, double dt);
  };

  // `controller` (the draw session's ink model) must outlive the session.
  static std::shared_ptr<FingerpaintSession> create(platform::MainExecutor& mainExecutor,
                                                    const platform::Clock& clock, DrawController& controller,
                                                    std::function<bool()> isTypeModeActive);
  ~FingerpaintSession();

  // Every key press and release outside text fields; whether it was taken.
  // Modifier keys are never taken.
  bool handleKey(const SessionKey& key, bool pressed);
  // One batch of poses' fingertip, or none without a usable hand. Any thread.
  void handleSample(const std::optional<FingerpaintSample>& sample);

  bool isModeActive() const { return isModeActive_; }
  bool isAutoUnwriteEnabled() const { return isAutoUnwriteEnabled_; }
  void setAutoUnwriteEnabled(bool enabled);

  // Main thread. Told true on arming and false on disarming.
  std::function<void(bool)> onPoseDemandChanged;
  // Main thread; fired once per run, for the first pointing fingertip seen armed.
  std::function<void()> onPointingHint;
  // Main thread, after isModeActive or isAutoUnwriteEnabled changed.
  std::function<void()> onStateChanged;

private:
  FingerpaintSession(platform::MainExecutor& mainExecutor, const platform::Clock& clock, DrawController& controller,
                     std::function<bool()> isTypeModeActive);
  void modifiersChanged(SessionModifiers held);
  void scheduleArm();
  void cancelPendingArm();
  void enterMode();
  void leaveMode();

  platform::MainExecutor& main_;
  const platform::Clock& clock_;
  DrawController& controller_;
  const std::function<bool()> isTypeModeActive_;
  bool isModeActive_ = false;
  bool isAutoUnwriteEnabled_ = false;
  platform::CancelToken pendingArm_;

  std::mutex lock_;
  bool armed_ = false;
  bool brushDown_ = false;
  bool strokeOpen_ = false;
  bool hintFired_ = false;
  OneEuroFilter fx_;
  OneEuroFilter fy_;
  std::optional<double> lastTimestamp_;
};

} // namespace lanternfly::sessions
