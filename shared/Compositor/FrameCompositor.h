#pragma once
// The GPU compositor that turns every camera frame into the published output
// frame (1920x1080 BGRA in this system): the camera, the slide as a glass
// pane with its frosted backdrop, the 3D layer, the caption, the ink, the
// gesture indicators and the swap veil.
//
// Thread contract: created, composited with and destroyed on the thread that
// owns its GpuContext (the frame pump's queue); it holds GL objects of that
// context. The input setters may be called from any thread at any time, also
// while a composite runs (see CompositorInputs).

#include <memory>
#include <optional>

#include "platform/PixelBufferPool.h"
#include "platform/gl/BgraTexture.h"
#include "platform/gl/GpuContext.h"
#include "platform/gl/ImageTextureCache.h"
#include "platform/gl/RenderTarget.h"
#include "shared/Compositor/CompositionMode.h"
#include "shared/Compositor/CompositorInputs.h"
#include "shared/Compositor/BilinearScaler.h"
#include "shared/Compositor/BlurStage.h"
#include "shared/Compositor/CameraBlur.h"
#include "shared/Compositor/CameraBlurAround.h"
#include "shared/Compositor/InkLayer.h"
#include "shared/Compositor/CompositorPipelines.h"
#include "shared/Compositor/LayerPainter.h"
#include "shared/Compositor/MovingPane.h"
#include "shared/Compositor/ShaderLibrary.h"
#include "shared/Compositor/SpatialFinishing.h"
#include "shared/Compositor/StrokeBatch.h"
#include "shared/Compositor/UnderlayBlur.h"

namespace lanternfly::platform {
class Logger;
}

namespace lanternfly {

class FrameCompositor final {
public:
  using StrokeBatch = lanternfly::StrokeBatch;
  using SwapFillMode = lanternfly::SwapFillMode;
  using CompositionMode = lanternfly::CompositionMode;

  // Output frames that may be out with callers at once (the sink's slots, the
  // preview, the frame held for a stall); one more is a dropped frame.
  static constexpr size_t outputPoolCapacity = 6;

  // Builds every pipeline from `library` and warms it with one tiny draw.
  // Returns nullptr when the context cannot be made current, a shader does
  // not compile or link (logged "shader compile/link failed: ..."), a
  // required function is missing, or the output target cannot be made; all
  // that was made is released.
  static std::unique_ptr<FrameCompositor> create(std::shared_ptr<platform::GpuContext> device, int width,
                                                 int height, const ShaderLibrary& library = ShaderLibrary::builtin());
  // The same, drawing with `pipelines` (another compositor's pipelines(),
  // built on this same `device`) instead of building its own: compositors
  // of one context share their programs, which the driver would otherwise
  // compile and keep once each. Every draw sets all the uniforms it reads,
  // so compositors of different sizes can take turns with one set. Returns
  // nullptr when `pipelines` is null or as above.
  static std::unique_ptr<FrameCompositor> create(std::shared_ptr<platform::GpuContext> device, int width,
                                                 int height, std::shared_ptr<CompositorPipelines> pipelines);
  ~FrameCompositor();
  FrameCompositor(const FrameCompositor&) = delete;
  FrameCompositor& operator=(const FrameCompositor&) = delete;

  platform::GpuContext& device() const { return *device_; }
  int width() const { return width_; }
  int height() const { return height_; }

  bool isDrawingEnabled() const { return inputs_.isDrawingEnabled(); }
  void setDrawingEnabled(bool enabled) { inputs_.setDrawingEnabled(enabled); }

