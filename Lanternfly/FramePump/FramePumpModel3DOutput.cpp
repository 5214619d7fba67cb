#include "Lanternfly/FramePump/FramePump.h"

#include <mutex>

namespace lanternfly {

// The 3D layer's setters reach the compositor on the pump queue, where it
// lives; from there they are also kept for a compositor made later only
// through the helper's own teardown and ticks (it sends them every tick).
class FramePump::Model3DOutput final : public Model3DLayerOutput {
public:
  explicit Model3DOutput(std::weak_ptr<FramePump> pump) : pump_(std::move(pump)) {}

  bool hasCompositor() const override {
    auto pump = pump_.lock();
    return pump && pump->isRunning();
  }
  void setSpatialTexture(platform::ImageRef texture) override {
    // Only the newest render is worth sending: while the pump is busy, later
    // renders replace the one waiting instead of queueing behind it (each
    // held image is one the renderer cannot draw into again).
    bool post = false;
    {
      std::lock_guard hold(texture_->lock);
      post = !texture_->waiting;
      texture_->waiting = true;
      texture_->image = std::move(texture);
    }
    if (!post) {
      return;
    }
    auto take = [slot = texture_] {
      std::lock_guard hold(slot->lock);
      slot->waiting = false;
      return std::move(slot->image);
    };
    auto pump = pump_.lock();
    if (!pump) {
      take();
      return;
    }
    pump->post([take](FramePump& p) {
      platform::ImageRef image = take();
      if (p.compositor_) {
        p.compositor_->setSpatialTexture(std::move(image));
        p.previewDirty_ = true;
      }
    });
  }
  void setSpatialOpacity(float v) override {
    forward([v](FrameCompositor& c) { c.setSpatialOpacity(v); });
  }
  void setSpatialBackgroundBlurSigma(float v) override {
    forward([v](FrameCompositor& c) { c.setSpatialBackgroundBlurSigma(v); });
  }
  void setSpatialLevelMatch(float black, float white, float strength) override {
    forward([=](FrameCompositor& c) { c.setSpatialLevelMatch(black, white, strength); });
  }
  void setSpatialLightWrap(float width, float strength) override {
    forward([=](FrameCompositor& c) { c.setSpatialLightWrap(width, strength); });
  }
  void setSpatialUnderlayBlurSigma(float v) override {
    forward([v](FrameCompositor& c) { c.setSpatialUnderlayBlurSigma(v); });
  }
  void setSpatialEdgeSoftness(float v) override {
    forward([v](FrameCompositor& c) { c.setSpatialEdgeSoftness(v); });
  }

private:
  void forward(std::function<void(FrameCompositor&)> set) {
    if (auto pump = pump_.lock()) {
      pump->post([set = std::move(set)](FramePump& p) {
        if (p.compositor_) {
          set(*p.compositor_);
          p.previewDirty_ = true;
        }
      });
    }
  }

  std::weak_ptr<FramePump> pump_;
  // The texture on its way to the pump queue.
  struct TextureSlot {
    std::mutex lock;
    bool waiting = false;
    platform::ImageRef image;
  };
  const std::shared_ptr<TextureSlot> texture_ = std::make_shared<TextureSlot>();
};

FramePumpModel3D& FramePump::model3D() {
  if (!model3D_) {
    std::weak_ptr<FramePump> weak = weak_from_this();
    FramePumpModel3D::Dependencies deps;
    deps.main = &main_;
    deps.clock = &clock_;
    deps.output = std::make_shared<Model3DOutput>(weak);
    deps.pumpQueue = queue_;
    deps.lastCameraBuffer = [weak]() -> platform::PixelBufferRef {
      auto pump = weak.lock();
      return pump ? pump->lastCameraBuffer_ : nullptr;
    };
    deps.pinchControllerLocked = [weak] {
      auto pump = weak.lock();
      return pump && pump->pinchController_->isLocked();
    };
    // The recogniser runs on the tracking feed's queue; it is reset there.
    deps.resetTwoHandRecognizer = [weak] {
      if (auto pump = weak.lock()) {
        pump->handPoseFeed_->onStateQueue([twoHand = pump->twoHandPinchRecognizer_] { twoHand->reset(); });
      }
    };
    deps.lightingConfig = model3DLightingConfigAtStart_;
    deps.spatialConfig = spatialCompositingConfigAtStart_;
    model3D_ = FramePumpModel3D::create(std::move(deps));
    setGestureModel(gestureTargetFor(model3D_));
  }
  return *model3D_;
}

void FramePump::installModel3D(std::shared_ptr<Model3DSource> source) {
  model3D().installModel3D(std::move(source));
  std::lock_guard hold(sharedContentLock_);
  hasModel3DBound_ = model3D_->hasModel3DBound();
}

void FramePump::removeModel3D() {
  model3D().removeModel3D();
  std::lock_guard hold(sharedContentLock_);
  hasModel3DBound_ = false;
}

} // namespace lanternfly
