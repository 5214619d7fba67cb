#include "shared/Compositor/FrameCompositor.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include "platform/Log.h"
#include "shared/Compositor/OpaqueArea.h"
#include "shared/Compositor/PremultipliedBlend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "shared/Perf/PerfSignposts.h"

namespace lanternfly {

FrameCompositor::FrameCompositor(std::shared_ptr<platform::GpuContext> device, int width, int height)
    : device_(std::move(device)), width_(width), height_(height),
      log_(platform::Log::get("studio.quillmere.Lanternfly", "FrameCompositor")) {}

FrameCompositor::~FrameCompositor() {
  // GL objects die with their members; they must go while the context is current.
  device_->makeCurrent();
}

std::unique_ptr<FrameCompositor> FrameCompositor::create(std::shared_ptr<platform::GpuContext> device, int width,
                                                         int height, const ShaderLibrary& library) {
  if (!device || width <= 0 || height <= 0 || !device->makeCurrent()) {
    return nullptr;
  }
  std::unique_ptr<FrameCompositor> made(new FrameCompositor(std::move(device), width, height));
  made->pipelines_ = CompositorPipelines::build(library, made->log_);
  if (!made->pipelines_ || !made->makeResources()) {
    return nullptr;
  }
  made->pipelines_->warmUp(made->swapBlackTexture_.name());
  return made;
}

std::unique_ptr<FrameCompositor> FrameCompositor::create(std::shared_ptr<platform::GpuContext> device, int width,
                                                         int height, std::shared_ptr<CompositorPipelines> pipelines) {
  if (!device || !pipelines || width <= 0 || height <= 0 || !device->makeCurrent()) {
    return nullptr;
  }
  std::unique_ptr<FrameCompositor> made(new FrameCompositor(std::move(device), width, height));
  // Already warmed by the compositor that built them.
  made->pipelines_ = std::move(pipelines);
  if (!made->makeResources()) {
    return nullptr;
  }
  return made;
}

bool FrameCompositor::makeResources() {
  outputPool_ = std::make_unique<platform::PixelBufferPool>(width_, height_, outputPoolCapacity);
  output_ = platform::RenderTarget::create(width_, height_);
  if (!output_) {
    return false;
  }
  const uint8_t opaqueBlack[4] = {0x00, 0x00, 0x00, 0xFF}; // B, G, R, A
  ink_ = std::make_unique<InkLayer>(width_, height_);
  swapBlackTexture_ = platform::BgraTexture::create(1, 1, opaqueBlack, 4);
  if (!swapBlackTexture_) {
    return false;
  }
  glObjectLabel(GL_TEXTURE, swapBlackTexture_.name(), -1, "lanternfly.compositor.swap-black");
  return true;
}


// Everything one composite() works with, read once at its start (each input
// group under its own lock, one after another) or made during it.
struct FrameCompositor::Frame {
  bool mirror = false;
  CompositionMode mode = CompositionMode::full();
  float darken = 0;
  int cameraWidth = 0;
  int cameraHeight = 0;
  CameraHalf* cameraHalf = nullptr; // the caller's, if any

  CompositorInputs::Slide slide;
  // The slide's size and coverage, without a texture (name 0): a frame
  // made on the CPU shades the slide from its pixels, and only a GL draw
  // uploads it (slideForGl). Width 0 when there is no slide.
  LayerTexture slideTexture;
  OverlayAppearance appearance;
  CompositeGeometry::PanePlacement pane;
  VisionOSTuning tuning;
  PinchIndicatorState pinch;

  LayerTexture camera;           // the sharp camera
  LayerTexture cameraSource;     // what the camera layer draws: the camera, or its blur
  LayerTexture backdrop;         // name 0 when the backdrop is not drawn
  bool cameraAlreadyInOutput = false;
  float cameraSigma = 0; // the camera layer's blur (full layout with a slide)

  // The layers over the camera and the pane, read once.
  CompositorInputs::Spatial spatial;
  TwoHandDiscoverabilityState dots;
  CompositorInputs::Annotation caption;
  CompositorInputs::StrokeBatches batches;
  float drawingOpacity = 0;
  float drawingWidthScale = 1;
  bool drawingEnabled = false;
  bool inkLayered = false;                // the ink layer holds every stroke but `liveInk`
  std::span<const StrokeBatch> liveInk;    // drawn over the layer this frame

