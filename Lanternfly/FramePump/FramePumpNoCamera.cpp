// Frames without a camera: with no camera found (or none allowed), or one
// that went silent for longer than the stall hold lasts, the slide, ink,
// caption and 3D layer still go out at the camera's rate, over a plain dark
// background, so that a presenter can share slides without a camera. The
// background stands in for the camera frame on the ordinary composite path
// (and in the preview) until a real frame comes again.

#include "Lanternfly/FramePump/FramePump.h"
#include "platform/Log.h"

namespace lanternfly {

void FramePump::noCameraTick() {
  const int64_t nowNs = now();
  // Before the first frame the camera gets as long as the stall hold waits;
  // after one, as long as the hold lasts.
  const int64_t silentFor = nowNs - lastCameraAt_.value_or(startedAt_);
  const int64_t allowed = lastCameraAt_ ? stallGiveUpAfter : stallHoldAfter;
  if (silentFor <= allowed) {
    if (withoutCamera_.exchange(false, std::memory_order_acq_rel)) {
      log_.info("camera frames arrive again; the plain background ends");
    }
    // Made again should the camera fall silent again: a frame's 8 MB,
    // otherwise resident for as long as the camera sends (a slow start
    // makes it before the first camera frame).
    noCameraBuffer_.reset();
    return;
  }
  if (!compositor_) {
    return;
  }
  if (!withoutCamera_.exchange(true, std::memory_order_acq_rel)) {
    log_.notice("no camera picture for {} ms; sending the slide over a plain background", silentFor / 1'000'000);
  }
  if (!noCameraBuffer_ || noCameraBuffer_->width() != compositor_->width() ||
      noCameraBuffer_->height() != compositor_->height()) {
    noCameraBuffer_ = std::make_shared<platform::PixelBuffer>(compositor_->width(), compositor_->height());
    noCameraBuffer_->fill(noCameraBackground[0], noCameraBackground[1], noCameraBackground[2], noCameraBackground[3]);
  }
  if (lastCameraBuffer_ != noCameraBuffer_) {
    setLastCameraBuffer(noCameraBuffer_); // what the preview draws over
    previewDirty_ = true;
    heldOutput_.reset(); // made over the camera's last frame, not the background
  }
  const platform::PixelBufferRef background = noCameraBuffer_;
  handle(background, true);
  // handle() counts a frame that is not the camera's as a stall repeat; this
  // one is counted as what it is.
  std::lock_guard hold(statisticsLock_);
  --statistics_.stallRepeats;
  ++statistics_.noCameraFrames;
}

} // namespace lanternfly
