#pragma once
// Lets the presenter grab the slide pane with a pinch, drag it and resize it
// by moving the hand towards or away from the camera. Turns pinch events into
// targets of the appearance driver and adds the feel of the gesture: gains
// and a progressive scale curve, a soft centre anchor, position clamps, a
// rubber band beyond the scale limits, a spring (critically damped by
// default) that smooths the pane's path, an optional confirmation pulse at
// the grab, and on release a short throw, a settle onto the centre when
// left near it and a snap back into the scale limits. It also measures the
// gesture's latency from frame arrival to new target.
//
// Threads: handle(), reset(), setTrackingConfig() and setConfiguration() run
// on one thread at a time (in the frame pump, the hand-pose feed's state
// queue); callbacks run there, synchronously. isSessionActive(), isLocked()/setLocked() and
// latencyReadout() may be used from any thread. The driver is held weakly and
// takes its own lock. Time (the spring's media time and the latency's uptime)
// comes from the injected monotonic clock.
//
// Units: the hand positions of pinch events are normalised image units
// (0...1 across the camera picture, so one image width equals one frame
// width); the pane's position is in frame units (-0.5...+0.5). The position
// clamp is configured in canvas units (-1...+1 across the frame) and
// converted once, in positionLimits().

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/Clock.h"
#include "shared/Motion/OverlayTransform.h"
#include "shared/Tracking/ClosedRange.h"

namespace lanternfly {

class AppearanceDriver;
struct PinchEvent;
struct TrackingConfig;

class PinchTransformController final {
public:
  struct Configuration {
    float positionGainX = 1.0f;                // pane x movement per unit of hand x movement
    float positionGainY = 1.0f;                // pane y movement per unit of hand y movement
    float scaleGain = 1.5f;                    // linear gain of the scale change
    float scaleGainCurve = 1.5f;               // extra gain, growing with the enlargement, only when enlarging
    ClosedRange positionClamp{-1.0f, 1.0f};    // bounds of each position component while dragging, canvas units
    ClosedRange scaleClamp{0.25f, 1.4f};       // scale limits: soft while pinching, hard after release
    float scaleRubberBand = 0.15f;             // furthest stretch beyond the scale limits (<= 0: hard clamp)
    float centerAnchorRadius = 0.08f;          // a pane this close to the centre at the grab is anchored, frame units
    float centerAnchorBreakaway = 0.06f;       // hand displacement (after gains) at which the anchor lets go
    static constexpr Configuration defaults() { return {}; }
  };

  struct LatencyReadout {
    double instantMs = 0;  // latest sample
    double smoothedMs = 0; // moving average, weight 0.2 for a new sample
    friend bool operator==(const LatencyReadout&, const LatencyReadout&) = default;
  };

  // Frame units per canvas unit: the canvas spans -1...+1, the frame -0.5...+0.5.
  static constexpr float frameUnitsPerCanvasUnit = 0.5f;

  PinchTransformController(std::weak_ptr<AppearanceDriver> driver, Configuration configuration,
                           const platform::Clock& clock = platform::Clock::system());
  PinchTransformController(const PinchTransformController&) = delete;
  PinchTransformController& operator=(const PinchTransformController&) = delete;

  std::function<void()> onSessionStarted;
  std::function<void()> onSessionEnded;
  std::function<void(const OverlayTransform&)> onTargetChanged;

  const Configuration& configuration() const { return configuration_; }
  void setConfiguration(const Configuration& configuration) { configuration_ = configuration; }
  // While locked, `began` starts no session; a running session continues.
  bool isLocked() const { return isLocked_.load(std::memory_order_acquire); }
  void setLocked(bool locked) { isLocked_.store(locked, std::memory_order_release); }
  bool isSessionActive() const { return sessionActive_.load(std::memory_order_acquire); }

  // Drops the session without callbacks or driver calls.
  void reset();
  // Takes the spring, pulse and release settings of `config`.
  void setTrackingConfig(const TrackingConfig& config);
  void handle(const PinchEvent& event);
  // Absent until the first latency sample.
  std::optional<LatencyReadout> latencyReadout() const;

  // The pane position bounds while dragging, in frame units.
  ClosedRange positionLimits() const;
  // `value` held within [lower, upper], stretching past them by at most
  // `band` (never reaching it); band <= 0 clamps hard.
  static float rubberBand(float value, ClosedRange limits, float band);

private:
  struct Session {
    Float2 startSlidePosition;
    float startSlideScale = 0;
    Float2 startHandPosition;
    bool positionAnchored = false;
    Float2 springPosition;
    Float2 springVelocity;
    double lastIntegratedAt = 0; // media seconds
  };

  void began(AppearanceDriver& driver, Float2 hand);
  void changed(AppearanceDriver& driver, Float2 hand, float scaleDelta, uint64_t arrivedAtUptimeNanos);
  void ended(AppearanceDriver& driver);
  Float2 positionTarget(Session& session, Float2 hand) const;
  float scaleTarget(const Session& session, float scaleDelta) const;
  void stepSpring(Session& session, Float2 target, double now) const;
  void recordLatency(uint64_t arrivedAtUptimeNanos);
  void setSessionActive(bool active) { sessionActive_.store(active, std::memory_order_release); }

  const platform::Clock& clock_;
  std::weak_ptr<AppearanceDriver> driver_;
  Configuration configuration_;
  std::atomic<bool> isLocked_{false};
  std::optional<Session> session_;
  // From the tracking configuration (its defaults until setTrackingConfig()).
  float springStiffness_;
  float springDamping_;
  float pulseMagnitude_;
  float pulseDecayRate_;
  float releaseEaseSeconds_;
  std::atomic<bool> sessionActive_{false};

  mutable std::mutex latencyLock_; // guards the latency figures below
  double lastLatencyMs_ = 0;
  double smoothedLatencyMs_ = 0;
  bool haveLatency_ = false;
};

} // namespace lanternfly
