// The compositor's frame paths on a headless GLES context (llvmpipe without a
// GPU), each reported as a ratio to one 8.3 MB memcpy measured in the same run.
// LP_NUM_THREADS sets llvmpipe's rendering threads (unset: one per CPU).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/Baseline.h"
#include "platform/PixelBufferPool.h"
#include "platform/gl/GpuContext.h"
#include "platform/gl/RenderTarget.h"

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

} // namespace

} // namespace lanternfly::bench