  // Input setters: any thread, any time (see CompositorInputs for the ranges).
  void setSlideTexture(platform::ImageRef texture, bool originTopLeft) {
    inputs_.setSlideTexture(std::move(texture), originTopLeft);
  }
  void setAppearance(const OverlayAppearance& appearance) { inputs_.setAppearance(appearance); }
  void setTransform(const OverlayTransform& transform) { inputs_.setTransform(transform); }
  void setTuning(const VisionOSTuning& tuning) { inputs_.setTuning(tuning); }
  void setPinchIndicator(const PinchIndicatorState& state) { inputs_.setPinchIndicator(state); }
  void setTwoHandDiscoverability(const TwoHandDiscoverabilityState& state) {
    inputs_.setTwoHandDiscoverability(state);
  }
  void setStrokeBatches(std::vector<StrokeBatch> batches) { inputs_.setStrokeBatches(std::move(batches)); }
  void setStrokeBatches(CompositorInputs::StrokeBatches batches) { inputs_.setStrokeBatches(std::move(batches)); }
  void setDrawingOpacity(float opacity) { inputs_.setDrawingOpacity(opacity); }
  void setDrawingWidthScale(float scale) { inputs_.setDrawingWidthScale(scale); }
  void setAnnotationTexture(platform::ImageRef texture, bool originTopLeft) {
    inputs_.setAnnotationTexture(std::move(texture), originTopLeft);
  }
  void setAnnotationOpacity(float opacity) { inputs_.setAnnotationOpacity(opacity); }
  void setSpatialTexture(platform::ImageRef texture) { inputs_.setSpatialTexture(std::move(texture)); }
  void setSpatialOpacity(float opacity) { inputs_.setSpatialOpacity(opacity); }
  void setSpatialBackgroundBlurSigma(float sigma) { inputs_.setSpatialBackgroundBlurSigma(sigma); }
  void setSpatialLevelMatch(float blackFloor, float whiteCeiling, float strength) {
    inputs_.setSpatialLevelMatch(blackFloor, whiteCeiling, strength);
  }
  void setSpatialLightWrap(float width, float strength) { inputs_.setSpatialLightWrap(width, strength); }
  void setSpatialUnderlayBlurSigma(float sigma) { inputs_.setSpatialUnderlayBlurSigma(sigma); }
  void setSpatialEdgeSoftness(float amount) { inputs_.setSpatialEdgeSoftness(amount); }

  // A buffer a caller lends one composite for the camera at half its size
  // in each direction (halveBgra's bytes): a frame that copies the camera
  // into the output as it is (of the output's size, not mirrored, blurred
  // or swapped, made on the CPU) halves each pair of rows as it copies them,
  // so the camera is read once for both. `made` says whether this frame did;
  // `pixels` is left alone otherwise, and when it is not exactly half the
  // camera's size.
  struct CameraHalf {
    platform::PixelBuffer* pixels = nullptr;
    bool made = false;
  };

  // Renders one frame: the camera (in the swap layout the slide content),
  // the slide as a glass pane over its frosted backdrop (the camera as the
  // pane in the swap layout), the 3D layer, the caption, the ink, the pinch
  // bar, the two-hand dots (mirrored frames only) and the darkening veil,
  // into a buffer from the output pool. Blocks until the frame is complete.
  // Returns nullptr when the camera buffer cannot be uploaded, the pool is
  // exhausted or GL reports an error (each logged); nothing is left to clean
  // up then. Never concurrently with itself; on the context's thread.
  // `cameraHalf`, when given, may also be made (see CameraHalf).
  platform::PixelBufferRef composite(const platform::PixelBuffer& cameraBuffer, bool mirror, CompositionMode mode,
                                     float swapDarken, CameraHalf* cameraHalf = nullptr);
  // How a composite made now with `mirror` and `mode` would lay ink (where
  // the slide stands, when it shows), whether or not any ink lies on the
  // slide: what a pointer over that composite's picture is over. Any thread
  // (it reads the inputs alone).
  CompositeGeometry::InkPlacement inkPlacement(bool mirror, CompositionMode mode) const;
  // The same frame made into `out` (of the compositor's size, rows of whole
  // pixels), memory the caller lends for the call: the virtual camera's own
  // frame slot, so that the frame needs no copy on its way out. False when
  // the frame could not be made (logged as composite() does); `out` may then
  // hold part of a frame.
  bool compositeInto(const platform::PixelBuffer& cameraBuffer, bool mirror, CompositionMode mode, float swapDarken,
                     platform::PixelBuffer& out, CameraHalf* cameraHalf = nullptr);
  // Frees the output pool's buffers that are not out (8 MB each at 1080p),
  // for a caller that now composites into memory of its own; composite()
  // makes them again when it needs them. Any thread.
  void releaseIdleOutputs() { outputPool_->releaseIdle(); }

  // What the setters stored (any thread).
  const CompositorInputs& inputs() const { return inputs_; }

  // Images uploaded to the GPU so far (for tests). On the context's thread.
  uint64_t textureUploads() const { return textureCache_.uploadCount(); }

  // The bytes kept for finishing the 3D layer on the CPU; none once a frame
  // was made without the layer. On the context's thread.
  size_t spatialWorkBytes() const { return spatialFinishing_.heldBytes(); }