  bool inkShows() const { return drawingEnabled && !batches->empty() && drawingOpacity > 0; }
  bool hasSlide() const { return slideTexture.width > 0; }
  bool paneShows() const { return appearance.opacity > 0.001f && pane.scale > 0.001f; }
};

namespace {

// A blur under about a pixel is invisible at 1080p; running one costs as
// much as any other, so it is not run.
constexpr float minimumBlurSigma = CameraBlur::minimumSigma;

const char* glErrorName(GLenum error) {
  switch (error) {
  case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
  case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
  case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
  case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
  case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
  default: return "unknown GL error";
  }
}

// The veil's strength: 1 or more gives 1, below 0 (or NaN) gives 0.
float clampDarken(float value) { return value >= 1 ? 1.0f : (value > 0 ? value : 0.0f); }

LayerTexture wrap(const platform::BgraTexture& texture) {
  return {texture.name(), texture.width(), texture.height(), false, {0, 0, texture.width(), texture.height()}};
}

} // namespace

LayerTexture FrameCompositor::layerTexture(const platform::ImageRef& image) {
  if (!image) {
    return {};
  }
  const platform::BgraTexture* texture = textureCache_.textureFor(image);
  if (!texture) {
    std::pair<uint64_t, uint64_t> key{image->identity, image->generation};
    if (key != lastUploadFailure_) {
      lastUploadFailure_ = key;
      log_.error("image {}x{} could not be uploaded; its layer is not drawn", image->width, image->height);
    }
    return {};
  }
  return {texture->name(), texture->width(), texture->height(), image->premultiplied, {},
          textureCache_.coverageFor(image).opaque};
}

LayerTexture FrameCompositor::slideMetrics(const platform::ImageRef& image) {
  if (!image || !platform::isUploadable(*image)) {
    return {};
  }
  return {0, image->width, image->height, image->premultiplied, {}, textureCache_.coverageFor(image).opaque};
}

LayerTexture FrameCompositor::slideForGl(const Frame& frame) {
  // A page turned to costs its upload (and the GL driver's fresh memory)
  // only in a frame that draws it with GL: tens of milliseconds of the
  // pump's thread at 1080p, which a frame made on the CPU never spends.
  return frame.hasSlide() ? layerTexture(frame.slide.texture) : LayerTexture{};
}

platform::PixelBufferRef FrameCompositor::composite(const platform::PixelBuffer& cameraBuffer, bool mirror,
                                                    CompositionMode mode, float swapDarken,
                                                    CameraHalf* cameraHalf) {
  if (cameraHalf) {
    cameraHalf->made = false;
  }
  platform::PixelBufferRef out = outputPool_->acquire();
  if (!out) {
    log_.error("output pool exhausted: {}", static_cast<int32_t>(outputPool_->buffersOut()));
    return nullptr;
  }
  return compositeInto(cameraBuffer, mirror, mode, swapDarken, *out, cameraHalf) ? out : nullptr;
}

bool FrameCompositor::compositeInto(const platform::PixelBuffer& cameraBuffer, bool mirror, CompositionMode mode,
                                    float swapDarken, platform::PixelBuffer& out, CameraHalf* cameraHalf) {
  if (cameraHalf) {
    cameraHalf->made = false;
  }
  return PerfSignposts::interval(PerfSignposts::Category::compositorComposite, "composite", [&]() -> bool {
    Frame frame;
    frame.cameraHalf = cameraHalf;
    frame.mirror = mirror;
    frame.mode = mode;
    frame.darken = clampDarken(swapDarken);
    frame.cameraWidth = cameraBuffer.width();
    frame.cameraHeight = cameraBuffer.height();
    if (!device_->makeCurrent()) {
      log_.error("composite command buffer failed: {}", platform::Log::pub("the GL context cannot be made current"));
      return false;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    if (out.width() != width_ || out.height() != height_ || out.stride() % 4 != 0) {
      log_.error("failed to wrap output buffer as GL texture");
      return false;
    }

    frame.slide = inputs_.slide();
    frame.appearance = inputs_.appearance();
    const OverlayTransform transform = inputs_.transform();
    frame.tuning = inputs_.tuning();
    frame.pinch = inputs_.pinchIndicator();
    frame.pane = {transform.position.x, transform.position.y, transform.scale, frame.appearance.tiltX,
                  frame.appearance.tiltY};
    frame.slideTexture = slideMetrics(frame.slide.texture);
    frame.spatial = inputs_.spatial();
    frame.dots = inputs_.twoHandDiscoverability();
    frame.caption = inputs_.annotation();
    frame.batches = inputs_.strokeBatches();
    frame.drawingOpacity = inputs_.drawingOpacity();
    frame.drawingWidthScale = inputs_.drawingWidthScale();
    frame.drawingEnabled = inputs_.isDrawingEnabled();
    if (!mode.isSwap()) {
      const float b = frame.hasSlide() ? frame.appearance.blur : 0.0f;
      const float s = inputs_.spatialBackgroundBlurSigma();
      frame.cameraSigma = std::sqrt(b * b + s * s);
    }

    LayerPainter painter(*pipelines_, width_, height_);
    prepareInk(frame, painter);
    const bool onCpu = composesOnCpu(frame, cameraBuffer);
    const PaneSource paneSource = preparePane(frame, painter, onCpu);
    if (onCpu) {
      const bool made = composeOnCpu(frame, cameraBuffer, paneSource, painter, out);
      textureCache_.endFrame();
      GLenum error = glGetError();
      if (!made || error != GL_NO_ERROR) {
        log_.error("composite command buffer failed: {}",
                   platform::Log::pub(std::string(made ? glErrorName(error) : "the frame could not be made")));
        return false;
      }
      return true;
    }

    if (!uploadCamera(frame, cameraBuffer)) {
      log_.error("failed to wrap camera buffer as GL texture");
      return false;
    }
    runBlurs(frame);

    output_.bindForDrawing();
    if (mode.isSwap()) {
      drawSwap(frame, painter);
    } else {
      drawFull(frame, painter, paneSource);
    }
    drawCommonLayers(frame, painter);

    bool read = output_.readInto(out);
    textureCache_.endFrame();
    GLenum error = glGetError();
    if (!read || error != GL_NO_ERROR) {
      log_.error("composite command buffer failed: {}", platform::Log::pub(std::string(glErrorName(error))));
      return false;
    }
    return true;
  });
}

bool FrameCompositor::uploadCamera(Frame& frame, const platform::PixelBuffer& camera) {
  const int w = camera.width(), h = camera.height();
  const bool full = !frame.mode.isSwap();
  const float cameraSigma = frame.cameraSigma;
  // The camera is uploaded straight into the output: the camera layer then
  // costs no draw. One of the output's size goes as it is; a mirrored or
  // blurred one, or one of another size (cropped to fill the frame and
  // scaled), is made on the CPU on the way, a fraction of a shaded full-frame
  // draw (or of a blur's passes) on a software renderer. Not when the
  // backdrop blur must read the camera itself rather than the frame.
  const bool backdropReadsCamera =
      full && frame.tuning.backdropBlurSigma >= minimumBlurSigma && frame.hasSlide() && frame.paneShows();
  if (camera.stride() % 4 != 0 || camera.stride() < static_cast<size_t>(w) * 4) {
    return false; // not rows of whole pixels: no texture takes it either
  }
  const bool sameSize = w == width_ && h == height_;
  const bool blurred = cameraSigma >= minimumBlurSigma;
  if (full && ((sameSize && !frame.mirror && !blurred) || !backdropReadsCamera)) {
    const uint8_t* pixels = camera.data();
    size_t stride = camera.stride();
    if (!sameSize || frame.mirror || blurred) {
      if (!cameraStaging_ || cameraStaging_->width() != width_ || cameraStaging_->height() != height_) {
        cameraStaging_ = std::make_unique<platform::PixelBuffer>(width_, height_);
      }
      if (!stageCamera(frame, camera, *cameraStaging_)) {
        return false;
      }
      pixels = cameraStaging_->data();
      stride = cameraStaging_->stride();
    }
    if (!output_.texture().upload(pixels, stride)) {
      return false;
    }
    frame.camera = wrap(output_.texture());
    frame.cameraSource = frame.camera;
    frame.cameraAlreadyInOutput = true;
    return true;
  }
  if (!cameraTexture_ || cameraTexture_.width() != w || cameraTexture_.height() != h) {
    cameraTexture_ = platform::BgraTexture::create(w, h, camera.data(), camera.stride());
    if (!cameraTexture_) {
      return false;
    }
  } else if (!cameraTexture_.upload(camera.data(), camera.stride())) {
    return false;
  }
  frame.camera = wrap(cameraTexture_);
  frame.cameraSource = frame.camera;
  if (cameraSigma >= minimumBlurSigma) {
    if (const auto* blurred = cameraBlur_.run(*pipelines_, cameraTexture_.name(), w, h, cameraSigma, {})) {
      frame.cameraSource = wrap(*blurred);
    }
  }
  return true;
}

bool FrameCompositor::stageCamera(const Frame& frame, const platform::PixelBuffer& camera,
                                  platform::PixelBuffer& staged) {
  const int w = camera.width(), h = camera.height();
  if (frame.cameraSigma >= minimumBlurSigma) {
    return cameraCpuBlur_.blur(camera, CompositeGeometry::cameraFillCrop(w, h, width_, height_), frame.mirror,
                               frame.cameraSigma, staged);
  }
  uint8_t* out = staged.data();
  const int outStride = static_cast<int>(staged.stride());
  if (w == width_ && h == height_) {
    // libyuv's "ARGB" is BGRA in memory; a mirror moves whole pixels.
    return libyuv::ARGBMirror(camera.data(), static_cast<int>(camera.stride()), out, outStride, w, h) == 0;
  }
  const CompositeGeometry::UVRect crop = CompositeGeometry::cameraFillCrop(w, h, width_, height_);
  // An enlargement samples the camera as the drawn camera layer would; a
  // reduction (a camera larger than the output) goes through libyuv below.
  const BilinearScaler::Geometry geometry{w, h, crop, frame.mirror, width_, height_};
  if (BilinearScaler::handles(geometry)) {
    return cameraScaler_.scale(geometry, camera.data(), camera.stride(), out, staged.stride());
  }
  // The same whole camera texels the drawn camera layer would crop to.
  const int x0 = std::clamp(static_cast<int>(std::lround(crop.u0 * static_cast<float>(w))), 0, w - 1);
  const int x1 = std::clamp(static_cast<int>(std::lround(crop.u1 * static_cast<float>(w))), x0 + 1, w);
  const int y0 = std::clamp(static_cast<int>(std::lround(crop.v0 * static_cast<float>(h))), 0, h - 1);
  const int y1 = std::clamp(static_cast<int>(std::lround(crop.v1 * static_cast<float>(h))), y0 + 1, h);
  const uint8_t* source = camera.data() + static_cast<size_t>(y0) * camera.stride() + static_cast<size_t>(x0) * 4;
  int sourceStride = static_cast<int>(camera.stride());
  if (frame.mirror) {
    // The crop is flipped first, at the camera's size (the scaler's own
    // mirroring does not hold when it enlarges).
    if (!mirroredCrop_ || mirroredCrop_->width() != x1 - x0 || mirroredCrop_->height() != y1 - y0) {
      mirroredCrop_ = std::make_unique<platform::PixelBuffer>(x1 - x0, y1 - y0);
    }
    if (libyuv::ARGBMirror(source, sourceStride, mirroredCrop_->data(), static_cast<int>(mirroredCrop_->stride()),
                           x1 - x0, y1 - y0) != 0) {
      return false;
    }
    source = mirroredCrop_->data();
    sourceStride = static_cast<int>(mirroredCrop_->stride());
  }
  return libyuv::ARGBScale(source, sourceStride, x1 - x0, y1 - y0, out, outStride, width_, height_,
                           libyuv::kFilterBilinear) == 0;
}

void FrameCompositor::runBlurs(Frame& frame) {
  const float sigma = frame.tuning.backdropBlurSigma;
  // The backdrop is only ever seen inside the pane, so it is blurred only
  // there, and not at all when the pane is not drawn.
  if (frame.mode.isSwap() || !(sigma >= minimumBlurSigma) || !frame.hasSlide() || !frame.paneShows()) {
    return;
  }
  const float slideAspect = static_cast<float>(frame.slideTexture.width) /
                            static_cast<float>(std::max(frame.slideTexture.height, 1));
  const CompositeGeometry::UVRect paneBox =
      LayerPainter(*pipelines_, width_, height_).paneBox(frame.pane, frame.mirror, slideAspect);
  // The part of the camera the backdrop will read: what the camera layer draws under the pane.
  const CompositeGeometry::UVRect box = CompositeGeometry::cameraRectUnder(
      paneBox, CompositeGeometry::cameraFillCrop(frame.cameraWidth, frame.cameraHeight, width_, height_),
      frame.mirror);
  // The source may be the camera blur's low-resolution result: sigma is in camera pixels.
  const float sourceScale = static_cast<float>(frame.cameraSource.width) / static_cast<float>(frame.cameraWidth);
  if (const auto* blurred = backdropBlur_.run(*pipelines_, frame.cameraSource.name, frame.cameraSource.width,
                                              frame.cameraSource.height, sigma * sourceScale, box)) {
    frame.backdrop = wrap(*blurred);
  }
}

void FrameCompositor::drawFull(Frame& frame, LayerPainter& painter, PaneSource paneSource) {
  if (!frame.cameraAlreadyInOutput) {
    painter.copyOpaque(frame.cameraSource,
                   CompositeGeometry::cameraFillQuad(frame.cameraWidth, frame.cameraHeight, width_, height_,
                                                     frame.mirror));
  }
  if (!frame.hasSlide() || !frame.paneShows()) {
    return;
  }
  const float slideAspect = static_cast<float>(frame.slideTexture.width) /
                            static_cast<float>(std::max(frame.slideTexture.height, 1));
  if (frame.backdrop.name) {
    painter.backdrop(frame.backdrop, frame.pane, frame.mirror, slideAspect, frame.tuning.cornerRadius,
                     frame.appearance.opacity,
                     CompositeGeometry::cameraFillCrop(frame.cameraWidth, frame.cameraHeight, width_, height_));
  }
  if (paneSource == PaneSource::drawn) {
    drawSlidePane(frame, painter);
  } else if (paneSource == PaneSource::cache) {
    drawCachedPane();
  }
}

void FrameCompositor::drawCachedPane() {
  const platform::PixelRect& area = paneCacheArea_;
  if (!paneCacheUploaded_) {
    if (paneCacheTexture_ && paneCacheTexture_.width() == area.width && paneCacheTexture_.height() == area.height) {
      paneCacheUploaded_ = paneCacheTexture_.upload(paneCachePixels_->data(), paneCachePixels_->stride());
    } else {
      paneCacheTexture_ =
          platform::BgraTexture::create(area.width, area.height, paneCachePixels_->data(), paneCachePixels_->stride());
      // Laid over the frame texel for pixel: no filtering may blend neighbours.
      glBindTexture(GL_TEXTURE_2D, paneCacheTexture_.name());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      paneCacheUploaded_ = static_cast<bool>(paneCacheTexture_);
    }
    if (!paneCacheUploaded_) {
      return; // logged with the frame's GL error
    }
  }
  // The area's pixels exactly: clip x and y of its edges (y up, row 0 on top).
  const float w = static_cast<float>(width_), h = static_cast<float>(height_);
  const float x0 = 2 * static_cast<float>(area.x) / w - 1, x1 = 2 * static_cast<float>(area.x + area.width) / w - 1;
  const float top = 1 - 2 * static_cast<float>(area.y) / h;
  const float bottom = 1 - 2 * static_cast<float>(area.y + area.height) / h;
  auto& p = pipelines_->annotation;
  p.use();
  p.bindTexture("tex", paneCacheTexture_.name());
  p.set("alpha", 1.0f);
  p.set("sourcePremultiplied", true);
  pipelines_->drawQuad(p, {x0, bottom, 0, 1, x1, bottom, 1, 1, x0, top, 0, 0, x1, top, 1, 0});
}

bool FrameCompositor::samePane(const PaneKey& a, const PaneKey& b) {
  // Closer than these, the pane's edges move by well under a thousandth of
  // a pixel: a tilt spring settling toward rest does not count as a move.
  auto close = [](float x, float y, float tolerance) { return std::abs(x - y) <= tolerance; };
  const CompositeGeometry::PanePlacement& p = a.placement;
  const CompositeGeometry::PanePlacement& q = b.placement;
  return a.identity == b.identity && a.generation == b.generation &&
         a.premultiplied == b.premultiplied && a.originTopLeft == b.originTopLeft && a.mirror == b.mirror &&
         a.tuning == b.tuning && a.opacity == b.opacity && close(p.positionX, q.positionX, 1e-7f) &&
         close(p.positionY, q.positionY, 1e-7f) && close(p.scale, q.scale, 1e-7f) &&
         close(p.tiltXDegrees, q.tiltXDegrees, 1e-5f) && close(p.tiltYDegrees, q.tiltYDegrees, 1e-5f);
}

void FrameCompositor::drawSlidePane(const Frame& frame, LayerPainter& painter) {
  const LayerTexture slide = slideForGl(frame);
  if (slide.name == 0) {
    return; // not uploaded (logged)
  }
  painter.pane(slide, frame.pane, frame.mirror, !frame.slide.originTopLeft, false, frame.tuning,
               frame.appearance.opacity);
}

FrameCompositor::PaneSource FrameCompositor::preparePane(const Frame& frame, LayerPainter& painter, bool onCpu) {
  if (frame.mode.isSwap() || !frame.hasSlide() || !frame.paneShows()) {
    return PaneSource::none;
  }
  const PaneKey key{frame.slide.texture->identity, frame.slide.texture->generation, frame.slideTexture.premultiplied, frame.slide.originTopLeft, frame.mirror, frame.pane,
                    frame.tuning, frame.appearance.opacity};
  if (!lastPane_ || !samePane(key, *lastPane_)) {
    lastPane_ = key;
    paneCached_ = false;
    return PaneSource::drawn;
  }
  // A frame drawn whole by GL draws a moving pane by GL too: its resting
  // pane comes from GL as well, so that a pane that stops keeps its bytes.
  if (paneCached_ && paneCacheOnCpu_ == onCpu) {
    return PaneSource::cache;
  }
  const float aspect = static_cast<float>(frame.slideTexture.width) /
                       static_cast<float>(std::max(frame.slideTexture.height, 1));
  const platform::PixelRect area = painter.paneDrawArea(frame.pane, frame.mirror, aspect, frame.tuning.quadPad);
  if (area.isEmpty()) {
    return PaneSource::drawn;
  }
  // Packed rows (no padding) at the start of the scratch: the pages a rest
  // touches are the area's, wherever it lies in the frame.
  swapBackgroundKey_.reset();
  paneCachePixels_ = platform::PixelBuffer::borrowing(area.width, area.height, 4 * static_cast<size_t>(area.width),
                                                      layoutScratch().data());
  // Shaded on the CPU where the moving pane's shading holds, as a moving
  // pane's frames are: on a software renderer, GL's glass shading of the
  // whole box and its readback cost several frames' worth of CPU, paid
  // again whenever a pinch or a key's move stops for a frame or two.
  bool made = false;
  const platform::Image& slide = *frame.slide.texture;
  if (onCpu && MovingPane::handles(slide, frame.slideTexture, frame.appearance.opacity, frame.tuning)) {
    if (const auto inside = painter.paneInside(frame.slideTexture.width, frame.slideTexture.height, frame.pane,
                                               frame.mirror, !frame.slide.originTopLeft, false, frame.tuning)) {
      made = movingPane_.drawAlone(slide, *inside, frame.tuning, frame.appearance.opacity, area, width_, height_,
                                   *paneCachePixels_);
    }
  }
  if (!made) {
    // Drawn over a clear patch of the output target, which every frame
    // drawn on the GPU covers anew before it draws: the same target and
    // viewport as the frame, so the pane lands on the same pixels, its
    // dither included.
    output_.bindForDrawing();
    glEnable(GL_SCISSOR_TEST);
    glScissor(area.x, area.y, area.width, area.height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    drawSlidePane(frame, painter);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, output_.framebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(paneCachePixels_->stride() / 4));
    glReadPixels(area.x, area.y, area.width, area.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, paneCachePixels_->data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  }
  paneCacheArea_ = area;
  paneCacheOpaque_.reset();
  paneCached_ = true;
  paneCacheOnCpu_ = onCpu;
  paneCacheUploaded_ = false;
  return PaneSource::cache;
}

namespace {

// How a composite lays ink, from its slide's size (0 x 0: none), the pane
// and the pane's opacity.
CompositeGeometry::InkPlacement placeInk(bool mirror, CompositionMode mode, int slideWidth, int slideHeight,
                                         const CompositeGeometry::PanePlacement& pane, float paneOpacity,
                                         int outWidth, int outHeight) {
  CompositeGeometry::InkPlacement placement{mirror, mode.isSwap(), std::nullopt, 1};
  const bool paneShows = paneOpacity > 0.001f && pane.scale > 0.001f;
  if (slideWidth <= 0 || slideHeight <= 0 || (!mode.isSwap() && !paneShows)) {
    return placement;
  }
  const float slideAspect = static_cast<float>(slideWidth) / static_cast<float>(slideHeight);
  const float outAspect = static_cast<float>(outWidth) / static_cast<float>(std::max(outHeight, 1));
  if (mode.isSwap()) {
    placement.slide = CompositeGeometry::SlideOnFrame{true, mode.fillMode(), {}, false, slideAspect, outAspect};
  } else {
    placement.slide = CompositeGeometry::SlideOnFrame{false, SwapFillMode::fit, pane, mirror, slideAspect, outAspect};
    placement.slideOpacity = paneOpacity;
  }
  return placement;
}

} // namespace

CompositeGeometry::InkPlacement FrameCompositor::inkPlacement(bool mirror, CompositionMode mode) const {
  const CompositorInputs::Slide slide = inputs_.slide();
  const OverlayAppearance appearance = inputs_.appearance();
  const OverlayTransform transform = inputs_.transform();
  const CompositeGeometry::PanePlacement pane{transform.position.x, transform.position.y, transform.scale,
                                              appearance.tiltX, appearance.tiltY};
  return placeInk(mirror, mode, slide.texture ? slide.texture->width : 0, slide.texture ? slide.texture->height : 0,
                  pane, appearance.opacity, width_, height_);
}

CompositeGeometry::InkPlacement FrameCompositor::inkPlacement(const Frame& frame) const {
  // Where the slide stands matters to ink on it alone: without such ink a
  // moving pane leaves the ink layer as it is.
  const bool slideInk = frame.batches && std::any_of(frame.batches->begin(), frame.batches->end(), [](const StrokeBatch& b) {
                          return b.onSlide && !b.cameraLocked;
                        });
  return placeInk(frame.mirror, frame.mode, slideInk && frame.hasSlide() ? frame.slideTexture.width : 0,
                  frame.slideTexture.height, frame.pane, frame.appearance.opacity, width_, height_);
}

InkLayer::Style FrameCompositor::inkStyle(const Frame& frame) const {
  return {frame.drawingOpacity, frame.drawingWidthScale, inkPlacement(frame)};
}

void FrameCompositor::prepareInk(Frame& frame, LayerPainter& painter) {
  if (!frame.inkShows()) {
    // Once every stroke is gone (a clear), the layer's memory goes too;
    // hidden or faded strokes keep it, to be laid over again.
    if ((!frame.batches || frame.batches->empty()) && ink_->heldBytes() > 0) {
      ink_->release();
    }
    return;
  }
  frame.inkLayered = ink_->update(frame.batches, inkStyle(frame), painter, frame.liveInk);
}

bool FrameCompositor::captionBlendsOnCpu(const Frame& frame) {
  const platform::ImageRef& image = frame.caption.texture;
  if (!image || !image->premultiplied || !frame.caption.originTopLeft || frame.caption.opacity < 0.999f ||
      image->width != width_ || image->height != height_ || image->stride % 4 != 0) {
    return false;
  }
  // Its coverage is read once per generation, and no texture is made: a
  // caption typed key by key is a new full-frame image at every key.
  return platform::isUploadable(*image);
}

bool FrameCompositor::composesOnCpu(const Frame&, const platform::PixelBuffer& camera) {
  return !drawsWholeFrames_ && camera.stride() % 4 == 0 && camera.stride() >= static_cast<size_t>(camera.width()) * 4;
}

bool FrameCompositor::composeOnCpu(Frame& frame, const platform::PixelBuffer& camera, PaneSource paneSource,
                                   LayerPainter& painter, platform::PixelBuffer& out) {
  const int w = camera.width(), h = camera.height();
  if (frame.mode.isSwap()) {
    if (!prepareSwapBackground(frame, painter) ||
        libyuv::ARGBCopy(layoutScratch_->data(), static_cast<int>(layoutScratch_->stride()), out.data(),
                         static_cast<int>(out.stride()), width_, height_) != 0) {
      return false;
    }
    if (frame.paneShows()) {
      const float aspect = static_cast<float>(w) / static_cast<float>(std::max(h, 1));
      const platform::PixelRect area = painter.paneDrawArea(frame.pane, false, aspect, frame.tuning.quadPad);
      // Shaded on the CPU straight from the camera frame where it can be;
      // otherwise the camera goes up as a texture and GL draws the pane.
      bool shaded = false;
      if (MovingPane::handlesCamera(camera, frame.appearance.opacity, frame.tuning)) {
        if (const auto inside = painter.paneInside(w, h, frame.pane, false, false, frame.mirror, frame.tuning)) {
          shaded = movingPane_.draw(camera, *inside, frame.tuning, frame.appearance.opacity, area, out);
        }
      }
      if (!shaded && (!uploadCamera(frame, camera) || !drawPaneInPlace(area, out, [&] {
                        painter.pane(frame.camera, frame.pane, false, false, frame.mirror, frame.tuning,
                                     frame.appearance.opacity);
                      }))) {
        return false;
      }
    }
  } else {
    const bool cameraAsIs =
        w == width_ && h == height_ && !frame.mirror && !(frame.cameraSigma >= minimumBlurSigma);
    const bool backdropBlurred =
        frame.tuning.backdropBlurSigma >= minimumBlurSigma && frame.hasSlide() && frame.paneShows();
    if (cameraAsIs && paneSource == PaneSource::cache && !backdropBlurred) {
      // The still pane over the camera on the way into the output: its rows
      // written once, not copied and then read back to blend over.
      return copyCamera(frame, camera, paneCachePixels_.get(), paneCacheArea_, out) &&
             composeOverLayers(frame, painter, out);
    }
    if (cameraAsIs) {
      if (!copyCamera(frame, camera, nullptr, {}, out)) {
        return false;
      }
    } else if (paneSource == PaneSource::cache && !backdropBlurred) {
      if (!stageCameraUnderCachedPane(frame, camera, out)) {
        return false;
      }
    } else if (!stageCamera(frame, camera, out)) {
      return false;
    }
    if (backdropBlurred && !drawBackdropInPlace(frame, camera, painter, out)) {
      return false;
    }
    if (paneSource == PaneSource::cache) {
      layCachedPane(out);
    } else if (paneSource == PaneSource::drawn) {
      const float aspect = static_cast<float>(frame.slideTexture.width) /
                           static_cast<float>(std::max(frame.slideTexture.height, 1));
      const platform::PixelRect area = painter.paneDrawArea(frame.pane, frame.mirror, aspect, frame.tuning.quadPad);
      if (!drawMovingPane(frame, painter, area, out)) {
        return false;
      }
    }
  }
  return composeOverLayers(frame, painter, out);
}

bool FrameCompositor::stageCameraUnderCachedPane(const Frame& frame, const platform::PixelBuffer& camera,
                                                 platform::PixelBuffer& out) {
  // A pane that fills the frame leaves only a ring of the blurred camera to
  // show: the rest need not be blurred at all.
  if (frame.cameraSigma >= minimumBlurSigma) {
    const platform::PixelRect& hidden = paneCacheOpaqueArea();
    if (!hidden.isEmpty() && cameraBlurAround_.blur(camera, frame.mirror, frame.cameraSigma, hidden, out)) {
      return true;
    }
  }
  return stageCamera(frame, camera, out);
}

void FrameCompositor::layCachedPane(platform::PixelBuffer& out) {
  const platform::PixelRect& area = paneCacheArea_;
  const platform::PixelRect& opaque = paneCacheOpaqueArea();
  for (int y = 0; y < area.height; ++y) {
    const uint8_t* pane = paneCachePixels_->row(y);
    uint8_t* row = out.row(area.y + y) + 4 * static_cast<size_t>(area.x);
    const int frameY = area.y + y;
    if (opaque.isEmpty() || frameY < opaque.y || frameY >= opaque.y + opaque.height) {
      blendPremultipliedRow(pane, row, area.width);
      continue;
    }
    // An opaque pixel blends to itself: its run is copied.
    const int from = opaque.x - area.x, to = from + opaque.width;
    blendPremultipliedRow(pane, row, from);
    std::memcpy(row + 4 * static_cast<size_t>(from), pane + 4 * static_cast<size_t>(from),
                4 * static_cast<size_t>(opaque.width));
    blendPremultipliedRow(pane + 4 * static_cast<size_t>(to), row + 4 * static_cast<size_t>(to), area.width - to);
  }
}

const platform::PixelRect& FrameCompositor::paneCacheOpaqueArea() {
  if (!paneCacheOpaque_) {
    platform::PixelRect area = opaqueArea(*paneCachePixels_);
    area.x += paneCacheArea_.x;
    area.y += paneCacheArea_.y;
    paneCacheOpaque_ = area;
  }
  return *paneCacheOpaque_;
}

bool FrameCompositor::copyCamera(const Frame& frame, const platform::PixelBuffer& camera,
                                 const platform::PixelBuffer* layer, const platform::PixelRect& area,
                                 platform::PixelBuffer& out) {
  CameraHalf* half = frame.cameraHalf;
  if (half && half->pixels && copyWithLayerOverAndHalve(camera, layer, area, out, *half->pixels)) {
    half->made = true;
    return true;
  }
  if (layer) {
    copyWithLayerOver(camera, *layer, area, out);
    return true;
  }
  return libyuv::ARGBCopy(camera.data(), static_cast<int>(camera.stride()), out.data(),
                          static_cast<int>(out.stride()), camera.width(), camera.height()) == 0;
}

bool FrameCompositor::drawMovingPane(const Frame& frame, LayerPainter& painter, const platform::PixelRect& area,
                                     platform::PixelBuffer& out) {
  const platform::Image& slide = *frame.slide.texture;
  if (MovingPane::handles(slide, frame.slideTexture, frame.appearance.opacity, frame.tuning)) {
    if (const auto inside = painter.paneInside(frame.slideTexture.width, frame.slideTexture.height, frame.pane,
                                               frame.mirror, !frame.slide.originTopLeft, false, frame.tuning)) {
      if (movingPane_.draw(slide, *inside, frame.tuning, frame.appearance.opacity, area, out)) {
        return true;
      }
    }
  }
  return drawPaneInPlace(area, out, [&] { drawSlidePane(frame, painter); });
}

template <class Draw>
bool FrameCompositor::drawPaneInPlace(const platform::PixelRect& area, platform::PixelBuffer& out, Draw&& draw) {
  return drawInPlace(area, area, out, std::forward<Draw>(draw));
}

template <class Draw>
bool FrameCompositor::drawInPlace(const platform::PixelRect& area, const platform::PixelRect& readArea,
                                  platform::PixelBuffer& out, Draw&& draw) {
  if (area.isEmpty()) {
    return true; // nothing of the layer is on the frame
  }
  // Output rows are GL rows (row 0 first), as readInto() reads them.
  uint8_t* corner = out.row(area.y) + 4 * static_cast<size_t>(area.x);
  output_.bindForDrawing();
  glBindTexture(GL_TEXTURE_2D, output_.texture().name());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(out.stride() / 4));
  glTexSubImage2D(GL_TEXTURE_2D, 0, readArea.x, readArea.y, readArea.width, readArea.height, GL_BGRA_EXT,
                  GL_UNSIGNED_BYTE, out.row(readArea.y) + 4 * static_cast<size_t>(readArea.x));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // The layer changes no pixel outside its area; the scissor lets the
  // renderer skip the rest of the target.
  glEnable(GL_SCISSOR_TEST);
  glScissor(area.x, area.y, area.width, area.height);
  draw();
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, output_.framebuffer());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(out.stride() / 4));
  glReadPixels(area.x, area.y, area.width, area.height, GL_BGRA_EXT, GL_UNSIGNED_BYTE, corner);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return glGetError() == GL_NO_ERROR;
}

