// The compositor's frame paths on a headless GLES context (llvmpipe without a
// GPU), each reported as a ratio to one 8.3 MB memcpy measured in the same run.
// LP_NUM_THREADS sets llvmpipe's rendering threads (unset: one per CPU).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/Baseline.h"
#include "platform/PixelBufferPool.h"
#include "platform/gl/GpuContext.h"
#include "platform/gl/RenderTarget.h"
#include "shared/Compositor/FrameCompositor.h"

namespace lanternfly::bench {

namespace {

using platform::PixelBufferRef;

// One context for the whole run, on the benchmark thread; nullptr without EGL.
std::shared_ptr<platform::GpuContext> benchContext() {
  static std::shared_ptr<platform::GpuContext> context = []() -> std::shared_ptr<platform::GpuContext> {
    try {
      return platform::GpuContext::create();
    } catch (const platform::GpuContextError&) {
      return nullptr;
    }
  }();
  return context;
}

// Four camera frames with different content, so no frame is served from cache.
std::vector<PixelBufferRef> cameraFrames(int width, int height) {
  std::vector<PixelBufferRef> frames;
  for (int i = 0; i < 4; ++i) {
    auto frame = std::make_shared<platform::PixelBuffer>(width, height);
    frame->fill(static_cast<uint8_t>(40 * i), 90, 160, 255);
    frames.push_back(frame);
  }
  return frames;
}

// A 1920x1080 camera frame uploaded into the output texture and read back into
// a pool buffer: the two copies every frame pays on a machine without shared
// GPU memory.
void BM_Compositor_UploadAndReadback(benchmark::State& state) {
  auto context = benchContext();
  if (!context) {
    state.SkipWithError("no EGL display or GLES 3.2 context");
    return;
  }
  auto target = platform::RenderTarget::create(1920, 1080);
  platform::PixelBufferPool pool(1920, 1080, 3);
  auto frames = cameraFrames(1920, 1080);
  size_t next = 0;
  RatioTimer timer;
  for (auto _ : state) {
    const auto& camera = frames[next++ % frames.size()];
    target.texture().upload(camera->data(), camera->stride());
    PixelBufferRef out = pool.acquire();
    if (!out || !target.readInto(*out)) {
      state.SkipWithError("readback failed");
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  timer.report(state);
}
BENCHMARK(BM_Compositor_UploadAndReadback)->Unit(benchmark::kMillisecond)->UseRealTime();

// Median seconds of one upload plus readback (the floor every composite pays),
// measured once per run: the frame benchmarks report their cost against it.
double uploadAndReadbackSeconds() {
  static const double seconds = [] {
    auto target = platform::RenderTarget::create(1920, 1080);
    auto frames = cameraFrames(1920, 1080);
    platform::PixelBuffer out(1920, 1080);
    std::vector<double> samples;
    for (int i = 0; i < 30; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      target.texture().upload(frames[size_t(i) % frames.size()]->data(), frames[0]->stride());
      target.readInto(out);
      samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
  }();
  return seconds;
}

enum class Scene {
  CameraOnly,
  CameraAndPane,
  CameraAndPaneMirrored,
  Camera720pAndPane,
  Camera720pAndPaneMirrored,
  Camera4x3AndPane,
  PaneWithBackdropBlur,
  SwapFill,
  Strokes
};

platform::ImageRef slideImage() {
  auto image = platform::makeImage(1920, 1080);
  for (size_t i = 0; i < image->bgra.size(); i += 4) {
    size_t px = i / 4;
    image->bgra[i] = uint8_t(px % 251);
    image->bgra[i + 1] = uint8_t((px / 1920) % 256);
    image->bgra[i + 2] = 180;
    image->bgra[i + 3] = 255;
  }
  return image;
}

// 50 strokes of 200 vertices, zig-zagging across a 1920 x 1080 viewport.
std::vector<StrokeBatch> strokes() {
  std::vector<StrokeBatch> batches;
  for (int s = 0; s < 50; ++s) {
    StrokeBatch batch;
    for (int v = 0; v < 200; ++v) {
      float x = 40.0f + 9.0f * float(v / 2);
      float y = 20.0f + 20.0f * float(s) + (v % 2 ? 8.0f : -8.0f) + 6.0f * std::sin(float(v) / 9);
      batch.vertexBuffer.insert(batch.vertexBuffer.end(), {x, y, v % 2 ? -8.0f : 8.0f, 6, 8, 1});
    }
    batch.triangleStripVertexCount = 200;
    batch.color = {0.9f, 0.2f, 0.3f, 1};
    batch.viewportWidthPX = 1920;
    batch.viewportHeightPX = 1080;
    batches.push_back(std::move(batch));
  }
  return batches;
}

// A whole composite of `scene` at 1920 x 1080 from a 1920 x 1080 camera (the
// 720p scenes from 1280 x 720, the 4:3 one from 1440 x 1080, cropped to fill).
// Counters: p50_ms and p95_ms of the frame time, x_upload_readback (mean
// frame time over upload plus readback alone) and x_baseline.
void BM_Compositor_Frame(benchmark::State& state, Scene scene) {
  auto context = benchContext();
  auto compositor = context ? FrameCompositor::create(context, 1920, 1080) : nullptr;
  if (!compositor) {
    state.SkipWithError("no compositor: no EGL display or GLES 3.2 context");
    return;
  }
  const bool slide = scene != Scene::CameraOnly && scene != Scene::Strokes;
  if (slide) {
    compositor->setSlideTexture(slideImage(), true);
    compositor->setAppearance({1, 0, 4, -6});
  }
  if (scene == Scene::PaneWithBackdropBlur) {
    VisionOSTuning glass = VisionOSTuning::defaults;
    glass.backdropBlurSigma = 10;
    compositor->setTuning(glass);
  }
  if (scene == Scene::Strokes) {
    compositor->setStrokeBatches(strokes());
  }
  const bool mirror = scene == Scene::CameraAndPaneMirrored || scene == Scene::Camera720pAndPaneMirrored;
  const CompositionMode mode =
      scene == Scene::SwapFill ? CompositionMode::swap(SwapFillMode::fill) : CompositionMode::full();
  const bool camera720p = scene == Scene::Camera720pAndPane || scene == Scene::Camera720pAndPaneMirrored;
  auto frames = camera720p ? cameraFrames(1280, 720)
                : scene == Scene::Camera4x3AndPane ? cameraFrames(1440, 1080)
                                                    : cameraFrames(1920, 1080);
  for (int i = 0; i < 5; ++i) { // first draws build the driver's code
    compositor->composite(*frames[0], mirror, mode, 0);
  }
  std::vector<double> times;
  size_t next = 0;
  RatioTimer timer;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto out = compositor->composite(*frames[next++ % frames.size()], mirror, mode, 0);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!out) {
      state.SkipWithError("composite failed");
      return;
    }
  }
  timer.report(state);
  std::sort(times.begin(), times.end());
  auto percentile = [&](double p) {
    return times[std::min(times.size() - 1, size_t(p * double(times.size())))];
  };
  state.counters["p50_ms"] = percentile(0.50) * 1e3;
  state.counters["p95_ms"] = percentile(0.95) * 1e3;
  double mean = 0;
  for (double t : times)
    mean += t;
  state.counters["x_upload_readback"] = mean / double(times.size()) / uploadAndReadbackSeconds();
}
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_only, Scene::CameraOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_and_pane, Scene::CameraAndPane)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_and_pane_mirrored, Scene::CameraAndPaneMirrored)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_720p_and_pane, Scene::Camera720pAndPane)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_720p_and_pane_mirrored, Scene::Camera720pAndPaneMirrored)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_4x3_and_pane, Scene::Camera4x3AndPane)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, pane_with_backdrop_blur, Scene::PaneWithBackdropBlur)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, swap_fill, Scene::SwapFill)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, strokes_50x200, Scene::Strokes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

} // namespace lanternfly::bench