  // Gives the 3D layer's finishing work spaces made ready on another thread
  // (SpatialFinishing::readyWorkspace), for the model's image that comes
  // with them; freed with the rest when the layer is gone. On the context's
  // thread.
  void adoptSpatialWorkspace(SpatialFinishing::Workspace&& workspace) {
    spatialFinishing_.adopt(std::move(workspace));
  }
  // After a burst of 3D renders: the 3D layer's work spaces cut to the
  // layer shown (SpatialFinishing::fitWorkspace).
  void fitSpatialWorkspace() { spatialFinishing_.fitWorkspace(); }

  // The bytes the ink layer holds; none once no stroke is left. On the
  // context's thread.
  size_t inkLayerBytes() const { return ink_->heldBytes(); }

  // Draws every frame whole on the GPU (upload, every layer drawn, one
  // readback) instead of making it on the CPU with GL drawing only the boxes
  // of the layers it must: the reference the faster way is checked against,
  // far dearer on a software renderer. Off unless set. On the context's thread.
  void setDrawsWholeFrames(bool whole) { drawsWholeFrames_ = whole; }

  // Whether the optional passes exist (their functions were in the library).
  bool hasSpatialPipeline() const { return static_cast<bool>(pipelines_->spatial); }
  bool hasTwoHandDotsPipeline() const { return static_cast<bool>(pipelines_->twoHandDots); }
  // The pipelines it draws with, to share with another compositor on the
  // same context (the last compositor holding them releases them, on the
  // context's thread).
  const std::shared_ptr<CompositorPipelines>& pipelines() const { return pipelines_; }

private:
  struct Frame;
  FrameCompositor(std::shared_ptr<platform::GpuContext> device, int width, int height);
  // Makes the targets and buffers of create() once the pipelines are set.
  bool makeResources();