bool FrameCompositor::drawBackdropInPlace(Frame& frame, const platform::PixelBuffer& camera, LayerPainter& painter,
                                          platform::PixelBuffer& out) {
  // The blur reads the camera itself (see uploadCamera), uploaded for it alone.
  if (!uploadCamera(frame, camera)) {
    return false;
  }
  runBlurs(frame);
  if (!frame.backdrop.name) {
    return true; // the blur could not be made: no backdrop, as in a frame drawn whole
  }
  const float slideAspect = static_cast<float>(frame.slideTexture.width) /
                            static_cast<float>(std::max(frame.slideTexture.height, 1));
  const platform::PixelRect area = painter.paneDrawArea(frame.pane, frame.mirror, slideAspect, 0);
  return drawInPlace(area, area, out, [&] {
    painter.backdrop(frame.backdrop, frame.pane, frame.mirror, slideAspect, frame.tuning.cornerRadius,
                     frame.appearance.opacity,
                     CompositeGeometry::cameraFillCrop(frame.cameraWidth, frame.cameraHeight, width_, height_));
  });
}

bool FrameCompositor::composeOverLayers(Frame& frame, LayerPainter& painter, platform::PixelBuffer& out) {
  const platform::PixelRect wholeFrame{0, 0, width_, height_};
  const CompositorInputs::Spatial& spatial = frame.spatial;
  if (!spatial.texture && (spatialCoverageKey_ || spatialFinishing_.heldBytes() > 0)) {
    // The 3D layer is gone: what was worked out for it goes too.
    spatialFinishing_.release();
    spatialCoverageKey_.reset();
  }
  std::optional<bool> spatialMade;
  if (spatial.texture && spatial.opacity > 0.001f) {
    if (spatialFinishing(frame)) {
      spatialMade = finishSpatialOnCpu(spatial, frame.mirror, out);
    }
    if (spatialMade && !*spatialMade) {
      return false;
    }
  }
  if (spatial.texture && spatial.opacity > 0.001f && !spatialMade) {
    LayerTexture model = layerTexture(spatial.texture);
    if (model.name) {
      model.visible = textureCache_.coverageFor(spatial.texture).visible;
      const bool finishing = spatialFinishing(frame);
      const platform::PixelRect area = painter.pixelsOf(
          finishing ? painter.spatialArea(model, frame.mirror, spatial)
                    : painter.overlayArea(model, CompositeGeometry::fullFrameQuadFlippingU(frame.mirror)));
      // The underlay's blur reads the frame well beyond the model's box.
      const bool blurred = finishing && spatial.underlayBlurSigma > minimumBlurSigma;
      if (!drawInPlace(area, blurred ? wholeFrame : area, out, [&] { drawSpatial(frame, painter); })) {
        return false;
      }
    }
  }
  const CompositorInputs::Annotation& caption = frame.caption;
  if (caption.texture && caption.opacity > 0.001f) {
    if (captionBlendsOnCpu(frame)) {
      const platform::Image& image = *caption.texture;
      const platform::PixelRect area = textureCache_.coverageFor(caption.texture).visible;
      for (int y = area.y; y < area.y + area.height; ++y) {
        blendPremultipliedRow(image.pixel(area.x, y), out.row(y) + 4 * static_cast<size_t>(area.x), area.width);
      }
    } else if (LayerTexture texture = layerTexture(caption.texture); texture.name) {
      texture.visible = textureCache_.coverageFor(caption.texture).visible;
      const auto quad = CompositeGeometry::fullFrameQuadFlippingV(caption.originTopLeft);
      const platform::PixelRect area = painter.pixelsOf(painter.overlayArea(texture, quad));
      if (!drawInPlace(area, area, out, [&] { painter.overlay(texture, quad, caption.opacity); })) {
        return false;
      }
    }
  }
  if (frame.inkShows()) {
    if (frame.inkLayered && !ink_->blendOver(out)) {
      return false;
    }
    // A stroke being drawn (or, without the layer, every stroke) over its own bounds.
    const std::span<const StrokeBatch> live = frame.inkLayered ? frame.liveInk : std::span(*frame.batches);
    const InkLayer::Style style = inkStyle(frame);
    platform::PixelRect area;
    for (const StrokeBatch& batch : live) {
      const platform::PixelRect bounds = InkLayer::boundsOf(batch, style, width_, height_);
      if (bounds.isEmpty()) {
        continue;
      }
      if (area.isEmpty()) {
        area = bounds;
      } else {
        const int x1 = std::max(area.x + area.width, bounds.x + bounds.width);
        const int y1 = std::max(area.y + area.height, bounds.y + bounds.height);
        area.x = std::min(area.x, bounds.x), area.y = std::min(area.y, bounds.y);
        area.width = x1 - area.x, area.height = y1 - area.y;
      }
    }
    if (!drawInPlace(area, area, out, [&] {
          painter.strokes(live, style.opacity, style.widthScale, style.placement);
        })) {
      return false;
    }
  }
  const float barOpacity = frame.pinch.opacity * std::clamp(2 * frame.appearance.opacity, 0.0f, 1.0f);
  if (!frame.mode.isSwap() && frame.hasSlide() && barOpacity > 0.001f && frame.pane.scale > 0.001f) {
    const platform::PixelRect area =
        painter.pinchBarArea(frame.pane, frame.mirror, frame.slideTexture.width, frame.slideTexture.height);
    if (!drawInPlace(area, area, out, [&] {
          painter.pinchBar(frame.pane, frame.mirror, frame.slideTexture.width, frame.slideTexture.height, barOpacity);
        })) {
      return false;
    }
  }
  const TwoHandDiscoverabilityState& dots = frame.dots;
  if (frame.mirror && pipelines_->twoHandDots && std::max(dots.leftDotOpacity, dots.rightDotOpacity) > 0.001f) {
    for (const platform::PixelRect& area : painter.twoHandDotsAreas(dots)) {
      if (!drawInPlace(area, area, out, [&] { painter.twoHandDots(dots); })) {
        return false;
      }
    }
  }
  if (frame.darken > 0.001f) {
    veilOnCpu(frame.darken, out);
  }
  return true;
}

