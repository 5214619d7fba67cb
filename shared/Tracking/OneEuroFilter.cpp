/*
 * Moves the output a fraction of the way to each new sample; the fraction grows with the time step
 * and with a cutoff that rises with the smoothed speed.
 */
#include "shared/Tracking/OneEuroFilter.h"

#include <algorithm>
#include <cmath>

namespace lanternfly {

namespace {
constexpr float twoPi = 6.2831850f;

float alpha(float cutoff, float dt) {
  // A cutoff of 1 Hz and a step of 1/60 s give a tau of 0.159 and a weight of about 0.095 for the
  // new sample.
  float tau = 1.0f / (twoPi * cutoff);
  return 1.0f / (1.0f + tau / dt);
}
} // namespace

void OneEuroFilter::reset() {
  hasPrevious = false;
  previousValue = 0;
  previousFiltered = 0;
  previousDerivativeFiltered = 0;
  previousTimestamp = 0;
}

float OneEuroFilter::filter(float value, double timestamp) {
  if (!hasPrevious) {
    hasPrevious = true;
    previousValue = value;
    previousFiltered = value;
    previousDerivativeFiltered = 0;
    previousTimestamp = timestamp;
    return value;
  }
  float dt = std::max(static_cast<float>(timestamp - previousTimestamp), 0.000001f);
  // Speed comes from raw inputs, so the lag of the output does not reduce it.
  float derivative = (value - previousValue) / dt;
  float aDeriv = alpha(derivCutoff, dt);
  float smoothedDerivative = aDeriv * derivative + (1.0f - aDeriv) * previousDerivativeFiltered;
  float cutoff = minCutoff + beta * std::fabs(smoothedDerivative);
  float a = alpha(cutoff, dt);
  float filtered = a * value + (1.0f - a) * previousFiltered;
  previousValue = value;
  previousFiltered = filtered;
  previousDerivativeFiltered = smoothedDerivative;
  previousTimestamp = timestamp;
  return filtered;
}

} // namespace lanternfly
