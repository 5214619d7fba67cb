/*
 * Keeps the latest layers and texture bindings, and recomputes the compositor's inputs from a
 * snapshot of them after a change. The setters release stateMutex_ before they call apply, which
 * takes applyMutex_ first and stateMutex_ second. Calling apply with stateMutex_ held would lock
 * that non-recursive mutex twice on one thread.
 */
#include "shared/Ink/LayerRenderer.h"

namespace lanternfly {

void LayerRenderer::setLayers(std::vector<zeph::Layer> layers, float canvasAspect) {
  setLayers(InkLayers::of(layers), canvasAspect);
}

void LayerRenderer::setLayers(InkLayers layers, float canvasAspect) {
  auto shared = std::make_shared<const InkLayers>(std::move(layers));
  {
    std::lock_guard lock(stateMutex_);
    layers_ = std::move(shared);
    canvasAspect_ = canvasAspect;
  }
  apply();
}

void LayerRenderer::setTexture(LayerTextureBinding binding, const std::string& layerID) {
  {
    std::lock_guard lock(stateMutex_);
    if (binding.texture) {
      textureBindings_[layerID] = std::move(binding);
    } else {
      textureBindings_.erase(layerID);
    }
  }
  apply();
}

float LayerRenderer::canvasAspect() const {
  std::lock_guard lock(stateMutex_);
  return canvasAspect_;
}

void LayerRenderer::apply() {
  // Serialised so that an apply that copied older state can never store its
  // result after one that copied newer state.
  std::lock_guard applying(applyMutex_);
  std::shared_ptr<const InkLayers> layers;
  LayerRendering::Bindings bindings;
  {
    std::lock_guard lock(stateMutex_);
    layers = layers_;
    bindings = textureBindings_;
  }
  LayerTextureBinding slide = LayerRendering::slideBinding(*layers, bindings);
  // The flag depends on slide.texture, so it is worked out before the next line moves the texture
  // away.
  const bool originTopLeft = slide.texture && slide.originTopLeft;
  compositor_.setSlideTexture(std::move(slide.texture), originTopLeft);
  compositor_.setStrokeBatches(LayerRendering::strokeBatches(*layers, cache_));
}

} // namespace lanternfly