void FrameCompositor::veilOnCpu(float darken, platform::PixelBuffer& out) {
  // The veil's draw writes black at alpha `darken` (as a unit normalised
  // byte) over the frame: laid over as that premultiplied pixel, byte for
  // byte as the GPU blends it.
  const auto alpha = static_cast<uint8_t>(std::lround(std::clamp(darken, 0.0f, 1.0f) * 255.0f));
  veilRow_.assign(4 * static_cast<size_t>(width_), 0);
  for (int x = 0; x < width_; ++x) {
    veilRow_[4 * static_cast<size_t>(x) + 3] = alpha;
  }
  for (int y = 0; y < height_; ++y) {
    blendPremultipliedRow(veilRow_.data(), out.row(y), width_);
  }
}

platform::PixelBuffer& FrameCompositor::layoutScratch() {
  if (!layoutScratch_) {
    layoutScratch_ = std::make_unique<platform::PixelBuffer>(width_, height_);
  }
  return *layoutScratch_;
}

bool FrameCompositor::prepareSwapBackground(const Frame& frame, LayerPainter& painter) {
  SwapBackgroundKey key{0, 0, frame.slide.originTopLeft, frame.mode.fillMode()};
  if (frame.hasSlide()) {
    key.identity = frame.slide.texture->identity;
    key.generation = frame.slide.texture->generation;
  }
  if (swapBackgroundKey_ == key) {
    return true;
  }
  // The resting pane's pixels are overwritten: it is drawn again when the
  // full layout shows it.
  paneCached_ = false;
  paneCachePixels_.reset();
  paneCacheOpaque_.reset();
  swapBackgroundKey_.reset();
  platform::PixelBuffer& background = layoutScratch();
  if (copySwapSlide(frame, background)) {
    swapBackgroundKey_ = key;
    return true;
  }
  Frame slideAlone = frame;
  slideAlone.appearance.opacity = 0; // the slide (or black) alone
  output_.bindForDrawing();
  drawSwap(slideAlone, painter);
  if (!output_.readInto(background)) {
    return false;
  }
  swapBackgroundKey_ = key;
  return true;
}

