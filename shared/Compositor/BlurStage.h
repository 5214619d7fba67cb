#pragma once
// One of the compositor's Gaussian blurs (the camera blur, the frosted
// backdrop, the 3D layer's underlay) with what it keeps between frames: its
// kernel and its two low-resolution textures. A blur downsamples the source,
// then runs a horizontal and a vertical pass of the one blur program, each
// limited by scissor to the region its consumer will read plus the margin
// the next pass needs.
//
// Thread contract: the GL context's thread only (the frame pump's queue).

#include <string>

#include "platform/gl/RenderTarget.h"
#include "shared/Compositor/CompositorPipelines.h"
#include "shared/Compositor/GaussianKernel.h"

namespace lanternfly {

class BlurStage final {
public:
  // `label` names the result texture for GL debuggers and traces.
  explicit BlurStage(std::string label) : label_(std::move(label)) {}
  BlurStage(const BlurStage&) = delete;
  BlurStage& operator=(const BlurStage&) = delete;

  // Blurs `source` (width x height texels) with `sigma` inside `region` and
  // returns the blurred low-resolution texture, valid inside the region;
  // sample it with the same normalised coordinates as the source. nullptr
  // when a texture cannot be made. Leaves the framebuffer binding undefined.
  const platform::BgraTexture* run(CompositorPipelines& pipelines, GLuint source, int width, int height,
                                   float sigma, CompositeGeometry::UVRect region);

  float kernelSigma() const { return kernels_.kernelSigma(); }

private:
  bool ensureTargets(int width, int height);

  const std::string label_;
  GaussianKernelCache kernels_;
  // Known once a blur has run: the result and the pass-to-pass scratch.
  platform::RenderTarget result_;
  platform::RenderTarget scratch_;
};

} // namespace lanternfly
