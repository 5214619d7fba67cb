#pragma once
// Turns the hand poses of successive frames into a one-hand pinch (thumb tip
// closed onto index tip): `began` once the fingers have stayed closed for the
// arming time, `changed` on every following frame with the predicted pinch
// point and how much the hand grew since `began`, `ended` after the fingers
// open for the release time or the hand stays unmeasured for the no-pose
// timeout. Positions and distances are in normalised image coordinates.
//
// Not locked: process(), expireIfStale(), reset(), setTrackingConfig() and
// setParameters() must not overlap; the owner runs them all on the hand-pose
// feed's state queue. Events are delivered synchronously from inside those
// calls, at most one per call. State timing reads the injected monotonic
// uptime clock once per call; the filters are stepped with each pose's own
// arrival time. No heap allocation per frame.

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "shared/Tracking/HandPose.h"
#include "shared/Tracking/OneEuroFilter2D.h"
#include "shared/Tracking/PinchEvent.h"

namespace lanternfly::platform {
class Clock;
class Logger;
} // namespace lanternfly::platform

namespace lanternfly {

class TrackingTelemetry;
struct TrackingConfig;

class PinchRecognizer final {
public:
  // Least detector confidence of each landmark the pinch uses.
  struct LandmarkConfidenceFloors {
    float thumbTip = 0.4f;
    float indexTip = 0.4f;
    float wrist = 0.15f;
    float middleMCP = 0.15f;
    friend bool operator==(const LandmarkConfidenceFloors&, const LandmarkConfidenceFloors&) = default;
  };

  struct Parameters {
    float pinchEnterRatio = 0.30f;        // closed when thumb-index distance <= ratio * hand size
    float pinchExitRatio = 0.35f;         // a held pinch starts to release above ratio * hand size
    double armingHoldSeconds = 0.06;      // fingers closed this long before `began`
    double releaseHoldSeconds = 0.04;     // release lasting this long before `ended`
    double noPoseHardTimeoutSeconds = 1.5; // a held pinch survives this long without its hand measured
    LandmarkConfidenceFloors confidenceFloors;
    float engagedFloorRelaxation = 0.1f;  // subtracted from every floor while held or releasing
    float positionFilterMinCutoff = 1.5f; // Hz, the four landmark filters
    float positionFilterBeta = 0.05f;
    float sizeFilterMinCutoff = 1.0f;     // Hz, the hand-size filter
    float sizeFilterBeta = 0.02f;
    double predictionSeconds = 0.015;     // extrapolation of the reported pinch point
    float predictionVelocityFloor = 0.2f; // image units per second at or below which nothing is extrapolated
    static constexpr Parameters defaults() { return {}; }
    friend bool operator==(const Parameters&, const Parameters&) = default;
  };

  enum class Phase { idle, arming, pinching, releasing };

  using EventCallback = std::function<void(const PinchEvent&)>;

  PinchRecognizer(Parameters parameters, const platform::Clock& clock);
  explicit PinchRecognizer(Parameters parameters = Parameters::defaults());
  PinchRecognizer(const PinchRecognizer&) = delete;
  PinchRecognizer& operator=(const PinchRecognizer&) = delete;

  const Parameters& parameters() const { return parameters_; }
  // Replaces all values for the following frames; the live filters keep their
  // cutoffs until setTrackingConfig() writes new ones.
  void setParameters(const Parameters& parameters) { parameters_ = parameters; }
  void setEventCallback(EventCallback callback) { eventCallback_ = std::move(callback); }
  void setTelemetry(std::shared_ptr<TrackingTelemetry> telemetry) { telemetry_ = std::move(telemetry); }
  // Copies the tunable thresholds, floors, filter settings and prediction
  // into the parameters and the live filters (history kept). Hold times and
  // the timeout stay; the state machine is untouched.
  void setTrackingConfig(const TrackingConfig& config);
  // Back to idle without an event.
  void reset();
  // Advances the state machine by one frame's poses, in delivery order.
  void process(std::span<const HandPose> poses);
  // Ends a held or releasing pinch whose hand has not been measured for the
  // no-pose timeout, for when frames stop arriving altogether (camera
  // stalled, tracking stopped). The owner calls it periodically on the same
  // queue as process(); with frames flowing it never acts before process()
  // would.
  void expireIfStale();

  Phase phase() const { return state_.phase; }

  // The reported pinch point: `point` moved ahead along `velocity` by
  // predictionSeconds, ramping in between the velocity floor and twice it.
  static Float2 predictedPoint(Float2 point, Float2 velocity, const Parameters& parameters);

private:
  struct Measurement {
    Float2 point;   // midpoint of thumb tip and index tip
    float distance; // thumb tip to index tip
    float size;     // wrist to middle knuckle
  };
  struct State {
    Phase phase = Phase::idle;
    HandPose::Chirality chirality = HandPose::Chirality::unknown;
    double since = 0;      // arming, releasing: when the phase began
    float startSize = 0;   // pinching, releasing: smoothed hand size at `began`
    double lastSeenAt = 0; // pinching: last frame the hand was measured
  };

  std::optional<Measurement> measure(const HandPose& pose, bool filtered, double now);
  const HandPose* engagedHand(std::span<const HandPose> poses, HandPose::Chirality chirality) const;
  Float2 predict(Float2 point) const;
  void resetFilters();
  void processIdle(std::span<const HandPose> poses, double now);
  void processArming(std::span<const HandPose> poses, double now);
  void processPinching(std::span<const HandPose> poses, double now);
  void processReleasing(std::span<const HandPose> poses, double now);
  void endLostHand();
  void emit(const PinchEvent& event);

  const platform::Clock& clock_;
  const platform::Logger& log_;
  Parameters parameters_;
  EventCallback eventCallback_;
  std::shared_ptr<TrackingTelemetry> telemetry_;
  State state_;
  std::optional<Float2> lastTrackedMidpoint_;
  OneEuroFilter2D thumbTipFilter_;
  OneEuroFilter2D indexTipFilter_;
  OneEuroFilter2D wristFilter_;
  OneEuroFilter2D middleMCPFilter_;
  OneEuroFilter sizeFilter_;
};

} // namespace lanternfly