bool FrameCompositor::copySwapSlide(const Frame& frame, platform::PixelBuffer& background) {
  // What drawSwap's blit of an opaque slide gives, made here from the
  // slide's pixels: no upload of the page, which on a software renderer
  // held the first swapped frame back by about a tenth of a second (the
  // driver's fresh texture memory, then the upload, the blit and the
  // readback). Rows of the same size go as they are; a page rendered larger
  // than the frame (as pages are) or smaller is scaled with the blit's own
  // two taps a side, within a level or two of the driver's filtering.
  if (!frame.hasSlide() || !frame.slideTexture.opaque || background.width() != width_ ||
      background.height() != height_) {
    return false;
  }
  const platform::Image& slide = *frame.slide.texture;
  const int sw = slide.width, sh = slide.height;
  if (sw < 1 || sh < 1 || slide.stride % 4 != 0 || slide.stride < 4 * static_cast<size_t>(sw) ||
      slide.bgra.size() < slide.stride * static_cast<size_t>(sh)) {
    return false;
  }
  const auto quad = CompositeGeometry::swapContentQuad(sw, sh, width_, height_, frame.mode.fillMode(),
                                                       frame.slide.originTopLeft);
  const CompositorPipelines::BlitRects r = CompositorPipelines::blitRects(sw, sh, quad, width_, height_);
  // The blit takes texel rows sy0 .. sy1 to pixel rows dy0 (bottom) .. dy1:
  // the slide is upside down in the frame where sy0 is its lower row.
  const bool flipped = r.sy0 < r.sy1;
  const int srcX = r.sx0, srcW = r.sx1 - r.sx0;
  const int srcY = std::min(r.sy0, r.sy1), srcH = std::abs(r.sy0 - r.sy1);
  const int dstX = r.dx0, dstW = r.dx1 - r.dx0, dstY = r.dy1, dstH = r.dy0 - r.dy1;
  if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1 || srcX < 0 || srcX + srcW > sw || srcY < 0 || srcY + srcH > sh ||
      dstX < 0 || dstX + dstW > width_ || dstY < 0 || dstY + dstH > height_) {
    return false;
  }
  if (srcW == dstW && srcH == dstH) {
    const uint8_t* source = slide.bgra.data() + static_cast<size_t>(srcY) * slide.stride + 4 * static_cast<size_t>(srcX);
    for (int y = 0; y < dstH; ++y) {
      const int from = flipped ? dstH - 1 - y : y;
      std::memcpy(background.row(dstY + y) + 4 * static_cast<size_t>(dstX), source + static_cast<size_t>(from) * slide.stride,
                  4 * static_cast<size_t>(dstW));
    }
  } else {
    // The scaler turns pictures left to right only: a slide held bottom row
    // first and scaled is drawn by GL.
    const float fw = static_cast<float>(sw), fh = static_cast<float>(sh);
    const BilinearScaler::Geometry geometry{
        sw, sh, {static_cast<float>(srcX) / fw, static_cast<float>(srcY) / fh, static_cast<float>(srcX + srcW) / fw,
                 static_cast<float>(srcY + srcH) / fh},
        false, dstW, dstH};
    if (flipped || !slideScaler_.scaleAsDrawn(geometry, slide.bgra.data(), slide.stride,
                                              background.row(dstY) + 4 * static_cast<size_t>(dstX), background.stride())) {
      return false;
    }
  }
  // The black the blit leaves around a fitted slide.
  auto black = [](uint8_t* from, int pixels) {
    for (int x = 0; x < pixels; ++x, from += 4) {
      from[0] = from[1] = from[2] = 0;
      from[3] = 255;
    }
  };
  for (int y = 0; y < height_; ++y) {
    if (y < dstY || y >= dstY + dstH) {
      black(background.row(y), width_);
    } else {
      black(background.row(y), dstX);
      black(background.row(y) + 4 * static_cast<size_t>(dstX + dstW), width_ - dstX - dstW);
    }
  }
  return true;
}