  // Steps of composite(); each returns false when the frame must be given up.
  bool uploadCamera(Frame& frame, const platform::PixelBuffer& camera);
  // The camera as the output shows it (blurred, mirrored, cropped to fill,
  // scaled), made on the CPU into `staged` (of the output's size).
  bool stageCamera(const Frame& frame, const platform::PixelBuffer& camera, platform::PixelBuffer& staged);
  // The camera as stageCamera() makes it, under the resting pane about to
  // be laid over it: a blurred camera only where the pane leaves it to show.
  bool stageCameraUnderCachedPane(const Frame& frame, const platform::PixelBuffer& camera,
                                  platform::PixelBuffer& out);
  // The resting pane laid over the frame: blended, its opaque area copied.
  void layCachedPane(platform::PixelBuffer& out);
  // The part of the frame the resting pane covers outright (worked out
  // when first asked for, once per resting pane).
  const platform::PixelRect& paneCacheOpaqueArea();
  // How the slide's pane reaches the frame (full layout): not at all, drawn
  // with its glass shading, or laid over from the cache (drawn into it
  // first when it has just come to rest).
  enum class PaneSource { none, drawn, cache };
  PaneSource preparePane(const Frame& frame, LayerPainter& painter, bool onCpu);
  // A frame is made on the CPU into the output buffer: the camera (in the
  // swap layout the slide's background) copied, scaled or blurred there; a
  // still pane, kept ink and a full-frame caption laid over as pictures;
  // the veil a blend of its own; every other layer (a moving pane, the
  // backdrop, the 3D layer, a stroke being drawn, the pinch bar, the dots)
  // drawn by GL over its own box alone (see drawInPlace). No whole-frame
  // upload, draw or readback, unless drawsWholeFrames_ asks for them.
  bool composesOnCpu(const Frame& frame, const platform::PixelBuffer& camera);
  bool composeOnCpu(Frame& frame, const platform::PixelBuffer& camera, PaneSource paneSource, LayerPainter& painter,
                    platform::PixelBuffer& out);
  // The camera of the output's size as it is into `out`, `layer` laid over
  // at `area` when given (copyWithLayerOver), and halved into the frame's
  // CameraHalf on the way when it has one that fits. False when the copy
  // could not be made.
  bool copyCamera(const Frame& frame, const platform::PixelBuffer& camera, const platform::PixelBuffer* layer,
                  const platform::PixelRect& area, platform::PixelBuffer& out);
  // The frosted backdrop under the pane, drawn over the pane's box of `out`.
  bool drawBackdropInPlace(Frame& frame, const platform::PixelBuffer& camera, LayerPainter& painter,
                           platform::PixelBuffer& out);
  // The layers over the camera and the pane, in the order drawCommonLayers()
  // draws them, onto a frame made on the CPU.
  bool composeOverLayers(Frame& frame, LayerPainter& painter, platform::PixelBuffer& out);
  // The veil over `out`: the same bytes as its draw on the GPU.
  void veilOnCpu(float darken, platform::PixelBuffer& out);
  // The swap layout's frame under the camera's pane (black, and the slide
  // fitted or filled), kept while the slide and the fill hold; made once,
  // on the CPU where copySwapSlide can, else drawn and read back. False
  // when it cannot be read back.
  bool prepareSwapBackground(const Frame& frame, LayerPainter& painter);
  // That background made on the CPU from an opaque slide held in memory;
  // false for another slide, or one placed where it cannot be (then GL
  // draws it over whatever was written).
  bool copySwapSlide(const Frame& frame, platform::PixelBuffer& background);
  // The pane drawn by `draw` over the pixels of `out` in `area` alone: they
  // go up into the output target, the pane is drawn over them, and they come
  // back. The same pixels as the pane drawn into a whole uploaded frame, for
  // the upload and readback of its box.
  template <class Draw> bool drawPaneInPlace(const platform::PixelRect& area, platform::PixelBuffer& out, Draw&& draw);
  // The slide's moving pane over `out` in `area`: shaded whole on the CPU
  // where MovingPane keeps the look, drawn in place by GL otherwise.
  bool drawMovingPane(const Frame& frame, LayerPainter& painter, const platform::PixelRect& area,
                      platform::PixelBuffer& out);
  // The same for any layer: `draw` may change the pixels of `area` alone and
  // read the frame (as the 3D layer's finishing does) within `readArea`,
  // which holds `area`.
  template <class Draw>
  bool drawInPlace(const platform::PixelRect& area, const platform::PixelRect& readArea, platform::PixelBuffer& out,
                   Draw&& draw);
  // Brings the ink layer up to date when ink shows (before the frame picks
  // its path: a stroke being drawn is drawn live, on the GPU).
  void prepareInk(Frame& frame, LayerPainter& painter);
  // How this frame lays ink (see CompositeGeometry::InkPlacement).
  CompositeGeometry::InkPlacement inkPlacement(const Frame& frame) const;
  InkLayer::Style inkStyle(const Frame& frame) const;
  // Whether the 3D layer is drawn with its finishing pass (which reads the
  // frame under it) rather than laid over as it is.
  bool spatialFinishing(const Frame& frame) const;
  // Whether the caption can be blended on the CPU as it is (premultiplied,
  // of the output's size, top row first, fully opaque layer).
  bool captionBlendsOnCpu(const Frame& frame);
  void runBlurs(Frame& frame);
  void drawFull(Frame& frame, LayerPainter& painter, PaneSource paneSource);
  void drawSwap(Frame& frame, LayerPainter& painter);
  void drawSlidePane(const Frame& frame, LayerPainter& painter);
  // The cached pane over the bound output, for a frame drawn on the GPU.
  void drawCachedPane();
  void drawCommonLayers(Frame& frame, LayerPainter& painter);
  void drawSpatial(Frame& frame, LayerPainter& painter);
  // The finished 3D layer over a frame made on the CPU, worked out on the
  // CPU with no GL call (see SpatialFinishing, UnderlayBlur). Nothing when
  // its image is not of the output's size: then GL draws it. Otherwise whether it was laid over. Only for a layer drawn
  // with its finishing (spatialFinishing()).
  std::optional<bool> finishSpatialOnCpu(const CompositorInputs::Spatial& spatial, bool mirror,
                                         platform::PixelBuffer& out);
  LayerTexture layerTexture(const platform::ImageRef& image);
  // The slide's size, premultiplication and opacity, uploading nothing.
  LayerTexture slideMetrics(const platform::ImageRef& image);
  // The slide's texture for a GL draw, uploaded when it is not yet (see
  // Frame::slideTexture); name 0 when it could not be.
  LayerTexture slideForGl(const Frame& frame);

  const std::shared_ptr<platform::GpuContext> device_;
  const int width_;
  const int height_;
  const platform::Logger& log_;
  CompositorInputs inputs_;

  // Resources, fixed once create() succeeds.
  std::shared_ptr<CompositorPipelines> pipelines_;
  platform::ImageTextureCache textureCache_;
  std::unique_ptr<platform::PixelBufferPool> outputPool_;
  platform::RenderTarget output_;
  platform::BgraTexture swapBlackTexture_;

