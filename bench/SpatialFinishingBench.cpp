// The 3D layer's per-render finishing on the CPU (SpatialFinishing::prepare)
// for one new render of a model at 1920 x 1080: a shaded premultiplied disc
// of 450 pixels with a soft rim, finished with the factory settings. Each
// iteration is a new render (the image's generation moves on), so nothing
// prepared before is kept. Reported as a ratio to the frame-copy baseline
// of the same run (x_baseline, see Baseline.h) and as prepare_ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "bench/Baseline.h"
#include "platform/ImageRef.h"
#include "shared/Compositor/CompositorInputs.h"
#include "shared/Compositor/SpatialFinishing.h"
#include "shared/Tunings/SpatialCompositingConfig.h"

namespace lanternfly::bench {

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr float kRadius = 225;

// The disc, lit from the upper left so its colours vary as a render's do,
// its rim two pixels soft; `visible` gets its bounds.
std::shared_ptr<platform::Image> renderedDisc(platform::PixelRect& visible) {
  auto image = platform::makeImage(kWidth, kHeight);
  image->identity = platform::newImageIdentity();
  image->generation = 1;
  image->premultiplied = true;
  const float cx = 0.55f * kWidth, cy = 0.5f * kHeight;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = image->bgra.data() + image->stride * static_cast<size_t>(y);
    for (int x = 0; x < kWidth; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
      const float a = std::clamp((kRadius - std::hypot(dx, dy)) / 2.0f, 0.0f, 1.0f);
      const float light = std::clamp(0.75f - 0.5f * (dx + dy) / (2 * kRadius), 0.1f, 1.0f);
      uint8_t* p = row + 4 * static_cast<size_t>(x);
      p[0] = static_cast<uint8_t>(std::lround(a * light * 90));
      p[1] = static_cast<uint8_t>(std::lround(a * light * 160));
      p[2] = static_cast<uint8_t>(std::lround(a * light * 235));
      p[3] = static_cast<uint8_t>(std::lround(a * 255));
    }
  }
  const int x0 = static_cast<int>(std::floor(cx - kRadius)) - 1, y0 = static_cast<int>(std::floor(cy - kRadius)) - 1;
  const int x1 = static_cast<int>(std::ceil(cx + kRadius)) + 1, y1 = static_cast<int>(std::ceil(cy + kRadius)) + 1;
  visible = {x0, y0, x1 - x0, y1 - y0};
  return image;
}

void BM_SpatialFinishingPrepare(benchmark::State& state) {
  platform::PixelRect visible;
  const std::shared_ptr<platform::Image> image = renderedDisc(visible);
  const SpatialCompositingConfig config = SpatialCompositingConfig::defaults;
  CompositorInputs::Spatial spatial;
  spatial.opacity = 1;
  // A camera's measured range, pulled in at the factory strength.
  spatial.levelMatch = {0.06f, 0.92f, config.levelMatchStrength};
  spatial.lightWrap = {config.lightWrapWidth, config.lightWrapStrength};
  spatial.underlayBlurSigma = config.underlayBlurSigma;
  spatial.edgeSoftnessAmount = config.modelEdgeSoftness;
  SpatialFinishing finishing;
  const auto prepareNext = [&] {
    ++image->generation; // a new render
    if (!finishing.prepare(image, visible, spatial, kWidth, kHeight)) {
      state.SkipWithError("prepare refused the model");
    }
  };
  prepareNext(); // work space grown once, as in use
  RatioTimer timer;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    prepareNext();
  }
  const double perRender =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(state.iterations());
  timer.report(state);
  state.counters["prepare_ms"] = perRender * 1e3;
}

} // namespace

BENCHMARK(BM_SpatialFinishingPrepare)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace lanternfly::bench