void FrameCompositor::drawSwap(Frame& frame, LayerPainter& painter) {
  // Name 0 when there is no slide or it could not be uploaded (logged).
  const LayerTexture slide = slideForGl(frame);
  const bool opaqueSlide = slide.name != 0 && slide.opaque;
  // The black the frame starts from shows only where the slide leaves room.
  if (!(opaqueSlide && frame.mode.fillMode() == SwapFillMode::fill)) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (slide.name != 0) {
    const auto quad = CompositeGeometry::swapContentQuad(frame.slideTexture.width, frame.slideTexture.height, width_,
                                                         height_, frame.mode.fillMode(), frame.slide.originTopLeft);
    // An opaque slide is copied: the same pixels as the unblended draw.
    if (opaqueSlide) {
      painter.copyOpaque(slide, quad);
    } else {
      painter.opaque(slide, quad);
    }
  }
  // The slide behind is never mirrored, so the camera's pane stands where it
  // does unmirrored and covers the same part of the slide on every
  // composite; a mirrored one flips only the camera's picture in it.
  if (frame.paneShows()) {
    painter.pane(frame.camera, frame.pane, false, false, frame.mirror, frame.tuning, frame.appearance.opacity);
  }
}

void FrameCompositor::drawCommonLayers(Frame& frame, LayerPainter& painter) {
  drawSpatial(frame, painter);
  const TwoHandDiscoverabilityState& dots = frame.dots;
  const CompositorInputs::Annotation& caption = frame.caption;
  const CompositorInputs::StrokeBatches& batches = frame.batches;
  const float drawingOpacity = frame.drawingOpacity;
  const float widthScale = frame.drawingWidthScale;

  if (caption.opacity > 0.001f) {
    LayerTexture texture = layerTexture(caption.texture);
    if (texture.name) {
      texture.visible = textureCache_.coverageFor(caption.texture).visible;
      painter.overlay(texture, CompositeGeometry::fullFrameQuadFlippingV(caption.originTopLeft), caption.opacity);
    }
  }
  if (frame.inkShows()) {
    if (frame.inkLayered) {
      output_.bindForDrawing();
      ink_->drawOver(*pipelines_);
      painter.strokes(frame.liveInk, drawingOpacity, widthScale, inkPlacement(frame));
    } else {
      painter.strokes(*batches, drawingOpacity, widthScale, inkPlacement(frame));
    }
  }
  const float barOpacity = frame.pinch.opacity * std::clamp(2 * frame.appearance.opacity, 0.0f, 1.0f);
  if (!frame.mode.isSwap() && frame.hasSlide() && barOpacity > 0.001f && frame.pane.scale > 0.001f) {
    painter.pinchBar(frame.pane, frame.mirror, frame.slideTexture.width, frame.slideTexture.height, barOpacity);
  }
  if (frame.mirror && pipelines_->twoHandDots && std::max(dots.leftDotOpacity, dots.rightDotOpacity) > 0.001f) {
    painter.twoHandDots(dots);
  }
  if (frame.darken > 0.001f) {
    painter.veil(swapBlackTexture_.name(), frame.darken);
  }
}

