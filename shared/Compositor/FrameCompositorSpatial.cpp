// The compositor's 3D layer finished on the CPU (see FrameCompositor.h).

#include <algorithm>
#include <cmath>

#include "shared/Compositor/FrameCompositor.h"
#include "shared/Compositor/GaussianKernel.h"

namespace lanternfly {

std::optional<bool> FrameCompositor::finishSpatialOnCpu(const CompositorInputs::Spatial& spatial, bool mirror,
                                                        platform::PixelBuffer& out) {
  const platform::ImageRef& image = spatial.texture;
  const std::pair<uint64_t, uint64_t> key{image->identity, image->generation};
  if (image->width != width_ || image->height != height_) {
    return std::nullopt;
  }
  if (spatialCoverageKey_ != key) {
    // Read once per rendered image, and only where the renderer drew.
    spatialVisible_ = platform::coverageOf(*image).visible;
    spatialCoverageKey_ = key;
  }
  if (!spatialFinishing_.prepare(image, spatialVisible_, spatial, width_, height_)) {
    return std::nullopt;
  }
  const platform::PixelRect area = spatialFinishing_.area(mirror);
  if (area.isEmpty()) {
    return true;
  }
  if (!(spatial.underlayBlurSigma > CameraBlur::minimumSigma)) {
    spatialFinishing_.blendOver(out, mirror, nullptr);
    return true;
  }
  // The blur reads the frame around the layer's area as far as its kernel
  // reaches (a kernel of a sigma a little larger covers the one the blur's
  // cache may keep): that part of the frame goes up, into the output's
  // texture, which nothing else holds at this point of a CPU-made frame.
  const GaussianKernel kernel = GaussianKernel::make(spatial.underlayBlurSigma + GaussianKernelCache::sigmaQuantum);
  const int reach = (2 * kernel.radius + 4) * kernel.factor;
  const int x0 = std::max(area.x - reach, 0), y0 = std::max(area.y - reach, 0);
  const int x1 = std::min(area.x + area.width + reach, width_), y1 = std::min(area.y + area.height + reach, height_);
  if (!output_.texture().upload(out.data(), out.stride(), x0, y0, x1 - x0, y1 - y0)) {
    return false;
  }
  const float w = static_cast<float>(width_), h = static_cast<float>(height_);
  const CompositeGeometry::UVRect region{static_cast<float>(area.x) / w, static_cast<float>(area.y) / h,
                                         static_cast<float>(area.x + area.width) / w,
                                         static_cast<float>(area.y + area.height) / h};
  const platform::BgraTexture* blurred =
      underlayBlur_.run(*pipelines_, output_.texture().name(), width_, height_, spatial.underlayBlurSigma, region);
  if (!blurred) {
    // As the GL pass does without its blur: the sharp frame under it.
    spatialFinishing_.blendOver(out, mirror, nullptr);
    return true;
  }
  // The blur is small (a few hundred pixels a side at most): read whole.
  if (!underlayPixels_ || underlayPixels_->width() != blurred->width() ||
      underlayPixels_->height() != blurred->height()) {
    underlayPixels_ = std::make_unique<platform::PixelBuffer>(blurred->width(), blurred->height());
  }
  if (!underlayReadFramebuffer_) {
    underlayReadFramebuffer_ = platform::GlFramebuffer::generate();
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, underlayReadFramebuffer_.get());
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, blurred->name(), 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(underlayPixels_->stride() / 4));
  glReadPixels(0, 0, blurred->width(), blurred->height(), GL_BGRA_EXT, GL_UNSIGNED_BYTE, underlayPixels_->data());
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (glGetError() != GL_NO_ERROR) {
    return false;
  }
  const SpatialFinishing::Underlay underlay{underlayPixels_->data(), underlayPixels_->stride(), underlayPixels_->width(),
                                            underlayPixels_->height()};
  spatialFinishing_.blendOver(out, mirror, &underlay);
  return true;
}

} // namespace lanternfly
