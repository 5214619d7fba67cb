#include "shared/Compositor/GaussianKernel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lanternfly {

int GaussianKernel::factorFor(float sigma) {
  int factor = 1;
  while (factor < 64 && sigma >= 4.0f * static_cast<float>(factor)) {
    factor *= 2;
  }
  return factor;
}

GaussianKernel GaussianKernel::make(float requested) {
  // Huge sigmas blur as the largest one that still means something; NaN as none.
  const float sigma = std::isnan(requested) ? 0.0f : std::min(requested, 4096.0f);
  GaussianKernel k;
  k.sigma = sigma;
  k.factor = factorFor(sigma);
  const double f = k.factor;
  // Variance the chain adds on its own: the f x f box average ((f^2 - 1) / 12)
  // and the bilinear reconstruction between low-resolution texels (f^2 / 6 on
  // average, none when there is no downsampling).
  const double own = k.factor > 1 ? (f * f - 1) / 12.0 + f * f / 6.0 : 0.0;
  const double remaining = std::max(static_cast<double>(sigma) * sigma - own, 0.0);
  k.lowResSigma = static_cast<float>(std::sqrt(remaining) / f);
  if (k.lowResSigma < 0.05f) {
    k.tapCount = 1;
    k.weights[0] = 1;
    return k;
  }
  const int pairs = maxTaps - 1;
  k.radius = std::min(static_cast<int>(std::ceil(3.0 * k.lowResSigma)), 2 * pairs);
  std::vector<double> w(static_cast<size_t>(k.radius) + 2, 0.0);
  double total = 0;
  for (int i = 0; i <= k.radius; ++i) {
    w[static_cast<size_t>(i)] = std::exp(-0.5 * i * i / (static_cast<double>(k.lowResSigma) * k.lowResSigma));
    total += i == 0 ? w[0] : 2 * w[static_cast<size_t>(i)];
  }
  k.weights[0] = static_cast<float>(w[0] / total);
  k.tapCount = 1;
  for (int i = 1; i <= k.radius; i += 2) {
    double a = w[static_cast<size_t>(i)];
    double b = w[static_cast<size_t>(i) + 1]; // 0 past the radius
    k.weights[static_cast<size_t>(k.tapCount)] = static_cast<float>((a + b) / total);
    k.offsets[static_cast<size_t>(k.tapCount)] = static_cast<float>((i * a + (i + 1) * b) / (a + b));
    ++k.tapCount;
  }
  return k;
}

const GaussianKernel& GaussianKernelCache::kernelFor(float sigma) {
  if (kernelSigma_ < 0 || !(std::fabs(sigma - kernelSigma_) < sigmaQuantum)) {
    kernel_ = GaussianKernel::make(sigma);
    kernelSigma_ = sigma;
  }
  return kernel_;
}

} // namespace lanternfly
