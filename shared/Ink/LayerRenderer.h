#pragma once
// Turns the current ZEPH layers into compositor inputs: the slide image bound
// to the first window layer, and the ink of the visible drawing layers as
// depth-ordered stroke batches. It does no GPU work: after every change of
// the layers or of a binding it recomputes both inputs and stores them in the
// compositor.
//
// Thread-safe: any thread may call any member; each change applies on its
// caller's thread. Applies run one at a time and each starts from the state
// at that moment, so the last one to finish stored the latest state. The
// compositor must outlive the renderer.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document-format/Layer.h"
#include "shared/Compositor/FrameCompositor.h"
#include "shared/Ink/InkLayers.h"
#include "shared/Ink/LayerRendering.h"
#include "shared/Ink/StrokeBatchCache.h"

namespace lanternfly {

class LayerRenderer final {
public:
  explicit LayerRenderer(FrameCompositor& compositor) : compositor_(compositor) {}
  LayerRenderer(const LayerRenderer&) = delete;
  LayerRenderer& operator=(const LayerRenderer&) = delete;

  FrameCompositor& compositor() const { return compositor_; }

  // Stores the layers (in the caller's order) and the output frame's aspect
  // (recorded only), then applies.
  void setLayers(std::vector<zeph::Layer> layers, float canvasAspect);
  // The same with the strokes shared: nothing of them is copied.
  void setLayers(InkLayers layers, float canvasAspect);
  // Binds an image to a layer id (replacing an earlier one), or removes the
  // id's binding when `binding` has no texture; then applies.
  void setTexture(LayerTextureBinding binding, const std::string& layerID);

  // Passed straight to the compositor.
  void setAppearance(const OverlayAppearance& appearance) { compositor_.setAppearance(appearance); }
  void setPinchIndicator(const PinchIndicatorState& state) { compositor_.setPinchIndicator(state); }
  void setTuning(const VisionOSTuning& tuning) { compositor_.setTuning(tuning); }

  float canvasAspect() const;

private:
  void apply();

  FrameCompositor& compositor_;

  mutable std::mutex stateMutex_; // guards the three fields below, held for a copy
  // Shared, never changed once stored: an apply copies the pointer, not the strokes.
  std::shared_ptr<const InkLayers> layers_ = std::make_shared<const InkLayers>();
  float canvasAspect_ = 16.0f / 9.0f;
  LayerRendering::Bindings textureBindings_;

  std::mutex applyMutex_; // one apply at a time; guards cache_
  StrokeBatchCache cache_;
};

} // namespace lanternfly
