#pragma once
// The motion of the slide pane. Callers on any thread say where the pane
// should go (setTransformTarget and the named moves); once per output frame
// the frame pump takes snapshot() and hands its transform and appearance to
// the compositor. In between the driver
//   - eases the pane from where it is now to the target along an easing curve;
//   - pulls the drawn position toward the frame centre and the drawn width
//     toward the fill width when they come close (TransformBias);
//   - estimates the pane's velocity from its recent positions and tilts it
//     with a damped spring toward its acceleration, like a sheet of glass;
//   - derives opacity and the blur behind the pane from its drawn width, and
//     fades both with the animated visibility;
//   - can briefly enlarge the pane with a decaying confirmation pulse.
//
// Thread-safe: every member may be called from any thread. One lock guards
// all state and is held only for the operation's own reads and writes; no
// callback runs under it except the easing curve (a curve must not call back
// into the driver). snapshot() is meant for the frame pump's queue, once per
// composed frame: only it advances the velocity estimate, the tilt spring and
// the pulse. A retarget between two snapshots takes effect at the next one.
// The named moves read and write in two locked sections; a retarget from
// another thread in between is overwritten by the named move.
//
// Time comes from the injected monotonic clock, in seconds (a FakeClock in
// tests). The clock must outlive the driver.

#include <array>
#include <mutex>
#include <optional>

#include "platform/Clock.h"
#include "shared/Motion/OverlaySnapshot.h"
#include "shared/Motion/OverlayTransform.h"
#include "shared/Tunings/BiasConfig.h"
#include "shared/Tunings/OpacityConfig.h"
#include "shared/Tunings/TiltConfig.h"

namespace lanternfly {

class AppearanceDriver final {
public:
  // An easing curve maps the elapsed fraction of a move to the fraction of
  // the way covered. Each clamps its input to 0...1 first (NaN counts as 1).
  using Curve = float (*)(float);
  static float easeInOut(float t);     // c^2 (3 - 2c): the default of every move
  static float easeOut(float t);       // 1 - (1 - c)^3
  static float releaseSpring(float t); // 1 - (1 - c)^5: pinch release and settle moves
  static float smootherStep(float t);  // c^3 (c (6c - 15) + 10): the move to the centre

  // The spring settings before setTiltConfig() (2.5 degrees of largest tilt).
  static const TiltConfig initialTiltConfig;

  // Idle at `initial`; moves without a duration take `defaultDuration` seconds.
  AppearanceDriver(const OverlayTransform& initial, double defaultDuration,
                   const platform::Clock& clock = platform::Clock::system());
  AppearanceDriver(const AppearanceDriver&) = delete;
  AppearanceDriver& operator=(const AppearanceDriver&) = delete;

  // Starts a move from the pane's present animated value to `target` over
  // `duration` seconds (default: defaultDuration) along `curve` (default:
  // easeInOut). A duration <= 0, or a target equal to the present value, is a
  // jump. `tiltDriveOverride` replaces the tilt spring's drive until the next
  // retarget; leaving it out clears an earlier override.
  void setTransformTarget(const OverlayTransform& target, std::optional<double> duration = std::nullopt,
                          Curve curve = nullptr, std::optional<float> tiltDriveOverride = std::nullopt);

  OverlayTransform currentTarget() const;
  // What a move without a duration takes, in seconds.
  double defaultDuration() const { return defaultDuration_; }
  // The animated transform now, before bias (after a move's end time: the target).
  OverlayTransform currentTransform() const;
  // currentTransform() after TransformBias with the stored bias and fill scale.
  OverlayTransform currentBiasedTransform() const;

  // Fades the pane out when the target's visibility is above 0.5, else in.
  void toggleVisibility(std::optional<double> duration = std::nullopt);
  // Moves to OverlayTransform::upperRight(...), keeping the present animated
  // visibility (a hidden pane stays hidden).
  void placeUpperRight(float slideAspect, float canvasAspect, float scale, float paddingFraction, double duration);
  // Moves to the centre at `scale`, keeping the present animated visibility;
  // the aspects do not enter.
  void placeCentered(float slideAspect, float canvasAspect, float scale, double duration, Curve curve = nullptr);
  // When the target lies strictly between 0 and the bias centre radius from
  // the centre, moves it to the exact centre (width and visibility kept) and
  // returns true; otherwise changes nothing and returns false.
  bool settleToCenterIfNearby(double duration, Curve curve = nullptr);

  // The pane for this frame: drawn transform (bias and pulse applied; its
  // visibility is the animated one), appearance (opacity and blur from the
  // drawn width, faded by visibility; tilt from the spring, degrees) and the
  // estimated velocity of the animated position. Ends a finished move and
  // advances the velocity ring, the spring and the pulse.
  OverlaySnapshot snapshot();

  // Enlarges the drawn width by 1 + amplitude, the amplitude decaying as
  // exp(-decayRate * seconds) and ending below 0.0001. A magnitude <= 0 or NaN
  // does nothing; decay rates below 0.001 count as 0.001.
  void triggerConfirmationPulse(float magnitude, float decayRate);

  void setBiasConfig(const BiasConfig& config);
  BiasConfig currentBiasConfig() const;
  // The width (fraction of the frame's width) at which the slide fills the frame.
  void setFillScale(float scale);
  float fillScale() const;
  void setTiltConfig(const TiltConfig& config);
  void setOpacityConfig(const OpacityConfig& config);

private:
  struct TargetSample {
    double time = 0;
    Float2 position;
  };
  struct Spring {
    Float2 theta; // tilt angles, radians
    Float2 omega; // their angular velocities, radians/s
  };

  OverlayTransform animatedLocked(double now) const;
  void retarget(double now, const OverlayTransform& target, std::optional<double> duration, Curve curve,
                std::optional<float> tiltDriveOverride);
  Float2 velocityLocked(double now) const;
  Float2 stepTiltLocked(double now, Float2 velocity);
  float stepPulseLocked(double now);

  static constexpr size_t kVelocityRingCap = 8;
  static constexpr float kVelocityTau = 0.15f; // seconds

  const double defaultDuration_;
  const platform::Clock& clock_;

  mutable std::mutex mutex_; // guards everything below
  OverlayTransform target_;
  OverlayTransform animationStart_;
  double animationStartTime_ = 0;
  double animationDuration_ = 0;
  bool isAnimating_ = false;
  Curve curve_ = easeInOut;
  BiasConfig biasConfig_ = BiasConfig::defaults;
  float fillScale_ = 1.0f;
  std::array<TargetSample, kVelocityRingCap> velocityRing_{}; // oldest first
  size_t velocityCount_ = 0;
  Spring spring_;
  Float2 lastSnapshotVelocity_;
  double lastSnapshotTime_ = 0; // 0: no snapshot yet
  TiltConfig tiltConfig_ = initialTiltConfig;
  std::optional<float> tiltDriveOverride_;
  OpacityConfig opacityConfig_ = OpacityConfig::defaults;
  float pulseAmplitude_ = 0;
  float pulseDecayRate_ = 15; // 1/s
  double pulseLastTickAt_ = 0;
};

inline constexpr TiltConfig AppearanceDriver::initialTiltConfig{180, 22, 0.003f, 0.04363323f, 40};

} // namespace lanternfly