  // State kept between frames by composite() alone: the camera's texture (at
  // the camera's size), the three blurs, the capture of the frame under the
  // 3D layer.
  platform::BgraTexture cameraTexture_;
  std::unique_ptr<platform::PixelBuffer> cameraStaging_; // the camera made output-ready for upload, reused
  std::unique_ptr<platform::PixelBuffer> mirroredCrop_;  // a mirrored camera's crop before scaling, reused
  BilinearScaler slideScaler_;                          // enlarges a smaller slide behind the swap
  BilinearScaler cameraScaler_;                         // enlarges a smaller camera
  CameraBlur cameraCpuBlur_;                            // the blurred camera, made on the CPU
  CameraBlurAround cameraBlurAround_;                   // the same around a pane that fills the frame
  BlurStage cameraBlur_{"lanternfly.camera.blurred"};
  BlurStage backdropBlur_{"lanternfly.camera.backdrop.blurred"};
  BlurStage underlayBlur_{"lanternfly.spatial.underlay.blurred"};
  platform::RenderTarget underlayCapture_;
  // The 3D layer finished on the CPU: its prepared model, where its image
  // shows (kept per generation), and the blurred underlay.
  SpatialFinishing spatialFinishing_;
  std::optional<std::pair<uint64_t, uint64_t>> spatialCoverageKey_;
  platform::PixelRect spatialVisible_;
  UnderlayBlur underlayCpuBlur_;
  std::unique_ptr<InkLayer> ink_; // the strokes as one layer while they hold still
  MovingPane movingPane_;         // the slide's pane while it moves
  // Everything the slide's pane looks like; two panes whose keys are close
  // (see FrameCompositor.cpp) draw the same pixels.
  struct PaneKey {
    uint64_t identity = 0;
    uint64_t generation = 0;
    bool premultiplied = false;
    bool originTopLeft = false;
    bool mirror = false;
    CompositeGeometry::PanePlacement placement;
    VisionOSTuning tuning;
    float opacity = 0;
  };
  static bool samePane(const PaneKey& a, const PaneKey& b);
  // The pane as drawn over a clear frame, kept while it holds still: a pane
  // seen in two frames running is shaded once over clear pixels (on the CPU
  // as a moving pane is, or by GL over a clear patch of the output target
  // and its area read back where that shading does not hold); from then on
  // it is laid over each frame as a plain premultiplied picture, which
  // costs a fraction of the glass shading on a software renderer. A moving
  // pane is shaded straight over the frame's pixels under it (see
  // drawMovingPane).
  std::optional<PaneKey> lastPane_;
  bool paneCached_ = false;
  bool paneCacheOnCpu_ = false; // made for frames made on the CPU
  platform::PixelRect paneCacheArea_;                    // where the pane may change the frame
  // That area of the pane alone, premultiplied, rows packed at the start of
  // layoutScratch_ (borrowed from it, so it lives no longer than that).
  std::shared_ptr<platform::PixelBuffer> paneCachePixels_;
  // The same pixels as a texture, for frames drawn on the GPU (made when
  // such a frame first needs them).
  platform::BgraTexture paneCacheTexture_;
  bool paneCacheUploaded_ = false;
  std::optional<platform::PixelRect> paneCacheOpaque_; // in frame pixels
  // The swap layout's background (see prepareSwapBackground), kept in
  // layoutScratch_ while that layout shows.
  struct SwapBackgroundKey {
    uint64_t identity = 0;
    uint64_t generation = 0;
    bool originTopLeft = false;
    SwapFillMode fill = SwapFillMode::fit;
    bool operator==(const SwapBackgroundKey&) const = default;
  };
  std::optional<SwapBackgroundKey> swapBackgroundKey_;
  // One frame-sized buffer, made once and kept, that holds either the
  // resting pane (full layout) or the swap background (swap layout): the
  // two never serve the same frame. Freeing and making them anew on every
  // swap and every rest held both at once after a swap (up to two frames)
  // and cost their pages' first writes again each time; now a swap or a
  // rest only redraws into pages already there. Taking it for one marks
  // the other as gone.
  std::unique_ptr<platform::PixelBuffer> layoutScratch_;
  platform::PixelBuffer& layoutScratch();
  bool drawsWholeFrames_ = false;
  std::vector<uint8_t> veilRow_; // one row of the veil's premultiplied black, for veilOnCpu
  // The last image that could not be uploaded, logged once (identity, generation).
  std::pair<uint64_t, uint64_t> lastUploadFailure_{0, 0};
};

} // namespace lanternfly
