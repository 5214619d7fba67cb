#include "shared/Compositor/CompositorInputs.h"

namespace lanternfly {

float CompositorInputs::clamp(float value, float hi) {
  float capped = value < hi ? value : hi; // NaN fails the test and stores hi
  return capped >= 0 ? capped : 0;
}

float CompositorInputs::clampBelow(float value) { return value >= 0 ? value : 0; }

void CompositorInputs::setSlideTexture(platform::ImageRef texture, bool originTopLeft) {
  Slide next{std::move(texture), originTopLeft};
  // The old image is released after the lock, by `next` going out of scope.
  slide_.update([&](Slide& v) { std::swap(v, next); });
}

void CompositorInputs::setAppearance(const OverlayAppearance& appearance) {
  appearance_.update([&](OverlayAppearance& v) { v = appearance; });
}

void CompositorInputs::setTransform(const OverlayTransform& transform) {
  transform_.update([&](OverlayTransform& v) { v = transform; });
}

void CompositorInputs::setTuning(const VisionOSTuning& tuning) {
  tuning_.update([&](VisionOSTuning& v) { v = tuning; });
}

void CompositorInputs::setPinchIndicator(const PinchIndicatorState& state) {
  pinchIndicator_.update([&](PinchIndicatorState& v) { v = state; });
}

void CompositorInputs::setTwoHandDiscoverability(const TwoHandDiscoverabilityState& state) {
  twoHand_.update([&](TwoHandDiscoverabilityState& v) { v = state; });
}

void CompositorInputs::setStrokeBatches(std::vector<StrokeBatch> batches) {
  StrokeBatches next = std::make_shared<const std::vector<StrokeBatch>>(std::move(batches));
  strokeBatches_.update([&](StrokeBatches& v) { std::swap(v, next); });
}

void CompositorInputs::setDrawingOpacity(float opacity) {
  drawingOpacity_.update([&](float& v) { v = clamp(opacity, 1); });
}

void CompositorInputs::setDrawingWidthScale(float scale) {
  drawingWidthScale_.update([&](float& v) { v = clamp(scale, 4); });
}

void CompositorInputs::setAnnotationTexture(platform::ImageRef texture, bool originTopLeft) {
  annotation_.update([&](Annotation& v) {
    std::swap(v.texture, texture);
    v.originTopLeft = originTopLeft;
  });
}

void CompositorInputs::setAnnotationOpacity(float opacity) {
  annotation_.update([&](Annotation& v) { v.opacity = clamp(opacity, 1); });
}

void CompositorInputs::setSpatialTexture(platform::ImageRef texture) {
  spatial_.update([&](Spatial& v) { std::swap(v.texture, texture); });
}

void CompositorInputs::setSpatialOpacity(float opacity) {
  spatial_.update([&](Spatial& v) { v.opacity = clamp(opacity, 1); });
}

void CompositorInputs::setSpatialBackgroundBlurSigma(float sigma) {
  spatial_.update([&](Spatial& v) { v.backgroundBlurSigma = clampBelow(sigma); });
}

void CompositorInputs::setSpatialLevelMatch(float blackFloor, float whiteCeiling, float strength) {
  LevelMatch next{clamp(blackFloor, 1), clamp(whiteCeiling, 1), clamp(strength, 1)};
  spatial_.update([&](Spatial& v) { v.levelMatch = next; });
}

void CompositorInputs::setSpatialLightWrap(float width, float strength) {
  LightWrap next{clamp(width, 0.1f), clamp(strength, 1)};
  spatial_.update([&](Spatial& v) { v.lightWrap = next; });
}

void CompositorInputs::setSpatialUnderlayBlurSigma(float sigma) {
  spatial_.update([&](Spatial& v) { v.underlayBlurSigma = clamp(sigma, 80); });
}

void CompositorInputs::setSpatialEdgeSoftness(float amount) {
  spatial_.update([&](Spatial& v) { v.edgeSoftnessAmount = clamp(amount, 1); });
}

CompositorInputs::Slide CompositorInputs::slide() const { return slide_.get(); }
OverlayAppearance CompositorInputs::appearance() const { return appearance_.get(); }
OverlayTransform CompositorInputs::transform() const { return transform_.get(); }
VisionOSTuning CompositorInputs::tuning() const { return tuning_.get(); }
PinchIndicatorState CompositorInputs::pinchIndicator() const { return pinchIndicator_.get(); }
TwoHandDiscoverabilityState CompositorInputs::twoHandDiscoverability() const { return twoHand_.get(); }
CompositorInputs::StrokeBatches CompositorInputs::strokeBatches() const { return strokeBatches_.get(); }
float CompositorInputs::drawingOpacity() const { return drawingOpacity_.get(); }
float CompositorInputs::drawingWidthScale() const { return drawingWidthScale_.get(); }
CompositorInputs::Annotation CompositorInputs::annotation() const { return annotation_.get(); }
CompositorInputs::Spatial CompositorInputs::spatial() const { return spatial_.get(); }

float CompositorInputs::spatialBackgroundBlurSigma() const {
  std::lock_guard hold(spatial_.lock);
  return spatial_.value.backgroundBlurSigma;
}

} // namespace lanternfly
