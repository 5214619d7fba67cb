/*
 * Counts images that follow the one before by under 80 ms; the sixteenth in a row starts a burst,
 * whose end over() reports once.
 */
#include "shared/Model3D/RenderBurst.h"

namespace lanternfly {

bool RenderBurst::note(int64_t nowNs) {
  const bool quick = last_ && nowNs - *last_ < quickNs;
  last_ = nowNs;
  quick_ = quick ? quick_ + 1 : 0;
  if (quick_ < quickRun) {
    return false;
  }
  burstLast_ = nowNs;
  return true;
}

bool RenderBurst::over(int64_t nowNs) {
  if (!burstLast_ || nowNs - *burstLast_ < settleNs) {
    return false;
  }
  burstLast_.reset();
  return true;
}

} // namespace lanternfly
