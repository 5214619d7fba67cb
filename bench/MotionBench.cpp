// The appearance driver's per-frame snapshot while another thread retargets
// the pane at 1 kHz (the rate of the fastest input, the pinch controller, is
// far lower): the snapshot must stay a copy-sized critical section.

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/Baseline.h"
#include "shared/Motion/AppearanceDriver.h"

namespace lanternfly::bench {
namespace {

void BM_AppearanceDriver_SnapshotWithWriterAt1kHz(benchmark::State& state) {
  AppearanceDriver driver(OverlayTransform::day4Default, 0.25);
  std::atomic<bool> stop{false};
  std::atomic<long> retargets{0};
  std::thread writer([&] {
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
      driver.setTransformTarget({{float(i % 20) * 0.02f - 0.2f, 0.1f}, 0.4f, 1.0f}, 0.1,
                                AppearanceDriver::releaseSpring);
      retargets.fetch_add(1, std::memory_order_relaxed);
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
  });
  RatioTimer timer;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(driver.snapshot());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timer.report(state);
  stop = true;
  writer.join();
  state.counters["ns_per_snapshot"] =
      seconds * 1e9 / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["retargets_per_s"] = double(retargets.load()) / seconds;
}
BENCHMARK(BM_AppearanceDriver_SnapshotWithWriterAt1kHz)->UseRealTime();

} // namespace
} // namespace lanternfly::bench
