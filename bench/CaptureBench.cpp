// Screen capture on X11, under a private Xvfb: the per-frame work of a
// capture stream (read the window's pixmap through SHM, copy it opaque into a
// pooled frame) at 1920x1080 and 2880x1800, as a ratio to a plain frame
// memcpy; and the CPU a running capture takes while nothing changes (the
// stream sleeps until DAMAGE reports a change, so it should be about zero).

#include <time.h>

#include <thread>

#include "bench/Baseline.h"
#include "platform/capture/CaptureFramePool.h"
#include "platform/capture/FrameScaler.h"
#include "platform/capture/XcbConnection.h"
#include "platform/capture/XcbContentGrabber.h"
#include "platform/capture/XcbScreenCaptureBackend.h"
#include "platform/capture/tests/WindowMaker.h"
#include "platform/capture/tests/XvfbServer.h"

namespace {

using namespace lanternfly;
using namespace lanternfly::platform;

struct CaptureDisplay {
  std::unique_ptr<testing::XvfbServer> xvfb = testing::XvfbServer::start("2880x1800x24");
  std::unique_ptr<testing::WindowMakerProcess> maker =
      xvfb ? testing::WindowMakerProcess::spawn(xvfb->display()) : nullptr;
};

CaptureDisplay& captureDisplay() {
  static CaptureDisplay d;
  return d;
}

void BM_CaptureWindowFrame(benchmark::State& state) {
  CaptureDisplay& d = captureDisplay();
  if (!d.maker) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const uint32_t window = d.maker->create({.width = w, .height = h, .rgb = 0x336699});
  auto conn = XcbConnection::open(d.xvfb->display());
  if (!conn.ok()) {
    state.SkipWithError("cannot connect");
    return;
  }
  XcbContentGrabber grabber(*conn.value(), CaptureFilter::window(window));
  grabber.prepare();
  CaptureFramePool pool;
  // The frame pairs a read with the copy into the frame the consumer gets;
  // the same-size copy is a row memcpy that also makes alpha opaque.
  bench::RatioTimer timer;
  for (auto _ : state) {
    auto span = grabber.grab();
    if (!span.ok()) {
      state.SkipWithError("grab failed");
      break;
    }
    auto frame = pool.make(w, h);
    drawScaledToFit(span.value(), *frame);
    benchmark::DoNotOptimize(frame->bgra.data());
  }
  timer.report(state);
  d.maker->destroy(window);
}
BENCHMARK(BM_CaptureWindowFrame)->Args({1920, 1080})->Args({2880, 1800})->Unit(benchmark::kMillisecond);

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Reports "cpu_share": the process's CPU time over wall time while a capture
// of an unchanging window runs (1.0 would be one core kept busy).
void BM_IdleCaptureCpu(benchmark::State& state) {
  CaptureDisplay& d = captureDisplay();
  if (!d.maker) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  const uint32_t window = d.maker->create({.width = 1920, .height = 1080, .rgb = 0x336699});
  XcbScreenCaptureBackend backend(d.xvfb->display());
  std::atomic<int> frames{0};
  auto stream =
      backend.startStream(CaptureFilter::window(window), {1920, 1080}, [&](ImageRef) { ++frames; }, {});
  if (!stream.ok()) {
    state.SkipWithError("cannot start");
    return;
  }
  while (frames.load() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cpu += processCpuSeconds() - cpu0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
  state.counters["idle_frames"] = frames.load() - 1;
  stream.value()->stop();
  d.maker->destroy(window);
}
BENCHMARK(BM_IdleCaptureCpu)->Iterations(4)->Unit(benchmark::kMillisecond);

} // namespace
