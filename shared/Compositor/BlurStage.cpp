#include "shared/Compositor/BlurStage.h"

#include <algorithm>
#include <cmath>

namespace lanternfly {

namespace {

struct PixelBox {
  int x0, y0, x1, y1; // half-open
};

// The region in texels of a w x h target, grown by `margin` texels, clipped.
PixelBox boxOf(CompositeGeometry::UVRect r, int w, int h, int margin) {
  auto clampTo = [](int v, int hi) { return std::clamp(v, 0, hi); };
  return {clampTo(static_cast<int>(std::floor(r.u0 * static_cast<float>(w))) - margin, w),
          clampTo(static_cast<int>(std::floor(r.v0 * static_cast<float>(h))) - margin, h),
          clampTo(static_cast<int>(std::ceil(r.u1 * static_cast<float>(w))) + margin, w),
          clampTo(static_cast<int>(std::ceil(r.v1 * static_cast<float>(h))) + margin, h)};
}

// Scissor for a box given with row 0 at the top; framebuffer row 0 is the
// top too (the vertex stages flip clip y), so rows map one to one.
void scissorTo(const PixelBox& b) { glScissor(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0); }

} // namespace

bool BlurStage::ensureTargets(int width, int height) {
  if (result_ && result_.width() == width && result_.height() == height && scratch_) {
    return true;
  }
  result_ = platform::RenderTarget::create(width, height);
  scratch_ = platform::RenderTarget::create(width, height);
  if (!result_ || !scratch_) {
    result_ = {};
    scratch_ = {};
    return false;
  }
  glObjectLabel(GL_TEXTURE, result_.texture().name(), static_cast<GLsizei>(label_.size()), label_.data());
  return true;
}

const platform::BgraTexture* BlurStage::run(CompositorPipelines& pipelines, GLuint source, int width, int height,
                                            float sigma, CompositeGeometry::UVRect region) {
  const GaussianKernel& kernel = kernels_.kernelFor(sigma);
  const int w = (width + kernel.factor - 1) / kernel.factor;
  const int h = (height + kernel.factor - 1) / kernel.factor;
  if (!ensureTargets(w, h)) {
    return nullptr;
  }
  const auto fullQuad = CompositeGeometry::fullFrameQuadFlippingV(true);
  glEnable(GL_SCISSOR_TEST);

  // Downsample what both passes will read: the region plus two radii.
  scratch_.bindForDrawing();
  scissorTo(boxOf(region, w, h, 2 * kernel.radius + 2));
  auto& down = pipelines.downsample;
  down.use();
  down.bindTexture("tex", source);
  down.set("sourceTexel", std::array<float, 2>{1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height)});
  down.setInt("factor", kernel.factor);
  pipelines.drawQuad(down, fullQuad);

  auto pass = [&](const platform::RenderTarget& from, const platform::RenderTarget& to, std::array<float, 2> step,
                  int margin) {
    to.bindForDrawing();
    scissorTo(boxOf(region, w, h, margin));
    auto& blur = pipelines.blur;
    blur.use();
    blur.bindTexture("tex", from.texture().name());
    blur.set("texelStep", step);
    blur.setInt("tapCount", kernel.tapCount);
    blur.setFloatArray("weights", kernel.weights);
    blur.setFloatArray("offsets", kernel.offsets);
    pipelines.drawQuad(blur, fullQuad);
  };
  pass(scratch_, result_, {1.0f / static_cast<float>(w), 0}, kernel.radius + 2);
  pass(result_, scratch_, {0, 1.0f / static_cast<float>(h)}, 2);
  glDisable(GL_SCISSOR_TEST);
  // The vertical pass wrote the scratch target: swap so result_ holds the blur.
  std::swap(result_, scratch_);
  glObjectLabel(GL_TEXTURE, result_.texture().name(), static_cast<GLsizei>(label_.size()), label_.data());
  return &result_.texture();
}

} // namespace lanternfly
