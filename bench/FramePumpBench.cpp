// The whole product's per-frame path at 1080p30, in each layout a presenter
// uses: the synthetic camera feeds the frame pump (its own queue and GL
// context), the pump composites and hands each frame to the camera daemon's
// sink (run in this process), and a tap reader takes every frame out again.
// Each layout is measured in rounds beside an ffmpeg pipeline doing the same
// job at the same pace (see BM_FramePumpWholePath below). The pump alone: the
// running application adds its window, hand and face detection and a daemon
// of its own (ProductBench.cpp measures that).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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
#include "shared/Model3D/Model3DSource.h"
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

// The layouts a presenter uses, each held (or, for the moving one, kept
// moving) for the whole measurement.
enum class Layout {
  FirstRun,       // the welcome slide centred at 0.65 of the frame's width
  Centred30,      // centred panes at the widths the appearance blurs by
  Centred80,      //   0 (0.3), 4.2 (0.8), 9.7 (0.9) and 12 (1.0, full bleed)
  Centred90,      //   pixels
  FullBleed,
  SwapFill,       // the slide fills the frame, the camera in the pane
  SwapFit,
  Moving,         // the pane animating between two places all the time
  Ink500,         // 500 still strokes over the first-run layout
  Caption,        // a two-line caption over the first-run layout
  Model3D,        // the box turning on its own over the first-run layout
  Model3DStill,   // the box as a dropped model shows: still, its lights following the room
  Pinch,          // a pinch in progress: the pane following the hand, its bar showing
};

OverlayTransform centred(float scale) { return {{0, 0}, scale, 1}; }

OverlayTransform initialTransform(Layout layout) {
  switch (layout) {
  case Layout::Centred30: return centred(0.3f);
  case Layout::Centred80: return centred(0.8f);
  case Layout::Centred90: return centred(0.9f);
  case Layout::FullBleed: return centred(1.0f);
  default: return centred(0.65f);
  }
}

// A slide with the welcome deck's kind of content: a light page with dark
// bands standing in for text.
platform::ImageRef welcomeSlide() {
  auto slide = platform::makeImage(1920, 1080);
  for (int y = 0; y < 1080; ++y) {
    uint8_t* row = slide->bgra.data() + slide->stride * static_cast<size_t>(y);
    const bool text = (y / 40) % 3 == 1 && y > 200 && y < 900;
    for (int x = 0; x < 1920; ++x) {
      const uint8_t v = text && x > 160 && x < 1500 && (x / 23) % 4 != 0 ? 40 : static_cast<uint8_t>(230 - y / 40);
      row[4 * x] = v, row[4 * x + 1] = v, row[4 * x + 2] = static_cast<uint8_t>(std::min(255, v + 10));
      row[4 * x + 3] = 255;
    }
  }
  return slide;
}

std::vector<StrokeBatch> inkStrokes(int count) {
  std::vector<StrokeBatch> batches;
  for (int s = 0; s < count; ++s) {
    StrokeBatch batch;
    for (int v = 0; v < 60; ++v) {
      const float x = 100.0f + static_cast<float>((s * 37) % 1600) + 4.0f * static_cast<float>(v / 2);
      const float y = 80.0f + static_cast<float>((s * 53) % 900) + (v % 2 ? 4.0f : -4.0f);
      batch.vertexBuffer.insert(batch.vertexBuffer.end(), {x, y, v % 2 ? -4.0f : 4.0f, 3, 4, 1});
    }
    batch.triangleStripVertexCount = 60;
    batch.color = {0.95f, 0.2f, 0.25f, 1};
    batch.viewportWidthPX = 1920;
    batch.viewportHeightPX = 1080;
    batches.push_back(std::move(batch));
  }
  return batches;
}

