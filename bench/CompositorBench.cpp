// The compositor's frame paths on a headless GLES context (llvmpipe without a
// GPU), each reported as a ratio to one 8.3 MB memcpy measured in the same run.
// LP_NUM_THREADS sets llvmpipe's rendering threads (unset: one per CPU).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bench/Baseline.h"
#include "platform/PixelBufferPool.h"
#include "platform/gl/GpuContext.h"
#include "platform/gl/RenderTarget.h"
#include "platform/Log.h"
#include "platform/gl/ShaderCompiler.h"
#include "shared/Compositor/CameraBlur.h"
#include "shared/Compositor/CameraBlurAround.h"
#include "shared/Compositor/FrameCompositor.h"
#include "shared/Tunings/SpatialCompositingConfig.h"
#include "shared/Compositor/LayerPainter.h"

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

// CPU seconds this thread has used so far.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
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
  CameraAndMovingPane,
  CameraAndPaneMirrored,
  Camera720pAndPane,
  Camera720pAndPaneMirrored,
  Camera4x3AndPane,
  CameraAndMovingPaneMirrored,
  Camera720pAndMovingPane,
  Camera4x3AndMovingPane,
  PaneWithBackdropBlur,
  SwapFill,
  Strokes,
  Strokes500,
  Strokes5000,
  Strokes5000Fading, // the clear's fade: opacity and width change every frame
  CameraBlur0_52, // the camera blurred behind a centred pane, sigma in pixels
  CameraBlur1,
  CameraBlur2,
  CameraBlur4,
  CameraBlur5,
  CameraBlur7_9,
  CameraBlur12,
  CameraBlurFilled, // a still pane filling the frame, at its fill opacity, over the camera blurred at its fill sigma
  PaneAnd3DLayer, // a turning model's render (new every frame) over a still pane, finished as the app does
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

// A rendered model as the 3D renderer hands it over: premultiplied, of the
// output's size, a shaded body of 640 x 640 pixels; `turn` moves its shading.
void paintModel(platform::Image& image, int turn) {
  std::fill(image.bgra.begin(), image.bgra.end(), uint8_t{0});
  for (int y = 220; y < 860; ++y) {
    uint8_t* row = image.bgra.data() + image.stride * size_t(y);
    for (int x = 1100; x < 1740; ++x) {
      const float d = std::hypot(float(x - 1420), float(y - 540)) / 320.0f;
      const int a = std::clamp(int((1.0f - d) * 8 * 255), 0, 255);
      const int shade = (x + y + 7 * turn) % 256;
      row[4 * x] = uint8_t(shade * a / 255), row[4 * x + 1] = uint8_t(a * 3 / 4);
      row[4 * x + 2] = uint8_t((255 - shade) * a / 255), row[4 * x + 3] = uint8_t(a);
    }
  }
}

