// The virtual camera's frame paths. Goals: daemon BGRA->YUYV with libyuv
// <= 1 ms a cold 1080p frame (see BM_Camd_BgraToYuyv1080p); sink hand-off (FRAME for a frame made in a slot,
// RELEASE back) <= 1 ms p50 while a reader streams; through the real lanternfly-camd to a
// tap reader at 30 fps an added latency p50 <= 10 ms with no dropped frames
// while the reader keeps up; a connection storm on the tap from 4 processes
// costs the daemon <= 0.15 of a core while a reader keeps >= 29 fps
// (BM_Camd_TapConnectStorm); a new tap reader's first frame within 2 frame
// periods (BM_Camd_NewReaderFirstFrame).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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
#include "studio_quillmere_Lanternfly_CameraExtension/tests/ConnectStorm.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/DaemonProcess.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/TempRuntimeDir.h"

namespace lanternfly::bench {
namespace {

namespace wire = WireProtocol;

uint32_t monotonicMicroseconds() {
  return static_cast<uint32_t>(platform::Clock::system().nowNanoseconds() / 1000);
}

// The daemon's sink side and tap on a loop thread, in a private runtime dir.
class InProcessSinkDaemon {
public:
  InProcessSinkDaemon()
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
  ~InProcessSinkDaemon() {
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

// Each iteration converts a frame that is not in the cache, as each new
// frame from the application is. That is memory-bound work: 8.3 MB read and
// 4.1 MB written (plus the 4.1 MB the stores read first), as much memory
// traffic as the baseline's 8.3 MB memcpy, whose stores bypass the cache. So
// x_baseline >= 1 is the floor, and the 1 ms goal reads as x_baseline <= 1.6
// on a machine whose cold memcpy takes 0.6 ms. Measured interleaved in one
// process on such a machine (busy): converting row by row with the rows two
// ahead prefetched, 0.76-0.79 ms median (1.3x the memcpy); the whole frame in
// one call, 1.16-1.21 ms (2.0x); non-temporal stores on top of the prefetch,
// 0.95-1.01 ms (the daemon's output buffers are few and stay cached). Two
// threads would halve the compute but not the memory traffic, and put a
// second thread's wake-up on the daemon's one event loop for each frame.
void BM_Camd_BgraToYuyv1080p(benchmark::State& state) {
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

// Reads the tap on a thread of its own for as long as it lives, as a call
// application streaming the camera does.
class StreamingReader {
public:
  explicit StreamingReader(const std::filesystem::path& tap,
                           std::function<void(const TapReader::Frame&)> onFrame = {})
      : reader_(tap), onFrame_(std::move(onFrame)), thread_([this] {
          while (!done_.load()) {
            reader_.readFrame(100, [&](const TapReader::Frame& f) {
              if (onFrame_) {
                onFrame_(f);
              }
            });
          }
        }) {}
  ~StreamingReader() {
    done_ = true;
    thread_.join();
  }

private:
  TapReader reader_;
  std::function<void(const TapReader::Frame&)> onFrame_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// One hand-off and the wait for its RELEASE: the application's cost per frame
// plus the daemon's turn-around. With a reader streaming (the case that
// matters) the daemon publishes every frame before it releases it; without
// one it drops the frame at once. The application makes its composite
// straight in the slot (FrameCompositor::compositeInto over
// SinkClient::frameToWrite), so that case's timer starts once the frame is
// in the slot: writing it is the composite's own work, which it does into
// some buffer either way. The copying enqueue (a finished frame copied into
// the slot) is measured beside it. Counters: p50_ms and p99_ms of a hand-off.
enum class HandOff { copied, madeInSlot };

void BM_Camd_SinkHandOff(benchmark::State& state, bool streaming, HandOff handOff) {
  InProcessSinkDaemon daemon;
  std::optional<StreamingReader> reader;
  if (streaming) {
    reader.emplace(daemon.path(wire::tapSocketName));
  }
  SinkClient client;
  client.bind(daemon.path(wire::sinkSocketName));
  platform::PixelBuffer frame(FrameChannel::frameWidth, FrameChannel::frameHeight);
  frame.fill(1, 2, 3, 255);
  std::vector<double> times;
  RatioTimer timer;
  for (auto _ : state) {
    SinkClient::EnqueueStatus status;
    std::chrono::steady_clock::time_point t0;
    if (handOff == HandOff::madeInSlot) {
      uint8_t* slot = client.frameToWrite();
      if (!slot) {
        state.SkipWithError("no slot to write into");
        break;
      }
      std::memcpy(slot, frame.data(), wire::frameBytes); // stands in for the composite's readback
      t0 = std::chrono::steady_clock::now();
      status = client.enqueueWritten(platform::Clock::system().nowNanoseconds());
    } else {
      t0 = std::chrono::steady_clock::now();
      status = client.enqueue(frame, platform::Clock::system().nowNanoseconds());
    }
    if (status != SinkClient::EnqueueStatus::ok) {
      state.SkipWithError("enqueue failed");
      break;
    }
    while (client.slotsInFlight() != 0) {
      std::this_thread::yield();
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  timer.report(state);
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  }
}
BENCHMARK_CAPTURE(BM_Camd_SinkHandOff, reader_streaming, true, HandOff::madeInSlot)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Camd_SinkHandOff, reader_streaming_copied_in, true, HandOff::copied)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Camd_SinkHandOff, no_reader, false, HandOff::madeInSlot)->Unit(benchmark::kMillisecond);

// 10 s at 30 fps from SinkClient through the real lanternfly-camd (its own
// process, in a private runtime directory) to a tap reader that keeps up.
// Counters: added latency p50/p99 (in ms and as ratios to the frame memcpy);
// of the frames sent, those the reader never saw ("dropped": enqueue failures
// and frames the daemon skipped) apart from those it saw but whose barcode
// did not read back ("decode_failures": a fault of the picture, not a drop);
// "enqueue_failures" of the dropped ones were refused by the sink.
// Whether the daemon answered; when not, the benchmark is marked skipped
// with where to look.
bool daemonReady(benchmark::State& state, test::DaemonProcess& daemon, const std::filesystem::path& camera) {
  if (daemon.waitReady(camera)) {
    return true;
  }
  state.SkipWithError("lanternfly-camd did not start (see its log in the runtime directory)");
  return false;
}

void BM_Camd_ThirtyFpsToTap(benchmark::State& state) {
  constexpr int frames = 300;
  for (auto _ : state) {
    test::TempRuntimeDir runtime;
    test::DaemonProcess daemon(runtime.root() / "camd.log");
    const std::filesystem::path camera = runtime.camera();
    if (!daemonReady(state, daemon, camera)) {
      return;
    }
    std::vector<double> latenciesMs;
    std::vector<bool> delivered(frames, false);
    int undecoded = 0;
    std::mutex latenciesMutex;
    // Until the sink binds the daemon sends its test pattern, black with a
    // white band: a frame of ours is grey outside its barcode.
    constexpr uint8_t grey = 20;
    auto isOurs = [](const TapReader::Frame& f) {
      const uint8_t* corner =
          f.pixels + (FrameChannel::frameHeight - 1) * f.stride + (FrameChannel::frameWidth - 1) * 4;
      return corner[0] != 0 && corner[0] != 0xFF;
    };
    std::optional<StreamingReader> reader;
    reader.emplace(camera / wire::tapSocketName, [&](const TapReader::Frame& f) {
      auto code = FrameBarcode::decodeBgra(f.pixels, f.stride);
      std::lock_guard lock(latenciesMutex);
      if (code && code->seq < frames && !delivered[code->seq]) {
        delivered[code->seq] = true;
        latenciesMs.push_back((monotonicMicroseconds() - code->timeUs) / 1000.0);
      } else if (!code && isOurs(f)) {
        ++undecoded;
      }
    });
    SinkClient client;
    client.bind(camera / wire::sinkSocketName);
    platform::PixelBuffer frame(FrameChannel::frameWidth, FrameChannel::frameHeight);
    frame.fill(grey, grey, grey, 255);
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
    reader.reset();
    std::sort(latenciesMs.begin(), latenciesMs.end());
    auto pct = [&](double p) {
      return latenciesMs.empty() ? 0.0 : latenciesMs[static_cast<size_t>(p * (latenciesMs.size() - 1))];
    };
    double baselineMs = frameCopyBaselineSeconds() * 1000.0;
    state.counters["p50_ms"] = pct(0.5);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["p50_x_baseline"] = pct(0.5) / baselineMs;
    state.counters["p99_x_baseline"] = pct(0.99) / baselineMs;
    const double seen = static_cast<double>(latenciesMs.size()) + undecoded;
    state.counters["dropped"] = std::max(0.0, frames - seen);
    state.counters["decode_failures"] = undecoded;
    state.counters["enqueue_failures"] = failures;
  }
}
BENCHMARK(BM_Camd_ThirtyFpsToTap)->Iterations(1)->Unit(benchmark::kSecond);


// Reads the real daemon's tap on a thread and counts the frames.
class CountingReader {
public:
  explicit CountingReader(const std::filesystem::path& tap)
      : reader_(tap, [this](const TapReader::Frame&) { frames_.fetch_add(1, std::memory_order_relaxed); }) {}
  uint64_t frames() const { return frames_.load(); }

private:
  std::atomic<uint64_t> frames_{0};
  StreamingReader reader_;
};

// What a stretch of time cost the daemon and gave its reader: the daemon's
// CPU seconds per second (the share of one core it used) and the reader's
// frame rate as a share of the camera's 30 fps.
struct Stretch {
  double coreShare = 0;
  double readerRateShare = 0;
};

Stretch measure(test::DaemonProcess& daemon, const CountingReader& reader, std::chrono::milliseconds length) {
  const double cpu0 = daemon.cpuSeconds();
  const uint64_t frames0 = reader.frames();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(length);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {(daemon.cpuSeconds() - cpu0) / seconds,
          static_cast<double>(reader.frames() - frames0) / seconds / FrameChannel::frameRate};
}

// The real daemon with one reader on its tap, a calm stretch and then 4
// processes connecting to the tap as fast as they can. Counters, ratios all:
// storm_core_share (the daemon's share of one core in the storm; goal <= 0.15),
// storm_reader_x30fps (the reader's rate over 30 fps; goal >= 29/30 = 0.967),
// and the calm stretch's two beside them as the baseline, interleaved in the
// same run.
void BM_Camd_TapConnectStorm(benchmark::State& state) {
  for (auto _ : state) {
    test::TempRuntimeDir runtime;
    test::DaemonProcess daemon(runtime.root() / "camd.log");
    if (!daemonReady(state, daemon, runtime.camera())) {
      return;
    }
    CountingReader reader(runtime.camera() / wire::tapSocketName);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // its first frames
    const Stretch calm = measure(daemon, reader, std::chrono::seconds(3));
    Stretch storm;
    {
      test::ConnectStorm connecting(runtime.camera() / wire::tapSocketName, 4);
      storm = measure(daemon, reader, std::chrono::seconds(5));
    }
    state.counters["calm_core_share"] = calm.coreShare;
    state.counters["calm_reader_x30fps"] = calm.readerRateShare;
    state.counters["storm_core_share"] = storm.coreShare;
    state.counters["storm_reader_x30fps"] = storm.readerRateShare;
  }
}
BENCHMARK(BM_Camd_TapConnectStorm)->Iterations(1)->Unit(benchmark::kSecond);

// How soon a reader that connects to the real daemon's tap has its first
// frame, in frame periods (goal <= 2), over 20 readers that connect one after
// another while another reader streams: connect, slots, first frame. The
// very first reader of a daemon (no set made in advance yet) is reported
// apart, as first_reader_periods.
void BM_Camd_NewReaderFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    test::TempRuntimeDir runtime;
    test::DaemonProcess daemon(runtime.root() / "camd.log");
    if (!daemonReady(state, daemon, runtime.camera())) {
      return;
    }
    const auto tap = runtime.camera() / wire::tapSocketName;
    constexpr double period = static_cast<double>(FrameChannel::frameDurationNanoseconds) / 1e9;
    auto firstFrame = [&] {
      const auto t0 = std::chrono::steady_clock::now();
      TapReader reader(tap, 5000);
      if (!reader.readFrame(5000, [](const TapReader::Frame&) {})) {
        return -1.0;
      }
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / period;
    };
    const double first = firstFrame();
    CountingReader streaming(tap);
    std::vector<double> periods;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300)); // within the tap's connection allowance
      periods.push_back(firstFrame());
    }
    if (first < 0 || std::find(periods.begin(), periods.end(), -1.0) != periods.end()) {
      state.SkipWithError("a reader had no frame within 5 s");
      return;
    }
    std::sort(periods.begin(), periods.end());
    state.counters["first_reader_periods"] = first;
    state.counters["p50_periods"] = periods[periods.size() / 2];
    state.counters["max_periods"] = periods.back();
  }
}
BENCHMARK(BM_Camd_NewReaderFirstFrame)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace lanternfly::bench