// A caption layer as the caption line makes it: premultiplied, of the
// output's size, white text on a transparent frame near the bottom.
platform::ImageRef captionImage() {
  auto image = platform::makeImage(1920, 1080);
  image->premultiplied = true;
  for (int y = 880; y < 1040; ++y) {
    uint8_t* row = image->bgra.data() + image->stride * static_cast<size_t>(y);
    for (int x = 80; x < 1500; ++x) {
      if ((x / 9 + y / 13) % 3 == 0) {
        std::fill_n(row + 4 * x, 4, uint8_t{255});
      }
    }
  }
  return image;
}

// The whole product's frame path for `layout`, in rounds beside the ffmpeg
// pipeline (Baseline.h), which starts before the first round and runs its
// 600 frames through all of them on the same cores: each round reads frames
// at the tap for five seconds, and ffmpeg's CPU per frame is sampled over
// the same five seconds. Counters:
//   fps                 frames read at the tap a second
//   delivered_share     camera frames handed to the sink / (camera frames the
//                       pump got - those replaced while waiting for it)
//   cpu_ms_per_frame    process CPU per delivered frame (camera, pump,
//                       llvmpipe, daemon and reader threads)
//   ffmpeg_cpu_ms       the pipeline's CPU per frame, median of the rounds
//   x_ffmpeg            cpu_ms_per_frame / ffmpeg_cpu_ms, medians of the rounds
//                       (goal <= 0.5 first run, <= 1 the other layouts)
//   sink_full           frames the pump made no room for in the sink (lost there)
//   latency_p50_ms, latency_p99_ms, dropped, rss_mb
void BM_FramePumpWholePath(benchmark::State& state, Layout layout) {
  ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  InProcessDaemon daemon;
  TapReader reader(daemon.dir() / wire::tapSocketName);
  platform::ManualExecutor main;
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  auto recorder = std::make_shared<ArrivalRecorder>();
  auto driver = std::make_shared<AppearanceDriver>(initialTransform(layout), 0.3);
  FramePump::Environment env;
  env.appearanceDriver = driver;
  env.compositePreview = std::make_shared<CompositePreview>();
  env.main = &main;
  env.cameraBackend = std::make_shared<platform::SyntheticCameraBackend>();
  env.virtualCamera = std::make_shared<DaemonVirtualCameraSystem>(daemon.dir());
  env.handPoseFeed = recorder;
  env.settings = &settings;
  auto pump = FramePump::create(std::move(env));
  pump->setSlideTexture(welcomeSlide(), true);
  if (layout == Layout::SwapFill || layout == Layout::SwapFit) {
    pump->setSwapFillMode(layout == Layout::SwapFill ? SwapFillMode::fill : SwapFillMode::fit);
    pump->setSwapMode(true);
  }
  if (layout == Layout::Caption) {
    pump->setAnnotationTexture(captionImage(), true);
  }
  pump->start();
  // Turning on its own, the model asks for a new render every tick; still,
  // only when its lights follow a change in the room. Its ticks run on a
  // thread standing in for the main thread.
  std::shared_ptr<Model3DSource> model;
  if (layout == Layout::Model3D || layout == Layout::Model3DStill) {
    const std::filesystem::path box =
        std::filesystem::path(LF_FIXTURES_DIR) / "usd" / "USDZ" / "BoxAnimated" / "BoxAnimated.usdz";
    if (!std::filesystem::exists(box)) {
      state.SkipWithError("fixture absent");
      return;
    }
    Model3DSource::Dependencies deps;
    deps.main = &main;
    deps.lightingConfig = [] { return Model3DLightingConfig::defaults; };
    try {
      model = Model3DSource::create(box.string(), {"", 0, 0, 1, layout == Layout::Model3D}, std::move(deps));
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      return;
    }
    std::atomic<bool> loaded{false};
    bool failed = false;
    model->load([&](std::exception_ptr error) {
      failed = error != nullptr;
      loaded = true;
    });
    const auto loadDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!loaded && std::chrono::steady_clock::now() < loadDeadline) {
      if (main.runAll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!loaded || failed) {
      state.SkipWithError("the model did not load");
      return;
    }
  }
  if (layout == Layout::Ink500) {
    pump->onQueue([](FramePump& p) {
      if (p.compositor()) {
        p.compositor()->setStrokeBatches(inkStrokes(500));
      }
    });
  }
  // Starting builds the compositor's programs on the software renderer: on a
  // loaded machine that alone can take longer than binding ever does. The
  // start is waited for on its own (the queue runs its work in order, so the
  // marker runs once the start has finished, whatever it cost), then the
  // binding, which the discovery tick makes at once after a start.
  auto started = std::make_shared<std::atomic<bool>>(false);
  pump->onQueue([started](FramePump&) { started->store(true); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!*started && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!*started || !pump->isRunning()) {
    state.SkipWithError(*started ? "the pump's compositor could not be made" : "the pump did not start in 300 s");
    return;
  }
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pump->isSinkBound() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!pump->isSinkBound()) {
    state.SkipWithError("the pump did not bind the daemon's sink");
    return;
  }
  if (model) {
    pump->installModel3D(model);
    if (!pump->hasModel3DBound()) {
      state.SkipWithError("the model was not installed");
      return;
    }
  }
  std::atomic<bool> ticking{model != nullptr};
  std::thread ticker([&] {
    while (ticking) {
      main.advance(std::chrono::milliseconds(33));
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  });
  // The moving pane: a new target every half second, so it never rests.
  // The pinch: a hand that keeps moving and changing its size, an event
  // every 10 ms, as the pinch recogniser hands them on.
  std::atomic<bool> moving{layout == Layout::Moving || layout == Layout::Pinch};
  std::thread mover([&] {
    if (layout == Layout::Pinch) {
      auto handle = [&](PinchEvent event) {
        pump->onQueue([event](FramePump& p) { p.pinchController().handle(event); });
      };
      PinchEvent event;
      event.kind = PinchEvent::Kind::began;
      handle(event);
      for (int i = 0; moving; ++i) {
        const float t = 0.05f * static_cast<float>(i);
        event.kind = PinchEvent::Kind::changed;
        event.at = {0.15f * std::sin(t), 0.1f * std::cos(0.7f * t)};
        event.scaleDelta = 1 + 0.2f * std::sin(0.3f * t);
        event.arrivedAtUptimeNanos = static_cast<uint64_t>(platform::Clock::system().nowNanoseconds());
        handle(event);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      event.kind = PinchEvent::Kind::ended;
      handle(event);
      return;
    }
    bool left = false;
    while (moving) {
      driver->setTransformTarget({{left ? -0.3f : 0.3f, left ? 0.2f : -0.2f}, left ? 0.4f : 0.6f, 1}, 0.6);
      left = !left;
      for (int i = 0; i < 50 && moving; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  });
  // Started first, so that its start-up is over before the first round.
  FfmpegPipeline ffmpeg;
  // Let the first frames (shader warm-up, first uploads, the layers' caches) pass.
  for (int i = 0; i < 30; ++i) {
    reader.readFrame(1000, [](const TapReader::Frame&) {});
  }
  ffmpeg.waitForFrames(45, std::chrono::seconds(20));
  std::vector<double> latencies, ours, theirs;
  int delivered = 0;
  double seconds = 0, cpu = 0;
  uint64_t offered = 0, replaced = 0, cameraDelivered = 0, sinkFull = 0;
  for (auto _ : state) {
    const FramePump::Statistics before = pump->statistics();
    const FfmpegPipeline::Sample ffmpegBefore = ffmpeg.sample();
    const double cpuBefore = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    int frames = 0;
    int64_t last = -1;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
      reader.readFrame(1000, [&](const TapReader::Frame& f) {
        const int64_t now = platform::Clock::system().nowNanoseconds();
        ++frames;
        // The camera's counter shows in layouts that leave it sharp and uncovered.
        const int64_t n = frameNumber(f);
        if (n < 0 || n == last) {
          return;
        }
        last = n;
        if (auto arrived = recorder->arrival(n)) {
          latencies.push_back(static_cast<double>(now - *arrived) * 1e-6);
        }
      });
    }
    const double roundCpu = processCpuSeconds() - cpuBefore;
    const double ffmpegPerFrame = FfmpegPipeline::cpuSecondsPerFrame(ffmpegBefore, ffmpeg.sample());
    const FramePump::Statistics after = pump->statistics();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += roundCpu;
    delivered += frames;
    offered += (after.cameraFrames - before.cameraFrames) + (after.cameraFramesDropped - before.cameraFramesDropped);
    replaced += after.cameraFramesDropped - before.cameraFramesDropped;
    sinkFull += after.sinkFullDrops - before.sinkFullDrops;
    cameraDelivered += (after.samplesEnqueued - before.samplesEnqueued) - (after.stallRepeats - before.stallRepeats);
    if (frames > 0) {
      ours.push_back(roundCpu / frames * 1e3);
    }
    if (ffmpegPerFrame > 0) {
      theirs.push_back(ffmpegPerFrame * 1e3);
    }
  }
  moving = false;
  mover.join();
  ticking = false;
  ticker.join();
  if (model) {
    pump->removeModel3D();
  }
  pump->stop();
  // Released here once stopped, not by the stop's own work on the pump's
  // queue: then the pump is torn down and its thread joined before the
  // process goes on to exit.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  pump->onQueue([stopped](FramePump&) { stopped->store(true); });
  const auto stopDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The marker's work holds the pump until it returns.
  while ((!*stopped || pump.use_count() > 1) && std::chrono::steady_clock::now() < stopDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) {
    return latencies.empty()
               ? 0.0
               : latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
  };
  state.counters["fps"] = seconds > 0 ? delivered / seconds : 0;
  state.counters["delivered_share"] =
      offered > replaced ? static_cast<double>(cameraDelivered) / static_cast<double>(offered - replaced) : 0;
  state.counters["cpu_ms_per_frame"] = delivered ? cpu / delivered * 1e3 : 0;
  state.counters["latency_p50_ms"] = percentile(0.5);
  state.counters["latency_p99_ms"] = percentile(0.99);
  state.counters["dropped"] = static_cast<double>(replaced);
  state.counters["sink_full"] = static_cast<double>(sinkFull);
  state.counters["rss_mb"] = residentMegabytes();
  if (!theirs.empty() && !ours.empty()) {
    const double ffmpegMs = medianOf(theirs);
    state.counters["ffmpeg_cpu_ms"] = ffmpegMs;
    state.counters["x_ffmpeg"] = medianOf(ours) / ffmpegMs;
  } else {
    state.SetLabel("ffmpeg not installed: no comparison");
  }
  pump.reset();
}
#define LF_PUMP_LAYOUT(name, layout)                                                                               \
  BENCHMARK_CAPTURE(BM_FramePumpWholePath, name, layout)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()
LF_PUMP_LAYOUT(first_run, Layout::FirstRun);
LF_PUMP_LAYOUT(centred_0_30, Layout::Centred30);
LF_PUMP_LAYOUT(centred_0_80, Layout::Centred80);
LF_PUMP_LAYOUT(centred_0_90, Layout::Centred90);
LF_PUMP_LAYOUT(full_bleed, Layout::FullBleed);
LF_PUMP_LAYOUT(swap_fill, Layout::SwapFill);
LF_PUMP_LAYOUT(swap_fit, Layout::SwapFit);
LF_PUMP_LAYOUT(moving_pane, Layout::Moving);
LF_PUMP_LAYOUT(ink_500, Layout::Ink500);
LF_PUMP_LAYOUT(caption, Layout::Caption);
LF_PUMP_LAYOUT(model_3d, Layout::Model3D);
LF_PUMP_LAYOUT(model_3d_still, Layout::Model3DStill);
LF_PUMP_LAYOUT(pinch, Layout::Pinch);

} // namespace
} // namespace lanternfly::bench