bool FrameCompositor::spatialFinishing(const Frame& frame) const {
  const CompositorInputs::Spatial& spatial = frame.spatial;
  return pipelines_->spatial && (spatial.levelMatch.strength > 0.001f || spatial.lightWrap.strength > 0.001f ||
                                 spatial.edgeSoftnessAmount > 0.001f);
}

void FrameCompositor::drawSpatial(Frame& frame, LayerPainter& painter) {
  const CompositorInputs::Spatial& spatial = frame.spatial;
  if (!spatial.texture || !(spatial.opacity > 0.001f)) {
    return;
  }
  LayerTexture model = layerTexture(spatial.texture);
  if (!model.name) {
    return;
  }
  model.visible = textureCache_.coverageFor(spatial.texture).visible;
  if (!spatialFinishing(frame)) {
    painter.overlay(model, CompositeGeometry::fullFrameQuadFlippingU(frame.mirror), spatial.opacity);
    return;
  }
  const CompositeGeometry::ClipRect area = painter.spatialArea(model, frame.mirror, spatial);
  if (!(area.x1 > area.x0 && area.y1 > area.y0)) {
    return;
  }
  // The frame under the 3D layer, as far as the finishing pass reads it.
  const CompositeGeometry::UVRect region{(area.x0 + 1) / 2, (1 - area.y1) / 2, (area.x1 + 1) / 2, (1 - area.y0) / 2};
  LayerTexture background;
  if (spatial.underlayBlurSigma > minimumBlurSigma) {
    if (const auto* blurred = underlayBlur_.run(*pipelines_, output_.texture().name(), width_, height_,
                                                spatial.underlayBlurSigma, region)) {
      background = wrap(*blurred);
    }
  }
  if (!background.name) {
    if (!underlayCapture_) {
      underlayCapture_ = platform::RenderTarget::create(width_, height_);
    }
    if (!underlayCapture_) {
      painter.overlay(model, CompositeGeometry::fullFrameQuadFlippingU(frame.mirror), spatial.opacity);
      return;
    }
    const int x0 = static_cast<int>(std::floor(region.u0 * static_cast<float>(width_)));
    const int y0 = static_cast<int>(std::floor(region.v0 * static_cast<float>(height_)));
    const int x1 = static_cast<int>(std::ceil(region.u1 * static_cast<float>(width_)));
    const int y1 = static_cast<int>(std::ceil(region.v1 * static_cast<float>(height_)));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, output_.framebuffer());
    glBindTexture(GL_TEXTURE_2D, underlayCapture_.texture().name());
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x0, y0, x1 - x0, y1 - y0);
    background = wrap(underlayCapture_.texture());
  }
  output_.bindForDrawing();
  painter.spatial(model, background, spatial, frame.mirror, area);
}

} // namespace lanternfly
