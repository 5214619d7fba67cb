// Ink: tessellating one long stroke (1,000 points, 3 smoothing passes, the
// draw profile; target 0.5 ms or less), and the layer renderer's apply for
// 1, 10 and 100 strokes of 500 points, both while a stroke is being drawn
// (the finished strokes unchanged, one live stroke growing by a point per
// apply) and with every stroke new. Reported as "us_per_..." and
// "x_baseline" against the frame memcpy.
#include <chrono>
#include <cmath>

#include <benchmark/benchmark.h>

#include "bench/Baseline.h"
#include "document-format/Content.h"
#include "platform/gl/GpuContext.h"
#include "shared/Compositor/FrameCompositor.h"
#include "shared/Ink/LayerRenderer.h"
#include "shared/Ink/StrokeGeometry.h"

namespace lanternfly::bench {
namespace {

// A wavy stroke across a 1920 x 1080 viewport, `count` points.
zeph::Stroke wavyStroke(int count, double shift = 0) {
  zeph::Stroke stroke{"#E55B5BE6", 16, {}};
  for (int i = 0; i < count; ++i) {
    double t = static_cast<double>(i) / count;
    stroke.points.push_back({100 + 1700 * t, 540 + shift + 300 * std::sin(12 * t)});
  }
  return stroke;
}

void reportPer(benchmark::State& state, std::chrono::steady_clock::time_point start, const char* name) {
  state.counters[name] =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
}

// For loops that build their input outside the measured part: "us_per_apply"
// and "x_baseline" from the applies' own time.
void reportApplies(benchmark::State& state, double applySeconds) {
  const double perApply = applySeconds / static_cast<double>(state.iterations());
  state.counters["us_per_apply"] = perApply * 1e6;
  state.counters["x_baseline"] = perApply / frameCopyBaselineSeconds();
}

zeph::Layer inkLayer(std::string id, std::vector<zeph::Stroke> strokes) {
  zeph::Layer layer;
  layer.id = std::move(id);
  layer.type = zeph::LayerType::drawing;
  layer.content = zeph::DrawingContent{zeph::DrawingFormat::vector, std::move(strokes), {1920, 1080}};
  return layer;
}

// A compositor on a surfaceless context, or nothing (the benchmark is skipped).
std::unique_ptr<FrameCompositor> makeCompositor(benchmark::State& state) {
  try {
    static auto context = platform::GpuContext::create();
    if (auto compositor = FrameCompositor::create(context, 1920, 1080))
      return compositor;
    state.SkipWithError("the compositor could not be created");
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
  return nullptr;
}

// Applies the layers `nextLayers` builds for each iteration (outside the
// measured time: the draw controller's copy of its strokes is not the
// renderer's cost) and reports the applies' own time.
template <class NextLayers> void measureApplies(benchmark::State& state, NextLayers nextLayers) {
  auto compositor = makeCompositor(state);
  if (!compositor)
    return;
  LayerRenderer renderer(*compositor);
  double applySeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<zeph::Layer> layers = nextLayers();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    renderer.setLayers(std::move(layers), 16.0f / 9.0f);
    applySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  reportApplies(state, applySeconds);
}

// Finished strokes stay, one live stroke grows: what every pointer move costs.
void BM_Ink_LayerRendererApplyWhileDrawing(benchmark::State& state) {
  std::vector<zeph::Stroke> finished;
  for (int i = 0; i < state.range(0); ++i)
    finished.push_back(wavyStroke(500, i));
  zeph::Stroke live{"#FFFFFFE6", 16, {{0, 0}}};
  measureApplies(state, [&] {
    if (live.points.size() >= 200)
      live.points.resize(1);
    live.points.push_back({double(live.points.size()), 5});
    return std::vector<zeph::Layer>{inkLayer("d", finished), inkLayer("d#cameralocked#live", {live})};
  });
}
BENCHMARK(BM_Ink_LayerRendererApplyWhileDrawing)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// Every stroke new on every apply: nothing comes from the cache.
void BM_Ink_LayerRendererApplyAllNew(benchmark::State& state) {
  double shift = 0;
  measureApplies(state, [&] {
    std::vector<zeph::Stroke> strokes;
    // Past every stroke of the previous apply, so none is one the cache holds.
    for (int i = 0; i < state.range(0); ++i)
      strokes.push_back(wavyStroke(500, shift + i));
    shift += static_cast<double>(state.range(0));
    return std::vector<zeph::Layer>{inkLayer("d", std::move(strokes))};
  });
}
BENCHMARK(BM_Ink_LayerRendererApplyAllNew)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_Ink_Tessellate1000Points3Passes(benchmark::State& state) {
  const zeph::Stroke stroke = wavyStroke(1000);
  RatioTimer timer;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        StrokeGeometry::tessellate(stroke, StrokeGeometry::InkProfile::kestrelDraw(), 3, false));
  }
  timer.report(state);
  reportPer(state, start, "us_per_stroke");
}
BENCHMARK(BM_Ink_Tessellate1000Points3Passes)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace lanternfly::bench
