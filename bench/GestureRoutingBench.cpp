// The frame pump's pose callback as the hand-pose feed calls it for every
// delivered frame, with two hands in view: the Fingerpaint sample handed to
// its callback, the palm store, the peace-sign, pinch and two-hand
// recognisers, and (pinching) the slide's pinch controller on the same
// thread. Reported: x_baseline (time per call over one 8.3 MB frame copy)
// and allocs_per_call, which must be 0: the path runs 30 times a second on
// the tracking thread.

#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "Lanternfly/FramePump/FramePump.h"
#include "bench/AllocationCounter.h"
#include "bench/Baseline.h"
#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/camera/SyntheticCameraBackend.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "shared/Tracking/tests/PoseBuilder.h"

namespace lanternfly::bench {
namespace {

using Chirality = HandPose::Chirality;

void runOnPoses(benchmark::State& state, float rightGap) {
  platform::FakeClock clock(1'000'000'000'000);
  auto queue = std::make_shared<platform::ManualExecutor>(clock);
  platform::ManualExecutor main(clock);
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  FramePump::Environment env;
  env.appearanceDriver = std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.25, clock);
  env.compositePreview = std::make_shared<CompositePreview>();
  env.main = &main;
  env.queue = queue;
  env.sessionQueue = queue;
  env.cameraBackend = std::make_shared<platform::SyntheticCameraBackend>(clock);
  env.settings = &settings;
  env.clock = &clock;
  std::shared_ptr<FramePump> pump = FramePump::create(std::move(env));
  long samples = 0;
  pump->setOnFingerpaintSample([&samples](const std::optional<FingerpaintSample>& s) { samples += s ? 1 : 0; });

  std::vector<HandPose> poses{test::PoseBuilder(Chirality::left, {0.3f, 0.3f}).pinch(0.15f, {0.3f, 0.5f}),
                              test::PoseBuilder(Chirality::right, {0.7f, 0.3f}).pointing().pinch(rightGap, {0.7f, 0.5f})};
  long frame = 0;
  // The first frames open a pinch session and log once; the steady state follows.
  for (int i = 0; i < 10; ++i) {
    clock.advanceNanoseconds(33'333'333);
    for (HandPose& p : poses) p.arrivedAtUptimeNanos = static_cast<uint64_t>(clock.nowNanoseconds());
    pump->onPoses(poses);
  }

  const long allocationsBefore = allocationCount();
  RatioTimer timer;
  for (auto _ : state) {
    clock.advanceNanoseconds(33'333'333);
    const auto now = static_cast<uint64_t>(clock.nowNanoseconds());
    const float drift = 0.001f * static_cast<float>(frame++ % 50);
    for (HandPose& p : poses) {
      p.arrivedAtUptimeNanos = now;
      p.pts = platform::MediaTime::fromNanoseconds(static_cast<int64_t>(now));
    }
    const HandPose::Point thumb = *poses[1].landmarks.find(HandLandmark::thumbTip);
    poses[1].landmarks.set(HandLandmark::thumbTip, {0.7f - rightGap / 2 + drift, thumb.y, thumb.confidence});
    pump->onPoses(poses);
  }
  timer.report(state);
  state.counters["allocs_per_call"] =
      static_cast<double>(allocationCount() - allocationsBefore) / static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(samples);
  pump.reset();
  queue->runAll();
}

// Both hands open: palms, Fingerpaint and every recogniser measure both.
void BM_PumpOnPoses_TwoHandsOpen(benchmark::State& state) { runOnPoses(state, 0.15f); }
BENCHMARK(BM_PumpOnPoses_TwoHandsOpen);

// The right hand drags the slide: a `changed` per call into the pinch
// controller, on the calling thread.
void BM_PumpOnPoses_SlidePinch(benchmark::State& state) { runOnPoses(state, 0.01f); }
BENCHMARK(BM_PumpOnPoses_SlidePinch);

} // namespace
} // namespace lanternfly::bench