// `count` strokes of 200 vertices, zig-zagging across a 1920 x 1080
// viewport in 50 rows (more than 50 strokes go over the same rows again, so
// every count covers the same pixels).
std::vector<StrokeBatch> strokes(int count = 50) {
  std::vector<StrokeBatch> batches;
  for (int i = 0; i < count; ++i) {
    const int s = i % 50;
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
// 720p scenes from 1280 x 720, the 4:3 ones from 1440 x 1080, cropped to fill).
// The pane holds still except in the moving scenes, where its tilt, width
// and place change every frame. Counters: p50_ms and p95_ms of the frame time,
// x_upload_readback (mean frame time over upload plus readback alone),
// x_baseline, cpu_ms, ffmpeg_cpu_ms (ffmpeg's overlay of a picture on a
// 1080p frame, see Baseline.h, sampled between rounds of 30 frames) and
// x_ffmpeg = median round CPU per frame / median ffmpeg CPU per frame (goal
// <= 0.5 for a still pane and a moving one).
void BM_Compositor_Frame(benchmark::State& state, Scene scene) {
  auto context = benchContext();
  auto compositor = context ? FrameCompositor::create(context, 1920, 1080) : nullptr;
  if (!compositor) {
    state.SkipWithError("no compositor: no EGL display or GLES 3.2 context");
    return;
  }
  const bool strokeScene = scene == Scene::Strokes || scene == Scene::Strokes500 ||
                           scene == Scene::Strokes5000 || scene == Scene::Strokes5000Fading;
  const bool slide = scene != Scene::CameraOnly && !strokeScene;
  const std::optional<float> cameraBlur = scene == Scene::CameraBlur0_52 ? 0.516f
                                          : scene == Scene::CameraBlur1  ? 1.0f
                                          : scene == Scene::CameraBlur2  ? 2.0f
                                          : scene == Scene::CameraBlur4  ? 4.0f
                                          : scene == Scene::CameraBlur5  ? 5.0f
                                          : scene == Scene::CameraBlur7_9 ? 7.9f
                                          : scene == Scene::CameraBlur12 ? 12.0f
                                          : scene == Scene::CameraBlurFilled ? 12.0f
                                                                         : std::optional<float>();
  if (slide) {
    compositor->setSlideTexture(slideImage(), true);
    compositor->setAppearance({1, cameraBlur.value_or(0), 4, -6});
  }
  if (scene == Scene::CameraBlurFilled) {
    // As the pane rests after F: the translucent slide over all of a blurred camera.
    compositor->setAppearance({0.85f, 12, 0, 0});
    compositor->setTransform({{0, 0}, 1.0f, 1});
  } else if (cameraBlur) {
    compositor->setTransform({{0, 0}, 0.65f, 1});
  }
  if (scene == Scene::PaneWithBackdropBlur) {
    VisionOSTuning glass = VisionOSTuning::defaults;
    glass.backdropBlurSigma = 10;
    compositor->setTuning(glass);
  }
  // Three images taking turns, each drawn anew before it is handed over.
  std::vector<std::shared_ptr<platform::Image>> models;
  if (scene == Scene::PaneAnd3DLayer) {
    for (int i = 0; i < 3; ++i) {
      models.push_back(platform::makeImage(1920, 1080));
      models.back()->premultiplied = true;
      models.back()->identity = 0x3d;
    }
    const SpatialCompositingConfig& finishing = SpatialCompositingConfig::defaults;
    compositor->setSpatialLevelMatch(0.1f, 0.85f, finishing.levelMatchStrength);
    compositor->setSpatialLightWrap(finishing.lightWrapWidth, finishing.lightWrapStrength);
    compositor->setSpatialUnderlayBlurSigma(finishing.underlayBlurSigma);
    compositor->setSpatialEdgeSoftness(finishing.modelEdgeSoftness);
  }
  uint64_t modelGeneration = 0;
  auto nextModel = [&] {
    if (!models.empty()) {
      auto& model = models[modelGeneration % models.size()];
      paintModel(*model, int(modelGeneration));
      model->generation = ++modelGeneration;
      compositor->setSpatialTexture(model);
    }
  };
  if (strokeScene) {
    const bool many = scene == Scene::Strokes5000 || scene == Scene::Strokes5000Fading;
    compositor->setStrokeBatches(strokes(many ? 5000 : scene == Scene::Strokes500 ? 500 : 50));
  }
  const bool mirror = scene == Scene::CameraAndPaneMirrored || scene == Scene::Camera720pAndPaneMirrored ||
                      scene == Scene::CameraAndMovingPaneMirrored;
  const CompositionMode mode =
      scene == Scene::SwapFill ? CompositionMode::swap(SwapFillMode::fill) : CompositionMode::full();
  const bool camera720p = scene == Scene::Camera720pAndPane || scene == Scene::Camera720pAndPaneMirrored ||
                         scene == Scene::Camera720pAndMovingPane;
  const bool camera4x3 = scene == Scene::Camera4x3AndPane || scene == Scene::Camera4x3AndMovingPane;
  auto frames = camera720p  ? cameraFrames(1280, 720)
                : camera4x3 ? cameraFrames(1440, 1080)
                            : cameraFrames(1920, 1080);
  for (int i = 0; i < 5; ++i) { // first draws build the driver's code
    nextModel();
    compositor->composite(*frames[0], mirror, mode, 0);
  }
  std::vector<double> times;
  size_t next = 0;
  RatioTimer timer;
  const bool moving = scene == Scene::CameraAndMovingPane || scene == Scene::CameraAndMovingPaneMirrored ||
                      scene == Scene::Camera720pAndMovingPane || scene == Scene::Camera4x3AndMovingPane;
  // The ffmpeg yardstick is sampled between rounds of 30 frames, so both
  // are measured on the same machine at the same moment.
  constexpr size_t roundFrames = 30;
  std::vector<double> ours, theirs;
  double roundCpu = 0;
  for (auto _ : state) {
    if (moving) {
      // Tilt, width and place change every frame, as in a pinch or a fill.
      const float t = 0.01f * float(next % 50);
      compositor->setAppearance({1, 0, 4 + 2 * t, -6 + t});
      compositor->setTransform({{-0.1f + t, 0.05f - t / 2}, 0.5f + t, 1});
    }
    if (scene == Scene::Strokes5000Fading) {
      // As the clear's fade steps (sixteen steps, then again).
      const float eased = 1 - std::pow(1 - float(next % 16) / 16, 2.0f);
      compositor->setDrawingOpacity(1 - eased);
      compositor->setDrawingWidthScale(1 - 0.75f * eased);
    }
    if (!models.empty()) {
      state.PauseTiming(); // the renderer's work, not the compositor's
      nextModel();
      state.ResumeTiming();
    }
    const double cpu0 = processCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    auto out = compositor->composite(*frames[next++ % frames.size()], mirror, mode, 0);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    roundCpu += processCpuSeconds() - cpu0;
    if (!out) {
      state.SkipWithError("composite failed");
      return;
    }
    if (next % roundFrames == 0) {
      state.PauseTiming();
      ours.push_back(roundCpu / roundFrames);
      roundCpu = 0;
      if (auto ffmpeg = ffmpegOverlayCpuSecondsPerFrame(60)) {
        theirs.push_back(*ffmpeg);
      }
      state.ResumeTiming();
    }
  }
  timer.report(state);
  if (!ours.empty() && !theirs.empty()) {
    const double ffmpeg = medianOf(theirs);
    state.counters["ffmpeg_cpu_ms"] = ffmpeg * 1e3;
    state.counters["x_ffmpeg"] = medianOf(ours) / ffmpeg;
  } else if (ours.empty()) {
    state.SetLabel("fewer than 30 frames: no comparison");
  } else {
    state.SetLabel("ffmpeg not installed: no comparison");
  }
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
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_and_moving_pane, Scene::CameraAndMovingPane)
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
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_and_moving_pane_mirrored, Scene::CameraAndMovingPaneMirrored)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_720p_and_moving_pane, Scene::Camera720pAndMovingPane)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_4x3_and_moving_pane, Scene::Camera4x3AndMovingPane)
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
BENCHMARK_CAPTURE(BM_Compositor_Frame, strokes_500x200, Scene::Strokes500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, strokes_5000x200, Scene::Strokes5000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, strokes_5000x200_fading, Scene::Strokes5000Fading)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_blur_0_52, Scene::CameraBlur0_52)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_blur_1, Scene::CameraBlur1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_blur_2, Scene::CameraBlur2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_blur_4, Scene::CameraBlur4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_blur_5, Scene::CameraBlur5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_blur_7_9, Scene::CameraBlur7_9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_blur_12, Scene::CameraBlur12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, camera_blur_filled, Scene::CameraBlurFilled)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_Frame, pane_and_3d_layer, Scene::PaneAnd3DLayer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The camera's shape against the straight case: a 1080p camera, the same
// mirrored, a 720p one and a 4:3 one (1440 x 1080), each with its own
// compositor and the same pane (still, or moving as in the moving scenes),
// composited in turns (the order rotating each round) so all four see the
// machine at the same moment. Counters: straight_cpu_ms (median process CPU
// per frame) and mirrored_ms, 720p_ms and 4x3_ms = each shape's median minus
// the straight one's (goal <= 1.5 ms).
void BM_Compositor_CameraShapes(benchmark::State& state, bool moving) {
  auto context = benchContext();
  struct Shape {
    const char* counter;
    int width, height;
    bool mirror;
    std::unique_ptr<FrameCompositor> compositor;
    std::vector<PixelBufferRef> frames;
    std::vector<double> cpu;
  };
  Shape shapes[] = {{"straight_cpu_ms", 1920, 1080, false, nullptr, {}, {}},
                    {"mirrored_ms", 1920, 1080, true, nullptr, {}, {}},
                    {"720p_ms", 1280, 720, false, nullptr, {}, {}},
                    {"4x3_ms", 1440, 1080, false, nullptr, {}, {}}};
  for (Shape& shape : shapes) {
    shape.compositor = context ? FrameCompositor::create(context, 1920, 1080) : nullptr;
    if (!shape.compositor) {
      state.SkipWithError("no compositor: no EGL display or GLES 3.2 context");
      return;
    }
    shape.compositor->setSlideTexture(slideImage(), true);
    shape.compositor->setAppearance({1, 0, 4, -6});
    shape.frames = cameraFrames(shape.width, shape.height);
    for (int i = 0; i < 5; ++i) { // first draws build the driver's code
      shape.compositor->composite(*shape.frames[0], shape.mirror, CompositionMode::full(), 0);
    }
  }
  size_t next = 0;
  RatioTimer timer;
  for (auto _ : state) {
    const float t = 0.01f * float(next % 50);
    for (size_t k = 0; k < std::size(shapes); ++k) {
      Shape& shape = shapes[(k + next) % std::size(shapes)];
      if (moving) {
        shape.compositor->setAppearance({1, 0, 4 + 2 * t, -6 + t});
        shape.compositor->setTransform({{-0.1f + t, 0.05f - t / 2}, 0.5f + t, 1});
      }
      const double cpu0 = processCpuSeconds();
      auto out = shape.compositor->composite(*shape.frames[next % shape.frames.size()], shape.mirror,
                                             CompositionMode::full(), 0);
      shape.cpu.push_back(processCpuSeconds() - cpu0);
      if (!out) {
        state.SkipWithError("composite failed");
        return;
      }
    }
    ++next;
  }
  timer.report(state);
  const double straight = medianOf(shapes[0].cpu);
  state.counters[shapes[0].counter] = straight * 1e3;
  for (size_t k = 1; k < std::size(shapes); ++k) {
    state.counters[shapes[k].counter] = (medianOf(shapes[k].cpu) - straight) * 1e3;
  }
}
BENCHMARK_CAPTURE(BM_Compositor_CameraShapes, still_pane, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Compositor_CameraShapes, moving_pane, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two blurs timed in turns (the order alternating each iteration), each
// call giving its CPU seconds or a negative number when it failed: their
// medians, or nothing once one failed (the benchmark then reports it).
template <class Measured, class Reference>
std::optional<std::pair<double, double>> alternatedBlurMedians(benchmark::State& state, Measured&& measured,
                                                               Reference&& reference) {
  std::vector<double> ours, theirs;
  RatioTimer timer;
  for (auto _ : state) {
    const bool referenceFirst = ours.size() % 2 == 1;
    const double first = referenceFirst ? reference() : 0;
    ours.push_back(measured());
    theirs.push_back(referenceFirst ? first : reference());
    if (ours.back() < 0 || theirs.back() < 0) {
      state.SkipWithError("blur failed");
      return std::nullopt;
    }
  }
  timer.report(state);
  return std::pair{medianOf(ours), medianOf(theirs)};
}

// The camera's CPU blur alone, 1920 x 1080 camera into a 1920 x 1080 frame,
// at `sigma` and at sigma 12 in turns (the order alternating), each timed on
// this thread's CPU clock. Counters: blur_cpu_ms and sigma12_cpu_ms (medians) and
// x_sigma12 = their ratio (goal <= 1: a smaller blur never costs more).
void BM_CameraBlur(benchmark::State& state, float sigma) {
  auto frames = cameraFrames(1920, 1080);
  platform::PixelBuffer out(1920, 1080), referenceOut(1920, 1080);
  CameraBlur measured, reference;
  size_t next = 0;
  auto cpuOf = [&](CameraBlur& blur, float s, platform::PixelBuffer& into) {
    const double before = threadCpuSeconds();
    const bool ok = blur.blur(*frames[next++ % frames.size()], {0, 0, 1, 1}, false, s, into);
    benchmark::DoNotOptimize(into.data());
    return ok ? threadCpuSeconds() - before : -1.0;
  };
  cpuOf(measured, sigma, out); // buffers and tables are made on the first call
  cpuOf(reference, 12, referenceOut);
  const auto medians = alternatedBlurMedians(state, [&] { return cpuOf(measured, sigma, out); },
                                             [&] { return cpuOf(reference, 12, referenceOut); });
  if (!medians) {
    return;
  }
  const auto [mine, twelve] = *medians;
  state.counters["blur_cpu_ms"] = mine * 1e3;
  state.counters["sigma12_cpu_ms"] = twelve * 1e3;
  state.counters["x_sigma12"] = twelve > 0 ? mine / twelve : 0;
}
BENCHMARK_CAPTURE(BM_CameraBlur, sigma_1, 1.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraBlur, sigma_1_5, 1.5f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraBlur, sigma_2, 2.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraBlur, sigma_2_5, 2.5f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraBlur, sigma_3, 3.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraBlur, sigma_4, 4.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraBlur, sigma_5, 5.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraBlur, sigma_8, 8.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CameraBlur, sigma_12, 12.0f)->Unit(benchmark::kMillisecond)->UseRealTime();

// The camera blurred around a pane that fills the frame (full bleed: sigma
// 12, two pixels of the camera showing at the sides and one at the top and
// bottom) against the whole camera blurred, in turns, each timed on this
// thread's CPU clock. Counters: around_cpu_ms and whole_cpu_ms (medians),
// x_whole = their ratio.
void BM_CameraBlurAroundFullBleed(benchmark::State& state) {
  auto frames = cameraFrames(1920, 1080);
  platform::PixelBuffer out(1920, 1080), wholeOut(1920, 1080);
  CameraBlurAround around;
  CameraBlur whole;
  const platform::PixelRect hidden{2, 1, 1916, 1078};
  size_t next = 0;
  auto timed = [&](auto&& blur) {
    const double before = threadCpuSeconds();
    const bool ok = blur(*frames[next++ % frames.size()]);
    return ok ? threadCpuSeconds() - before : -1.0;
  };
  auto aroundOnce = [&](const platform::PixelBuffer& camera) { return around.blur(camera, false, 12, hidden, out); };
  auto wholeOnce = [&](const platform::PixelBuffer& camera) {
    return whole.blur(camera, {0, 0, 1, 1}, false, 12, wholeOut);
  };
  timed(aroundOnce); // buffers and tables are made on the first call
  timed(wholeOnce);
  const auto medians =
      alternatedBlurMedians(state, [&] { return timed(aroundOnce); }, [&] { return timed(wholeOnce); });
  if (!medians) {
    return;
  }
  const auto [mine, reference] = *medians;
  state.counters["around_cpu_ms"] = mine * 1e3;
  state.counters["whole_cpu_ms"] = reference * 1e3;
  state.counters["x_whole"] = reference > 0 ? mine / reference : 0;
}
BENCHMARK(BM_CameraBlurAroundFullBleed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The glass pane (slide at the default placement, tilted as in the frame
// benchmarks, default glass) drawn over a 1080p frame, against a plain
// textured quad of the slide's own size and placement: the pane's shading
// should cost by the pixels it changes, not the pixels it covers. Each
// iteration draws both, each followed by glFinish, and times each with the
// process CPU (llvmpipe's threads included). Counters: pane_cpu_ms,
// quad_cpu_ms and x_plain_quad (pane / quad, goal <= 2).
void BM_Compositor_PaneVsPlainQuad(benchmark::State& state) {
  auto context = benchContext();
  if (!context) {
    state.SkipWithError("no EGL display or GLES 3.2 context");
    return;
  }
  const platform::Logger& log = platform::Log::get("studio.quillmere.Lanternfly", "FrameCompositor");
  auto pipelines = CompositorPipelines::build(ShaderLibrary::builtin(), log);
  std::string error;
  const ShaderLibrary& library = ShaderLibrary::builtin();
  auto vertex = platform::compileShader(GL_VERTEX_SHADER, *library.stageSource("slide_vs"), error);
  auto fragment = platform::compileShader(GL_FRAGMENT_SHADER, *library.stageSource("textured_fs"), error);
  auto program = vertex && fragment ? platform::linkProgram(vertex, fragment, error) : platform::GlProgram{};
  if (!pipelines || !program) {
    state.SkipWithError(("pipelines do not build: " + error).c_str());
    return;
  }
  platform::GlPipeline plain(std::move(program), "bench.plainQuad", platform::GlPipeline::Blending::PremultipliedOver);
  auto target = platform::RenderTarget::create(1920, 1080);
  auto frames = cameraFrames(1920, 1080);
  auto image = slideImage();
  auto slide = platform::BgraTexture::create(image->width, image->height, image->bgra.data(), image->stride);
  const LayerTexture slideLayer{slide.name(), image->width, image->height, false, {0, 0, image->width, image->height},
                                true};
  const OverlayTransform& t = OverlayTransform::day4Default;
  const CompositeGeometry::PanePlacement placement{t.position.x, t.position.y, t.scale, 4, -6};
  const float aspect = float(image->width) / float(image->height);
  LayerPainter painter(*pipelines, 1920, 1080);
  auto drawPane = [&] {
    painter.pane(slideLayer, placement, false, false, false, VisionOSTuning::defaults, 1);
  };
  auto drawQuad = [&] {
    plain.use();
    plain.bindTexture("tex", slide.name());
    plain.set("alpha", 1.0f);
    plain.set("sourcePremultiplied", false);
    plain.setMatrix("mvp", CompositeGeometry::slidePlacementMatrix(placement, false, aspect, 16.0f / 9.0f));
    pipelines->drawQuad(plain, CompositeGeometry::paddedQuad(false, false, 0));
  };
  // Each draw over a fresh camera frame, finished before its CPU is read.
  size_t next = 0;
  auto cpuOf = [&](auto&& draw) {
    target.texture().upload(frames[next % frames.size()]->data(), frames[0]->stride());
    ++next;
    target.bindForDrawing();
    glFinish();
    double before = processCpuSeconds();
    draw();
    glFinish();
    return processCpuSeconds() - before;
  };
  for (int i = 0; i < 3; ++i) {
    cpuOf(drawPane);
    cpuOf(drawQuad);
  }
  double pane = 0, quad = 0;
  RatioTimer timer;
  bool paneFirst = true; // alternated: neither draw finds the slide warm from the other every time
  for (auto _ : state) {
    if (paneFirst) {
      pane += cpuOf(drawPane);
      quad += cpuOf(drawQuad);
    } else {
      quad += cpuOf(drawQuad);
      pane += cpuOf(drawPane);
    }
    paneFirst = !paneFirst;
  }
  timer.report(state);
  const double n = double(state.iterations());
  state.counters["pane_cpu_ms"] = pane / n * 1e3;
  state.counters["quad_cpu_ms"] = quad / n * 1e3;
  state.counters["x_plain_quad"] = quad > 0 ? pane / quad : 0;
}
BENCHMARK(BM_Compositor_PaneVsPlainQuad)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace lanternfly::bench
