// Ink: tessellating one long stroke (1,000 points, 3 smoothing passes, the
// draw profile), reported with "us_per_stroke" and "x_baseline" against the
// frame memcpy. Target: 0.5 ms or less a stroke.
#include <chrono>
#include <cmath>

#include <benchmark/benchmark.h>

#include "bench/Baseline.h"
#include "document-format/Content.h"
#include "shared/Ink/StrokeGeometry.h"

namespace lanternfly::bench {
namespace {

// A wavy stroke across a 1920 x 1080 viewport, `count` points.
zeph::Stroke wavyStroke(int count) {
  zeph::Stroke stroke{"#E55B5BE6", 16, {}};
  for (int i = 0; i < count; ++i) {
    double t = static_cast<double>(i) / count;
    stroke.points.push_back({100 + 1700 * t, 540 + 300 * std::sin(12 * t)});
  }
  return stroke;
}

void BM_Ink_Tessellate1000Points3Passes(benchmark::State& state) {
  const zeph::Stroke stroke = wavyStroke(1000);
  RatioTimer timer;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(StrokeGeometry::tessellate(stroke, StrokeGeometry::InkProfile::kestrelDraw(), 3, false));
  }
  timer.report(state);
  state.counters["us_per_stroke"] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
}
BENCHMARK(BM_Ink_Tessellate1000Points3Passes)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace lanternfly::bench
