#pragma once
// The eighteen tunable hand-tracking settings: smoothing, prediction, landmark
// floors and pinch thresholds of the one-hand pinch recogniser, and the
// spring, pulse and release glide of the pinch transform controller. No field
// is validated or clamped; the consumers apply the values on their own terms.
//
// A plain value type; copied to the recognisers.

namespace lanternfly {

struct TrackingConfig {
  float positionFilterMinCutoff = 1.5f; // Hz, one-euro filters on the four pinch landmarks
  float positionFilterBeta = 0.05f;     // speed coefficient of those filters
  float sizeFilterMinCutoff = 1.0f;     // Hz, hand-size filter
  float sizeFilterBeta = 0.02f;         // speed coefficient of the hand-size filter
  float predictionMs = 15;              // how far ahead the pinch point is extrapolated, ms
  float predictionVelocityFloor = 0.2f; // image units per second at or below which nothing is extrapolated
  float springStiffness = 800;          // slide spring stiffness; 0: the slide follows the target directly
  float springDamping = 56.57f;         // slide spring damping
  float pulseMagnitude = 0;             // confirmation pulse amplitude at the grab; 0: no pulse
  float pulseDecayRate = 15;            // per second
  float releaseEaseSeconds = 0.1f;      // glide after a pinch lets go, seconds
  float landmarkFloorThumbTip = 0.4f;   // least landmark confidences, 0...1
  float landmarkFloorIndexTip = 0.4f;
  float landmarkFloorWrist = 0.15f;
  float landmarkFloorMiddleMCP = 0.15f;
  float engagedFloorRelaxation = 0.1f; // lowered from every floor while a pinch is held or releasing
  float pinchEnterRatio = 0.3f;        // thumb-index distance / hand size at or below which fingers close
  float pinchExitRatio = 0.35f;        // ratio above which a held pinch starts to release

  // The record of the defaults above.
  static const TrackingConfig& defaults();

  friend bool operator==(const TrackingConfig&, const TrackingConfig&) = default;
};

} // namespace lanternfly
