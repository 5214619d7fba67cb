#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FrameRatePacer.h"

#include <algorithm>

namespace lanternfly {

FrameRatePacer::FrameRatePacer(int64_t periodNs, int64_t sourcePeriodNs)
    : periodNs_(periodNs > 0 ? periodNs : 0),
      // 5 % of slack: 30/1 asked of frames at 1/30 s must never drop one.
      drops_(periodNs_ > sourcePeriodNs + sourcePeriodNs / 20),
      // A frame this early for its due time still counts as on time: the
      // daemon's frames jitter by a few milliseconds, and waiting for the next
      // one would halve the rate of a reader whose period is a whole multiple
      // of the source's. Less than half a source period, so it never takes
      // the frame before the due one instead.
      earlyAllowanceNs_(std::min(periodNs_ / 4, sourcePeriodNs / 2)) {}

bool FrameRatePacer::takeNew(int64_t nowNs) {
  if (periodNs_ == 0) {
    return true;
  }
  if (drops_ && nextDueNs_ && nowNs < *nextDueNs_ - earlyAllowanceNs_) {
    return false;
  }
  advance(nowNs);
  return true;
}

bool FrameRatePacer::repeatDue(int64_t nowNs) const {
  // Half a period past due: a frame merely late by jitter is not repeated.
  return periodNs_ > 0 && nextDueNs_ && nowNs >= *nextDueNs_ + periodNs_ / 2;
}

void FrameRatePacer::advance(int64_t nowNs) {
  if (!nextDueNs_ || nowNs - *nextDueNs_ >= periodNs_ || !drops_) {
    // First frame, a long gap, or a reader that takes every frame: the next
    // one is due a period from now.
    nextDueNs_ = nowNs + periodNs_;
    return;
  }
  *nextDueNs_ += periodNs_;
}

} // namespace lanternfly
