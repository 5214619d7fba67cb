/*
 * Hands both axes the same timestamp, so they step by equal times.
 */
#include "shared/Tracking/OneEuroFilter2D.h"

namespace lanternfly {

void OneEuroFilter2D::reset() {
  x.reset();
  y.reset();
}

Float2 OneEuroFilter2D::filter(Float2 value, double timestamp) {
  float fx = x.filter(value.x, timestamp);
  float fy = y.filter(value.y, timestamp);
  return {fx, fy};
}

// The derivative cutoff is left as it is.
void OneEuroFilter2D::setParameters(float minCutoff, float beta) {
  x.minCutoff = y.minCutoff = minCutoff;
  x.beta = y.beta = beta;
}

} // namespace lanternfly
