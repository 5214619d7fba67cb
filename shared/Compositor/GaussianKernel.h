#pragma once
// The weights of a separable Gaussian blur as the blur program runs it: on a
// copy downsampled by a power of two that grows with sigma (so the kernel
// stays a few texels wide whatever the sigma), as a centre tap plus pairs of
// bilinear taps. The sigma the low-resolution pass uses is reduced by what
// the box downsample and the bilinear upsample already blur, so the whole
// chain approximates a Gaussian of the requested sigma at full resolution.
//
// Pure values; build on any thread.

#include <array>

namespace lanternfly {

struct GaussianKernel {
  static constexpr int maxTaps = 16; // the blur program's uniform arrays

  float sigma = 0;        // requested, in source pixels
  int factor = 1;         // downsample factor, a power of two
  float lowResSigma = 0;  // sigma of the pass at 1 / factor resolution
  int radius = 0;         // low-resolution texels each side that carry weight
  int tapCount = 0;       // the centre plus the pairs, at most maxTaps
  std::array<float, maxTaps> weights{};
  std::array<float, maxTaps> offsets{};

  // The kernel for `sigma` (0.5 or more; smaller values give a copy).
  static GaussianKernel make(float sigma);
  // The downsample factor for `sigma`: 1 below 4, 2 below 8, 4 below 16 ...
  static int factorFor(float sigma);
};

// One blur's kernel, rebuilt only when the requested sigma moves 0.25 or more
// away from the sigma it was built with; requests within the tolerance blur
// with the kept sigma, so an animating sigma does not rebuild every frame.
class GaussianKernelCache {
public:
  const GaussianKernel& kernelFor(float sigma);
  // The sigma of the kept kernel; -1 before the first request.
  float kernelSigma() const { return kernelSigma_; }

  static constexpr float sigmaQuantum = 0.25f;

private:
  GaussianKernel kernel_;
  float kernelSigma_ = -1;
};

} // namespace lanternfly
