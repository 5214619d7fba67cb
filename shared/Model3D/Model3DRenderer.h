#pragma once
// Renders a loaded 3D model into premultiplied BGRA images on a queue and a
// GL context of its own (surfaceless EGL, never the compositor's): metallic-
// roughness shading of the model's UsdPreviewSurface materials under
// directional lights and a prefiltered image-based light, with 4x MSAA when
// asked, cleared transparent. No shadows.
//
// Every finished render is published as a fresh generation of one ImageRef
// identity. A published image is never written again: renders go into a back
// image that nobody else holds, so the compositor can sample the previous
// frame while the next one is drawn.
//
// Thread contract: created, used and destroyed on any one thread (the main
// thread); all GL work runs on the renderer's own queue, which also calls
// the image handler. Requests are coalesced: a render requested while one
// is queued replaces it.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/ImageRef.h"
#include "platform/SerialQueue.h"
#include "platform/gl/EglDriver.h"
#include "shared/Model3D/Model3DFrameState.h"
#include "shared/Model3D/Model3DModel.h"
#include "shared/Model3D/RenderBurst.h"

namespace lanternfly {

class Model3DRenderer final {
public:
  // The rig's light intensities (the lighting configuration's units) are
  // turned into linear radiance by this one factor: the default key light
  // (20000) gives 2.5, a mid-grey surface facing it about 0.4 in sRGB.
  static constexpr float radiancePerIntensity = 1.0f / 8000.0f;

  struct Options {
    // Multisampling; 0 or 1 for none. automaticSamples: 4 on a GPU, none on a
    // software rasteriser, where 4x costs two to four times the frame and
    // misses the frame budget.
    static constexpr int automaticSamples = -1;
    int samples = automaticSamples;
    std::shared_ptr<platform::EglDriver> driver = nullptr; // the system's EGL when null
    // Whether the opaque surfaces' depth is drawn before they are shaded:
    // Measured chooses the faster way per model (Model3DPrepassChoice);
    // tests fix it to compare the two.
    enum class DepthPrepass { Measured, Always, Never };
    DepthPrepass depthPrepass = DepthPrepass::Measured;
    // Whether an environment that is grey and changes only with height is
    // read as its rows' values (cheaper on a software rasteriser) rather
    // than from its maps; tests turn it off to compare the two.
    bool environmentAsRows = true;
    // After a burst of renders (RenderBurst: a model turning or moved frame
    // after frame), this long after its last render, the back images it
    // kept in rotation go and what it and the frames made from it freed is
    // handed back with releaseFreeMemory, rather than at the next periodic
    // release.
    std::chrono::nanoseconds burstSettle{RenderBurst::settleNs};
    std::function<void()> releaseFreeMemory = nullptr; // platform::releaseFreeMemory when null
  };

  // How far the render queue's thread (and the rasteriser's threads it
  // starts) stands behind the frame pump, in nice steps.
  static constexpr int renderPriorityDrop = 5;

  // Starts the queue and creates the context on it. Throws
  // platform::GpuContextError when no context can be had.
  static std::unique_ptr<Model3DRenderer> create(Options options);
  static std::unique_ptr<Model3DRenderer> create() { return create(Options{}); }
  ~Model3DRenderer();
  Model3DRenderer(const Model3DRenderer&) = delete;
  Model3DRenderer& operator=(const Model3DRenderer&) = delete;

  // Uploads the model's meshes and textures on the render queue, replacing
  // any earlier model, then calls `done` there (false when GL refused).
  void upload(std::shared_ptr<const Model3DModel> model, std::function<void(bool)> done);
  // Drops the model and every image; later renders draw nothing.
  void clear();

  // Draws `state` on the render queue unless it equals the last state drawn
  // (then the last image stays). Failures are counted and logged.
  void render(const Model3DFrameState& state);

  // Called on the render queue with each published image.
  void setImageHandler(std::function<void(platform::ImageRef)> handler);

  // The newest published image, or null before the first.
  platform::ImageRef latestImage() const;
  uint64_t failedRenderCount() const { return failedRenders_.load(); }
  uint64_t renderCount() const { return renders_.load(); }

  // Waits until everything requested so far has run (tests, teardown).
  void flush();

private:
  struct Gl;
  Model3DRenderer(Options options);
  void drawPending();
  // After each published render: puts what follows a burst off while it
  // lasts.
  void noteBurst();

  const Options options_;
  platform::SerialQueue queue_;
  std::unique_ptr<Gl> gl_; // touched on queue_ only

  mutable std::mutex mutex_; // guards the members below, held for copies only
  std::optional<Model3DFrameState> pending_;
  platform::ImageRef latest_;
  std::function<void(platform::ImageRef)> handler_;

  // Touched on queue_ only: the renders' pace, and what runs after a burst.
  RenderBurst burst_;
  platform::CancelToken afterBurst_;

  std::atomic<uint64_t> failedRenders_{0};
  std::atomic<uint64_t> renders_{0};
};

} // namespace lanternfly
