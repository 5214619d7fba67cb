// The virtual camera's frame paths. Budgets: daemon BGRA->YUYV with libyuv
// <= 1 ms a 1080p frame; sink hand-off (copy into a slot, FRAME, RELEASE back)
// <= 1 ms; through the daemon to a tap reader at 30 fps an added latency p50
// <= 5 ms with no dropped frames while the reader keeps up.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bench/Baseline.h"
#include "platform/Clock.h"
#include "platform/PixelBuffer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionProviderSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeriodicTimer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/SinkServer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/TapPublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/YuyvConversion.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameBarcode.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/SinkClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"

namespace lanternfly::bench {
namespace {

namespace wire = WireProtocol;

uint32_t monotonicMicroseconds() {
  return static_cast<uint32_t>(platform::Clock::system().nowNanoseconds() / 1000);
}

// The daemon's sink side and tap on a loop thread, in a private runtime dir.
class InProcessDaemon {
public:
  InProcessDaemon()
      : runtime_(std::filesystem::temp_directory_path() / ("camd-bench-" + std::to_string(::getpid()))),
        env_((std::filesystem::create_directories(runtime_),
              ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1))),
        dir_(CameraRuntimeDirectory::ensure()),
        timer_(loop_, [this] { provider_.deviceSource().timerFired(); }),
        provider_(platform::Clock::system(), timer_),
        sink_(loop_, provider_.deviceSource().sinkStream(), dir_ / wire::sinkSocketName, ::getuid()),
        tap_(loop_, provider_.deviceSource().sourceStream(), dir_ / wire::tapSocketName, ::getuid()),
        thread_([this] { loop_.run(); }) {
    provider_.deviceSource().sourceStream().addPublisher(tap_);
  }
  ~InProcessDaemon() {
    loop_.stop();
    thread_.join();
    std::filesystem::remove_all(runtime_);
  }
  std::filesystem::path path(const char* name) const { return dir_ / name; }

private:
  std::filesystem::path runtime_;
  int env_;
  std::filesystem::path dir_;
  EventLoop loop_;
  PeriodicTimer timer_;
  CameraExtensionProviderSource provider_;
  SinkServer sink_;
  TapPublisher tap_;
  std::thread thread_;
};

void BM_Camd_BgraToYuyv1080p(benchmark::State& state) {
  // Each iteration converts a frame that is not in the cache, as each new
  // frame from the application is.
  ColdFrames bgra(wire::frameBytes,
                  [](size_t i, unsigned char* p) { std::memset(p, int(0x40 + i % 128), wire::frameBytes); });
  std::vector<uint8_t> yuyv(wire::frameBytes / 2);
  RatioTimer timer;
  for (auto _ : state) {
    convertBgraToYuyv(bgra.next(), wire::frameStride, yuyv.data(), FrameChannel::frameWidth * 2,
                      FrameChannel::frameWidth, FrameChannel::frameHeight);
    benchmark::DoNotOptimize(yuyv.data());
  }
  timer.report(state);
}
BENCHMARK(BM_Camd_BgraToYuyv1080p)->Unit(benchmark::kMillisecond);

// One enqueue and the wait for its RELEASE: the application's cost per frame
// plus the daemon's turn-around, with nobody streaming (the daemon drops it).
void BM_Camd_SinkHandOff(benchmark::State& state) {
  InProcessDaemon daemon;
  SinkClient client;
  client.bind(daemon.path(wire::sinkSocketName));
  platform::PixelBuffer frame(FrameChannel::frameWidth, FrameChannel::frameHeight);
  frame.fill(1, 2, 3, 255);
  RatioTimer timer;
  for (auto _ : state) {
    if (client.enqueue(frame, platform::Clock::system().nowNanoseconds()) != SinkClient::EnqueueStatus::ok) {
      state.SkipWithError("enqueue failed");
      break;
    }
    while (client.slotsInFlight() != 0) {
      std::this_thread::yield();
    }
  }
  timer.report(state);
}
BENCHMARK(BM_Camd_SinkHandOff)->Unit(benchmark::kMillisecond);

// 10 s at 30 fps from SinkClient through the daemon to a tap reader that keeps
// up. Counters: added latency p50/p99 (as ratios to the frame memcpy and in
// ms), frames dropped (enqueue failures plus frames the reader never saw).
void BM_Camd_ThirtyFpsToTap(benchmark::State& state) {
  constexpr int frames = 300;
  for (auto _ : state) {
    InProcessDaemon daemon;
    TapReader reader(daemon.path(wire::tapSocketName));
    std::vector<double> latenciesMs;
    std::atomic<bool> done{false};
    std::thread readerThread([&] {
      while (!done.load()) {
        reader.readFrame(100, [&](const TapReader::Frame& f) {
          if (auto code = FrameBarcode::decodeBgra(f.pixels, f.stride)) {
            latenciesMs.push_back((monotonicMicroseconds() - code->timeUs) / 1000.0);
          }
        });
      }
    });
    SinkClient client;
    client.bind(daemon.path(wire::sinkSocketName));
    platform::PixelBuffer frame(FrameChannel::frameWidth, FrameChannel::frameHeight);
    frame.fill(20, 20, 20, 255);
    int failures = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::nanoseconds(FrameChannel::frameDurationNanoseconds);
      FrameBarcode::draw(frame.data(), frame.stride(), {static_cast<uint16_t>(i), monotonicMicroseconds()});
      failures +=
          client.enqueue(frame, platform::Clock::system().nowNanoseconds()) != SinkClient::EnqueueStatus::ok;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = true;
    readerThread.join();
    std::sort(latenciesMs.begin(), latenciesMs.end());
    auto pct = [&](double p) {
      return latenciesMs.empty() ? 0.0 : latenciesMs[static_cast<size_t>(p * (latenciesMs.size() - 1))];
    };
    double baselineMs = frameCopyBaselineSeconds() * 1000.0;
    state.counters["p50_ms"] = pct(0.5);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["p50_x_baseline"] = pct(0.5) / baselineMs;
    state.counters["p99_x_baseline"] = pct(0.99) / baselineMs;
    state.counters["dropped"] = frames - static_cast<double>(latenciesMs.size());
    state.counters["enqueue_failures"] = failures;
  }
}
BENCHMARK(BM_Camd_ThirtyFpsToTap)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace lanternfly::bench
