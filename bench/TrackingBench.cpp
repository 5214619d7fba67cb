// The hand-pose callback chain as the frame pump runs it for every delivered
// frame: Fingerpaint sampling, the pinch recogniser (with telemetry) feeding
// the pinch transform controller and the appearance driver, and the
// peace-sign recogniser, with two hands in view. Budget: 50 us per frame and
// no heap allocation per frame; "allocs_per_frame" counts operator new calls
// inside the timed loop (the one log line when a pinch session engages
// suppression is the only allocation, once per run).

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/AllocationCounter.h"
#include "bench/Baseline.h"
#include "platform/Clock.h"
#include "shared/Motion/AppearanceDriver.h"
#include "shared/Tracking/FingerpaintRecognizer.h"
#include "shared/Tracking/HandGestureRecognizer.h"
#include "shared/Tracking/PinchEvent.h"
#include "shared/Tracking/PinchRecognizer.h"
#include "shared/Tracking/PinchTransformController.h"
#include "shared/Tracking/TrackingTelemetry.h"

namespace lanternfly::bench {
namespace {

// An upright hand (size 0.1) at `wristX` with every finger stretched and the
// thumb-index gap `gap`.
HandPose hand(HandPose::Chirality chirality, float wristX, float gap) {
  HandPose::Observation o;
  o.chirality = chirality;
  auto set = [&](HandLandmark l, float x, float y) { o.joints[indexOf(l)] = HandPose::Point{x, y, 0.9f}; };
  set(HandLandmark::wrist, wristX, 0.3f);
  for (int f = 0; f < 4; ++f) {
    float x = wristX - 0.05f + 0.05f * static_cast<float>(f);
    auto base = static_cast<uint8_t>(static_cast<uint8_t>(HandLandmark::indexMCP) + 4 * f);
    set(static_cast<HandLandmark>(base), x, 0.4f);
    set(static_cast<HandLandmark>(base + 1), x, 0.45f);
    set(static_cast<HandLandmark>(base + 2), x, 0.52f);
    set(static_cast<HandLandmark>(base + 3), x, 0.6f);
  }
  set(HandLandmark::thumbCMC, wristX - 0.04f, 0.33f);
  set(HandLandmark::thumbMP, wristX - 0.06f, 0.36f);
  set(HandLandmark::thumbIP, wristX - 0.07f, 0.39f);
  set(HandLandmark::thumbTip, wristX - gap / 2, 0.62f);
  set(HandLandmark::indexTip, wristX + gap / 2, 0.62f);
  return *HandPose::fromObservation(o, platform::MediaTime::zero(), 1, 1);
}

void runChain(benchmark::State& state, float rightGap) {
  platform::FakeClock clock;
  auto telemetry = std::make_shared<TrackingTelemetry>(clock);
  PinchRecognizer pinch(PinchRecognizer::Parameters::defaults(), clock);
  HandGestureRecognizer gestures(HandGestureRecognizer::Parameters::defaults(), clock);
  auto driver = std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.25, clock);
  PinchTransformController controller(driver, PinchTransformController::Configuration::defaults(), clock);
  long events = 0;
  pinch.setTelemetry(telemetry);
  pinch.setEventCallback([&](const PinchEvent& e) {
    ++events;
    controller.handle(e);
  });
  gestures.setEventCallback([&](HandGestureRecognizer::Event) { ++events; });
  std::vector<HandPose> poses{hand(HandPose::Chirality::left, 0.3f, 0.15f),
                              hand(HandPose::Chirality::right, 0.7f, rightGap)};
  long frame = 0;

  long allocationsBefore = allocationCount();
  RatioTimer timer;
  for (auto _ : state) {
    clock.advanceNanoseconds(33'333'333);
    auto now = static_cast<uint64_t>(clock.nowNanoseconds());
    // The hands drift a little every frame so the filters have work to do.
    float drift = 0.001f * static_cast<float>(frame++ % 50);
    for (HandPose& p : poses) {
      p.arrivedAtUptimeNanos = now;
      p.pts = platform::MediaTime::fromNanoseconds(static_cast<int64_t>(now));
    }
    auto thumb = *poses[1].landmarks.find(HandLandmark::thumbTip);
    poses[1].landmarks.set(HandLandmark::thumbTip, {0.7f - rightGap / 2 + drift, thumb.y, thumb.confidence});
    telemetry->recordDetection(12'000'000);
    telemetry->recordPoseDelivery(now);
    benchmark::DoNotOptimize(FingerpaintRecognizer::sample(poses));
    pinch.process(poses);
    gestures.setSuppressed(controller.isSessionActive());
    gestures.process(poses);
  }
  timer.report(state);
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocationCount() - allocationsBefore) / static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(events);
}

// The right hand holds a pinch: every frame emits `changed`, which steps the
// controller's spring and retargets the driver.
void BM_PoseChain_TwoHandsPinching(benchmark::State& state) {
  runChain(state, 0.01f);
}
BENCHMARK(BM_PoseChain_TwoHandsPinching);

// Both hands open: the pinch recogniser measures both and the peace-sign
// test runs on both.
void BM_PoseChain_TwoHandsOpen(benchmark::State& state) {
  runChain(state, 0.15f);
}
BENCHMARK(BM_PoseChain_TwoHandsOpen);

// One `changed` event through the controller at 30 events a second: seven
// 5 ms spring substeps and a driver retarget. Budget: 20 us.
void BM_PinchController_Changed(benchmark::State& state) {
  platform::FakeClock clock;
  auto driver = std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.25, clock);
  PinchTransformController controller(driver, PinchTransformController::Configuration::defaults(), clock);
  controller.handle(PinchEvent::began({0.5f, 0.5f}, platform::MediaTime::zero(), 0));
  long frame = 0;
  long allocationsBefore = allocationCount();
  RatioTimer timer;
  for (auto _ : state) {
    clock.advanceNanoseconds(33'333'333);
    float phase = static_cast<float>(frame++ % 60) / 60.0f;
    auto arrived = static_cast<uint64_t>(clock.nowNanoseconds() - 20'000'000);
    controller.handle(PinchEvent::changed({0.3f + 0.4f * phase, 0.5f}, 1.0f + 0.3f * phase,
                                          platform::MediaTime::zero(), arrived));
  }
  timer.report(state);
  state.counters["allocs_per_event"] =
      static_cast<double>(allocationCount() - allocationsBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PinchController_Changed);

} // namespace
} // namespace lanternfly::bench
