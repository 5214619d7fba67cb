#include "Lanternfly/FramePump/FramePump.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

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
    // A model's first image after none: the compositors free their 3D work
    // spaces when the layer goes, and making them anew for this image would
    // map several MB in page by page on the pump, holding frames back. They
    // are made here instead, on the caller's thread (the renderer's or the
    // model's tick, never the pump's), and go to the pump with the image.
    // Meanwhile images from the other caller wait in the slot: reaching the
    // pump first, they would have it make the work spaces itself.
    bool make = false;
    {
      std::lock_guard hold(texture_->lock);
      if (!texture) {
        texture_->roomWanted = true;
      } else if (texture->drawnArea && texture_->roomWanted && !texture_->makingRoom) {
        texture_->roomWanted = false;
        texture_->makingRoom = make = true;
      }
      if (!make && texture_->makingRoom) {
        texture_->image = std::move(texture); // posted when the room is made
        texture_->newerImage = true;
        return;
      }
    }
    std::optional<Workspaces> room;
    if (make) {
      room = readyWorkspaces(*texture);
    }
    // Only the newest render is worth sending: while the pump is busy, later
    // renders replace the one waiting instead of queueing behind it (each
    // held image is one the renderer cannot draw into again).
    bool post = false;
    {
      std::lock_guard hold(texture_->lock);
      post = !texture_->waiting;
      texture_->waiting = true;
      if (make) {
        texture_->makingRoom = false;
        texture_->room = std::move(room);
        if (!std::exchange(texture_->newerImage, false)) {
          texture_->image = std::move(texture);
        }
      } else {
        texture_->image = std::move(texture);
      }
    }
    if (!post) {
      return;
    }
    auto take = [slot = texture_] {
      std::lock_guard hold(slot->lock);
      slot->waiting = false;
      return std::pair(std::move(slot->image), std::exchange(slot->room, std::nullopt));
    };
    auto pump = pump_.lock();
    if (!pump) {
      take();
      return;
    }
    pump->post([take](FramePump& p) {
      auto [image, room] = take();
      if (p.compositor_) {
        if (room) {
          p.compositor_->adoptSpatialWorkspace(std::move(room->output));
          if (p.previewCompositor_ && p.isPreviewShown()) {
            p.previewCompositor_->adoptSpatialWorkspace(std::move(room->preview));
          }
        }
        const platform::ImageRef& shown = p.compositor_->inputs().spatial().texture;
        if (image && (!shown || shown->identity != image->identity || shown->generation != image->generation)) {
          p.spatialBurst_.note(p.now());
        }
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
    lightWrapWidth_.store(width, std::memory_order_relaxed);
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

  // The work spaces of the output's and the preview's finishing for a
  // model drawn within `model`'s drawn area, mapped in on this thread.
  struct Workspaces {
    SpatialFinishing::Workspace output, preview;
  };
  Workspaces readyWorkspaces(const platform::Image& model) const {
    Workspaces room;
    auto pump = pump_.lock();
    if (!pump) {
      return room;
    }
    CompositorInputs::Spatial spatial;
    spatial.lightWrap.width = lightWrapWidth_.load(std::memory_order_relaxed);
    const platform::PixelRect drawn = *model.drawnArea;
    room.output = SpatialFinishing::readyWorkspace(drawn, spatial, model.width, model.height,
                                                   pump->virtualCameraMirrored());
    // A hidden window's preview is not made: its room would only be held.
    if (!pump->isPreviewShown()) {
      return room;
    }
    room.preview = SpatialFinishing::readyWorkspace(
        previewDrawnArea(drawn, model.width, model.height, previewWidth, previewHeight), spatial,
        previewWidth, previewHeight, pump->mirrorPreview());
    return room;
  }

  std::weak_ptr<FramePump> pump_;
  // The light wrap's width last set: the finishing's reach depends on it.
  std::atomic<float> lightWrapWidth_{CompositorInputs::Spatial{}.lightWrap.width};
  // The texture on its way to the pump queue, and the work spaces made for
  // it when it is a model's first. All under `lock`.
  struct TextureSlot {
    std::mutex lock;
    bool waiting = false; // a post is on the pump queue to take image
    platform::ImageRef image;
    std::optional<Workspaces> room;
    // Whether the next image is a model's first since the layer was last
    // cleared; whether a caller is making the work spaces for it (outside
    // the lock), and another caller's image came in the meantime.
    bool roomWanted = true;
    bool makingRoom = false;
    bool newerImage = false;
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
