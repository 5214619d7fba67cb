#include "shared/Compositor/FrameCompositor.h"

#include "platform/Log.h"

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
  if (!made->pipelines_) {
    return nullptr;
  }
  made->outputPool_ = std::make_unique<platform::PixelBufferPool>(width, height, outputPoolCapacity);
  made->output_ = platform::RenderTarget::create(width, height);
  if (!made->output_) {
    return nullptr;
  }
  const uint8_t opaqueBlack[4] = {0x00, 0x00, 0x00, 0xFF}; // B, G, R, A
  made->swapBlackTexture_ = platform::BgraTexture::create(1, 1, opaqueBlack, 4);
  if (!made->swapBlackTexture_) {
    return nullptr;
  }
  glObjectLabel(GL_TEXTURE, made->swapBlackTexture_.name(), -1, "lanternfly.compositor.swap-black");
  made->pipelines_->warmUp(made->swapBlackTexture_.name());
  return made;
}

} // namespace lanternfly
