// The whole per-frame path at 1080p30: the synthetic camera feeds the frame
// pump (its own queue and GL context), the pump composites the camera with a
// slide pane and hands each frame to the camera daemon's sink (run in this
// process), and a tap reader takes every frame out again. Reported:
//   cpu_ms_per_frame   process CPU (all threads: camera, pump, llvmpipe,
//                      daemon, reader) per frame that reached the tap
//   ffmpeg_cpu_ms      ffmpeg overlaying a 768x432 picture on testsrc2
//                      1080p30 into raw BGRA, CPU per frame (when installed)
//   x_ffmpeg           cpu_ms_per_frame / ffmpeg_cpu_ms (goal <= 0.5)
//   latency_p50_ms, latency_p99_ms
//                      camera frame handed to the pump -> frame at the tap
//   dropped            camera frames replaced before compositing
//   rss_mb             resident memory of the process at the end

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Lanternfly/FramePump/DaemonVirtualCameraSystem.h"
#include "Lanternfly/FramePump/FramePump.h"
#include "bench/Baseline.h"
#include "platform/camera/SyntheticCameraBackend.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionProviderSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ControlAnswers.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ControlServer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeriodicTimer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/SinkServer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/TapPublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"

namespace lanternfly::bench {
namespace {

namespace wire = WireProtocol;

double processCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stod(line.substr(6)) / 1024.0;
    }
  }
  return 0;
}

// The daemon's sink, tap and control socket on a loop thread, in a private
// runtime directory.
class InProcessDaemon {
public:
  InProcessDaemon()
      : runtime_(std::filesystem::temp_directory_path() / ("pump-bench-" + std::to_string(::getpid()))),
        env_((std::filesystem::create_directories(runtime_),
              ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1))),
        dir_(CameraRuntimeDirectory::ensure()),
        timer_(loop_, [this] { provider_.deviceSource().timerFired(); }),
        provider_(platform::Clock::system(), timer_),
        sink_(loop_, provider_.deviceSource().sinkStream(), dir_ / wire::sinkSocketName, ::getuid()),
        tap_(loop_, provider_.deviceSource().sourceStream(), dir_ / wire::tapSocketName, ::getuid()),
        control_(loop_, dir_ / wire::controlSocketName, ::getuid(),
                 [this](std::string_view request) {
                   return ControlAnswers::answer(request, provider_, "bench", true, {});
                 }),
        thread_([this] { loop_.run(); }) {
    provider_.deviceSource().sourceStream().addPublisher(tap_);
  }
  ~InProcessDaemon() {
    loop_.stop();
    thread_.join();
    std::filesystem::remove_all(runtime_);
  }
  const std::filesystem::path& dir() const { return dir_; }

private:
  std::filesystem::path runtime_;
  int env_;
  std::filesystem::path dir_;
  EventLoop loop_;
  PeriodicTimer timer_;
  CameraExtensionProviderSource provider_;
  SinkServer sink_;
  TapPublisher tap_;
  ControlServer control_;
  std::thread thread_;
};

// Stands in for the hand-pose feed to see every camera frame as the pump
// gets it: records when each synthetic frame number arrived.
class ArrivalRecorder final : public HandPoseFeedPort {
public:
  void process(const platform::PixelBufferRef& buffer, platform::MediaTime) override {
    int64_t n = platform::SyntheticCameraBackend::frameNumber(*buffer);
    std::lock_guard hold(lock_);
    arrivals_[n] = platform::Clock::system().nowNanoseconds();
  }
  void start() override {}
  void stop() override {}
  void setPoseCallback(PoseCallback) override {}
  void setTelemetry(std::shared_ptr<TrackingTelemetry>) override {}
  void onStateQueue(std::function<void()> work) override { work(); }
  std::optional<int64_t> arrival(int64_t n) {
    std::lock_guard hold(lock_);
    auto it = arrivals_.find(n);
    return it == arrivals_.end() ? std::nullopt : std::optional<int64_t>(it->second);
  }

private:
  std::mutex lock_;
  std::map<int64_t, int64_t> arrivals_;
};

// The synthetic camera's counter in a composited frame (thresholded: the
// pane's soft shadow may shade it a little); -1 when it is not there.
int64_t frameNumber(const TapReader::Frame& f) {
  int64_t number = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const uint8_t* p = f.pixels + 8 * f.stride + 4 * (bit * 16 + 8);
    if (bit == 31 && p[0] > 127) {
      return -1;
    }
    number |= static_cast<int64_t>(p[0] > 127) << bit;
  }
  return number;
}

void BM_FramePumpWholePath(benchmark::State& state) {
  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  InProcessDaemon daemon;
  TapReader reader(daemon.dir() / wire::tapSocketName);
  platform::ManualExecutor main;
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  auto recorder = std::make_shared<ArrivalRecorder>();
  FramePump::Environment env;
  env.appearanceDriver = std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.3);
  env.compositePreview = std::make_shared<CompositePreview>();
  env.main = &main;
  env.cameraBackend = std::make_shared<platform::SyntheticCameraBackend>();
  env.virtualCamera = std::make_shared<DaemonVirtualCameraSystem>(daemon.dir());
  env.handPoseFeed = recorder;
  env.settings = &settings;
  auto pump = FramePump::create(std::move(env));
  auto slide = platform::makeImage(1280, 720);
  slide->stride = 1280 * 4;
  slide->bgra.assign(slide->stride * 720, 200);
  pump->setSlideTexture(slide, false);
  pump->start();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pump->isSinkBound() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!pump->isSinkBound()) {
    state.SkipWithError("the pump did not bind the daemon's sink");
    return;
  }
  // Let the first frames (shader warm-up, first uploads) pass.
  for (int i = 0; i < 15; ++i) {
    reader.readFrame(1000, [](const TapReader::Frame&) {});
  }
  std::vector<double> latencies;
  int frames = 0;
  const FramePump::Statistics before = pump->statistics();
  const double cpuBefore = processCpuSeconds();
  RatioTimer ratio;
  for (auto _ : state) {
    reader.readFrame(1000, [&](const TapReader::Frame& f) {
      const int64_t now = platform::Clock::system().nowNanoseconds();
      int64_t n = frameNumber(f);
      if (n < 0) {
        return;
      }
      ++frames;
      if (auto arrived = recorder->arrival(n)) {
        latencies.push_back(static_cast<double>(now - *arrived) * 1e-6);
      }
    });
  }
  const double cpu = processCpuSeconds() - cpuBefore;
  const FramePump::Statistics after = pump->statistics();
  ratio.report(state);
  pump->stop();
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) {
    return latencies.empty()
               ? 0.0
               : latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
  };
  const double cpuPerFrame = frames ? cpu / frames * 1e3 : 0;
  state.counters["cpu_ms_per_frame"] = cpuPerFrame;
  state.counters["latency_p50_ms"] = percentile(0.5);
  state.counters["latency_p99_ms"] = percentile(0.99);
  state.counters["dropped"] = static_cast<double>(after.cameraFramesDropped - before.cameraFramesDropped);
  state.counters["rss_mb"] = residentMegabytes();
  if (auto ffmpeg = ffmpegOverlayCpuSecondsPerFrame(150)) {
    state.counters["ffmpeg_cpu_ms"] = *ffmpeg * 1e3;
    state.counters["x_ffmpeg"] = cpuPerFrame / (*ffmpeg * 1e3);
  } else {
    state.SetLabel("ffmpeg not installed: no comparison");
  }
  pump.reset();
}
BENCHMARK(BM_FramePumpWholePath)->Iterations(150)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace lanternfly::bench
