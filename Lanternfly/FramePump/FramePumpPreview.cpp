// The stall hold (the last camera frame repeated to the virtual camera while
// the camera is silent, for up to 5 s) and the preview tick (the last camera
// frame composited for the main window, mirrored by the presenter's setting).

#include "Lanternfly/FramePump/FramePump.h"
#include <libyuv/scale_argb.h>

#include "Lanternfly/FramePump/PreviewModel.h"
#include "Lanternfly/FramePump/PreviewSlide.h"
#include "platform/Log.h"
#include "platform/PixelBufferPool.h"
#include "shared/Compositor/BoxHalving.h"

namespace lanternfly {

namespace {

// The preview compositor draws what the output compositor would: every
// input group is copied over before a preview composite (the slide, the
// caption and the 3D layer's render by the caller, at the preview's size).
// Blurs are measured in output pixels: at the preview's size, `pixelScale`
// of the output's, they take that share, or the preview would show the
// camera twice as blurred as the virtual camera sends it.
void copyInputs(const CompositorInputs& from, FrameCompositor& to, float pixelScale) {
  OverlayAppearance appearance = from.appearance();
  appearance.blur *= pixelScale;
  to.setAppearance(appearance);
  to.setTransform(from.transform());
  VisionOSTuning tuning = from.tuning();
  tuning.backdropBlurSigma *= pixelScale;
  to.setTuning(tuning);
  to.setPinchIndicator(from.pinchIndicator());
  to.setTwoHandDiscoverability(from.twoHandDiscoverability());
  // Shared, not copied: a copy would cost every stroke's vertices each tick
  // and would look like new ink to the preview's own layer cache.
  to.setStrokeBatches(from.strokeBatches());
  to.setDrawingOpacity(from.drawingOpacity());
  to.setDrawingWidthScale(from.drawingWidthScale());
  to.setDrawingEnabled(from.isDrawingEnabled());
  to.setAnnotationOpacity(from.annotation().opacity);
  const CompositorInputs::Spatial spatial = from.spatial();
  to.setSpatialOpacity(spatial.opacity);
  to.setSpatialBackgroundBlurSigma(spatial.backgroundBlurSigma * pixelScale);
  to.setSpatialLevelMatch(spatial.levelMatch.blackFloor, spatial.levelMatch.whiteCeiling, spatial.levelMatch.strength);
  to.setSpatialLightWrap(spatial.lightWrap.width, spatial.lightWrap.strength);
  to.setSpatialUnderlayBlurSigma(spatial.underlayBlurSigma * pixelScale);
  to.setSpatialEdgeSoftness(spatial.edgeSoftnessAmount);
}

} // namespace

void FramePump::stallTick() {
  if (!lastCameraAt_ || !lastCameraBuffer_) {
    return;
  }
  const int64_t elapsed = now() - *lastCameraAt_;
  if (elapsed < stallHoldAfter) {
    return;
  }
  if (elapsed <= stallGiveUpAfter) {
    if (!inStallHold_) {
      log_.info("camera stalled for {}ms; holding last frame", elapsed / 1'000'000);
      inStallHold_ = true;
    }
    platform::PixelBufferRef last = lastCameraBuffer_;
    handle(last, true);
    return;
  }
  if (inStallHold_) {
    log_.info("camera silent for {}ms; releasing stall hold", elapsed / 1'000'000);
    inStallHold_ = false;
  }
}

void FramePump::setPreviewShown(bool shown) {
  if (previewShown_.exchange(shown, std::memory_order_acq_rel) == shown || !shown) {
    return;
  }
  // What changed while nobody looked is drawn at the next tick.
  post([](FramePump& pump) { pump.previewDirty_ = true; });
}

void FramePump::previewTick() {
  // A minimised or covered window shows nothing: every preview composite
  // (and the camera's half made for it) would be work for no one.
  if (!compositor_ || !lastCameraBuffer_ || !isPreviewShown()) {
    return;
  }
  // While the camera runs, the preview is drawn with each camera frame and
  // for each change the presenter makes, nothing more: an animation step
  // (the pane moving, the swap's veil, the pinch marker) drawn between two
  // camera frames cost a whole preview composite, twice per camera frame at
  // this tick's rate, for a picture that moves at the camera's rate on the
  // virtual camera anyway. Without a running camera (stalled, silent) every
  // tick still draws what changed, so animations stay smooth.
  if (!previewDirty_ && lastCameraAt_ && now() - *lastCameraAt_ < previewFollowsCameraWithinNanos) {
    return;
  }
  OverlaySnapshot snapshot = appearanceDriver_->snapshot();
  compositor_->setTransform(snapshot.transform);
  compositor_->setAppearance(snapshot.appearance);
  if (!pinchController_->isSessionActive() && currentWindowLayer_.placement.position) {
    zeph::Position p = snapshot.transform.zephPosition();
    currentWindowLayer_.placement.position->x = p.x;
    currentWindowLayer_.placement.position->y = p.y;
    currentWindowLayer_.placement.position->z = p.z;
  }
  SwapFrameState swap = swapTransitionState(now());
  const bool mirrored = mirrorPreview();
  // The preview is redrawn only when something it shows changed since the
  // last one: a camera frame, the pane, the swap veil, the mirror, or an
  // input of the compositor. The veil is compared with the last preview's
  // rather than asked whether a swap runs: a frame without a camera picture
  // may end the swap between two previews, and the last one must not keep
  // its veil. The compositor's inputs are compared by revision: the layer
  // renderer hands it the slide and the ink on its own time, after the
  // request that marked the preview dirty may already have been drawn.
  if (!previewDirty_ && snapshot == lastPreviewSnapshot_ && swap == lastPreviewSwap_ &&
      mirrored == lastPreviewMirror_ && compositor_->inputs().revision() == lastPreviewRevision_) {
    return;
  }
  platform::PixelBufferRef preview = compositePreviewFrame(swap);
  if (!preview) {
    return;
  }
  lastPreviewSnapshot_ = snapshot;
  previewDirty_ = false;
  publishPreview(std::move(preview));
  previewSeeded_ = true;
}

platform::PixelBufferRef FramePump::compositePreviewFrame(const SwapFrameState& swap) {
  const platform::PixelBuffer& camera = *lastCameraBuffer_;
  const bool mirrored = mirrorPreview();
  lastPreviewMirror_ = mirrored;
  lastPreviewSwap_ = swap;
  lastPreviewRevision_ = compositor_->inputs().revision();
  if (!previewCompositor_) {
    noteShownInk(compositor_->inkPlacement(mirrored, compositionMode(swap)));
    return compositor_->composite(camera, mirrored, compositionMode(swap), swap.darken);
  }
  CompositorInputs::Slide slide = compositor_->inputs().slide();
  previewCompositor_->setSlideTexture(previewSlide(slide.texture), slide.originTopLeft);
  copyInputs(compositor_->inputs(), *previewCompositor_,
             static_cast<float>(previewCompositor_->width()) / static_cast<float>(compositor_->width()));
  const CompositorInputs::Annotation caption = compositor_->inputs().annotation();
  previewCompositor_->setAnnotationTexture(previewCaption(caption.texture), caption.originTopLeft);
  noteShownInk(previewCompositor_->inkPlacement(mirrored, compositionMode(swap)));
  previewCompositor_->setSpatialTexture(previewModel(compositor_->inputs().spatial().texture));
  // The camera goes to the preview at the preview's size: a quarter of the
  // pixels to upload and to draw, for a picture shown at that size anyway.
  const platform::PixelBuffer* source = &camera;
  platform::PixelBufferRef scaled;
  const int w = previewCompositor_->width();
  const int h = previewCompositor_->height();
  if (cameraHalf_ && cameraHalfSequence_ == lastCameraSequence_) {
    // Halved by the output's composite as it copied this very frame.
    source = cameraHalf_.get();
  } else if (camera.width() != w || camera.height() != h) {
    ++previewCameraScalings_;
    scaled = previewCameraPool().acquire();
    // The usual camera is exactly twice the preview: a 2x2 mean, made in
    // one pass at memory speed. Other sizes are filtered by libyuv.
    if (scaled && (halveBgra(camera, *scaled) ||
                   libyuv::ARGBScale(camera.data(), static_cast<int>(camera.stride()), camera.width(),
                                     camera.height(), scaled->data(), static_cast<int>(scaled->stride()), w,
                                     h, libyuv::kFilterBilinear) == 0)) {
      source = scaled.get();
    }
  }
  return previewCompositor_->composite(*source, mirrored, compositionMode(swap), swap.darken);
}

void FramePump::noteShownInk(const CompositeGeometry::InkPlacement& placement) {
  // Noted as the preview is made: it reaches the screen a moment later, and
  // a pointer over it then is over this picture.
  std::lock_guard hold(shownInkLock_);
  shownInk_ = placement;
}

void FramePump::setLastCameraBuffer(platform::PixelBufferRef frame) {
  lastCameraBuffer_ = std::move(frame);
  ++lastCameraSequence_;
  // Of the frame before, which no preview shows again; let go first, so the
  // next frame's half can take its buffer.
  cameraHalf_.reset();
}

platform::PixelBufferRef FramePump::lendCameraHalf(const platform::PixelBuffer& camera, bool trackingWaits,
                                                   bool& skipped) {
  // Hand tracking takes the half too while it runs; without it and without
  // a preview on screen nobody would read it.
  const bool shown = isPreviewShown();
  const bool wanted = shown || gesturesEnabled() || fingerpaintPoseDemand_;
  if (!wanted || !previewCompositor_ || camera.width() != 2 * previewCompositor_->width() ||
      camera.height() != 2 * previewCompositor_->height()) {
    return nullptr;
  }
  // Tracking alone takes only the frames it analyses (with no hand in view,
  // one in several): a half made for any other frame is never read.
  if (!shown && !trackingWaits) {
    skipped = true;
    return nullptr;
  }
  return previewCameraPool().acquire();
}

platform::PixelBufferPool& FramePump::previewCameraPool() {
  if (!previewCameraPool_) {
    previewCameraPool_ =
        std::make_unique<platform::PixelBufferPool>(previewCompositor_->width(), previewCompositor_->height(), 2);
  }
  return *previewCameraPool_;
}

platform::ImageRef FramePump::previewSlide(const platform::ImageRef& slide) {
  // Scaled once per slide image, not once per preview.
  if (slide != previewSlideSource_) {
    previewSlideSource_ = slide;
    previewSlide_ = previewSlideCovering(slide, previewCompositor_->width(), previewCompositor_->height());
  }
  return previewSlide_;
}

platform::ImageRef FramePump::previewCaption(const platform::ImageRef& caption) {
  // Scaled once per caption image (a keystroke's), not once per preview:
  // at half size the box filter gives the four texels' mean that GL's
  // filtered draw of the whole caption gave.
  if (caption != previewCaptionSource_) {
    previewCaptionSource_ = caption;
    previewCaption_ = nullptr;
    previewCaption_ = previewModelAt(caption, previewCompositor_->width(), previewCompositor_->height());
  }
  return previewCaption_;
}

platform::ImageRef FramePump::previewModel(const platform::ImageRef& model) {
  // Scaled once per render, not once per preview.
  const std::pair<uint64_t, uint64_t> key = model ? std::pair(model->identity, model->generation) : std::pair(uint64_t{0}, uint64_t{0});
  if (!previewModel_ || previewModelKey_ != key) {
    previewModelKey_ = key;
    previewModel_ = nullptr; // its image may be made again
    previewModel_ = previewModelCopies_.at(model, previewCompositor_->width(), previewCompositor_->height());
  }
  return previewModel_;
}

void FramePump::publishPreview(platform::PixelBufferRef buffer) {
  compositePreview_->publish(std::move(buffer));
  std::lock_guard hold(statisticsLock_);
  ++statistics_.previewsPublished;
}

} // namespace lanternfly
