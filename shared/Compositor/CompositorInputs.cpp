/*
 * Takes in new input values and hands back copies of them. Each setter passes a small change to
 * update, which applies it under that group's lock, compares the group with its earlier value and
 * moves revision_ on if they differ. The caption and 3D layer setters each change some fields of
 * one group and leave the others as they were. Ranges are enforced on the way in, so the getters
 * return stored values without checking them again.
 */
#include "shared/Compositor/CompositorInputs.h"

namespace lanternfly {

// With hi = 1, 1.7 gives 1, -0.5 passes the first line and then gives 0, and 0.3 comes back
// unchanged.
float CompositorInputs::clamp(float value, float hi) {
  float capped = value < hi ? value : hi; // NaN fails the test and stores hi
  return capped >= 0 ? capped : 0;
}

// The test is written so that NaN fails it and gives 0, whereas clamp turns NaN into its top
// value. Positive infinity passes unchanged.
float CompositorInputs::clampBelow(float value) { return value >= 0 ? value : 0; }

void CompositorInputs::setSlideTexture(platform::ImageRef texture, bool originTopLeft) {
  Slide next{std::move(texture), originTopLeft};
  // The old image is released after the lock, by `next` going out of scope.
  update(slide_, [&](Slide& v) { std::swap(v, next); });
}

void CompositorInputs::setAppearance(const OverlayAppearance& appearance) {
  update(appearance_, [&](OverlayAppearance& v) { v = appearance; });
}

void CompositorInputs::setTransform(const OverlayTransform& transform) {
  update(transform_, [&](OverlayTransform& v) { v = transform; });
}

void CompositorInputs::setTuning(const VisionOSTuning& tuning) {
  update(tuning_, [&](VisionOSTuning& v) { v = tuning; });
}

void CompositorInputs::setPinchIndicator(const PinchIndicatorState& state) {
  update(pinchIndicator_, [&](PinchIndicatorState& v) { v = state; });
}

void CompositorInputs::setTwoHandDiscoverability(const TwoHandDiscoverabilityState& state) {
  update(twoHand_, [&](TwoHandDiscoverabilityState& v) { v = state; });
}

void CompositorInputs::setStrokeBatches(std::vector<StrokeBatch> batches) {
  // The cast to a shared pointer selects the other overload, which does the storing. The new
  // allocation has its own address, so the revision moves on even when the strokes equal the old
  // ones.
  setStrokeBatches(std::make_shared<const std::vector<StrokeBatch>>(std::move(batches)));
}

// Groups are compared by pointer here, not by contents: handing over the very list already stored
// leaves the revision alone.
void CompositorInputs::setStrokeBatches(StrokeBatches batches) {
  // Null becomes an empty list, which lets readers of strokeBatches() dereference the result
  // without a check.
  if (!batches) {
    batches = std::make_shared<const std::vector<StrokeBatch>>();
  }
  // The old list is released after the lock, by `batches` going out of scope.
  update(strokeBatches_, [&](StrokeBatches& v) { std::swap(v, batches); });
}

void CompositorInputs::setDrawingOpacity(float opacity) {
  update(drawingOpacity_, [&](float& v) { v = clamp(opacity, 1); });
}

void CompositorInputs::setDrawingWidthScale(float scale) {
  update(drawingWidthScale_, [&](float& v) { v = clamp(scale, 4); });
}

void CompositorInputs::setAnnotationTexture(platform::ImageRef texture, bool originTopLeft) {
  update(annotation_, [&](Annotation& v) {
    // The swap leaves the old image in the parameter, which outlives the lock. The opacity in the
    // same group is kept.
    std::swap(v.texture, texture);
    v.originTopLeft = originTopLeft;
  });
}

void CompositorInputs::setAnnotationOpacity(float opacity) {
  update(annotation_, [&](Annotation& v) { v.opacity = clamp(opacity, 1); });
}

void CompositorInputs::setSpatialTexture(platform::ImageRef texture) {
  update(spatial_, [&](Spatial& v) { std::swap(v.texture, texture); });
}

void CompositorInputs::setSpatialOpacity(float opacity) {
  update(spatial_, [&](Spatial& v) { v.opacity = clamp(opacity, 1); });
}

void CompositorInputs::setSpatialBackgroundBlurSigma(float sigma) {
  update(spatial_, [&](Spatial& v) { v.backgroundBlurSigma = clampBelow(sigma); });
}

void CompositorInputs::setSpatialLevelMatch(float blackFloor, float whiteCeiling, float strength) {
  // Clamped before the lock is taken and then stored as one struct, so a reader cannot see a new
  // floor beside an old ceiling.
  LevelMatch next{clamp(blackFloor, 1), clamp(whiteCeiling, 1), clamp(strength, 1)};
  update(spatial_, [&](Spatial& v) { v.levelMatch = next; });
}

void CompositorInputs::setSpatialLightWrap(float width, float strength) {
  // The width has a much lower top than the strength: a width of 0.25 is stored as 0.1.
  LightWrap next{clamp(width, 0.1f), clamp(strength, 1)};
  update(spatial_, [&](Spatial& v) { v.lightWrap = next; });
}

void CompositorInputs::setSpatialUnderlayBlurSigma(float sigma) {
  update(spatial_, [&](Spatial& v) { v.underlayBlurSigma = clamp(sigma, 80); });
}

void CompositorInputs::setSpatialEdgeSoftness(float amount) {
  update(spatial_, [&](Spatial& v) { v.edgeSoftnessAmount = clamp(amount, 1); });
}

CompositorInputs::Slide CompositorInputs::slide() const { return slide_.get(); }
OverlayAppearance CompositorInputs::appearance() const { return appearance_.get(); }
OverlayTransform CompositorInputs::transform() const { return transform_.get(); }
VisionOSTuning CompositorInputs::tuning() const { return tuning_.get(); }
PinchIndicatorState CompositorInputs::pinchIndicator() const { return pinchIndicator_.get(); }
TwoHandDiscoverabilityState CompositorInputs::twoHandDiscoverability() const { return twoHand_.get(); }
// Copies only the pointer. The caller's list stays alive and unchanged after a setter replaces it.
CompositorInputs::StrokeBatches CompositorInputs::strokeBatches() const { return strokeBatches_.get(); }
float CompositorInputs::drawingOpacity() const { return drawingOpacity_.get(); }
float CompositorInputs::drawingWidthScale() const { return drawingWidthScale_.get(); }
CompositorInputs::Annotation CompositorInputs::annotation() const { return annotation_.get(); }
CompositorInputs::Spatial CompositorInputs::spatial() const { return spatial_.get(); }

float CompositorInputs::spatialBackgroundBlurSigma() const {
  // Locks the group directly to read one float, which spares copying the whole group with its
  // texture reference.
  std::lock_guard hold(spatial_.lock);
  return spatial_.value.backgroundBlurSigma;
}

} // namespace lanternfly
