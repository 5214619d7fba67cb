// The live document (the window, on-deck and drawing layers) and the
// compositor inputs that reach the compositor through the pump.

#include <algorithm>
#include <chrono>

#include "Lanternfly/FramePump/FramePump.h"
#include "Lanternfly/FramePump/WindowPlacement.h"
#include "platform/process/AllocatorTuning.h"
#include "shared/Documents/LanternflyLayers.h"
#include "shared/Ink/DrawController.h"

namespace lanternfly {

namespace {

bool hasStrokes(const InkLayers& ink) {
  return std::any_of(ink.layers.begin(), ink.layers.end(),
                     [](const InkLayers::Layer& layer) { return layer.strokeCount() > 0; });
}

// Long enough for the frames that drop the ink to have been made.
constexpr std::chrono::milliseconds inkReleaseDelay{500};

constexpr const char* creatorID = "lanternfly.local";

// The window content of a layer, made one (with `source`) when it is another kind.
zeph::WindowContent& windowContent(zeph::Layer& layer, zeph::WindowSource fallbackSource) {
  if (!std::holds_alternative<zeph::WindowContent>(layer.content)) {
    layer.content = zeph::Content(zeph::WindowContent{fallbackSource});
  }
  return std::get<zeph::WindowContent>(layer.content);
}

zeph::WindowSource sourceFor(bool liveCapture) {
  return liveCapture ? zeph::WindowSource::liveCapture : zeph::WindowSource::pdf;
}

} // namespace

void FramePump::setSlideTexture(platform::ImageRef texture, bool originTopLeft) {
  {
    std::lock_guard hold(sharedContentLock_);
    hasSlideTexture_ = static_cast<bool>(texture);
  }
  post([texture = std::move(texture), originTopLeft](FramePump& pump) {
    windowContent(pump.currentWindowLayer_, sourceFor(originTopLeft)).source = sourceFor(originTopLeft);
    // Our images are always upright; the flag names the kind of source only.
    pump.inputs_.slide = LayerTextureBinding{texture, true};
    if (pump.layerRenderer_) {
      pump.layerRenderer_->setTexture(pump.inputs_.slide, std::string(zeph::lanternflyLiveLayerName));
      pump.sendLayers();
    } else if (pump.compositor_) {
      pump.compositor_->setSlideTexture(texture, true);
    }
    pump.previewDirty_ = true;
  });
}

void FramePump::setOnDeckTexture(platform::ImageRef texture, bool originTopLeft) {
  post([texture = std::move(texture), originTopLeft](FramePump& pump) {
    if (pump.currentOnDeckLayer_ && std::holds_alternative<zeph::WindowContent>(pump.currentOnDeckLayer_->content)) {
      std::get<zeph::WindowContent>(pump.currentOnDeckLayer_->content).source = sourceFor(originTopLeft);
    }
    pump.inputs_.onDeck = LayerTextureBinding{texture, true};
    if (pump.layerRenderer_) {
      pump.layerRenderer_->setTexture(pump.inputs_.onDeck, std::string(zeph::lanternflyOnDeckLayerName));
    }
  });
}

void FramePump::setWindowLayerHidden(bool hidden) {
  OverlayTransform target = appearanceDriver_->currentTarget();
  target.visibility = hidden ? 0.0f : 1.0f;
  appearanceDriver_->setTransformTarget(target);
  windowLayerHidden_.store(hidden, std::memory_order_release);
  post([hidden](FramePump& pump) {
    pump.currentWindowLayer_.hidden = hidden;
    pump.scheduleSessionSave();
  });
}

void FramePump::setWindowHiddenFlag(bool hidden) {
  currentWindowLayer_.hidden = hidden;
  windowLayerHidden_.store(hidden, std::memory_order_release);
}

void FramePump::setWindowPage(int64_t page, int64_t pageCount) {
  post([page, pageCount](FramePump& pump) {
    zeph::WindowContent& content = windowContent(pump.currentWindowLayer_, zeph::WindowSource::pdf);
    content.currentPage = page;
    content.pageCount = pageCount;
    pump.scheduleSessionSave();
  });
}

void FramePump::setOnDeck(std::optional<std::string> identity, zeph::WindowSource source) {
  post([identity = std::move(identity), source](FramePump& pump) {
    pump.onDeckIdentity_ = identity;
    pump.currentOnDeckLayer_ = zeph::lanternflyOnDeck(source, creatorID);
    pump.scheduleSessionSave();
  });
}

void FramePump::clearOnDeck() {
  post([](FramePump& pump) {
    pump.currentOnDeckLayer_.reset();
    pump.onDeckIdentity_.reset();
    pump.inputs_.onDeck = LayerTextureBinding{};
    if (pump.layerRenderer_) {
      pump.layerRenderer_->setTexture(LayerTextureBinding{}, std::string(zeph::lanternflyOnDeckLayerName));
    }
    pump.scheduleSessionSave();
  });
}

void FramePump::setDrawingLayers(InkLayers layers) {
  // Every pointer event sends the whole ink. With thousands of strokes the
  // pump takes longer over one set than the events take to come, and each
  // queued set held every stroke and ran ahead of the camera's frames: the
  // queue grew by gigabytes and the camera waited for seconds. Only the
  // newest set matters.
  {
    std::lock_guard hold(pendingDrawingLayersLock_);
    const bool waiting = pendingDrawingLayers_.has_value();
    pendingDrawingLayers_ = std::move(layers);
    if (waiting) {
      return;
    }
  }
  post([](FramePump& pump) {
    const bool hadStrokes = hasStrokes(pump.currentDrawingLayers_);
    {
      std::lock_guard hold(pump.pendingDrawingLayersLock_);
      pump.currentDrawingLayers_ = std::move(*pump.pendingDrawingLayers_);
      pump.pendingDrawingLayers_.reset();
    }
    if (hadStrokes && !hasStrokes(pump.currentDrawingLayers_)) {
      // The strokes, their meshes and the ink layers go within the next
      // frames, freed in thousands of small blocks that would stay resident
      // until the next periodic release: hand them back once they are gone,
      // on the main thread rather than between two of the pump's frames.
      pump.main_.postAfter(inkReleaseDelay, [] { platform::releaseFreeMemory(); });
    }
    bool locked = false;
    for (const InkLayers::Layer& layer : pump.currentDrawingLayers_.layers) {
      locked = locked || layer.header.id.find(DrawController::cameraLockedLayerIDSuffix) != std::string::npos;
    }
    pump.setHasCameraLockedInk(locked);
    if (pump.layerRenderer_) {
      pump.sendLayers();
    }
    pump.previewDirty_ = true;
    pump.scheduleWireEmit();
  });
}

void FramePump::updateWindowLayerPlacement(Float2 position, float scale) {
  currentWindowLayer_.placement = WindowPlacement::placement(OverlayTransform{position, scale, 1.0f});
}

void FramePump::sendLayers() {
  InkLayers layers;
  layers.layers.reserve(1 + currentDrawingLayers_.layers.size());
  layers.layers.push_back({currentWindowLayer_});
  layers.layers.insert(layers.layers.end(), currentDrawingLayers_.layers.begin(), currentDrawingLayers_.layers.end());
  layerRenderer_->setLayers(std::move(layers), canvasAspect);
}

void FramePump::setTuning(const VisionOSTuning& tuning) {
  post([tuning](FramePump& pump) {
    pump.inputs_.tuning = tuning;
    if (pump.compositor_) {
      pump.compositor_->setTuning(tuning);
    }
    pump.previewDirty_ = true;
  });
}

void FramePump::setAnnotationTexture(platform::ImageRef texture, bool originTopLeft) {
  post([texture = std::move(texture), originTopLeft](FramePump& pump) {
    pump.inputs_.annotation = LayerTextureBinding{texture, originTopLeft};
    if (pump.compositor_) {
      pump.compositor_->setAnnotationTexture(texture, originTopLeft);
    }
    pump.previewDirty_ = true;
  });
}

void FramePump::setAnnotationOpacity(float opacity) {
  forwardCompositorFloat(&ForwardedInputs::annotationOpacity, opacity, &FrameCompositor::setAnnotationOpacity);
}

// The ink's opacity and width are the steps of a clear's fade, sent at the
// main thread's animation pace: each redraws every stroke, so they reach the
// preview as any animation does (with the next camera frame, or on the
// preview's tick by the compositor's revision when the camera is silent)
// rather than each marking a preview of its own between two camera frames.
void FramePump::setDrawingOpacity(float opacity) {
  forwardCompositorFloat(&ForwardedInputs::drawingOpacity, opacity, &FrameCompositor::setDrawingOpacity, false);
}

void FramePump::setDrawingWidthScale(float scale) {
  forwardCompositorFloat(&ForwardedInputs::drawingWidthScale, scale, &FrameCompositor::setDrawingWidthScale, false);
}

void FramePump::forwardCompositorFloat(std::optional<float> ForwardedInputs::*field, float value,
                                       void (FrameCompositor::*setter)(float), bool marksPreview) {
  post([field, value, setter, marksPreview](FramePump& pump) {
    pump.inputs_.*field = value;
    if (pump.compositor_) {
      (pump.compositor_.get()->*setter)(value);
    }
    if (marksPreview) {
      pump.previewDirty_ = true;
    }
  });
}

void FramePump::applyForwardedInputs() {
  // Whatever was handed over before the compositor existed reaches it now.
  FrameCompositor& c = *compositor_;
  if (inputs_.tuning) {
    c.setTuning(*inputs_.tuning);
  }
  if (inputs_.annotation.texture) {
    c.setAnnotationTexture(inputs_.annotation.texture, inputs_.annotation.originTopLeft);
  }
  if (inputs_.annotationOpacity) {
    c.setAnnotationOpacity(*inputs_.annotationOpacity);
  }
  if (inputs_.drawingOpacity) {
    c.setDrawingOpacity(*inputs_.drawingOpacity);
  }
  if (inputs_.drawingWidthScale) {
    c.setDrawingWidthScale(*inputs_.drawingWidthScale);
  }
  if (inputs_.slide.texture) {
    layerRenderer_->setTexture(inputs_.slide, std::string(zeph::lanternflyLiveLayerName));
  }
  if (inputs_.onDeck.texture) {
    layerRenderer_->setTexture(inputs_.onDeck, std::string(zeph::lanternflyOnDeckLayerName));
  }
}

} // namespace lanternfly
