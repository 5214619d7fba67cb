#pragma once
// One one-euro filter per axis of a 2-D position, with the smoothed velocity.
// A plain value type; the axes never influence each other.

#include "shared/Motion/Float2.h"
#include "shared/Tracking/OneEuroFilter.h"

namespace lanternfly {

struct OneEuroFilter2D {
  OneEuroFilter x;
  OneEuroFilter y;

  OneEuroFilter2D() = default;
  OneEuroFilter2D(float minCutoff, float beta, float derivCutoff)
      : x(minCutoff, beta, derivCutoff), y(minCutoff, beta, derivCutoff) {}

  void reset();
  // Filters x, then y, both at `timestamp` seconds.
  Float2 filter(Float2 value, double timestamp);
  // Units per second; zero before the second sample.
  Float2 smoothedVelocity() const { return {x.previousDerivativeFiltered, y.previousDerivativeFiltered}; }
  // Replaces the cutoff and speed coefficient of both axes, keeping history.
  void setParameters(float minCutoff, float beta);
};

} // namespace lanternfly
